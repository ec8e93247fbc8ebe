// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QDialog;
class QWidget;

// Every message box, file chooser, modal dialog and desktop opening of the program goes
// through here, so that tests can answer them without a person and nothing opens a browser.
namespace ferrowick::ui::prompt {

// Runs a modal dialog (message boxes included) and returns its result code; a QMessageBox
// returns the standard button that closed it.
int exec(QDialog& dialog);

// Standard message boxes: kind, title and text. question has Yes and No and is true on Yes only.
void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
bool question(QWidget* parent, const QString& title, const QString& text);

// The platform's choosers; empty text when the user cancels. filter uses Qt's ";;" syntax.
QString existing_dir(QWidget* parent, const QString& title, const QString& start = {});
QString open_file(QWidget* parent, const QString& title, const QString& filter, const QString& start = {});

// A folder, a file or a web address in the desktop's program for it; the answer is ignored.
void open_url(const QUrl& url);

// Test hooks. An empty function restores the real behaviour.
using DialogHandler = std::function<int(QDialog&)>;
using FileHandler = std::function<QString(const QString& title, const QString& filter, const QString& start)>;
using OpenHandler = std::function<void(const QUrl&)>;
void set_dialog_handler(DialogHandler handler);
void set_file_handler(FileHandler handler); // for both choosers; filter is empty for folders
void set_open_handler(OpenHandler handler);

} // namespace ferrowick::ui::prompt
