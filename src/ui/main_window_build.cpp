// SPDX-License-Identifier: MIT
// The build flow: checks, the one build worker, cancelling and the end of a build.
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
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

namespace ferrowick::ui {

QString MainWindow::_fmt() const
{
    return cb_apk->isChecked() ? QStringLiteral("apk") : QStringLiteral("aab");
}

void MainWindow::_start_build(bool upload_after)
{
    if (!current)
        return;
    if (_building()) {
        prompt::information(this, QStringLiteral("Build ketmoqda"),
            QStringLiteral("Bir vaqtda faqat BITTA build ishlaydi (RAM ni to'ldirmaslik uchun). Joriy build tugashini "
                           "kuting yoki 'To'xtatish' bosing."));
        return;
    }
    const QString fmt = _fmt();
    if (upload_after && fmt == QLatin1String("apk")) {
        prompt::warning(this, QStringLiteral("Format"),
            QStringLiteral("Play Console faqat AAB qabul qiladi. Yuklash uchun AAB tanlang."));
        return;
    }
    core::PreflightResult checks;
    {
        const KeyringWait wait(this);
        checks = core::preflight(*current, settings, &store);
    }
    if (!checks.errors.isEmpty()) {
        ErrorDialog dialog(QStringLiteral("Build boshlanmadi"), checks.errors.join(QStringLiteral("\n\n")),
            QStringLiteral("Quyidagilarni hal qilib qayta urinib ko'ring:"), std::nullopt, this);
        prompt::exec(dialog);
        return;
    }
    if (!checks.warnings.isEmpty()
        && !prompt::question(
            this, QStringLiteral("Ogohlantirish"), _bullets(checks.warnings) + QStringLiteral("\n\nDavom etilsinmi?")))
        return;
    if (whatsnew->dirty()
        && prompt::question(this, QStringLiteral("«Nima yangi»"), QStringLiteral("Saqlanmagan matn bor. Saqlansinmi?")))
        whatsnew->save();
    // The questions' event loops may have let another build start, or taken the app away.
    if (!current || _building())
        return;

    _pending_upload = upload_after;
    m_pending_log.clear();
    log_view->clear();
    statusBar()->showMessage(QStringLiteral("Build: %1...").arg(current->name));

    core::BuildRequest request(*current, fmt, {}, cb_clean->isChecked());
    auto* worker = new BuildWorker(settings, store, std::move(request));
    build_worker = worker;
    _track(worker);
    connect(worker, &BuildWorker::lines_ready, this, [this, worker] { _log_lines(worker->take_lines()); });
    connect(worker, &BuildWorker::finished_ok, this,
        guarded("Build natijasi", [this, worker](const core::BuildResult& result) {
            // Lines still gathered belong before the result.
            _log_lines(worker->take_lines());
            _end_flow(worker);
            _on_build_done(result, worker->request.app);
        }));
    worker->start();
    _apply_busy_state();
}

void MainWindow::_cancel_build()
{
    if (!_building())
        return;
    log(QStringLiteral("[BEKOR] Build to'xtatilmoqda..."));
    for (const QPointer<QThread>& worker : std::as_const(m_workers))
        if (auto* build = qobject_cast<BuildWorker*>(worker.data()); build && build->isRunning())
            build->cancel();
}

void MainWindow::_on_build_done(const core::BuildResult& result, core::AppInfo built)
{
    current = built;
    _apply_busy_state();

    core::Entry entry = _entry_for(built, QStringLiteral("build"));
    entry.fmt = result.fmt;
    entry.ok = result.ok;
    entry.message = result.ok ? QString() : text::first_code_points(result.error_summary, 400);
    entry.artifact = result.artifact.value_or(QString());
    entry.duration_s = result.duration_s;
    core::history::add(entry);
    // Closing the window cancelled this build: recorded, and nothing more to show.
    if (m_closing)
        return;

    if (!result.ok) {
        statusBar()->showMessage(QStringLiteral("Build muvaffaqiyatsiz"));
        ErrorDialog dialog(QStringLiteral("Build muvaffaqiyatsiz"), result.error_summary,
            QStringLiteral("Gradle log'ining mazmunli qismi:"), result.log_path, this);
        prompt::exec(dialog);
        return;
    }
    last_artifact = result.artifact;
    statusBar()->showMessage(
        QStringLiteral("Build tayyor: %1").arg(result.artifact ? QFileInfo(*result.artifact).fileName() : QString()));
    if (_pending_upload) {
        _pending_upload = false;
        if (result.artifact)
            _confirm_and_upload(*result.artifact);
    }
}

core::Entry MainWindow::_entry_for(const core::AppInfo& app, const QString& action)
{
    core::Entry entry;
    entry.app_key = app.key;
    entry.app_name = app.name;
    entry.package = app.application_id;
    entry.version = app.version_name;
    entry.version_code = app.version_code;
    entry.action = action;
    return entry;
}

} // namespace ferrowick::ui
