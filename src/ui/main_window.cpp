// SPDX-License-Identifier: MIT
#include "ui/main_window.h"

#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include <QCloseEvent>

namespace ferrowick::ui {

MainWindow::MainWindow(core::Settings& settings, core::SecretStore& store, QWidget* parent)
    : QMainWindow(parent)
    , settings(settings)
    , store(store)
{ }

MainWindow::~MainWindow() = default;

void MainWindow::start_scan() { }
void MainWindow::refresh_theme() { }
void MainWindow::toggle_theme() { }
void MainWindow::open_settings() { }
void MainWindow::log(const QString&) { }

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
}

} // namespace ferrowick::ui
