// SPDX-License-Identifier: MIT
// The secrets of one run that does without the user's secret store, or lays values over it.
#include "core/release/release.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio.h"
#include "core/base/wipe.h"
#include "core/build/builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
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

// A value that is the key's JSON rather than a path: no path begins with a brace.
bool _looks_like_json(const QString& value)
{
    for (const QChar c : value) {
        if (c == QChar(0xFEFF) || c.isSpace())
            continue;
        return c == u'{';
    }
    return false;
}

// "ferrowick-run-{pid}-{start time}-": a folder names the run that made it, so that the
// folder of a killed run is told from one of a run that goes on.
QString _run_folder_prefix()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return u"ferrowick-run-%1-%2-"_s.arg(pid).arg(buildproc::process_started(pid).value_or(0));
}

} // namespace

void remove_leftovers_of_ended_runs()
{
    remove_leftover_key_properties();
    try {
        static const QRegularExpression named(u"\\Aferrowick-run-([0-9]+)-([0-9]+)-"_s);
        const QDir temp(QDir::tempPath());
        for (const QString& name : temp.entryList({ u"ferrowick-run-*"_s }, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QRegularExpressionMatch match = named.match(name);
            if (!match.hasMatch())
                continue; // of an older version, which named no run: left alone
            const qint64 pid = match.captured(1).toLongLong();
            const std::optional<quint64> started = buildproc::process_started(pid);
            if (started && *started == match.captured(2).toULongLong())
                continue;
            QDir(temp.filePath(name)).removeRecursively();
        }
    } catch (const std::exception&) {
        // the next start tries again
    }
}

RunSecrets::RunSecrets(SecretStore& user_store, std::optional<QString> key_file, QProcessEnvironment env)
    : m_user(user_store)
    , m_env(std::move(env))
{
    if (key_file && !key_file->isEmpty())
        m_key = KeySource { *key_file, u"--key-file"_s };
    else if (const QString json = _env(m_env, ENV_SERVICE_ACCOUNT_JSON); !json.isEmpty())
        m_key = KeySource { json, QString::fromLatin1(ENV_SERVICE_ACCOUNT_JSON), true };
    else if (const QString file = _env(m_env, ENV_SERVICE_ACCOUNT_FILE); !file.isEmpty())
        m_key = KeySource { file, QString::fromLatin1(ENV_SERVICE_ACCOUNT_FILE) };
}

QString RunSecrets::_key_text() const
{
    if (m_key->content || _looks_like_json(m_key->value))
        return m_key->value;
    ReadFault fault = ReadFault::None;
    QString reason;
    std::optional<QByteArray> content = read_regular_file(m_key->value, MAX_KEY_FILE_SIZE, &fault, &reason);
    if (!content) {
        const QString& origin = m_key->origin;
        QString text;
        switch (fault) {
        case ReadFault::NotRegular:
            text = u"Service account kaliti o'qilmadi: %1 oddiy faylni ko'rsatmaydi."_s.arg(origin);
            break;
        case ReadFault::TooLarge:
            text = u"Service account kaliti o'qilmadi: %1 ko'rsatgan fayl %2 KiB dan katta — bu kalit fayli emas."_s
                       .arg(origin)
                       .arg(MAX_KEY_FILE_SIZE / 1024);
            break;
        case ReadFault::Unreadable:
            text = u"Service account kaliti o'qilmadi: %1 ko'rsatgan faylni o'qib bo'lmadi (%2)."_s.arg(origin, reason);
            break;
        case ReadFault::None:
        case ReadFault::Missing:
            text = u"Service account kaliti o'qilmadi: %1 qiymati na mavjud fayl, na kalitning JSON matni "
                   u"(qiymat xavfsizlik uchun ko'rsatilmaydi)."_s.arg(origin);
            break;
        }
        throw FileError(text.toStdString());
    }
    QString text = QString::fromUtf8(*content);
    wipe(*content);
    return text;
}

RunSecrets::~RunSecrets() = default;

bool RunSecrets::overlaid() const
{
    if (m_key)
        return true;
    for (const char* name : { ENV_KEYSTORE_PASSWORD, ENV_KEY_PASSWORD, ENV_KEY_ALIAS, ENV_KEYSTORE_FILE })
        if (!_env(m_env, name).isEmpty())
            return true;
    return false;
}

const SecretStore& RunSecrets::store_for(const QString& app_key)
{
    return store_for(QStringList { app_key });
}

const SecretStore& RunSecrets::store_for(const QStringList& app_keys)
{
    if (!overlaid())
        return m_user;
    if (m_overlay && m_overlay_apps == app_keys)
        return *m_overlay;

    m_overlay.reset();
    m_dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(_run_folder_prefix() + u"XXXXXX"_s));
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

    if (m_key) {
        const QString text = _key_text();
        try {
            overlay->set_service_account(text);
        } catch (const ServiceAccountError& e) {
            throw ServiceAccountError(
                QString(u"Service account kaliti yaroqsiz (%1): "_s.arg(m_key->origin) + QString::fromUtf8(e.what()))
                    .toStdString());
        }
    }

    for (const QString& app_key : app_keys) {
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
    }

    m_overlay = std::move(overlay);
    m_overlay_apps = app_keys;
    return *m_overlay;
}

std::optional<QString> RunSecrets::service_account(const QString& app_key)
{
    return stored_service_account(store_for(app_key));
}

} // namespace ferrowick::core
