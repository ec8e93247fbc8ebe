// SPDX-License-Identifier: MIT
// Releases after the upload: the changes of a release on Play picked in the tracks dialog
// (confirmation, worker, history entry).
#include "ui/main_window.h"

#include "core/history.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
#include "ui/workers.h"
#include "ui/workers_release.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

namespace ferrowick::ui {

void MainWindow::_start_release_action(const QString& app_key, const QString& package, const ReleasePick& pick,
    const std::vector<core::TrackReleases>& tracks)
{
    const auto app = std::find_if(apps.begin(), apps.end(), [&](const core::AppInfo& a) { return a.key == app_key; });
    if (app == apps.end() || app->application_id != package)
        return;
    if (release_worker && release_worker->isRunning()) {
        prompt::information(this, QStringLiteral("Play'da o'zgarish ketmoqda"),
            QStringLiteral("Play'dagi avvalgi o'zgarish hali tugamadi. U tugashini kuting."));
        return;
    }
    core::ReleaseRequest request(*app);
    request.dry_run = panel->cb_dry->isChecked();
    const std::optional<QString> sa_json = _stored_service_account();
    const core::Gate gate = core::gate_release(request, sa_json);
    if (!gate.go) {
        if (gate.refusal)
            _refuse(*gate.refusal);
        return;
    }
    {
        ConfirmReleaseDialog dialog(package, tracks, pick, request.dry_run, this);
        if (prompt::exec(dialog) != QDialog::Accepted) {
            log(QStringLiteral("[PLAY] Foydalanuvchi bekor qildi — Play'da hech narsa o'zgarmadi."));
            return;
        }
        request.change = dialog.change();
    }
    // The dialog's event loop may have let another change start.
    if (release_worker && release_worker->isRunning())
        return;
    const core::ReleaseChange& change = request.change;
    log(QString(70, QLatin1Char('=')));
    log(QStringLiteral("[PLAY] %1: %2").arg(core::action_name(change.action), core::change_summary(change)));
    _flush_log();
    statusBar()->showMessage(QStringLiteral("Play'dagi reliz o'zgartirilmoqda..."));

    auto* worker = new ReleaseWorker(*sa_json, request, settings);
    release_worker = worker;
    _track(worker);
    connect(worker, &ReleaseWorker::line, this, &MainWindow::log);
    connect(worker, &ReleaseWorker::ended, this,
        guarded("Play'dagi o'zgarish natijasi", [this, request](const core::ReleaseOutcome& outcome) {
            if (outcome.kind == core::ReleaseOutcome::Kind::Done)
                _on_release_done(request, outcome);
            else
                _on_release_failed(request, outcome);
        }));
    connect(worker, &QThread::finished, this, guarded("Play'dagi o'zgarish", [this] { _apply_busy_state(); }));
    worker->start();
    _apply_busy_state();
}

void MainWindow::_on_release_done(const core::ReleaseRequest& request, const core::ReleaseOutcome& outcome)
{
    core::Entry entry = core::change_entry(request, outcome);
    core::history::add(entry);

    const core::PublishResult& result = outcome.result;
    statusBar()->showMessage(
        request.dry_run ? QStringLiteral("Dry-run tugadi") : QStringLiteral("Play'da o'zgartirildi -> ") + result.track);
    show_result_box(this, result);
}

void MainWindow::_on_release_failed(const core::ReleaseRequest& request, const core::ReleaseOutcome& outcome)
{
    core::Entry entry = core::change_entry(request, outcome);
    core::history::add(entry);

    const QString& text = outcome.text;
    log(QStringLiteral("[XATO] ") + text);
    if (outcome.kind == core::ReleaseOutcome::Kind::Unknown) {
        statusBar()->showMessage(QStringLiteral("Natija noma'lum — Play Console'da tekshiring"));
        ErrorDialog dialog(QStringLiteral("Play'dagi o'zgarish natijasi noma'lum"), text,
            QStringLiteral(
                "O'zgarish Play'da bajarilgan bo'lishi ham mumkin. Play Console'da tekshirmasdan qaytarmang."),
            std::nullopt, this);
        prompt::exec(dialog);
        if (!outcome.console_url.isEmpty()
            && prompt::question(this, QStringLiteral("Play Console"), QStringLiteral("Play Console ochilsinmi?")))
            prompt::open_url(QUrl(outcome.console_url));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Play'dagi o'zgarish bajarilmadi"));
    ErrorDialog dialog(QStringLiteral("Play'dagi o'zgarish bajarilmadi"), text,
        QStringLiteral("Play'da hech narsa o'zgarmadi (edit bekor qilindi)."), std::nullopt, this);
    prompt::exec(dialog);
}

} // namespace ferrowick::ui
