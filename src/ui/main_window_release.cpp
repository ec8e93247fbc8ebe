// SPDX-License-Identifier: MIT
// The window's side of the release panel: showing the selected app in it, writing the version
// that its fields hold, and the keystore dialog.
#include "ui/main_window.h"

#include "core/project/versioning.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ferrowick::ui {

void MainWindow::_connect_panel()
{
    connect(
        m_panel, &ReleasePanel::write_version_requested, this, guarded("Faylga yozish", [this] { _write_version(); }));
    connect(m_panel, &ReleasePanel::keystore_requested, this, guarded("Keystore", [this] { _open_keystore(); }));
    connect(m_panel, &ReleasePanel::verify_requested, this, guarded("Play tekshiruvi", [this] { _verify_play(); }));
    connect(m_panel, &ReleasePanel::upload_existing_requested, this,
        guarded("Mavjud AAB'ni yuklash", [this] { _upload_existing(); }));
    connect(m_panel, &ReleasePanel::build_requested, this,
        guarded("Build", [this](bool upload_after) { _start_build(upload_after); }));
    connect(m_panel, &ReleasePanel::cancel_requested, this, guarded("To'xtatish", [this] { _cancel_build(); }));
}

void MainWindow::_show_app(const core::AppInfo& app)
{
    m_panel->show_app(app);
    // Running flows keep their buttons disabled.
    _apply_busy_state();
}

void MainWindow::_set_enabled(bool on)
{
    m_panel->set_enabled(on);
    if (on)
        _apply_busy_state();
}

void MainWindow::_write_version()
{
    if (!m_current)
        return;
    core::Version version;
    try {
        version = core::version_from_fields(m_panel->ed_name->text(), m_panel->ed_code->text());
    } catch (const core::VersionError& e) {
        prompt::warning(this, QStringLiteral("Versiya"), QString::fromUtf8(e.what()));
        return;
    }
    // Refused before any question: no answer makes it possible.
    if (const std::optional<QString> refusal = core::version_refusal(version)) {
        prompt::warning(this, QStringLiteral("Versiya"), *refusal);
        return;
    }
    // A copy: the check's question runs an event loop, in which the shown app may change.
    core::AppInfo written = *m_current;
    std::optional<QString> path;
    try {
        path = core::write_version_checked(
            written, version, [this](const QString& title, const QString& text) { return ask(title, text); });
    } catch (const std::exception& e) {
        prompt::critical(
            this, QStringLiteral("Versiya"), QStringLiteral("Yozib bo'lmadi: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (!path)
        return;
    log(core::version_written_line(written, version, *path));
    statusBar()->showMessage(QStringLiteral("Versiya yozildi: ") + version.text());
    _app_changed(m_apps.set_version(written.key, written.version_name, written.version_code));
}

void MainWindow::version_written(const core::AppInfo& app)
{
    _app_changed(m_apps.set_version(app.key, app.version_name, app.version_code));
}

void MainWindow::_open_keystore()
{
    if (!m_current)
        return;
    {
        std::unique_ptr<KeystoreDialog> dialog;
        {
            const KeyringWait wait(this);
            dialog = std::make_unique<KeystoreDialog>(*m_current, m_store, this);
        }
        if (prompt::exec(*dialog) != QDialog::Accepted || !m_current)
            return;
    }
    core::KeystoreCreds creds;
    {
        const KeyringWait wait(this);
        creds = m_store.keystore_creds(m_current->key);
    }
    _app_changed(m_apps.set_keystore(m_current->key, creds.store_file));
    _show_app(*m_current);
    log(QStringLiteral("[KEYSTORE] %1 uchun sirlar saqlandi (shifrlangan).").arg(m_current->name));
}

} // namespace ferrowick::ui
