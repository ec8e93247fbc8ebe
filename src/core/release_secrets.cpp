// SPDX-License-Identifier: MIT
// The secrets of one run that does without the user's secret store, or lays values over it.
#include "core/release.h"

#include "core/fileio.h"
#include "core/wipe.h"

#include <QDir>
#include <QTemporaryDir>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

constexpr int KEY_SIZE = 32;
constexpr int NONCE_SIZE = 12;
constexpr int TAG_SIZE = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

unsigned char* _bytes(QByteArray& data, qsizetype offset = 0)
{
    return reinterpret_cast<unsigned char*>(data.data()) + offset;
}

const unsigned char* _bytes(const QByteArray& data, qsizetype offset = 0)
{
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

CipherError _failed()
{
    return CipherError("Sirlarni shifrlab bo'lmadi (OpenSSL xatosi).");
}

// AES-256-GCM under a random key that lives in this object alone: what it seals can be opened
// only by this process, and by nobody once it ends.
class SessionCipher final : public Cipher {
public:
    SessionCipher()
    {
        if (RAND_bytes(m_key.data(), KEY_SIZE) != 1)
            throw _failed();
    }
    ~SessionCipher() override { OPENSSL_cleanse(m_key.data(), m_key.size()); }
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    QString name() const override { return u"session"_s; }

    QByteArray encrypt(const QByteArray& plain) override
    {
        const int size = static_cast<int>(plain.size());
        QByteArray out(NONCE_SIZE + plain.size() + TAG_SIZE, Qt::Uninitialized);
        if (RAND_bytes(_bytes(out), NONCE_SIZE) != 1)
            throw _failed();
        Ctx ctx(EVP_CIPHER_CTX_new());
        int len = 0;
        int final_len = 0;
        const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
            && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1
            && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, m_key.data(), _bytes(out)) == 1
            && EVP_EncryptUpdate(ctx.get(), _bytes(out, NONCE_SIZE), &len, _bytes(plain), size) == 1
            && EVP_EncryptFinal_ex(ctx.get(), _bytes(out, NONCE_SIZE + len), &final_len) == 1 && len + final_len == size
            && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, _bytes(out, NONCE_SIZE + size)) == 1;
        if (!ok)
            throw _failed();
        return out;
    }

    QByteArray decrypt(const QByteArray& sealed) override
    {
        if (sealed.size() < NONCE_SIZE + TAG_SIZE)
            throw _failed();
        const int size = static_cast<int>(sealed.size() - NONCE_SIZE - TAG_SIZE);
        QByteArray plain(size, Qt::Uninitialized);
        QByteArray tag = sealed.mid(NONCE_SIZE + size, TAG_SIZE);
        Ctx ctx(EVP_CIPHER_CTX_new());
        int len = 0;
        int final_len = 0;
        const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
            && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1
            && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, m_key.data(), _bytes(sealed)) == 1
            && EVP_DecryptUpdate(ctx.get(), _bytes(plain), &len, _bytes(sealed, NONCE_SIZE), size) == 1
            && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1
            && EVP_DecryptFinal_ex(ctx.get(), _bytes(plain, len), &final_len) == 1 && len + final_len == size;
        if (!ok) {
            wipe(plain);
            throw _failed();
        }
        return plain;
    }

private:
    std::array<unsigned char, KEY_SIZE> m_key {};
};

QString _env(const QProcessEnvironment& env, const char* name)
{
    return env.value(QString::fromLatin1(name));
}

} // namespace

RunSecrets::RunSecrets(SecretStore& user_store, std::optional<QString> key_file, QProcessEnvironment env)
    : m_user(user_store)
    , m_key_file(std::move(key_file))
    , m_env(std::move(env))
{
    if (!m_key_file || m_key_file->isEmpty()) {
        const QString from_env = _env(m_env, ENV_SERVICE_ACCOUNT_FILE);
        m_key_file = from_env.isEmpty() ? std::nullopt : std::optional<QString>(from_env);
    }
}

RunSecrets::~RunSecrets() = default;

bool RunSecrets::overlaid() const
{
    if (m_key_file)
        return true;
    for (const char* name : { ENV_KEYSTORE_PASSWORD, ENV_KEY_PASSWORD, ENV_KEY_ALIAS, ENV_KEYSTORE_FILE })
        if (!_env(m_env, name).isEmpty())
            return true;
    return false;
}

const SecretStore& RunSecrets::store_for(const QString& app_key)
{
    if (!overlaid())
        return m_user;
    if (m_overlay && m_overlay_app == app_key)
        return *m_overlay;

    m_overlay.reset();
    m_dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(u"ferrowick-run-XXXXXX"_s));
    if (!m_dir->isValid())
        throw FileError(QString(u"Vaqtinchalik papka yaratib bo'lmadi: "_s + m_dir->errorString()).toStdString());
    auto overlay = std::make_unique<SecretStore>(m_dir->filePath(u"secrets.bin"_s), std::make_shared<SessionCipher>());

    // What the user's store holds is masked as well; a store that cannot be opened here (no
    // keyring on a build machine) is passed over, since the run brings its own secrets.
    m_note.clear();
    if (m_user.exists()) {
        try {
            for (const QString& key : m_user.keys())
                if (const auto value = m_user.get(key))
                    overlay->set(key, *value);
        } catch (const CipherError& e) {
            m_note = u"[SIRLAR] Sirlar ombori ochilmadi, faqat tashqaridan berilganlari ishlatiladi: "_s
                + QString::fromUtf8(e.what());
        } catch (const FileError& e) {
            m_note = u"[SIRLAR] Sirlar ombori ochilmadi, faqat tashqaridan berilganlari ishlatiladi: "_s
                + QString::fromUtf8(e.what());
        }
    }

    if (m_key_file) {
        std::optional<QByteArray> content = read_file(*m_key_file);
        if (!content)
            throw FileError(
                QString(u"Service account kalit faylini o'qib bo'lmadi: "_s + QDir::toNativeSeparators(*m_key_file))
                    .toStdString());
        QString text = QString::fromUtf8(*content);
        wipe(*content);
        overlay->set_service_account(text);
    }

    KeystoreCreds creds = overlay->keystore_creds(app_key);
    bool from_env = false;
    const auto take = [&](const char* name, QString& field) {
        const QString value = _env(m_env, name);
        if (!value.isEmpty()) {
            field = value;
            from_env = true;
        }
    };
    take(ENV_KEYSTORE_PASSWORD, creds.store_password);
    take(ENV_KEY_PASSWORD, creds.key_password);
    take(ENV_KEY_ALIAS, creds.key_alias);
    take(ENV_KEYSTORE_FILE, creds.store_file);
    if (from_env)
        overlay->set_keystore_creds(
            app_key, creds.store_password, creds.key_password, creds.key_alias, creds.store_file);

    m_overlay = std::move(overlay);
    m_overlay_app = app_key;
    return *m_overlay;
}

std::optional<QString> RunSecrets::service_account(const QString& app_key)
{
    return stored_service_account(store_for(app_key));
}

} // namespace ferrowick::core
