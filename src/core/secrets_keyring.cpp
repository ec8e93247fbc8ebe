// SPDX-License-Identifier: MIT
#include "core/secrets.h"

using namespace Qt::StringLiterals;

namespace ferrowick::core {

KeyringCipher::KeyringCipher(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

QString KeyringCipher::name() const { return u"keyring"_s; }
QByteArray KeyringCipher::encrypt(const QByteArray&) { throw CipherError("not ready"); }
QByteArray KeyringCipher::decrypt(const QByteArray&) { throw CipherError("not ready"); }

} // namespace ferrowick::core
