// SPDX-License-Identifier: MIT
// The keyring cipher's key in the user's keyring through QtKeychain (Secret Service, macOS
// Keychain).
#include "core/store/secrets_keyring_p.h"

#include "core/base/wipe.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace ferrowick::core::keyring_store {

namespace {

// Long enough for the user to answer an unlock prompt of the keyring.
constexpr auto KEYRING_TIMEOUT = std::chrono::minutes(2);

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
        throw unreachable(QString());

    std::unique_lock lock(pending->mutex);
    if (!pending->done_cv.wait_for(lock, KEYRING_TIMEOUT, [&] { return pending->done; }))
        throw unreachable(u"javob kelmadi"_s);
    return std::move(pending->reply);
}

} // namespace

std::optional<QByteArray> read_key(const QString& service, const QString& account)
{
    KeyringReply reply = _run([service, account] {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
    if (reply.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (reply.error != QKeychain::NoError)
        throw unreachable(reply.detail);
    return std::move(reply.data);
}

void write_key(const QString& service, const QString& account, const QByteArray& key)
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
        throw unreachable(reply.detail);
}

} // namespace ferrowick::core::keyring_store
