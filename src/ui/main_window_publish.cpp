// SPDX-License-Identifier: MIT
// The window's side of the release flows: the questions, the confirmations drawn from the core's
// plan, the workers of the long steps and the outcomes; the upload and access-check buttons.
#include "ui/main_window.h"

#include "ui/dialogs.h"
#include "ui/dialogs_p.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/main_window_queue.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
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

bool MainWindow::ask(const QString& title, const QString& text)
{
    return prompt::question(this, title, text);
}

void MainWindow::refuse(const core::Refusal& refusal)
{
    _refuse(refusal);
}

core::FlowHost::Answer MainWindow::confirm(core::ConfirmPlan& plan)
{
    if (plan.change) {
        ConfirmReleaseDialog dialog(plan, this);
        if (prompt::exec(dialog) != QDialog::Accepted)
            return Answer::No;
        plan = dialog.plan();
        // The dialog's event loop may have let another change start.
        return _any_flow(core::ReleaseFlow::Stage::Changing) ? Answer::Withdrawn : Answer::Yes;
    }
    if (m_confirming) {
        // Reached from a build that ended while another upload waits for its confirmation: a
        // second dialog over the first would send two uploads for one click each.
        QString path;
        for (const core::PlanField& field : plan.fields)
            if (field.name == QStringLiteral("path_label"))
                path = field.value;
        log(QStringLiteral("[YUKLASH] Boshqa yuklash tasdiqlanmoqda — %1 yuklanmadi. Keyin 'Mavjud AAB'ni "
                           "yuklash...' orqali yuklang.")
                .arg(path));
        return Answer::Withdrawn;
    }
    // Every question runs an event loop, in which a build may end and hand its bundle over, or an
    // upload may start: the check is made again after each of them.
    const auto upload_running = [this] {
        if (!_uploading())
            return false;
        // Buttons are disabled meanwhile; this guards the build flow's hand-over.
        prompt::information(this, QStringLiteral("Yuklash ketmoqda"),
            QStringLiteral("Play'ga yuklash allaqachon ketmoqda. U tugashini kuting."));
        return true;
    };
    if (upload_running())
        return Answer::Withdrawn;
    m_confirming = true;
    const auto done_confirming = qScopeGuard([this] { m_confirming = false; });
    ConfirmUploadDialog dialog(plan, this);
    const bool accepted = prompt::exec(dialog) == QDialog::Accepted;
    if (accepted && upload_running())
        return Answer::Withdrawn;
    if (accepted)
        plan = dialog.plan();
    return accepted ? Answer::Yes : Answer::No;
}

bool MainWindow::accept_offer(const core::FlowOffer& offer)
{
    // One button that sends the same release again as Play wants it; closing sends nothing.
    if (!dialogs_detail::_take_offer(this, offer) || _uploading())
        return false;
    log(QStringLiteral("[YUKLASH] %1").arg(offer.button));
    return true;
}

void MainWindow::off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then)
{
    switch (work) {
    case Work::Build:
        // The window's own question before its log is emptied for the build.
        if (m_panel->whatsnew->dirty()
            && prompt::question(
                this, QStringLiteral("«Nima yangi»"), QStringLiteral("Saqlanmagan matn bor. Saqlansinmi?")))
            m_panel->whatsnew->save();
        m_pending_log.clear();
        m_log_view->clear();
        statusBar()->showMessage(QStringLiteral("Build: %1...").arg(m_current ? m_current->name : QString()));
        break;
    case Work::Upload:
        m_upload_percent = 0;
        statusBar()->showMessage(QStringLiteral("Play'ga yuklanmoqda..."));
        break;
    case Work::Change:
        _flush_log();
        statusBar()->showMessage(QStringLiteral("Play'dagi reliz o'zgartirilmoqda..."));
        break;
    case Work::Read:
    case Work::Write:
        break;
    }
    FlowWorker* worker = _start_worker(work, std::move(job), std::move(then));
    if (work == Work::Upload)
        connect(worker, &FlowWorker::progress, this, [this](int percent) {
            m_upload_percent = percent;
            if (m_progress->maximum() == 100)
                m_progress->setValue(percent);
        });
    _apply_busy_state();
}

void MainWindow::outcome(const core::FlowOutcome& outcome)
{
    _apply_busy_state();
    switch (outcome.kind) {
    case core::FlowOutcome::Kind::Built: {
        // The app of the build, which may differ from the one shown when the build started.
        m_current = outcome.app;
        // Closing the window cancelled this build: it is recorded, and there is nothing to show.
        if (m_closing)
            return;
        statusBar()->showMessage(outcome.status);
        if (!outcome.ok) {
            ErrorDialog dialog(
                outcome.heading, outcome.build.error_summary, outcome.advice, outcome.build.log_path, this);
            prompt::exec(dialog);
            return;
        }
        m_last_artifact = outcome.build.artifact;
        return;
    }
    case core::FlowOutcome::Kind::Uploaded:
    case core::FlowOutcome::Kind::Changed:
        _show_publish_outcome(outcome);
        return;
    case core::FlowOutcome::Kind::Verified: {
        if (!outcome.ok) {
            _on_verify_failed(outcome.verify.text);
            return;
        }
        m_play_releases = outcome.verify.releases;
        m_play_releases_package = outcome.app.application_id;
        // The app's own tracks on Play become choices of its upload.
        QStringList tracks;
        for (const core::TrackReleases& track : outcome.verify.releases)
            tracks << track.track;
        m_panel->set_play_tracks(outcome.app.application_id, tracks);
        _on_verify_ok(outcome.verify, outcome.app.key, outcome.app.application_id);
        return;
    }
    }
}

void MainWindow::_show_publish_outcome(const core::FlowOutcome& outcome)
{
    statusBar()->showMessage(outcome.status);
    if (outcome.ok) {
        show_result_box(this, outcome.publish.result);
        return;
    }
    const QString& text = outcome.publish.text;
    log(QStringLiteral("[XATO] ") + text);
    ErrorDialog dialog(outcome.heading, text, outcome.advice, std::nullopt, this);
    prompt::exec(dialog);
    if (outcome.unknown && !outcome.publish.console_url.isEmpty()
        && prompt::question(this, QStringLiteral("Play Console"), QStringLiteral("Play Console ochilsinmi?")))
        prompt::open_url(QUrl(outcome.publish.console_url));
}

void MainWindow::_upload_existing()
{
    if (!m_current)
        return;
    const QString start = m_last_artifact ? QFileInfo(*m_last_artifact).absolutePath() : m_current->root;
    const QString path
        = prompt::open_file(this, QStringLiteral("AAB faylini tanlang"), QStringLiteral("App Bundle (*.aab)"), start);
    if (!path.isEmpty())
        _confirm_and_upload(path);
}

void MainWindow::_confirm_and_upload(const QString& path)
{
    if (!m_current || path.isEmpty() || !QFileInfo(path).isFile())
        return;
    if (_uploading()) {
        prompt::information(this, QStringLiteral("Yuklash ketmoqda"),
            QStringLiteral("Play'ga yuklash allaqachon ketmoqda. U tugashini kuting."));
        return;
    }
    const core::UploadRequest request = _upload_request(*m_current, path);
    _new_flow()->upload(request, _stored_service_account());
}

void MainWindow::_verify_play()
{
    if (!m_current || _any_flow(core::ReleaseFlow::Stage::Reading))
        return;
    _new_flow()->verify(*m_current, _stored_service_account());
}

void MainWindow::_on_verify_ok(const core::VerifyOutcome& outcome, const QString& app_key, const QString& package)
{
    for (const QString& line : core::track_lines(outcome.releases))
        log(line);
    // The next free code is offered only for the app still shown, and only when the field is
    // not above what Play already has.
    std::optional<qint64> next;
    if (m_current && m_current->key == app_key)
        next = core::next_free_code(outcome.releases, m_panel->ed_code->text());
    // The lines that the dialog is about show before it opens.
    _flush_log();
    TracksDialog dialog(package, outcome.releases, next, this);
    dialog.show_releases(outcome.releases);
    prompt::exec(dialog);
    if (dialog.chosen_release()) {
        _start_release_action(app_key, package, *dialog.chosen_release(), outcome.releases);
        return;
    }
    if (dialog.chosen_code() && m_current && m_current->key == app_key) {
        m_panel->ed_code->setText(QString::number(*dialog.chosen_code()));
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
    const bool queued = m_queue_run && m_queue_run->running();
    // While a build runs the selection must stay on the app being built.
    m_table->setEnabled(!building && !queued);
    if (queued) {
        // the queue's own "3 / 12" bar
        m_progress->show();
    } else if (uploading) {
        m_progress->setRange(0, 100);
        m_progress->setValue(m_upload_percent);
        m_progress->setFormat(QStringLiteral("%p%"));
        m_progress->show();
    } else if (building) {
        m_progress->setRange(0, 0);
        m_progress->show();
    } else {
        m_progress->hide();
        m_progress->setRange(0, 100);
        m_progress->setFormat(QStringLiteral("%p%"));
    }
    m_panel->show_busy({ .building = building,
        .uploading = uploading,
        .checking = _any_flow(core::ReleaseFlow::Stage::Reading),
        .changing = _any_flow(core::ReleaseFlow::Stage::Changing),
        .queued = queued });
}

} // namespace ferrowick::ui
