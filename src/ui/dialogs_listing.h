// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/release/listing_flow.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// The store listing of one app: the project's texts per language with their counters, Play's
// listing beside them, and the push. Play is read and written on worker threads.
namespace ferrowick::ui {

// Play's listing and the changes (core::read_listing_on_play) off the GUI thread.
class ListingReadWorker : public QThread {
    Q_OBJECT
public:
    ListingReadWorker(QString sa_json, QString package, QList<core::ListingSlot> targets, QObject* parent = nullptr);
    ~ListingReadWorker() override;

signals:
    void ended(const ferrowick::core::ListingReading& reading);

protected:
    void run() override;

private:
    const QString m_sa_json;
    const QString m_package;
    const QList<core::ListingSlot> m_targets;
};

// One push (core::run_listing_push) off the GUI thread.
class ListingPushWorker : public QThread {
    Q_OBJECT
public:
    ListingPushWorker(QString sa_json, QString package, core::ListingPlan plan, bool dry_run, bool without_review,
        QObject* parent = nullptr);
    ~ListingPushWorker() override;

    const bool dry_run;
    const bool without_review; // the commit carries changesNotSentForReview=true

signals:
    void line(const QString& text);
    void ended(const ferrowick::core::ListingOutcome& outcome);

protected:
    void run() override;

private:
    const QString m_sa_json;
    const QString m_package;
    const core::ListingPlan m_plan;
};

// The last stop before Play's listing changes: the slots and the changes, acknowledged by a tick.
class ConfirmListingDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmListingDialog(const core::AppInfo& app, const core::ListingPlan& plan,
        const std::vector<core::ListingChange>& changes, const std::vector<core::PlayListing>& play, bool dry_run,
        bool without_review, QWidget* parent = nullptr);

    QPlainTextEdit* diff_view = nullptr;
    QCheckBox* ack = nullptr;
    QPushButton* ok_btn = nullptr;
};

class ListingDialog : public QDialog {
    Q_OBJECT
public:
    ListingDialog(const core::AppInfo& app, const core::Settings& settings, core::SecretStore& store,
        QWidget* parent = nullptr);

    // Reads the project's files again and shows them.
    void reload();
    // Reads Play's listing on a worker; with push_after, the confirmation and the push follow.
    void compare(bool push_after = false);
    // A worker of the dialog runs.
    bool busy() const;

    void reject() override;

    QLabel* heading = nullptr;
    QTabWidget* tabs = nullptr;
    QLabel* plan_label = nullptr;
    QLabel* problems_label = nullptr;
    QLabel* play_status = nullptr;
    QPlainTextEdit* diff_view = nullptr;
    QPlainTextEdit* log_view = nullptr;
    QPushButton* btn_reload = nullptr;
    QPushButton* btn_compare = nullptr;
    QCheckBox* cb_dry = nullptr;
    QPushButton* btn_push = nullptr;
    QPushButton* btn_close = nullptr;

signals:
    // After a push ended and its history entry was written.
    void pushed(const ferrowick::core::ListingOutcome& outcome);

private:
    void _fill();
    void _apply_busy();
    void _on_read(const core::ListingReading& reading, bool push_after);
    void _confirm_and_push(const core::ListingReading& reading);
    void _push(bool dry_run, bool without_review);
    void _on_pushed(const core::ListingOutcome& outcome, bool dry_run, bool without_review);
    std::optional<QString> _service_account();

    const core::AppInfo m_app;
    const core::Settings m_settings;
    core::SecretStore& m_store;
    core::ListingPlan m_plan;
    QPointer<QThread> m_reader;
    QPointer<QThread> m_pusher;
};

// The entry of the window: the dialog of the selected app, modal, so that nothing else of the
// window talks to Play meanwhile (a new edit ends the one open before it); a hint instead when no
// app is selected or the window's own work runs (window_busy).
void open_listing_dialog(QWidget* parent, const std::optional<core::AppInfo>& app, const core::Settings& settings,
    core::SecretStore& store, bool window_busy = false);

} // namespace ferrowick::ui
