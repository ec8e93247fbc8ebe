// SPDX-License-Identifier: MIT
// The upload flow (confirmation, the publish worker, its history entry) and the read-only
// access check.
#include "ui/main_window.h"

#include "core/history.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/text_p.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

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

std::optional<QString> MainWindow::_sa_json_or_warn()
{
    std::optional<core::ordered_json> value;
    {
        const KeyringWait wait(this);
        value = store.get(QStringLiteral("sa_json"));
    }
    QString text;
    if (value && value->is_string())
        text = QString::fromStdString(value->get<std::string>());
    if (text.isEmpty()) {
        prompt::warning(this, QStringLiteral("Service account"),
            QStringLiteral("Google Play service account kaliti sozlanmagan.\n\nSozlamalar > Google Play > 'JSON "
                           "almashtirish...' orqali kalitni qo'shing."));
        return std::nullopt;
    }
    return text;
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
    const core::AppInfo app = *current;
    if (app.application_id.isEmpty()) {
        prompt::warning(
            this, QStringLiteral("applicationId"), QStringLiteral("applicationId topilmadi — yuklab bo'lmaydi."));
        return;
    }
    const auto sa_json = _sa_json_or_warn();
    if (!sa_json || upload_running())
        return;
    const QStringList problems = whatsnew->problems();
    if (!problems.isEmpty()
        && !prompt::question(this, QStringLiteral("«Nima yangi» tekshiruvi"),
            _bullets(problems) + QStringLiteral("\n\nBaribir davom etilsinmi?")))
        return;
    if (upload_running())
        return;

    const QString track = cb_track->currentData().toString();
    const bool dry_run = cb_dry->isChecked();
    const std::optional<double> fraction = rollout.fraction();
    const core::LocaleTexts notes = whatsnew->texts();
    {
        ConfirmUploadDialog dialog(app, path, track, notes, settings, dry_run, this);
        add_rollout_row(dialog, fraction);
        if (prompt::exec(dialog) != QDialog::Accepted) {
            log(QStringLiteral("[YUKLASH] Foydalanuvchi bekor qildi — hech nima yuborilmadi."));
            return;
        }
    }
    if (upload_running())
        return;
    PublishArgs args;
    args.sa_json = *sa_json;
    args.package = app.application_id;
    args.aab_path = path;
    args.track = track;
    args.release_notes
        = core::build_release_notes(notes, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too);
    args.status = fraction ? QStringLiteral("inProgress") : QStringLiteral("completed");
    args.user_fraction = fraction;
    args.dry_run = dry_run;
    args.developer_id = settings.developer_id;

    m_upload_percent = 0;
    log(QString(70, QLatin1Char('=')));
    statusBar()->showMessage(QStringLiteral("Play'ga yuklanmoqda..."));

    auto* worker = new PublishWorker(std::move(args));
    publish_worker = worker;
    _track(worker);
    connect(worker, &PublishWorker::line, this, &MainWindow::log);
    connect(worker, &PublishWorker::progress, this, [this](int percent) {
        m_upload_percent = percent;
        if (progress->maximum() == 100)
            progress->setValue(percent);
    });
    connect(worker, &PublishWorker::finished_ok, this,
        guarded("Yuklash natijasi", [this, worker, app, path, track, dry_run](const core::PublishResult& result) {
            _end_flow(worker);
            _on_publish_done(result, app, path, track, dry_run);
        }));
    connect(worker, &PublishWorker::failed, this,
        guarded("Yuklash xatosi", [this, worker, app, track, dry_run](const QString& text) {
            _end_flow(worker);
            _on_publish_failed(text, app, track, dry_run);
        }));
    connect(worker, &PublishWorker::outcome_unknown, this,
        guarded("Yuklash natijasi", [this, worker, app, track, dry_run](const QString& text, const QString& url) {
            _end_flow(worker);
            _on_publish_failed(text, app, track, dry_run, url);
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

void MainWindow::_on_publish_done(const core::PublishResult& result, const core::AppInfo& app, const QString& path,
    const QString& track, bool dry_run)
{
    _reset_after_publish();
    core::Entry entry = _entry_for(app, dry_run ? QStringLiteral("dry-run") : QStringLiteral("upload"));
    // The code of the bundle as Play read it.
    entry.version_code = int(result.version_code);
    entry.fmt = QStringLiteral("aab");
    entry.track = track;
    entry.ok = true;
    entry.message = text::first_code_points(result.message, 400);
    entry.artifact = path;

    statusBar()->showMessage(dry_run ? QStringLiteral("Dry-run tugadi") : QStringLiteral("Nashr qilindi -> ") + track);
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
    // Only after the result: a history file that cannot be appended to must not hide, behind
    // its error box, that the release went out.
    core::history::add(entry);
}

void MainWindow::_on_publish_failed(const QString& text, const core::AppInfo& app, const QString& track, bool dry_run,
    const std::optional<QString>& unknown_console_url)
{
    _reset_after_publish();
    core::Entry entry = _entry_for(app, dry_run ? QStringLiteral("dry-run") : QStringLiteral("upload"));
    entry.fmt = QStringLiteral("aab");
    entry.track = track;
    entry.ok = false;
    entry.message = text::first_code_points(text, 400);
    core::history::add(entry);

    log(QStringLiteral("[XATO] ") + text);
    if (unknown_console_url) {
        // "Nothing was published" would be false here: the release may well be live.
        statusBar()->showMessage(QStringLiteral("Yuklash natijasi noma'lum — Play Console'da tekshiring"));
        ErrorDialog dialog(QStringLiteral("Yuklash natijasi noma'lum"), text,
            QStringLiteral("Reliz Play'ga chiqqan bo'lishi ham mumkin. Play Console'da tekshirmasdan qayta yuklamang."),
            std::nullopt, this);
        prompt::exec(dialog);
        if (!unknown_console_url->isEmpty()
            && prompt::question(this, QStringLiteral("Play Console"), QStringLiteral("Play Console ochilsinmi?")))
            prompt::open_url(QUrl(*unknown_console_url));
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
    if (current->application_id.isEmpty()) {
        prompt::warning(
            this, QStringLiteral("applicationId"), QStringLiteral("applicationId topilmadi — tekshirib bo'lmaydi."));
        return;
    }
    const auto sa_json = _sa_json_or_warn();
    if (!sa_json)
        return;
    const QString package = current->application_id;
    const QString app_key = current->key;
    log(QStringLiteral("[PLAY] %1 tekshirilmoqda (read-only)...").arg(package));
    btn_verify->setEnabled(false);

    auto* worker = new VerifyWorker(*sa_json, package);
    verify_worker = worker;
    _track(worker);
    connect(worker, &VerifyWorker::finished_ok, this,
        guarded("Play tekshiruvi natijasi", [this, app_key, package](const std::vector<core::TrackInfo>& tracks) {
            _on_verify_ok(tracks, app_key, package);
        }));
    connect(worker, &VerifyWorker::releases_read, this,
        guarded("Play relizlari", [this, package](const std::vector<core::TrackReleases>& tracks) {
            play_releases = tracks;
            play_releases_package = package;
        }));
    connect(worker, &VerifyWorker::failed, this,
        guarded("Play tekshiruvi xatosi", [this](const QString& text) { _on_verify_failed(text); }));
    connect(worker, &QThread::finished, this, [this] { _apply_busy_state(); });
    worker->start();
}

void MainWindow::_on_verify_ok(
    const std::vector<core::TrackInfo>& tracks, const QString& app_key, const QString& package)
{
    qint64 highest = 0;
    for (const core::TrackInfo& track : tracks) {
        QStringList codes;
        for (qint64 code : track.version_codes) {
            codes << QString::number(code);
            highest = std::max(highest, code);
        }
        log(QStringLiteral("[PLAY] %1: [%2] (%3)").arg(track.track, codes.join(QStringLiteral(", ")), track.status));
    }
    if (tracks.empty())
        log(QStringLiteral("[PLAY] Hech qanday track topilmadi (hali reliz yo'q)."));

    // The next free code is offered only for the app still shown, and only when the field is
    // not above what Play already has.
    std::optional<qint64> next;
    if (highest > 0 && current && current->key == app_key) {
        bool ok = false;
        const qint64 field = ed_code->text().trimmed().toLongLong(&ok);
        if (!ok || field <= highest)
            next = highest + 1;
    }
    TracksDialog dialog(package, tracks, next, this);
    const std::vector<core::TrackReleases> releases
        = play_releases_package == package ? play_releases : std::vector<core::TrackReleases>();
    dialog.show_releases(releases);
    prompt::exec(dialog);
    if (dialog.chosen_release()) {
        _start_release_action(app_key, package, *dialog.chosen_release(), releases);
        return;
    }
    if (dialog.chosen_code() && current && current->key == app_key) {
        ed_code->setText(QString::number(*dialog.chosen_code()));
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
    btn_cancel->setEnabled(building);
    // While a build runs the selection must stay on the app being built.
    table->setEnabled(!building);
    if (uploading) {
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
    if (!current)
        return;
    btn_build->setEnabled(!building && !uploading);
    btn_build_upload->setEnabled(!building && !uploading);
    btn_upload_existing->setEnabled(!uploading);
    btn_verify->setEnabled(!_running(verify_worker));
}

} // namespace ferrowick::ui
