// SPDX-License-Identifier: MIT
// The keyring cipher's key in the Windows Credential Manager: one generic credential of the
// current user, named "{service}/{account}".
#include "core/store/secrets_keyring_p.h"

#include "core/base/wipe.h"

#include <windows.h>

#include <wincred.h>

#include <string>

using namespace Qt::StringLiterals;

namespace ferrowick::core::keyring_store {

namespace {

std::wstring _target(const QString& service, const QString& account)
{
    return QString(service % u'/' % account).toStdWString();
}

QString _error_text(DWORD code)
{
    return u"Windows Credential Manager, xato "_s + QString::number(code);
}

} // namespace

std::optional<QByteArray> read_key(const QString& service, const QString& account)
{
    const std::wstring target = _target(service, account);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return std::nullopt;
        throw unreachable(_error_text(code));
    }
    QByteArray key(reinterpret_cast<const char*>(credential->CredentialBlob),
        static_cast<qsizetype>(credential->CredentialBlobSize));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return key;
}

void write_key(const QString& service, const QString& account, const QByteArray& key)
{
    std::wstring target = _target(service, account);
    std::wstring user = account.toStdWString();
    CREDENTIALW credential {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(key.size());
    // CredWriteW only reads the blob.
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(key.constData()));
    // This computer only, never carried along with a roaming profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = CredWriteW(&credential, 0) != FALSE;
    const DWORD code = written ? 0 : GetLastError();
    wipe_shared(key);
    if (!written)
        throw unreachable(_error_text(code));
}

} // namespace ferrowick::core::keyring_store
