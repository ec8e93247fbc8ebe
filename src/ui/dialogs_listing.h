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

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// The store listing of one app: the project's texts per language with their counters, Play's
// listing beside them, and the push, as the core's listing flow runs them. Play is read and
// written on worker threads.
namespace ferrowick::ui {

class FlowWorker;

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

class ListingDialog : public QDialog, private core::ListingHost {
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

private:
    void _fill();
    void _apply_busy();
    std::optional<QString> _service_account();

    // core::ListingHost: the dialog's side of the flow.
    void refuse(const core::Refusal& refusal) override;
    void log(const QString& line) override;
    void compared(const core::ListingReading& reading) override;
    void nothing_to_send() override;
    bool confirm(const core::ListingConfirmation& confirmation) override;
    void outcome(const core::ListingOutcome& outcome) override;
    bool accept_offer(const core::FlowOffer& offer) override;
    void off_thread(core::FlowHost::Work work, std::function<void(const core::FlowHost::Reporter&)> job,
        std::function<void()> then) override;

    const core::AppInfo m_app;
    const core::Settings m_settings;
    core::SecretStore& m_store;
    core::ListingPlan m_plan;
    std::shared_ptr<core::ListingFlow> m_flow;
    QPointer<FlowWorker> m_worker;
};

// The entry of the window: the dialog of the selected app, modal, so that nothing else of the
// window talks to Play meanwhile (a new edit ends the one open before it); a hint instead when no
// app is selected or the window's own work runs (window_busy).
void open_listing_dialog(QWidget* parent, const std::optional<core::AppInfo>& app, const core::Settings& settings,
    core::SecretStore& store, bool window_busy = false);

} // namespace ferrowick::ui
