// SPDX-License-Identifier: MIT
// Releases after the upload: the changes of a release on Play picked in the tracks dialog, which
// the core's flow confirms and sends.
#include "ui/main_window.h"

#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>

namespace ferrowick::ui {

void MainWindow::_start_release_action(const QString& app_key, const QString& package, const ReleasePick& pick,
    const std::vector<core::TrackReleases>& tracks)
{
    const auto app = std::find_if(m_apps.begin(), m_apps.end(), [&](const core::AppInfo& a) { return a.key == app_key; });
    if (app == m_apps.end() || app->application_id != package)
        return;
    if (_any_flow(core::ReleaseFlow::Stage::Changing)) {
        prompt::information(this, QStringLiteral("Play'da o'zgarish ketmoqda"),
            QStringLiteral("Play'dagi avvalgi o'zgarish hali tugamadi. U tugashini kuting."));
        return;
    }
    core::ChangeWish wish;
    wish.action = pick.action;
    wish.track = pick.track;
    wish.release = pick.release;
    _new_flow()->change(*app, wish, m_panel->cb_dry->isChecked(), _stored_service_account(), tracks);
}

} // namespace ferrowick::ui
