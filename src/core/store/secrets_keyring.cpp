// SPDX-License-Identifier: MIT
#include "core/store/secrets.h"

#include "core/base/wipe.h"
#include "core/store/secrets_keyring_p.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// Sealed layout: format byte, nonce, ciphertext, tag. The format byte is also the
// additional authenticated data, so it cannot be swapped without failing the tag.
constexpr unsigned char FORMAT_AES_GCM = 0x01;
constexpr int KEY_SIZE = 32;
constexpr int NONCE_SIZE = 12;
constexpr int TAG_SIZE = 16;
constexpr int HEADER_SIZE = 1 + NONCE_SIZE;

CipherError _key_missing()
{
    return CipherError("Sirlar faylining kaliti kalitlar omborida (keyring) topilmadi. Odatda sabab: fayl boshqa "
                       "foydalanuvchi yoki kompyuterda yaratilgan. Sozlamalardan sirlarni qaytadan kiriting.");
}

CipherError _not_verified()
{
    return CipherError("Sirlar faylini ochib bo'lmadi: fayl buzilgan yoki boshqa kalit bilan shifrlangan. "
                       "Sozlamalardan sirlarni qaytadan kiriting.");
}

CipherError _openssl_failed()
{
    return CipherError("Sirlarni shifrlab bo'lmadi (OpenSSL xatosi).");
}

// The key in memory only for one seal or unseal.
struct Key {
    std::array<unsigned char, KEY_SIZE> bytes {};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The key of an existing keyring entry; with create, a missing entry gets a new random key.
void _obtain_key(const QString& service, const QString& account, bool create, Key& key)
{
    // Reading, creating and reading back is one step: two threads of this process that seal at
    // once would otherwise each store a key of their own, and one of them seal with a key that
    // the store no longer holds.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::optional<QByteArray> stored = keyring_store::read_key(service, account);
    if (!stored && create) {
        QByteArray fresh(KEY_SIZE, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), KEY_SIZE) != 1) {
            wipe(fresh);
            throw _openssl_failed();
        }
        try {
            keyring_store::write_key(service, account, fresh);
        } catch (...) {
            wipe(fresh);
            throw;
        }
        wipe(fresh);
        // Read back what the keyring holds now: when two processes created a key at once,
        // both go on with the one that was stored last.
        stored = keyring_store::read_key(service, account);
    }
    if (!stored)
        throw _key_missing();
    if (stored->size() != KEY_SIZE) {
        wipe(*stored);
        throw _not_verified();
    }
    std::copy(stored->cbegin(), stored->cend(), key.bytes.begin());
    wipe(*stored);
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

unsigned char* _bytes(QByteArray& data, qsizetype offset = 0)
{
    return reinterpret_cast<unsigned char*>(data.data()) + offset;
}

const unsigned char* _bytes(const QByteArray& data, qsizetype offset = 0)
{
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

} // namespace

CipherError keyring_store::unreachable(const QString& detail)
{
    return CipherError(QString(u"Tizimning kalitlar ombori (keyring) bilan bog'lanib bo'lmadi yoki u qulflangan"_s
        + (detail.isEmpty() ? QString() : u": "_s + detail)
        + u".\nKalitlar omborini ishga tushiring va qulfini oching, so'ng qaytadan urinib ko'ring. "
          u"Sirlar shifrlanmagan holda saqlanmaydi."_s)
                           .toStdString());
}

KeyringCipher::KeyringCipher(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{ }

QString KeyringCipher::name() const
{
    return u"keyring"_s;
}

QByteArray KeyringCipher::encrypt(const QByteArray& plain)
{
    Key key;
    _obtain_key(m_service, m_account, true, key);

    const int plain_size = static_cast<int>(plain.size());
    QByteArray out(HEADER_SIZE + plain.size() + TAG_SIZE, Qt::Uninitialized);
    out[0] = static_cast<char>(FORMAT_AES_GCM);
    if (RAND_bytes(_bytes(out, 1), NONCE_SIZE) != 1)
        throw _openssl_failed();

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), _bytes(out, 1)) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, &FORMAT_AES_GCM, 1) == 1
        && EVP_EncryptUpdate(ctx.get(), _bytes(out, HEADER_SIZE), &len, _bytes(plain), plain_size) == 1
        && EVP_EncryptFinal_ex(ctx.get(), _bytes(out, HEADER_SIZE + len), &final_len) == 1
        && len + final_len == plain_size
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, _bytes(out, HEADER_SIZE + plain_size)) == 1;
    if (!ok)
        throw _openssl_failed();
    return out;
}

QByteArray KeyringCipher::decrypt(const QByteArray& sealed)
{
    if (sealed.size() < HEADER_SIZE + TAG_SIZE)
        throw _not_verified();
    const auto format = static_cast<unsigned char>(sealed[0]);
    if (format != FORMAT_AES_GCM)
        throw CipherError(QString(u"Sirlar fayli noma'lum formatda (%1). Uni dasturning yangiroq versiyasi yaratgan "
                                  u"bo'lishi mumkin."_s.arg(format))
                              .toStdString());

    Key key;
    _obtain_key(m_service, m_account, false, key);

    const int body_size = static_cast<int>(sealed.size() - HEADER_SIZE - TAG_SIZE);
    QByteArray plain(body_size, Qt::Uninitialized);
    QByteArray tag = sealed.mid(HEADER_SIZE + body_size, TAG_SIZE);

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    const bool setup = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), _bytes(sealed, 1)) == 1;
    if (!setup)
        throw _openssl_failed();
    const bool opened = EVP_DecryptUpdate(ctx.get(), nullptr, &len, &FORMAT_AES_GCM, 1) == 1
        && EVP_DecryptUpdate(ctx.get(), _bytes(plain), &len, _bytes(sealed, HEADER_SIZE), body_size) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), _bytes(plain, len), &final_len) == 1 && len + final_len == body_size;
    if (!opened) {
        wipe(plain);
        throw _not_verified();
    }
    return plain;
}

} // namespace ferrowick::core
