// SPDX-License-Identifier: MIT
#pragma once

#include "ui/prompt.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>

namespace ferrowick::test {

// Answers every modal dialog, chooser and desktop opening of the program while it lives, and
// records what was shown. Message boxes are answered from the queue of answers (Yes/No/Ok...;
// Ok, or default_answer, when the queue is empty); other dialogs go to on_dialog when set,
// else they are rejected. File choosers take the next queued path (empty: cancelled).
class PromptRecorder {
public:
    struct Shown {
        QString kind; // "information", "warning", "critical", "question", or the dialog's class name
        QString title;
        QString text;
        QString informative;
    };

    PromptRecorder()
    {
        ui::prompt::set_dialog_handler([this](QDialog& dialog) { return _answer(dialog); });
        ui::prompt::set_file_handler([this](const QString& title, const QString&, const QString&) {
            file_titles << title;
            if (files.empty())
                return QString();
            QString path = files.front();
            files.pop_front();
            return path;
        });
        ui::prompt::set_open_handler([this](const QUrl& url) { opened << url; });
    }
    ~PromptRecorder()
    {
        ui::prompt::set_dialog_handler({});
        ui::prompt::set_file_handler({});
        ui::prompt::set_open_handler({});
    }
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    QList<Shown> shown;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> files;
    QStringList file_titles;
    QList<QUrl> opened;
    // Called for a dialog that is not a message box; returns its result code.
    std::function<int(QDialog&)> on_dialog;
    // When a message box has a button with this text, it is pressed.
    QString press;
    // The answer to a question when the queue is empty (No unless set).
    QMessageBox::StandardButton default_answer = QMessageBox::No;

    const Shown* last() const { return shown.isEmpty() ? nullptr : &shown.last(); }

private:
    int _answer(QDialog& dialog)
    {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            QString kind;
            switch (box->icon()) {
            case QMessageBox::Information:
                kind = QStringLiteral("information");
                break;
            case QMessageBox::Warning:
                kind = QStringLiteral("warning");
                break;
            case QMessageBox::Critical:
                kind = QStringLiteral("critical");
                break;
            case QMessageBox::Question:
                kind = QStringLiteral("question");
                break;
            default:
                kind = QStringLiteral("box");
            }
            shown.append({ kind, box->windowTitle(), box->text(), box->informativeText() });
            if (!press.isEmpty()) {
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == press) {
                        button->click();
                        return box->result();
                    }
                }
            }
            if (!answers.empty()) {
                const auto answer = answers.front();
                answers.pop_front();
                return answer;
            }
            if (box->standardButtons() & QMessageBox::Ok)
                return QMessageBox::Ok;
            return box->standardButtons() & default_answer ? default_answer : QMessageBox::No;
        }
        shown.append({ QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle(), {}, {} });
        if (on_dialog)
            return on_dialog(dialog);
        return QDialog::Rejected;
    }
};

} // namespace ferrowick::test
