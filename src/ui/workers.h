// SPDX-License-Identifier: MIT
#pragma once

#include "core/builder.h"
#include "core/publisher.h"
#include "core/publisher_release.h"
#include "core/release.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "core/whatsnew.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace ferrowick::core {
class SecretStore;
}

// The background threads of the window. Each body calls one core operation and reports only
// through signals, which reach the window queued on the GUI thread; no worker touches a widget.
// Every worker works on copies of what it was given, so the GUI thread may change its own
// records meanwhile.
namespace ferrowick::ui {

class ScanWorker : public QThread {
    Q_OBJECT
public:
    explicit ScanWorker(const core::Settings& settings, QObject* parent = nullptr);

    using GitStates = std::vector<std::pair<std::size_t, core::GitStatus>>;
    // The git states read since the last call, each with the index of its record in the listed
    // order. git_ready is emitted when the first state of a new batch arrives, so many states
    // cost one queued event a batch.
    GitStates take_git_states();

signals:
    // The walk's texts ("Topildi: {name}"), at most one each 50 ms: thousands of projects would
    // otherwise keep the GUI thread repainting the status line.
    void progress(const QString& text);
    // Once the walk has ended: every record, before its git state is read.
    void listed(const std::vector<ferrowick::core::AppInfo>& apps);
    void git_ready();
    void finished_ok(const std::vector<ferrowick::core::AppInfo>& apps);
    void failed(const QString& message);

protected:
    void run() override;

private:
    core::Settings m_settings;
    QMutex m_mutex; // guards m_git
    GitStates m_git;
};

class BuildWorker : public QThread {
    Q_OBJECT
public:
    BuildWorker(const core::Settings& settings, const core::SecretStore& store, core::BuildRequest request,
        QObject* parent = nullptr);
    ~BuildWorker() override;

    // Asks the running build to stop; any thread.
    void cancel();
    // The output lines gathered since the last call, in order. lines_ready is emitted when the
    // first line of a new batch arrives, so a flood of output costs one queued event a batch.
    QStringList take_lines();

    const core::BuildRequest request;
    std::atomic<bool> cancel_event { false };

signals:
    void lines_ready();
    // Exactly once, at the end of run, also after a failure or a cancel.
    void finished_ok(const ferrowick::core::BuildResult& result);

protected:
    void run() override;

private:
    void _line(const QString& text);

    core::Settings m_settings;
    const core::SecretStore& m_store;
    QMutex m_mutex; // guards m_runner and m_lines
    std::unique_ptr<core::BuildRunner> m_runner;
    QStringList m_lines;
};

// One upload (core::run_upload) off the GUI thread.
class PublishWorker : public QThread {
    Q_OBJECT
public:
    PublishWorker(
        QString sa_json, core::UploadRequest request, const core::Settings& settings, QObject* parent = nullptr);
    ~PublishWorker() override;

    const QString sa_json;
    const core::UploadRequest request;

signals:
    void line(const QString& text);
    void progress(int percent);
    // Exactly once: done, failed (nothing published), or unknown (the commit's answer was lost
    // and Play's track could not be read either: the release may or may not be live).
    void ended(const ferrowick::core::UploadOutcome& outcome);

protected:
    void run() override;

private:
    const core::Settings m_settings;
};

class VerifyWorker : public QThread {
    Q_OBJECT
public:
    VerifyWorker(QString sa_json, QString package, QObject* parent = nullptr);
    ~VerifyWorker() override;

    const QString sa_json;
    const QString package;

signals:
    // Exactly once: the merged tracks and the same reading release by release, or the failure.
    void ended(const ferrowick::core::VerifyOutcome& outcome);

protected:
    void run() override;
};

} // namespace ferrowick::ui
