// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

// The sealed per-user secrets (the Play service-account key and each app's keystore
// credentials) and the redaction of known secret values from any output text.
namespace ferrowick::core {

// The secret file is not recognised or cannot be sealed or unsealed; what() is the complete
// user-facing text (UTF-8).
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// set_service_account refused the text; what() is the user-facing text (UTF-8).
class ServiceAccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seals and unseals the secret file's payload. Both directions throw CipherError.
class Cipher {
public:
    virtual ~Cipher() = default;
    virtual QString name() const = 0;
    virtual QByteArray encrypt(const QByteArray& plain) = 0;
    virtual QByteArray decrypt(const QByteArray& sealed) = 0;
};

// AES-256-GCM under a random 256-bit key that lives in the user's keyring (Secret Service or
// macOS Keychain through QtKeychain; the Credential Manager on Windows). The key is created on
// the first seal. Usable from the GUI thread and from worker threads. Name: "keyring".
class KeyringCipher final : public Cipher {
public:
    // service and account name the keyring entry that holds the key.
    explicit KeyringCipher(
        QString service = QStringLiteral("FerrowickGUI"), QString account = QStringLiteral("secrets-key"));

    QString name() const override;
    QByteArray encrypt(const QByteArray& plain) override;
    QByteArray decrypt(const QByteArray& sealed) override;

private:
    QString m_service;
    QString m_account;
};

#ifdef Q_OS_WIN
// DPAPI under the current Windows user's key. Name: "dpapi". The constructor throws
// CipherError when crypt32 or kernel32 cannot be loaded.
class WindowsDPAPICipher final : public Cipher {
public:
    WindowsDPAPICipher();
    ~WindowsDPAPICipher() override;
    WindowsDPAPICipher(const WindowsDPAPICipher&) = delete;
    WindowsDPAPICipher& operator=(const WindowsDPAPICipher&) = delete;

    QString name() const override;
    QByteArray encrypt(const QByteArray& plain) override;
    QByteArray decrypt(const QByteArray& sealed) override;

private:
    struct Api;
    std::unique_ptr<Api> m_api;
};
#endif

// DPAPI on Windows (when its libraries load), the keyring cipher everywhere else.
std::shared_ptr<Cipher> make_cipher();

// One app's keystore credentials, stored as {"storePassword", "keyPassword", "keyAlias",
// "storeFile"}. Nothing stored reads as all fields empty.
struct KeystoreCreds {
    QString store_password;
    QString key_password;
    QString key_alias;
    QString store_file;

    bool empty() const
    {
        return store_password.isEmpty() && key_password.isEmpty() && key_alias.isEmpty() && store_file.isEmpty();
    }
};

// The secret file: "FWS1" followed by the sealed payload, one JSON object of all entries.
// The entries are read once, on first use, and then served from memory; every change
// reads the file again and rewrites it whole, under the file's lock across processes, through a
// temporary file of its own and one atomic rename. One store is shared by
// the GUI thread and the build worker: every operation is serialised by the store's mutex.
// Operations that read throw CipherError when the file cannot be recognised or unsealed.
class SecretStore {
public:
    static constexpr char MAGIC[] = "FWS1"; // four bytes, without the terminator

    // No file is read or written here. Defaults: secrets_file() and make_cipher().
    explicit SecretStore(std::optional<QString> path = std::nullopt, std::shared_ptr<Cipher> cipher = nullptr);
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    const QString& path() const { return m_path; }
    const Cipher& cipher() const { return *m_cipher; }

    std::optional<ordered_json> get(const QString& key) const;
    ordered_json get(const QString& key, const ordered_json& default_value) const;
    // Stores the value and saves the file at once.
    void set(const QString& key, const ordered_json& value);
    // The store's "delete": saves only when the key was there.
    void remove(const QString& key);
    // All keys, sorted by code point.
    QStringList keys() const;
    // The secret file exists; never opens it.
    bool exists() const;
    // The entries are in memory: reading them no longer touches the file or the cipher.
    bool loaded() const;
    // For a file that cannot be opened: renames it beside itself to
    // "{file name}.{YYYYMMDD-HHMMSS}.bad" (never over an existing file; nothing is deleted) and
    // starts an empty store, so that the secrets can be entered again. Returns the new path,
    // or empty text when there is no file. Throws FileError when the rename fails.
    QString set_aside();

    // Validates a service-account key file's text (ServiceAccountError) and stores it
    // unchanged under "sa_json".
    void set_service_account(const QString& text);
    // client_email of the stored key; nothing when none is stored or it does not parse.
    std::optional<QString> service_account_email() const;
    bool has_service_account() const;

    KeystoreCreds keystore_creds(const QString& app_key) const;
    void set_keystore_creds(const QString& app_key, const QString& store_password, const QString& key_password,
        const QString& key_alias, const QString& store_file = QString());

private:
    friend QString redact(const QString& text, const SecretStore& store);

    ordered_json& _load() const; // with m_mutex held
    // Reads the file again into the cache; with m_mutex and the file's lock held.
    ordered_json& _reload() const;
    void _save(); // with m_mutex and the file's lock held
    void _save_or_forget(); // _save; on failure the cache is dropped

    QString m_path;
    std::shared_ptr<Cipher> m_cipher;
    mutable std::mutex m_mutex;
    mutable std::optional<ordered_json> m_cache;
    // The values redact looks for, in its order; rebuilt after every change of the cache.
    mutable std::optional<QStringList> m_redact_values;
};

// The text with every stored text value of 4 or more characters replaced by "***". Works on
// the store's cached entries; never throws: when the store cannot be read the text comes
// back unchanged.
QString redact(const QString& text, const SecretStore& store);
// The same with a store on the default path and cipher, opened for this one call.
QString redact(const QString& text);

} // namespace ferrowick::core
