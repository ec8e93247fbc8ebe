// SPDX-License-Identifier: MIT
#include "ui/prompt.h"

#include "prompt_recorder.h"
#include "ui/ui_test_main.h"

#include <QAbstractButton>
#include <QMessageBox>

using namespace ferrowick;

// Answers prompts of ui::prompt from code instead of by a user. A PromptRecorder is built first in
// each test; it hands out queued answers and file paths and lists what was shown. Where a test
// must look into the QMessageBox itself, it then sets its own dialog handler, whose return value
// counts as the button pressed.
class TestPrompt : public QObject {
    Q_OBJECT
private slots:
    void boxes_are_answered_and_recorded();
    void box_texts_are_plain();
    void box_buttons_are_uzbek();
};

void TestPrompt::boxes_are_answered_and_recorded()
{
    test::PromptRecorder prompts;
    prompts.answers = { QMessageBox::Yes, QMessageBox::No };
    QVERIFY(ui::prompt::question(nullptr, QStringLiteral("Savol"), QStringLiteral("Ha?")));
    QVERIFY(!ui::prompt::question(nullptr, QStringLiteral("Savol"), QStringLiteral("Yo'q?")));
    ui::prompt::warning(nullptr, QStringLiteral("Diqqat"), QStringLiteral("matn"));
    QCOMPARE(prompts.shown.size(), 3);
    QCOMPARE(prompts.shown[2].kind, QStringLiteral("warning"));
    QCOMPARE(prompts.shown[2].title, QStringLiteral("Diqqat"));
    QCOMPARE(prompts.shown[2].text, QStringLiteral("matn"));

    // One path serves two file prompts: open_file takes it, so existing_dir finds nothing queued
    // and returns an empty string.
    prompts.files = { QStringLiteral("/tmp/a.json") };
    QCOMPARE(ui::prompt::open_file(nullptr, QStringLiteral("T"), QStringLiteral("JSON (*.json)")),
        QStringLiteral("/tmp/a.json"));
    QVERIFY(ui::prompt::existing_dir(nullptr, QStringLiteral("T")).isEmpty());
}

void TestPrompt::box_texts_are_plain()
{
    test::PromptRecorder prompts;
    prompts.on_dialog = nullptr;
    // Starts as a value other than PlainText, so the comparison also fails if the handler is not
    // called.
    Qt::TextFormat format = Qt::AutoText;
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        format = qobject_cast<QMessageBox*>(&dialog)->textFormat();
        return int(QMessageBox::Ok);
    });
    ui::prompt::critical(nullptr, QStringLiteral("X"), QStringLiteral("<b>app</b>"));
    QCOMPARE(format, Qt::PlainText);
}

void TestPrompt::box_buttons_are_uzbek()
{
    // Without Qt's translation loaded: the seam names its buttons itself.
    test::PromptRecorder prompts;
    QStringList buttons;
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        for (QAbstractButton* button : qobject_cast<QMessageBox*>(&dialog)->buttons())
            buttons << button->text();
        return int(QMessageBox::No);
    });
    ui::prompt::question(nullptr, QStringLiteral("Savol"), QStringLiteral("Davom etilsinmi?"));
    // Button order in a message box depends on the platform's layout; sorting makes the comparison
    // independent of it.
    buttons.sort();
    QCOMPARE(buttons, (QStringList { QStringLiteral("&Ha"), QStringLiteral("&Yo'q") }));
}

FERROWICK_UI_TEST_MAIN(TestPrompt)
#include "test_prompt.moc"
