// SPDX-License-Identifier: MIT
#include "app.h"

#include "core/builder.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

namespace ferrowick::app {

namespace {

bool _workspace_exists(const core::Settings& settings)
{
    return !settings.workspace_dir.isEmpty() && QFileInfo(settings.workspace_dir).isDir();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    core::Settings settings = core::Settings::load();
    core::SecretStore store;
    ui::apply_theme(&app, settings.theme);
    const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/icon.ico");
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));
    core::remove_leftover_key_properties();
    if (!settings.setup_done || !_workspace_exists(settings)) {
        ui::SetupWizard wizard(settings, store);
        wizard.exec();
    }
    ui::MainWindow window(settings, store);
    window.show();
    if (_workspace_exists(settings))
        window.start_scan();
    return QApplication::exec();
}

} // namespace ferrowick::app
