// SPDX-License-Identifier: MIT
#include "core/secrets.h"

#include "core/wipe.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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

// Long enough for the user to answer an unlock prompt of the keyring.
constexpr auto KEYRING_TIMEOUT = std::chrono::minutes(2);

CipherError _unreachable(const QString& detail)
{
    return CipherError(QString(u"Tizimning kalitlar ombori (keyring) bilan bog'lanib bo'lmadi yoki u qulflangan"_s
        + (detail.isEmpty() ? QString() : u": "_s + detail)
        + u".\nKalitlar omborini ishga tushiring va qulfini oching, so'ng qaytadan urinib ko'ring. "
          u"Sirlar shifrlanmagan holda saqlanmaydi."_s)
                           .toStdString());
}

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

struct KeyringReply {
    QKeychain::Error error = QKeychain::OtherError;
    QString detail;
    QByteArray data;
};

// Every keyring job of the process runs on this one thread and its event loop. QtKeychain
// queues its jobs in a process-wide object that is not thread-safe and belongs to the
// thread that used it first; with the jobs kept here the GUI thread and the workers can
// call alike. Callers block until the job ends instead of spinning a nested event loop,
// which (with the store's mutex held) could re-enter the store from a queued event.
std::mutex g_thread_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;

void _stop_keyring_thread()
{
    std::lock_guard lock(g_thread_mutex);
    if (!g_thread)
        return;
    g_thread->quit();
    g_thread->wait();
    delete g_thread;
    g_thread = nullptr;
    g_context = nullptr; // deleted by the thread's finished()
}

QObject* _keyring_context()
{
    std::lock_guard lock(g_thread_mutex);
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(u"ferrowick-keyring"_s);
        // The first caller may be a worker that ends long before the application does.
        if (const QCoreApplication* app = QCoreApplication::instance())
            g_thread->moveToThread(app->thread());
        g_context = new QObject;
        g_context->moveToThread(g_thread);
        QObject::connect(g_thread, &QThread::finished, g_context, &QObject::deleteLater);
        g_thread->start();
        qAddPostRoutine(_stop_keyring_thread);
    }
    return g_context;
}

KeyringReply _run(std::function<QKeychain::Job*()> make_job)
{
    struct Pending {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        KeyringReply reply;
    };
    auto pending = std::make_shared<Pending>();

    const auto finish = [pending](KeyringReply reply) {
        std::lock_guard lock(pending->mutex);
        pending->reply = std::move(reply);
        pending->done = true;
        pending->done_cv.notify_all();
    };

    QObject* context = _keyring_context();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [make_job = std::move(make_job), finish] {
            QKeychain::Job* job = make_job();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, job, [finish](QKeychain::Job* done) {
                KeyringReply reply;
                reply.error = done->error();
                reply.detail = done->errorString();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
                    const QByteArray shared = read->binaryData();
                    reply.data = QByteArray(shared.constData(), shared.size());
                    // Also wipes the job's own copy, which shares this buffer.
                    wipe_shared(shared);
                }
                finish(std::move(reply));
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted)
        throw _unreachable(QString());

    std::unique_lock lock(pending->mutex);
    if (!pending->done_cv.wait_for(lock, KEYRING_TIMEOUT, [&] { return pending->done; }))
        throw _unreachable(u"javob kelmadi"_s);
    return std::move(pending->reply);
}

KeyringReply _read_key(const QString& service, const QString& account)
{
    return _run([service, account] {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
}

void _write_key(const QString& service, const QString& account, const QByteArray& key)
{
    const KeyringReply reply = _run([service, account, key] {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(key);
        return job;
    });
    // The job has ended; its copy of the key shares the caller's buffer.
    wipe_shared(key);
    if (reply.error != QKeychain::NoError)
        throw _unreachable(reply.detail);
}

// The key of an existing keyring entry; with create, a missing entry gets a new random key.
void _obtain_key(const QString& service, const QString& account, bool create, Key& key)
{
    KeyringReply reply = _read_key(service, account);
    if (reply.error == QKeychain::EntryNotFound && create) {
        QByteArray fresh(KEY_SIZE, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), KEY_SIZE) != 1) {
            wipe(fresh);
            throw _openssl_failed();
        }
        try {
            _write_key(service, account, fresh);
        } catch (...) {
            wipe(fresh);
            throw;
        }
        wipe(fresh);
        // Read back what the keyring holds now: when two processes created a key at once,
        // both go on with the one that was stored last.
        reply = _read_key(service, account);
    }
    if (reply.error == QKeychain::EntryNotFound)
        throw _key_missing();
    if (reply.error != QKeychain::NoError)
        throw _unreachable(reply.detail);
    if (reply.data.size() != KEY_SIZE) {
        wipe(reply.data);
        throw _not_verified();
    }
    std::copy(reply.data.cbegin(), reply.data.cend(), key.bytes.begin());
    wipe(reply.data);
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
