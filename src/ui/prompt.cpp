// SPDX-License-Identifier: MIT
#include "ui/prompt.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace ferrowick::ui::prompt {

namespace {

// Puts a replaceable handler in front of each modal dialog, file chooser and desktop opening.
// Three function-local statics hold the handlers; the set_ functions write them, and each call
// looks at its handler first and turns to Qt only when that is empty. Message boxes are built in
// _box and run through exec, so the dialog handler receives them as well.
DialogHandler& _dialog_handler()
{
    static DialogHandler handler;
    return handler;
}

FileHandler& _file_handler()
{
    static FileHandler handler;
    return handler;
}

OpenHandler& _open_handler()
{
    static OpenHandler handler;
    return handler;
}

int _box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    // Parented but on the stack: the box is gone when _box returns, so only the result code
    // leaves.
    QMessageBox box(icon, title, text, buttons, parent);
    // Texts come from projects, files and servers: never let them render as markup.
    box.setTextFormat(Qt::PlainText);
    // In Uzbek whether or not Qt's own translation is loaded.
    for (const auto& [button, label] : { std::pair { QMessageBox::Yes, "&Ha" }, std::pair { QMessageBox::No, "&Yo'q" },
             std::pair { QMessageBox::Ok, "OK" } })
        if (QAbstractButton* shown = box.button(button))
            shown->setText(QString::fromUtf8(label));
    // Enter then answers No, so a question is not confirmed by a stray key press. Boxes with OK
    // alone skip this.
    if (buttons & QMessageBox::No)
        box.setDefaultButton(QMessageBox::No);
    return exec(box);
}

} // namespace

int exec(QDialog& dialog)
{
    // An empty std::function tests false, which is how a cleared hook falls through to the real
    // dialog.
    if (const auto& handler = _dialog_handler())
        return handler(dialog);
    return dialog.exec();
}

void information(QWidget* parent, const QString& title, const QString& text)
{
    _box(parent, QMessageBox::Information, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    _box(parent, QMessageBox::Warning, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    _box(parent, QMessageBox::Critical, title, text);
}

bool question(QWidget* parent, const QString& title, const QString& text)
{
    return _box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString existing_dir(QWidget* parent, const QString& title, const QString& start)
{
    // The empty filter tells the handler that a folder is wanted; parent is not passed on to it.
    if (const auto& handler = _file_handler())
        return handler(title, QString(), start);
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString open_file(QWidget* parent, const QString& title, const QString& filter, const QString& start)
{
    if (const auto& handler = _file_handler())
        return handler(title, filter, start);
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

void open_url(const QUrl& url)
{
    if (const auto& handler = _open_handler()) {
        handler(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void set_dialog_handler(DialogHandler handler)
{
    _dialog_handler() = std::move(handler);
}

void set_file_handler(FileHandler handler)
{
    _file_handler() = std::move(handler);
}

void set_open_handler(OpenHandler handler)
{
    _open_handler() = std::move(handler);
}

} // namespace ferrowick::ui::prompt
