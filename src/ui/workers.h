// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/release/release_flow.h"
#include "core/store/settings.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// The background threads of the window. Each body calls into the core and reports only through
// signals, which reach the window queued on the GUI thread; no worker touches a widget. Every
// worker works on copies of what it was given, so the GUI thread may change its own records
// meanwhile.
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

// One long step of a release flow (a build, an upload, a change or a reading of Play) off the GUI
// thread. Build output comes in batches: lines_ready is emitted when the first line of a new
// batch arrives, so a flood of output costs one queued event a batch. The lines wait here until
// the window takes them, a part at a time, so that a flood is held in one place.
class FlowWorker : public QThread {
    Q_OBJECT
public:
    using Job = std::function<void(const core::FlowHost::Reporter&)>;

    FlowWorker(core::FlowHost::Work work, Job job, QObject* parent = nullptr);
    ~FlowWorker() override;

    // The oldest lines gathered since the last call, at most `max`, in order.
    QStringList take_lines(qsizetype max = std::numeric_limits<qsizetype>::max());
    // How many lines wait to be taken.
    qsizetype waiting_lines();

    const core::FlowHost::Work work;

signals:
    void lines_ready();
    void progress(int percent);

protected:
    void run() override;

private:
    void _line(const QString& text);

    Job m_job;
    QMutex m_mutex; // guards m_lines
    QStringList m_lines;
};

} // namespace ferrowick::ui
