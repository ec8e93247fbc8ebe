// SPDX-License-Identifier: MIT
#pragma once

#include "core/release_flow.h"
#include "core/release_queue.h"
#include "core/scanner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class QAction;
class QPushButton;

namespace ferrowick::ui {

class MainWindow;

// Runs a release queue in the window: the rows chosen in the table, one confirmation, then one
// app after the other through the window's own build and publish workers, with the log, the
// progress "3 / 12", a stop button, the summary, and the offer to go on after a restart. The
// queue itself (what comes next, what a failure does, the kept state) is the core's.
class QueueRun : public QObject, private core::FlowHost {
    Q_OBJECT
public:
    explicit QueueRun(MainWindow& window);
    ~QueueRun() override;

    bool running() const { return m_running; }
    // "Navbat...": the selected rows that the filter shows.
    void open_dialog();
    // Selects every row that the search filter shows.
    void select_all_shown();
    // After a scan: once per start, a queue kept from an earlier run is offered to go on.
    void after_scan();
    // "To'xtatish": the running build is stopped and the queue ends after the running step.
    void stop();

    core::ReleaseQueue queue;
    QAction* act_queue = nullptr;
    QAction* act_select_shown = nullptr;
    QPushButton* btn_stop = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Confirms the queue and runs it; fresh: a new queue, else one kept from an earlier run.
    void _confirm_and_run(core::ReleaseQueue chosen, bool fresh);
    void _run();
    void _step();
    void _schedule_step();
    void _write(int row, const core::AppInfo& app);
    void _build(int row, const core::AppInfo& app);
    void _upload(int row, const core::AppInfo& app);
    void _finish();
    void _busy(bool on);
    void _show_step(int row, const QString& step);
    void _keep_safely(const std::function<void()>& change);
    core::AppInfo* _app(const QString& key);
    // The flow of a step ended before its long work: the row fails with the refusal's text.
    void _refused(int row, const core::AppInfo& app);

    // core::FlowHost: a queue's flow asks nothing of the user, whose one confirmation covered
    // every release; its questions go to the log and count as yes.
    bool ask(const QString& title, const QString& text) override;
    void refuse(const core::Refusal& refusal) override;
    Answer confirm(core::ConfirmPlan& plan) override;
    void log(const QString& line) override;
    void outcome(const core::FlowOutcome& outcome) override;
    void off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then) override;

    MainWindow& m_window;
    // Writes the kept state off the GUI thread; declared first of the rest so that it goes last.
    std::unique_ptr<core::QueueKeeper> m_keeper;
    QPointer<QThread> m_write_thread;
    std::shared_ptr<core::ReleaseFlow> m_flow; // of the row m_flow_row
    int m_flow_row = -1;
    QString m_refusal;
    QObject* m_watched_window = nullptr;
    QObject* m_table = nullptr;
    bool m_running = false;
    bool m_stop_requested = false;
    bool m_offered = false;
    bool m_closing = false;
    bool m_wrote_current = false; // the queue wrote the version of the app the panel shows
    int m_header_row = -1;
};

} // namespace ferrowick::ui
