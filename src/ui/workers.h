// SPDX-License-Identifier: MIT
#pragma once

#include "core/builder.h"
#include "core/publisher.h"
#include "core/publisher_release.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "core/whatsnew.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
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

signals:
    void progress(const QString& text);
    void finished_ok(const std::vector<ferrowick::core::AppInfo>& apps);
    void failed(const QString& message);

protected:
    void run() override;

private:
    core::Settings m_settings;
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
    // The result of a build whose runner threw; type names the error's type.
    core::BuildResult _failed(const QString& message, const QString& type);

    core::Settings m_settings;
    const core::SecretStore& m_store;
    QMutex m_mutex; // guards m_runner and m_lines
    std::unique_ptr<core::BuildRunner> m_runner;
    QStringList m_lines;
};

// What an upload is started with; kept together and copied into the worker.
struct PublishArgs {
    QString sa_json;
    QString package;
    QString aab_path;
    QString track;
    core::ReleaseNotes release_notes;
    QString status = QStringLiteral("completed");
    bool dry_run = true;
    QString developer_id;
    std::optional<double> user_fraction; // a staged rollout; status "inProgress" then
};

class PublishWorker : public QThread {
    Q_OBJECT
public:
    explicit PublishWorker(PublishArgs args, QObject* parent = nullptr);
    ~PublishWorker() override;

    const PublishArgs args;

signals:
    void line(const QString& text);
    void progress(int percent);
    void finished_ok(const ferrowick::core::PublishResult& result);
    void failed(const QString& text);
    // The commit's answer was lost and Play's track could not be read either: the release may
    // or may not be live.
    void outcome_unknown(const QString& text, const QString& console_url);

protected:
    void run() override;
};

class VerifyWorker : public QThread {
    Q_OBJECT
public:
    VerifyWorker(QString sa_json, QString package, QObject* parent = nullptr);
    ~VerifyWorker() override;

    const QString sa_json;
    const QString package;

signals:
    // The same reading release by release, just before finished_ok.
    void releases_read(const std::vector<ferrowick::core::TrackReleases>& tracks);
    void finished_ok(const std::vector<ferrowick::core::TrackInfo>& tracks);
    void failed(const QString& text);

protected:
    void run() override;
};

} // namespace ferrowick::ui
