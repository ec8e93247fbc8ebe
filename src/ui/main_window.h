// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/app_catalog.h"
#include "core/project/scanner.h"
#include "core/release/release_flow.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/dialogs_tracks.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <memory>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QPushButton;
class QTableWidget;
class QThread;
class QTimer;

namespace ferrowick::ui {

class ColumnFit;
class FlowWorker;
class QueueRun;
class ReleasePanel;
class ScanWorker;

// The headers of the app table, in column order.
inline constexpr std::array<const char*, 8> COLS
    = { "Ilova", "Papka", "applicationId", "Versiya", "targetSdk", "Keystore", "Git", "Tur" };
inline constexpr int C_NAME = 0;
inline constexpr int C_DIR = 1;
inline constexpr int C_PKG = 2;
inline constexpr int C_VER = 3;
inline constexpr int C_SDK = 4;
inline constexpr int C_KS = 5;
inline constexpr int C_GIT = 6;
inline constexpr int C_KIND = 7;

// The log panel keeps at most this many lines.
inline constexpr int LOG_MAX_LINES = 20000;

// The program's only top-level window. Every release action is a core::ReleaseFlow that the
// window starts and draws: it asks, shows the plan and the outcome, and runs the flow's long
// steps on worker threads.
class MainWindow : public QMainWindow, private core::FlowHost {
    Q_OBJECT
public:
    MainWindow(core::Settings& settings, core::SecretStore& store, QWidget* parent = nullptr);
    ~MainWindow() override;

    void start_scan();
    // Also called by the settings dialog's theme preview, which finds it by name.
    Q_INVOKABLE void refresh_theme();
    void toggle_theme();
    void open_settings();
    // Appends a paragraph to the log panel; lines arrive in batches so that a flood of build
    // output cannot stall the window.
    void log(const QString& text) override;

    // What the window holds, for the queue, the dialogs and the tests to read.
    core::Settings& settings() const { return m_settings; }
    core::SecretStore& store() const { return m_store; }
    const core::AppCatalog& apps() const { return m_apps; }
    const std::optional<core::AppInfo>& current() const { return m_current; }
    const std::optional<QString>& last_artifact() const { return m_last_artifact; }
    QPointer<ScanWorker> scan_worker() const { return m_scan_worker; }
    // The latest worker of each kind of long step.
    QPointer<FlowWorker> build_worker() const { return m_build_worker; }
    QPointer<FlowWorker> publish_worker() const { return m_publish_worker; }
    QPointer<FlowWorker> verify_worker() const { return m_verify_worker; }
    QPointer<FlowWorker> release_worker() const { return m_release_worker; }
    QueueRun* queue_run() const { return m_queue_run; }
    QTableWidget* table() const { return m_table; }
    QLineEdit* search() const { return m_search; }
    QPlainTextEdit* log_view() const { return m_log_view; }
    QProgressBar* progress() const { return m_progress; }
    QAction* act_scan() const { return m_act_scan; }
    QAction* act_theme() const { return m_act_theme; }
    // The release panel: the app's details, its version, the notes and the build choices.
    ReleasePanel* panel() const { return m_panel; }

    // What the release queue runs through the window: its workers, its key, its panel's
    // choices and busy state, and the catalog's version after a write.
    QString build_format() const { return _fmt(); }
    FlowWorker* start_worker(Work work, std::function<void(const Reporter&)> job, std::function<void()> then)
    {
        return _start_worker(work, std::move(job), std::move(then));
    }
    std::optional<QString> stored_service_account() { return _stored_service_account(); }
    bool building() const { return _building(); }
    bool uploading() const { return _uploading(); }
    // The window is closing: a build it cancels is not the queue's failure.
    bool closing() const { return m_closing; }
    void apply_busy_state() { _apply_busy_state(); }
    void set_panel_enabled(bool on) { _set_enabled(on); }
    void version_written(const core::AppInfo& app);


protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    core::Settings& m_settings;
    core::SecretStore& m_store;
    // The apps of the last scan, with the versions written and keystores saved since.
    core::AppCatalog m_apps { &m_store };
    std::optional<core::AppInfo> m_current;
    std::optional<QString> m_last_artifact;
    QPointer<ScanWorker> m_scan_worker;
    QPointer<FlowWorker> m_build_worker;
    QPointer<FlowWorker> m_publish_worker;
    QPointer<FlowWorker> m_verify_worker;
    QPointer<FlowWorker> m_release_worker;
    // The last access check's tracks, release by release, and the package they belong to.
    std::vector<core::TrackReleases> m_play_releases;
    QString m_play_releases_package;
    // The release queue: many apps one after the other (main_window_queue.cpp).
    QueueRun* m_queue_run = nullptr;

    // frame
    QTableWidget* m_table = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_btn_scan = nullptr;
    QLabel* m_count_label = nullptr;
    QPlainTextEdit* m_log_view = nullptr;
    QProgressBar* m_progress = nullptr;
    QAction* m_act_scan = nullptr;
    QAction* m_act_settings = nullptr;
    QAction* m_act_history = nullptr;
    QAction* m_act_logs = nullptr;
    QAction* m_act_theme = nullptr;
    QAction* m_act_about = nullptr;
    ReleasePanel* m_panel = nullptr;

    void _close(QCloseEvent* event);
    // frame, table and scan
    void _build_toolbar();
    void _update_theme_action();
    void _build_ui();
    QWidget* _build_log_panel();
    // The rows come as soon as the walk ends; their git states follow in batches.
    void _on_scan_listed(const std::vector<core::AppInfo>& apps);
    void _on_git_states(const std::vector<std::pair<std::size_t, core::GitStatus>>& states);
    void _on_scan_done(const std::vector<core::AppInfo>& apps);
    void _on_scan_failed(const QString& message);
    // The panel's git line for the app shown, also while its state is being read.
    void _show_git(const core::GitStatus& git, bool reading);
    bool _reading_git_of(const core::AppInfo& app) const;
    void _fill_table(const std::vector<core::AppInfo>& apps);
    void _fill_row(int row, const core::AppInfo& app, bool reading_git);
    void _filter(const QString& text);
    void _on_select();
    // Queues lines for the log panel, in order, as one batch.
    void _log_lines(const QStringList& lines);
    // Moves the lines waiting in the workers into the window's own queue, behind what is there.
    void _gather_log();
    // Drops the window's oldest queued lines beyond what the view can show of `waiting` lines.
    void _trim_pending_log(qsizetype waiting);
    void _schedule_log();
    void _flush_log();
    // Saves the settings; a file that did not load is moved aside first, which the log tells.
    void _save_settings();
    void _note_moved_aside(const std::optional<QString>& side);

    // release panel and version actions
    void _connect_panel();
    void _show_app(const core::AppInfo& app);
    void _set_enabled(bool on);
    void _write_version();
    // The app changed in the catalog: its table row shows it again, and the shown app follows.
    void _app_changed(int row);
    void _open_keystore();

    // the release flows (main_window_build.cpp, main_window_publish.cpp, main_window_rollout.cpp)
    QString _fmt() const;
    void _start_build(bool upload_after);
    void _cancel_build();
    // What an upload of the current app sends with the panel's choices and the editor's texts.
    core::UploadRequest _upload_request(const core::AppInfo& app, const QString& path) const;
    // A new flow, kept until it has ended; its host is the window unless another is given.
    std::shared_ptr<core::ReleaseFlow> _new_flow(core::FlowHost* host = nullptr);
    bool _any_flow(core::ReleaseFlow::Stage stage) const;
    // The window's flows and the queue's running one.
    std::vector<std::shared_ptr<core::ReleaseFlow>> _flows() const;
    // A flow's refusal: a warning box, or the error dialog where it has a heading.
    void _refuse(const core::Refusal& refusal);
    // Reads the secret file once (the keyring may have to be unlocked), so that the flow's
    // checks that follow do not wait on it under a question.
    void _load_secrets();
    std::optional<QString> _stored_service_account();
    static bool _running(const QThread* worker);
    // Every worker is kept here until its thread ends, whatever reference replaced it.
    void _track(QThread* worker);
    // A build or an upload whose end the window has not handled yet.
    bool _building() const;
    bool _uploading() const;
    // Runs a flow's long step on a worker thread and `then` on the GUI thread when it has ended.
    FlowWorker* _start_worker(Work work, std::function<void(const Reporter&)> job, std::function<void()> then);

    // core::FlowHost: the window's side of every flow.
    bool ask(const QString& title, const QString& text) override;
    void refuse(const core::Refusal& refusal) override;
    Answer confirm(core::ConfirmPlan& plan) override;
    bool accept_offer(const core::FlowOffer& offer) override;
    void outcome(const core::FlowOutcome& outcome) override;
    void off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then) override;
    // The end of an upload or a change on Play: the result box, or the error dialog.
    void _show_publish_outcome(const core::FlowOutcome& outcome);

    // upload and access check
    void _upload_existing();
    void _confirm_and_upload(const QString& path);
    void _verify_play();
    void _on_verify_ok(const core::VerifyOutcome& outcome, const QString& app_key, const QString& package);
    void _on_verify_failed(const QString& text);
    // The one place that sets what builds, uploads and checks disable, enable and show: the
    // build and upload buttons, To'xtatish, the table and the progress bar. Running flows keep
    // their buttons disabled whatever _show_app does.
    void _apply_busy_state();
    // Selects the current app's row again after a fill, without running the selection routine.
    void _reselect_current();
    // The secret store may wait on the desktop's keyring (an unlock prompt): say so meanwhile.
    class KeyringWait;

    QList<QPointer<QThread>> m_workers;
    std::vector<std::shared_ptr<core::ReleaseFlow>> m_flows;
    // A confirmation of an upload is open: a build's hand-over must not open a second one.
    bool m_confirming = false;
    // The upload's last percentage, for the progress bar when a build ends during the upload.
    int m_upload_percent = 0;
    // The window is closing: the end of a cancelled build is recorded without dialogs.
    bool m_closing = false;
    bool m_fitted_to_screen = false;
    // The table's columns: as wide as their texts where there is room, cut in the middle where not.
    ColumnFit* m_column_fit = nullptr;
    QSplitter* m_log_split = nullptr;
    QTimer* m_log_save = nullptr;
    // The log's height: the user's last one, or a share of the left side.
    void _size_log();

    // release actions on Play
    void _start_release_action(const QString& app_key, const QString& package, const ReleasePick& pick,
        const std::vector<core::TrackReleases>& tracks);

    // Rows whose git state the running scan has not read yet, by index of apps.
    std::vector<bool> m_git_reading;
    std::size_t m_git_read = 0;

    QStringList m_pending_log;
    // The running flow workers, whose lines wait in them until the log view takes them.
    QList<QPointer<FlowWorker>> m_log_sources;
    QTimer* m_log_timer = nullptr;
    QElapsedTimer m_log_clock;
};

} // namespace ferrowick::ui
