// SPDX-License-Identifier: MIT
// The build buttons: a build alone or followed by an upload, and its cancel. The flow is the
// core's; the window only asks its own question about unsaved notes and starts it.
#include "ui/main_window.h"

#include "ui/dialogs.h"
#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include <QCheckBox>
#include <QComboBox>

namespace ferrowick::ui {

QString MainWindow::_fmt() const
{
    return m_panel->cb_apk->isChecked() ? QStringLiteral("apk") : QStringLiteral("aab");
}

core::UploadRequest MainWindow::_upload_request(const core::AppInfo& app, const QString& path) const
{
    core::UploadRequest request(app);
    request.aab_path = path;
    request.track = m_panel->track();
    request.notes = m_panel->whatsnew->texts();
    request.dry_run = m_panel->cb_dry->isChecked();
    request.user_fraction = m_panel->rollout.fraction();
    return request;
}

void MainWindow::_start_build(bool upload_after)
{
    if (!m_current)
        return;
    if (_building()) {
        prompt::information(this, QStringLiteral("Build ketmoqda"),
            QStringLiteral("Bir vaqtda faqat BITTA build ishlaydi (RAM ni to'ldirmaslik uchun). Joriy build tugashini "
                           "kuting yoki 'To'xtatish' bosing."));
        return;
    }
    _load_secrets();
    std::optional<core::UploadRequest> upload;
    std::optional<QString> sa_json;
    if (upload_after) {
        upload = _upload_request(*m_current, QString());
        sa_json = _stored_service_account();
    }
    const core::BuildOptions options { _fmt(), m_panel->cb_clean->isChecked(), QStringLiteral("BuildWorker::run") };
    _new_flow()->build(*m_current, options, std::move(upload), std::move(sa_json));
}

void MainWindow::_cancel_build()
{
    if (!_building())
        return;
    log(QStringLiteral("[BEKOR] Build to'xtatilmoqda..."));
    for (const auto& flow : _flows())
        if (flow->stage() == core::ReleaseFlow::Stage::Building)
            flow->cancel();
}

} // namespace ferrowick::ui
