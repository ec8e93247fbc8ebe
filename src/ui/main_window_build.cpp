// SPDX-License-Identifier: MIT
// The build flow: checks, the one build worker, cancelling and the end of a build.
#include "ui/main_window.h"

#include "core/history.h"
#include "core/release.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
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
    return panel->cb_apk->isChecked() ? QStringLiteral("apk") : QStringLiteral("aab");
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
    _load_secrets();
    const core::Gate gate = core::gate_build(*current, settings, &store, fmt, upload_after, _ask());
    if (!gate.go) {
        if (gate.refusal)
            _refuse(*gate.refusal);
        return;
    }
    if (panel->whatsnew->dirty()
        && prompt::question(this, QStringLiteral("«Nima yangi»"), QStringLiteral("Saqlanmagan matn bor. Saqlansinmi?")))
        panel->whatsnew->save();
    // The questions' event loops may have let another build start, or taken the app away.
    if (!current || _building())
        return;

    _pending_upload = upload_after;
    m_pending_log.clear();
    log_view->clear();
    statusBar()->showMessage(QStringLiteral("Build: %1...").arg(current->name));

    core::BuildRequest request(*current, fmt, {}, panel->cb_clean->isChecked());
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

    core::Entry entry = core::build_entry(built, result);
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

} // namespace ferrowick::ui
