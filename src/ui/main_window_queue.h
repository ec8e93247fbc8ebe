// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/release/release_flow.h"
#include "core/release/release_queue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QPushButton;

namespace ferrowick::ui {

class MainWindow;

// Runs a release queue in the window: the rows chosen in the table, one confirmation, then one
// app after the other through the window's own build and publish workers, with the log, the
// progress "3 / 12", a stop button, the summary, and the offer to go on after a restart. The
// queue itself (what comes next, what a failure does, the kept state) is the core's.
class QueueRun : public QObject, private core::QueueHost {
    Q_OBJECT
public:
    explicit QueueRun(MainWindow& window);
    ~QueueRun() override;

    bool running() const;
    const core::ReleaseQueue& queue() const;
    // The flow of the queue's running step, if one runs.
    const std::shared_ptr<core::ReleaseFlow>& flow() const { return m_runner->flow(); }
    // "Navbat...": the selected rows that the filter shows.
    void open_dialog();
    // Selects every row that the search filter shows.
    void select_all_shown();
    // After a scan: once per start, a queue kept from an earlier run is offered to go on.
    void after_scan();
    // "To'xtatish": the running build is stopped and the queue ends after the running step.
    void stop();

    QAction* act_queue = nullptr;
    QAction* act_select_shown = nullptr;
    QPushButton* btn_stop = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Confirms the queue and runs it; fresh: a new queue, else one kept from an earlier run.
    void _confirm_and_run(core::ReleaseQueue chosen, bool fresh);
    void _busy(bool on);
    void _keep_safely(const std::function<void()>& change);
    // Takes the queue's lock across processes for a queue about to be prepared (nothing to do
    // when it is held already); the refusal when another program's queue holds it.
    std::optional<QString> _take_lock();
    // A queue that was prepared and did not start lets go of the lock after its last write.
    void _let_go();

    // core::QueueHost: the window's side of the run.
    void log(const QString& line) override;
    void off_thread(core::FlowHost::Work work, std::function<void(const core::FlowHost::Reporter&)> job,
        std::function<void()> then) override;
    void later(std::function<void()> next) override;
    std::optional<core::AppInfo> app_of(const QString& key) override;
    std::optional<QString> service_account() override;
    void step(int row, const QString& what) override;
    void version_written(const core::AppInfo& app) override;
    bool closing() const override;
    void finished() override;

    MainWindow& m_window;
    // While a queue is prepared (chosen, offered to go on, confirmed); the runner holds it
    // while the queue runs. Goes after the keeper has written everything.
    std::optional<core::QueueLock> m_lock;
    // Writes the kept state off the GUI thread; declared first of the rest so that it goes last.
    std::unique_ptr<core::QueueKeeper> m_keeper;
    std::unique_ptr<core::QueueRunner> m_runner;
    QPointer<QThread> m_write_thread;
    QObject* m_watched_window = nullptr;
    QObject* m_table = nullptr;
    bool m_offered = false;
    bool m_closing = false;
    bool m_wrote_current = false; // the queue wrote the version of the app the panel shows
};

} // namespace ferrowick::ui
