// SPDX-License-Identifier: MIT
// Releases after the upload: the rollout choice of the release panel, and the changes of a
// release on Play picked in the tracks dialog (confirmation, worker, history entry).
#include "ui/main_window.h"

#include "core/history.h"
#include "ui/dialogs.h"
#include "ui/prompt.h"
#include "ui/workers.h"
#include "ui/workers_release.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

namespace ferrowick::ui {

void MainWindow::_add_rollout_choice(QHBoxLayout* row)
{
    row->addWidget(new QLabel(QStringLiteral("Tarqatish:")));
    rollout = make_rollout_choice(nullptr, true, QStringLiteral("cb_rollout"));
    row->addWidget(rollout.combo);
    row->addWidget(rollout.free);
}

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
    const auto sa_json = _sa_json_or_warn();
    if (!sa_json)
        return;
    const bool dry_run = cb_dry->isChecked();
    core::ReleaseChange change;
    {
        ConfirmReleaseDialog dialog(package, tracks, pick, dry_run, this);
        if (prompt::exec(dialog) != QDialog::Accepted) {
            log(QStringLiteral("[PLAY] Foydalanuvchi bekor qildi — Play'da hech narsa o'zgarmadi."));
            return;
        }
        change = dialog.change();
    }
    const core::AppInfo started = *app;
    log(QString(70, QLatin1Char('=')));
    log(QStringLiteral("[PLAY] %1: %2").arg(core::action_name(change.action), core::change_summary(change)));
    statusBar()->showMessage(QStringLiteral("Play'dagi reliz o'zgartirilmoqda..."));
    btn_verify->setEnabled(false);

    auto* worker = new ReleaseWorker({ *sa_json, package, change, dry_run, settings.developer_id });
    release_worker = worker;
    _track(worker);
    connect(worker, &ReleaseWorker::line, this, &MainWindow::log);
    connect(worker, &ReleaseWorker::finished_ok, this, [this, started, change, dry_run](const core::PublishResult& r) {
        _on_release_done(r, started, change, dry_run);
    });
    connect(worker, &ReleaseWorker::failed, this,
        [this, started, change](const QString& text) { _on_release_failed(text, started, change); });
    connect(worker, &ReleaseWorker::outcome_unknown, this,
        [this, started, change](
            const QString& text, const QString& url) { _on_release_failed(text, started, change, url); });
    connect(worker, &QThread::finished, this, [this] {
        if (current)
            btn_verify->setEnabled(!_running(verify_worker));
    });
    worker->start();
}

void MainWindow::_on_release_done(
    const core::PublishResult& result, const core::AppInfo& app, const core::ReleaseChange& change, bool dry_run)
{
    core::Entry entry = core::release_entry(change, true, result.message);
    entry.app_key = app.key;
    entry.app_name = app.name;
    entry.package = app.application_id;
    entry.version = app.version_name;
    core::history::add(entry);

    statusBar()->showMessage(
        dry_run ? QStringLiteral("Dry-run tugadi") : QStringLiteral("Play'da o'zgartirildi -> ") + result.track);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Natija"), result.message, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* open = nullptr;
    if (!result.console_url.isEmpty()) {
        box.setInformativeText(QStringLiteral("Play Console: ") + result.console_url);
        open = box.addButton(QStringLiteral("Play Console'ni ochish"), QMessageBox::ActionRole);
        box.addButton(QStringLiteral("Yopish"), QMessageBox::AcceptRole);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    prompt::exec(box);
    if (open && box.clickedButton() == open)
        prompt::open_url(QUrl(result.console_url));
}

void MainWindow::_on_release_failed(const QString& text, const core::AppInfo& app, const core::ReleaseChange& change,
    const std::optional<QString>& unknown_console_url)
{
    core::Entry entry = core::release_entry(change, false, text);
    entry.app_key = app.key;
    entry.app_name = app.name;
    entry.package = app.application_id;
    entry.version = app.version_name;
    core::history::add(entry);

    log(QStringLiteral("[XATO] ") + text);
    if (unknown_console_url) {
        statusBar()->showMessage(QStringLiteral("Natija noma'lum — Play Console'da tekshiring"));
        ErrorDialog dialog(QStringLiteral("Play'dagi o'zgarish natijasi noma'lum"), text,
            QStringLiteral(
                "O'zgarish Play'da bajarilgan bo'lishi ham mumkin. Play Console'da tekshirmasdan qaytarmang."),
            std::nullopt, this);
        prompt::exec(dialog);
        if (!unknown_console_url->isEmpty()
            && prompt::question(this, QStringLiteral("Play Console"), QStringLiteral("Play Console ochilsinmi?")))
            prompt::open_url(QUrl(*unknown_console_url));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Play'dagi o'zgarish bajarilmadi"));
    ErrorDialog dialog(QStringLiteral("Play'dagi o'zgarish bajarilmadi"), text,
        QStringLiteral("Play'da hech narsa o'zgarmadi (edit bekor qilindi)."), std::nullopt, this);
    prompt::exec(dialog);
}

} // namespace ferrowick::ui
