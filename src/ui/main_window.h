// SPDX-License-Identifier: MIT
#pragma once

#include "core/builder.h"
#include "core/history.h"
#include "core/publisher.h"
#include "core/publisher_release.h"
#include "core/release.h"
#include "core/scanner.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/versioning.h"
#include "core/whatsnew.h"
#include "ui/dialogs_tracks.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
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

class BuildWorker;
class ColumnFit;
class PublishWorker;
class QueueRun;
class ReleasePanel;
class ReleaseWorker;
class ScanWorker;
class VerifyWorker;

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

// The program's only top-level window and the driver of every user flow.
class MainWindow : public QMainWindow {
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
    void log(const QString& text);

    core::Settings& settings;
    core::SecretStore& store;
    std::vector<core::AppInfo> apps;
    std::optional<core::AppInfo> current;
    std::optional<QString> last_artifact;
    QPointer<ScanWorker> scan_worker;
    QPointer<BuildWorker> build_worker;
    QPointer<PublishWorker> publish_worker;
    QPointer<VerifyWorker> verify_worker;
    QPointer<ReleaseWorker> release_worker;
    // The last access check's tracks, release by release, and the package they belong to.
    std::vector<core::TrackReleases> play_releases;
    QString play_releases_package;
    bool _pending_upload = false;
    // The release queue: many apps one after the other (main_window_queue.cpp).
    QueueRun* queue_run = nullptr;

    // frame
    QTableWidget* table = nullptr;
    QLineEdit* search = nullptr;
    QPushButton* btn_scan = nullptr;
    QLabel* count_label = nullptr;
    QPlainTextEdit* log_view = nullptr;
    QProgressBar* progress = nullptr;
    QAction* act_scan = nullptr;
    QAction* act_settings = nullptr;
    QAction* act_history = nullptr;
    QAction* act_logs = nullptr;
    QAction* act_theme = nullptr;
    QAction* act_about = nullptr;

    // the release panel: the app's details, its version, the notes and the build choices
    ReleasePanel* panel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The queue drives the same flows and workers as the buttons do.
    friend class QueueRun;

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
    void _filter(const QString& text);
    void _on_select();
    // Queues lines for the log panel, in order, as one batch.
    void _log_lines(const QStringList& lines);
    void _flush_log();
    // Saves the settings; a file that did not load is moved aside first, which the log tells.
    void _save_settings();
    void _note_moved_aside(const std::optional<QString>& side);

    // release panel and version actions
    void _connect_panel();
    void _show_app(const core::AppInfo& app);
    void _set_enabled(bool on);
    void _write_version();
    void _refresh_row();
    void _open_keystore();

    // build flow
    QString _fmt() const;
    void _start_build(bool upload_after);
    void _cancel_build();
    // built: the app of the build's request, which may differ from the one shown now.
    // built is a copy: a dialog's event loop below may delete the worker that held it.
    void _on_build_done(const core::BuildResult& result, core::AppInfo built);
    // The flows' questions, asked in a message box over the window.
    core::Ask _ask();
    // A flow's refusal: a warning box, or the error dialog where it has a heading.
    void _refuse(const core::Refusal& refusal);
    // Reads the secret file once (the keyring may have to be unlocked), so that the flow's
    // checks that follow do not wait on it under a question.
    void _load_secrets();
    std::optional<QString> _stored_service_account();
    static bool _running(const QThread* worker);
    // Every worker is kept here until its thread ends, whatever reference replaced it.
    void _track(QThread* worker);
    // A build or an upload whose end the window has not handled yet, of any worker.
    bool _building() const;
    bool _uploading() const;
    // The worker's flow is over for the window (its end was handled); its thread may still run.
    static void _end_flow(QThread* worker);

    // upload and access check
    void _upload_existing();
    void _confirm_and_upload(const QString& path);
    void _reset_after_publish();
    void _on_publish_ended(const core::UploadRequest& request, const core::UploadOutcome& outcome);
    void _on_publish_done(const core::UploadRequest& request, const core::PublishResult& result);
    // Unknown: the commit's outcome could not be decided, the release may be live.
    void _on_publish_failed(const core::UploadRequest& request, const core::UploadOutcome& outcome);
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
    void _on_release_done(const core::ReleaseRequest& request, const core::ReleaseOutcome& outcome);
    void _on_release_failed(const core::ReleaseRequest& request, const core::ReleaseOutcome& outcome);

    // Rows whose git state the running scan has not read yet, by index of apps.
    std::vector<bool> m_git_reading;
    std::size_t m_git_read = 0;

    QStringList m_pending_log;
    QTimer* m_log_timer = nullptr;
    QElapsedTimer m_log_clock;
};

} // namespace ferrowick::ui
