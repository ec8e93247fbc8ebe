// SPDX-License-Identifier: MIT
#pragma once

#include "core/release/release_flow.h"

#include <QDialog>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QWidget;

// The release actions of the window: what the user picked in the tracks dialog, the rollout
// choices, and the confirmation of a change on Play.
namespace ferrowick::ui {

// A release of a track and what to do with it.
struct ReleasePick {
    QString track;
    core::ReleaseInfo release;
    core::ReleaseAction action = core::ReleaseAction::Promote;
};

// "Foizni o'zgartirish", "To'xtatish", ...: the button text of an action.
QString action_label(core::ReleaseAction action);

// The presets of a rollout, in percent, and the chooser made of them: a combo box whose last
// item "Boshqa..." shows a spin box for a free value above 0 and below 100. with_full puts
// "100% (to'liq)" first, whose fraction is none.
inline constexpr std::array<int, 5> ROLLOUT_PRESETS = { 1, 5, 10, 20, 50 };
struct RolloutChoice {
    QComboBox* combo = nullptr;
    QDoubleSpinBox* free = nullptr;
    // Absent for 100%.
    std::optional<double> fraction() const;
};
RolloutChoice make_rollout_choice(QWidget* parent, bool with_full, const QString& object_name);

// The change on Play before it is sent: the track before and after, as the core will send it, the
// dry-run state, and the same tick box as the upload's confirmation.
class ConfirmReleaseDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmReleaseDialog(const QString& package, const std::vector<core::TrackReleases>& tracks,
        const ReleasePick& pick, bool dry_run, QWidget* parent = nullptr);
    // The core's plan of a change; the share and the target stay the user's to pick.
    explicit ConfirmReleaseDialog(const core::ConfirmPlan& plan, QWidget* parent = nullptr);

    core::ReleaseChange change() const;
    // The plan of the change as the user has picked it now.
    core::ConfirmPlan plan() const;

    QComboBox* cb_target = nullptr; // promotion only
    RolloutChoice rollout; // rollout, resume and promotion
    QLabel* before_label = nullptr;
    QLabel* after_label = nullptr;
    QLabel* problem_label = nullptr;
    // A real promotion to production: the upload's production warning, with the share.
    QLabel* production_label = nullptr;
    QCheckBox* ack = nullptr;
    QPushButton* ok_btn = nullptr;

private:
    void _refresh();

    std::vector<core::TrackReleases> m_tracks;
    ReleasePick m_pick;
    std::optional<core::ReleaseRequest> m_request;
    bool m_dry_run = true;
};

} // namespace ferrowick::ui
