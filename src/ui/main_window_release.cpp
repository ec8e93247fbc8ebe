// SPDX-License-Identifier: MIT
// The window's side of the release panel: showing the selected app in it, writing the version
// that its fields hold, and the keystore dialog.
#include "ui/main_window.h"

#include "core/versioning.h"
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
        panel, &ReleasePanel::write_version_requested, this, guarded("Faylga yozish", [this] { _write_version(); }));
    connect(panel, &ReleasePanel::keystore_requested, this, guarded("Keystore", [this] { _open_keystore(); }));
    connect(panel, &ReleasePanel::verify_requested, this, guarded("Play tekshiruvi", [this] { _verify_play(); }));
    connect(panel, &ReleasePanel::upload_existing_requested, this,
        guarded("Mavjud AAB'ni yuklash", [this] { _upload_existing(); }));
    connect(panel, &ReleasePanel::build_requested, this,
        guarded("Build", [this](bool upload_after) { _start_build(upload_after); }));
    connect(panel, &ReleasePanel::cancel_requested, this, guarded("To'xtatish", [this] { _cancel_build(); }));
}

void MainWindow::_show_app(const core::AppInfo& app)
{
    panel->show_app(app);
    // Running flows keep their buttons disabled.
    _apply_busy_state();
}

void MainWindow::_set_enabled(bool on)
{
    panel->set_enabled(on);
    if (on)
        _apply_busy_state();
}

void MainWindow::_write_version()
{
    if (!current)
        return;
    core::Version version;
    try {
        version = core::version_from_fields(panel->ed_name->text(), panel->ed_code->text());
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
    core::AppInfo written = *current;
    std::optional<QString> path;
    try {
        path = core::write_version_checked(written, version, _ask());
    } catch (const std::exception& e) {
        prompt::critical(
            this, QStringLiteral("Versiya"), QStringLiteral("Yozib bo'lmadi: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (!path)
        return;
    // The list behind the table follows the file too, so that a later refill shows the new version.
    for (core::AppInfo& app : apps) {
        if (app.key == written.key) {
            app.version_name = written.version_name;
            app.version_code = written.version_code;
        }
    }
    log(core::version_written_line(written, version, *path));
    statusBar()->showMessage(QStringLiteral("Versiya yozildi: ") + version.text());
    if (current && current->key == written.key) {
        current->version_name = written.version_name;
        current->version_code = written.version_code;
        _refresh_row();
    }
}

void MainWindow::_refresh_row()
{
    if (!current)
        return;
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int r = rows.first().row();
    auto* item = new QTableWidgetItem(current->version_full());
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(QDir::toNativeSeparators(current->root));
    table->setItem(r, C_VER, item);
}

void MainWindow::_open_keystore()
{
    if (!current)
        return;
    {
        std::unique_ptr<KeystoreDialog> dialog;
        {
            const KeyringWait wait(this);
            dialog = std::make_unique<KeystoreDialog>(*current, store, this);
        }
        if (prompt::exec(*dialog) != QDialog::Accepted || !current)
            return;
    }
    core::KeystoreCreds creds;
    {
        const KeyringWait wait(this);
        creds = store.keystore_creds(current->key);
    }
    if (!creds.store_file.isEmpty() && QFileInfo(creds.store_file).isFile()) {
        current->keystore_path = creds.store_file;
        for (core::AppInfo& app : apps) {
            if (app.key == current->key)
                app.keystore_path = creds.store_file;
        }
    }
    _show_app(*current);
    log(QStringLiteral("[KEYSTORE] %1 uchun sirlar saqlandi (shifrlangan).").arg(current->name));
}

} // namespace ferrowick::ui
