// SPDX-License-Identifier: MIT
// The upload flow (confirmation, the publish worker, its history entry) and the read-only
// access check.
#include "ui/main_window.h"

#include "core/history.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/main_window_queue.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"
#include "ui/workers_release.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>
#include <QUrl>

#include <algorithm>

namespace ferrowick::ui {

void show_result_box(QWidget* parent, const core::PublishResult& result)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Natija"), result.message, QMessageBox::NoButton, parent);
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

void MainWindow::_upload_existing()
{
    if (!current)
        return;
    const QString start = last_artifact ? QFileInfo(*last_artifact).absolutePath() : current->root;
    const QString path
        = prompt::open_file(this, QStringLiteral("AAB faylini tanlang"), QStringLiteral("App Bundle (*.aab)"), start);
    if (!path.isEmpty())
        _confirm_and_upload(path);
}

void MainWindow::_confirm_and_upload(const QString& path)
{
    if (!current || path.isEmpty() || !QFileInfo(path).isFile())
        return;
    if (m_confirming) {
        // Reached from a build that ended while another upload waits for its confirmation: a
        // second dialog over the first would send two uploads for one click each.
        log(QStringLiteral("[YUKLASH] Boshqa yuklash tasdiqlanmoqda — %1 yuklanmadi. Keyin 'Mavjud AAB'ni "
                           "yuklash...' orqali yuklang.")
                .arg(QDir::toNativeSeparators(path)));
        return;
    }
    m_confirming = true;
    const auto done_confirming = qScopeGuard([this] { m_confirming = false; });
    // Every question below runs an event loop, in which a build may end and hand its bundle
    // over, or an upload may start: the check is made again after each of them.
    const auto upload_running = [this] {
        if (!_uploading())
            return false;
        // Buttons are disabled meanwhile; this guards the build flow's hand-over.
        prompt::information(this, QStringLiteral("Yuklash ketmoqda"),
            QStringLiteral("Play'ga yuklash allaqachon ketmoqda. U tugashini kuting."));
        return true;
    };
    if (upload_running())
        return;
    core::UploadRequest request(*current);
    request.aab_path = path;
    request.track = panel->cb_track->currentData().toString();
    request.notes = panel->whatsnew->texts();
    request.dry_run = panel->cb_dry->isChecked();
    request.user_fraction = panel->rollout.fraction();
    const std::optional<QString> sa_json = _stored_service_account();
    const core::Gate gate = core::gate_upload(request, sa_json, _ask());
    if (!gate.go) {
        if (gate.refusal)
            _refuse(*gate.refusal);
        return;
    }
    if (upload_running())
        return;
    {
        ConfirmUploadDialog dialog(request.app, path, request.track, request.notes, settings, request.dry_run, this);
        add_rollout_row(dialog, request.user_fraction);
        if (prompt::exec(dialog) != QDialog::Accepted) {
            log(QStringLiteral("[YUKLASH] Foydalanuvchi bekor qildi — hech nima yuborilmadi."));
            return;
        }
    }
    if (upload_running())
        return;

    m_upload_percent = 0;
    log(QString(70, QLatin1Char('=')));
    statusBar()->showMessage(QStringLiteral("Play'ga yuklanmoqda..."));

    auto* worker = new PublishWorker(*sa_json, request, settings);
    publish_worker = worker;
    _track(worker);
    connect(worker, &PublishWorker::line, this, &MainWindow::log);
    connect(worker, &PublishWorker::progress, this, [this](int percent) {
        m_upload_percent = percent;
        if (progress->maximum() == 100)
            progress->setValue(percent);
    });
    connect(worker, &PublishWorker::ended, this,
        guarded("Yuklash natijasi", [this, worker, request](const core::UploadOutcome& outcome) {
            _end_flow(worker);
            _on_publish_ended(request, outcome);
        }));
    // The buttons come back only when the thread has really ended.
    connect(worker, &QThread::finished, this, [this] { _apply_busy_state(); });
    worker->start();
    _apply_busy_state();
}

void MainWindow::_reset_after_publish()
{
    // The worker's thread is still finishing here; its flow counts as ended.
    _apply_busy_state();
}

void MainWindow::_on_publish_ended(const core::UploadRequest& request, const core::UploadOutcome& outcome)
{
    if (outcome.kind == core::UploadOutcome::Kind::Done)
        _on_publish_done(request, outcome.result);
    else
        _on_publish_failed(request, outcome);
}

void MainWindow::_on_publish_done(const core::UploadRequest& request, const core::PublishResult& result)
{
    _reset_after_publish();
    core::UploadOutcome outcome;
    outcome.kind = core::UploadOutcome::Kind::Done;
    outcome.result = result;
    core::Entry entry = core::upload_entry(request, outcome);

    statusBar()->showMessage(
        request.dry_run ? QStringLiteral("Dry-run tugadi") : QStringLiteral("Nashr qilindi -> ") + request.track);
    show_result_box(this, result);
    // Only after the result: a history file that cannot be appended to must not hide, behind
    // its error box, that the release went out.
    core::history::add(entry);
}

void MainWindow::_on_publish_failed(const core::UploadRequest& request, const core::UploadOutcome& outcome)
{
    _reset_after_publish();
    core::Entry entry = core::upload_entry(request, outcome);
    core::history::add(entry);

    const QString& text = outcome.text;
    log(QStringLiteral("[XATO] ") + text);
    if (outcome.kind == core::UploadOutcome::Kind::Unknown) {
        // "Nothing was published" would be false here: the release may well be live.
        statusBar()->showMessage(QStringLiteral("Yuklash natijasi noma'lum — Play Console'da tekshiring"));
        ErrorDialog dialog(QStringLiteral("Yuklash natijasi noma'lum"), text,
            QStringLiteral("Reliz Play'ga chiqqan bo'lishi ham mumkin. Play Console'da tekshirmasdan qayta yuklamang."),
            std::nullopt, this);
        prompt::exec(dialog);
        if (!outcome.console_url.isEmpty()
            && prompt::question(this, QStringLiteral("Play Console"), QStringLiteral("Play Console ochilsinmi?")))
            prompt::open_url(QUrl(outcome.console_url));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Yuklash muvaffaqiyatsiz"));
    ErrorDialog dialog(QStringLiteral("Yuklash muvaffaqiyatsiz"), text,
        QStringLiteral("Hech narsa nashr qilinmadi (edit bekor qilindi)."), std::nullopt, this);
    prompt::exec(dialog);
}

void MainWindow::_verify_play()
{
    if (!current)
        return;
    if (_running(verify_worker))
        return;
    const std::optional<QString> sa_json = _stored_service_account();
    const core::Gate gate = core::gate_verify(*current, sa_json);
    if (!gate.go) {
        if (gate.refusal)
            _refuse(*gate.refusal);
        return;
    }
    const QString package = current->application_id;
    const QString app_key = current->key;
    log(QStringLiteral("[PLAY] %1 tekshirilmoqda (read-only)...").arg(package));
    auto* worker = new VerifyWorker(*sa_json, package);
    verify_worker = worker;
    _track(worker);
    connect(worker, &VerifyWorker::ended, this,
        guarded("Play tekshiruvi natijasi", [this, app_key, package](const core::VerifyOutcome& outcome) {
            if (!outcome.ok) {
                _on_verify_failed(outcome.text);
                return;
            }
            play_releases = outcome.releases;
            play_releases_package = package;
            _on_verify_ok(outcome, app_key, package);
        }));
    connect(worker, &QThread::finished, this, [this] { _apply_busy_state(); });
    worker->start();
    _apply_busy_state();
}

void MainWindow::_on_verify_ok(const core::VerifyOutcome& outcome, const QString& app_key, const QString& package)
{
    for (const QString& line : core::track_lines(outcome.releases))
        log(line);
    // The next free code is offered only for the app still shown, and only when the field is
    // not above what Play already has.
    std::optional<qint64> next;
    if (current && current->key == app_key)
        next = core::next_free_code(outcome.releases, panel->ed_code->text());
    // The lines that the dialog is about show before it opens.
    _flush_log();
    TracksDialog dialog(package, outcome.releases, next, this);
    dialog.show_releases(outcome.releases);
    prompt::exec(dialog);
    if (dialog.chosen_release()) {
        _start_release_action(app_key, package, *dialog.chosen_release(), outcome.releases);
        return;
    }
    if (dialog.chosen_code() && current && current->key == app_key) {
        panel->ed_code->setText(QString::number(*dialog.chosen_code()));
        log(QStringLiteral("[PLAY] versionCode maydoniga %1 qo'yildi — faylga yozish uchun 'Faylga yozish'ni bosing.")
                .arg(*dialog.chosen_code()));
    }
}

void MainWindow::_on_verify_failed(const QString& text)
{
    log(QStringLiteral("[XATO] ") + text);
    ErrorDialog dialog(QStringLiteral("Play tekshiruvi muvaffaqiyatsiz"), text, QString(), std::nullopt, this);
    prompt::exec(dialog);
}

void MainWindow::_apply_busy_state()
{
    const bool uploading = _uploading();
    const bool building = _building();
    // A running queue drives the progress bar itself and keeps the panel's own flows closed,
    // whatever reloads the panel meanwhile (a theme change, the settings).
    const bool queued = queue_run && queue_run->running();
    // While a build runs the selection must stay on the app being built.
    table->setEnabled(!building && !queued);
    if (queued) {
        // the queue's own "3 / 12" bar
    } else if (uploading) {
        progress->setRange(0, 100);
        progress->setValue(m_upload_percent);
        progress->setFormat(QStringLiteral("%p%"));
        progress->show();
    } else if (building) {
        progress->setRange(0, 0);
        progress->show();
    } else {
        progress->hide();
        progress->setRange(0, 100);
    }
    panel->show_busy({ .building = building,
        .uploading = uploading,
        .checking = _running(verify_worker),
        .changing = _running(release_worker),
        .queued = queued });
}

} // namespace ferrowick::ui
