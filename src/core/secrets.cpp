// SPDX-License-Identifier: MIT
#include "core/secrets.h"

#include "core/paths.h"

using namespace Qt::StringLiterals;

namespace ferrowick::core {

std::shared_ptr<Cipher> make_cipher()
{
    return std::make_shared<KeyringCipher>();
}

SecretStore::SecretStore(std::optional<QString> path, std::shared_ptr<Cipher> cipher)
    : m_path(path ? *path : secrets_file())
    , m_cipher(cipher ? std::move(cipher) : make_cipher())
{
}

std::optional<ordered_json> SecretStore::get(const QString&) const { return std::nullopt; }
ordered_json SecretStore::get(const QString&, const ordered_json& default_value) const { return default_value; }
void SecretStore::set(const QString&, const ordered_json&) { throw CipherError("not ready"); }
void SecretStore::remove(const QString&) { }
QStringList SecretStore::keys() const { return {}; }
bool SecretStore::exists() const { return false; }
void SecretStore::set_service_account(const QString&) { throw CipherError("not ready"); }
std::optional<QString> SecretStore::service_account_email() const { return std::nullopt; }
bool SecretStore::has_service_account() const { return false; }
KeystoreCreds SecretStore::keystore_creds(const QString&) const { return {}; }
void SecretStore::set_keystore_creds(const QString&, const QString&, const QString&, const QString&, const QString&)
{
    throw CipherError("not ready");
}

QString redact(const QString& text, const SecretStore&) { return text; }
QString redact(const QString& text) { return text; }

} // namespace ferrowick::core
