// SPDX-License-Identifier: MIT
#include "ui/whatsnew_editor.h"

#include "core/base/fileio.h"
#include "prompt_recorder.h"
#include "support/fixtures.h"
#include "ui/theme.h"
#include "ui/ui_test_main.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace ferrowick;
using namespace Qt::StringLiterals;

namespace {

const QString NO_TEXT_LINE = u"!  Hech qanday matn yo'q — reliz 'Nima yangi'siz chiqadi"_s;
const QString PLAN_HEADER = u"Play'ga aynan shunday yuboriladi (o'zbek tili Play'da listing tili sifatida yo'q):"_s;

enum Tab { UZ = 0, RU = 1, EN = 2 };

// An app at the root of a temporary folder, with its notes folder when one is given.
core::AppInfo _app(const QString& root, const std::optional<QString>& notes_dir = std::nullopt)
{
    core::AppInfo app(u"demo"_s, u"Demo"_s, u"flutter"_s, root);
    app.whatsnew_dir = notes_dir;
    return app;
}

} // namespace

class TestWhatsNewEditor : public QObject {
    Q_OBJECT
private slots:
    void before_first_load();
    void counter_thresholds_data();
    void counter_thresholds();
    void counter_keeps_its_place();
    void counter_follows_the_theme();
    void typing_sets_dirty_once();
    void missing_folder_is_created_on_save();
    void save_writes_back_to_the_files_read();
    void cleared_tab_keeps_its_old_file();
    void reload_reads_outside_changes();
    void failed_save_keeps_texts_and_dirty();
    void plan_follows_the_settings();
    void problems_are_prefixed_by_title();
};

void TestWhatsNewEditor::before_first_load()
{
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    QCOMPARE(editor.tabs->count(), 3);
    QCOMPARE(editor.tabs->tabText(UZ), u"O'zbekcha"_s);
    QCOMPARE(editor.tabs->tabText(RU), u"Ruscha (ru-RU)"_s);
    QCOMPARE(editor.tabs->tabText(EN), u"Inglizcha (en-US)"_s);
    QCOMPARE(editor.lang_tabs[EN]->edit->placeholderText(),
        u"Masalan:\n• Yangi: qidiruv filtri\n• Tuzatildi: hisobot eksporti\n• Tezlashtirildi: ro'yxat yuklanishi"_s);
    QCOMPARE(editor.path_label->text(), u"—"_s);
    QCOMPARE(editor.plan_label->text(), PLAN_HEADER + u"\n   "_s + NO_TEXT_LINE);
    QCOMPARE(editor.plan_label->styleSheet(), u"color: %1; font-size: 12px;"_s.arg(ui::T->muted));
    QCOMPARE(editor.path_label->styleSheet(), u"color: %1; font-size: 11px;"_s.arg(ui::T->muted));

    // Nothing to read from or write to yet.
    QSignalSpy spy(&editor, &ui::WhatsNewEditor::dirty_changed);
    editor.reload();
    QVERIFY(editor.save().isEmpty());
    QTest::mouseClick(editor.btn_save, Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(editor.path_label->text(), u"—"_s);
}

void TestWhatsNewEditor::counter_thresholds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("colour");

    const QString near = u"  (chegaraga yaqin)"_s;
    QTest::addRow("empty") << QString() << u"0 / 500 belgi  (bo'sh)"_s << ui::T->muted;
    QTest::addRow("only blank lines") << u"\n \n\t\n"_s << u"0 / 500 belgi  (bo'sh)"_s << ui::T->muted;
    QTest::addRow("one character") << u"a"_s << u"1 / 500 belgi"_s << ui::T->ok;
    QTest::addRow("450") << QString(450, u'a') << u"450 / 500 belgi"_s << ui::T->ok;
    QTest::addRow("451") << QString(451, u'a') << (u"451 / 500 belgi"_s + near) << ui::T->warn;
    QTest::addRow("500") << QString(500, u'a') << (u"500 / 500 belgi"_s + near) << ui::T->warn;
    QTest::addRow("501") << QString(501, u'a') << u"501 / 500 belgi  (+1 ortiqcha — Play rad etadi)"_s << ui::T->err;
    QTest::addRow("blank lines around") << (u"\n\n  "_s + QString(450, u'a') + u"\n\n\n"_s) << u"450 / 500 belgi"_s
                                        << ui::T->ok;
    QTest::addRow("line break inside") << (QString(225, u'a') + u'\n' + QString(225, u'b'))
                                       << (u"451 / 500 belgi"_s + near) << ui::T->warn;
    QTest::addRow("emoji") << u"\U0001F680"_s << u"1 / 500 belgi"_s << ui::T->ok;
}

void TestWhatsNewEditor::counter_thresholds()
{
    QFETCH(QString, text);
    QFETCH(QString, counter);
    QFETCH(QString, colour);

    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    ui::_LangTab* tab = editor.lang_tabs[RU];
    tab->set_text(text);
    QCOMPARE(tab->counter->text(), counter);
    QCOMPARE(tab->counter->styleSheet(), u"color: %1;"_s.arg(colour));
    QCOMPARE(tab->text(), text.trimmed());

    // Typing passes through the same counter.
    tab->set_text(std::nullopt);
    tab->edit->insertPlainText(text);
    QCOMPARE(tab->counter->text(), counter);
}

void TestWhatsNewEditor::counter_keeps_its_place()
{
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.resize(700, 400);
    editor.show();
    ui::_LangTab* tab = editor.lang_tabs[UZ];
    QCoreApplication::processEvents();
    const QRect empty = tab->counter->geometry();
    QVERIFY(tab->counter->alignment() & Qt::AlignRight);
    for (const int length : { 7, 451, 501, 1234 }) {
        tab->set_text(QString(length, u'a'));
        QCoreApplication::processEvents();
        // The plan above may grow by a line; the counter's width and right edge stay.
        QCOMPARE(tab->counter->size(), empty.size());
        QCOMPARE(tab->counter->geometry().right(), empty.right());
    }
}

void TestWhatsNewEditor::counter_follows_the_theme()
{
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.lang_tabs[UZ]->set_text(QString(501, u'a'));
    const ui::Palette before = ui::T.current();
    ui::T.set_palette(ui::DARK);
    editor.refresh_theme();
    QCOMPARE(editor.lang_tabs[UZ]->counter->styleSheet(), u"color: %1;"_s.arg(ui::DARK.err));
    QCOMPARE(editor.lang_tabs[EN]->counter->styleSheet(), u"color: %1;"_s.arg(ui::DARK.muted));
    QCOMPARE(editor.plan_label->styleSheet(), u"color: %1; font-size: 12px;"_s.arg(ui::DARK.muted));
    QCOMPARE(editor.path_label->styleSheet(), u"color: %1; font-size: 11px;"_s.arg(ui::DARK.muted));
    ui::T.set_palette(before);
}

void TestWhatsNewEditor::typing_sets_dirty_once()
{
    QTemporaryDir root;
    const QString notes = root.filePath(u"notes"_s);
    QVERIFY(test::write_file(notes + u"/whatsnew-uz"_s, "Salom\n"));
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path(), notes));
    QVERIFY(!editor.dirty());

    QSignalSpy spy(&editor, &ui::WhatsNewEditor::dirty_changed);
    QTest::keyClicks(editor.lang_tabs[EN]->edit, u"H"_s);
    QVERIFY(editor.dirty());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(editor.plan_label->text().contains(u" en-US  <-  inglizcha: H"_s));
    QCOMPARE(editor.lang_tabs[EN]->counter->text(), u"1 / 500 belgi"_s);

    QTest::keyClicks(editor.lang_tabs[EN]->edit, u"ello"_s);
    QCOMPARE(spy.count(), 1);
    QVERIFY(editor.plan_label->text().contains(u" en-US  <-  inglizcha: Hello"_s));

    editor.reload();
    QVERIFY(!editor.dirty());
    QCOMPARE(spy.last().at(0).toBool(), false);
    QCOMPARE(editor.lang_tabs[EN]->text(), QString());

    QTest::keyClicks(editor.lang_tabs[EN]->edit, u"Hi"_s);
    QVERIFY(editor.dirty());
    QCOMPARE(spy.last().at(0).toBool(), true);
    spy.clear();
    editor.save();
    QVERIFY(!editor.dirty());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);

    // Reported again after a save even though the flag was already off.
    editor.save();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TestWhatsNewEditor::missing_folder_is_created_on_save()
{
    QTemporaryDir root;
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path()));
    const QString folder = root.filePath(u"distribution/whatsnew"_s);
    QCOMPARE(editor.folder().value_or(QString()), folder);
    QCOMPARE(editor.path_label->text(), QDir::toNativeSeparators(folder) + u"   (hali yo'q — saqlashda yaratiladi)"_s);
    for (const ui::_LangTab* tab : editor.lang_tabs)
        QCOMPARE(tab->counter->text(), u"0 / 500 belgi  (bo'sh)"_s);

    QTest::keyClicks(editor.lang_tabs[UZ]->edit, u"Yangi: qidiruv"_s);
    QTest::mouseClick(editor.btn_save, Qt::LeftButton);
    QCOMPARE(test::read_file(folder + u"/whatsnew-uz"_s), QByteArray("Yangi: qidiruv\n"));
    QVERIFY(!QFileInfo::exists(folder + u"/whatsnew-ru-RU"_s));
    QCOMPARE(editor.path_label->text(), QDir::toNativeSeparators(folder) + u"   (saqlandi: 1 fayl)"_s);
    QVERIFY(!editor.dirty());
    QCOMPARE(editor.lang_tabs[UZ]->text(), u"Yangi: qidiruv"_s);
}

void TestWhatsNewEditor::save_writes_back_to_the_files_read()
{
    QTemporaryDir root;
    const QString notes = root.filePath(u"fastlane/metadata/android"_s);
    QVERIFY(test::write_file(notes + u"/ru-RU/changelogs/7.txt"_s, "Stariy\n"));
    QVERIFY(test::write_file(notes + u"/ru-RU/changelogs/12.txt"_s, "Privet\n"));
    QVERIFY(test::write_file(notes + u"/en-US.txt"_s, "Hello\n"));
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path(), notes));
    QCOMPARE(editor.lang_tabs[RU]->text(), u"Privet"_s);
    QCOMPARE(editor.path_label->text(), QDir::toNativeSeparators(notes));

    editor.lang_tabs[RU]->set_text(u"  Privet, mir\r\n\r\n"_s);
    editor.lang_tabs[UZ]->set_text(u"Salom"_s);
    const QStringList written = editor.save();
    QCOMPARE(written,
        QStringList({ notes + u"/whatsnew-uz"_s, notes + u"/ru-RU/changelogs/12.txt"_s, notes + u"/en-US.txt"_s }));
    QCOMPARE(test::read_file(notes + u"/ru-RU/changelogs/12.txt"_s), QByteArray("Privet, mir\n"));
    QCOMPARE(test::read_file(notes + u"/ru-RU/changelogs/7.txt"_s), QByteArray("Stariy\n"));
    QCOMPARE(test::read_file(notes + u"/en-US.txt"_s), QByteArray("Hello\n"));
    QCOMPARE(editor.path_label->text(), QDir::toNativeSeparators(notes) + u"   (saqlandi: 3 fayl)"_s);
}

void TestWhatsNewEditor::cleared_tab_keeps_its_old_file()
{
    QTemporaryDir root;
    const QString notes = root.filePath(u"distribution/whatsnew"_s);
    QVERIFY(test::write_file(notes + u"/whatsnew-uz"_s, "Eski\n"));
    QVERIFY(test::write_file(notes + u"/whatsnew-en-US"_s, "Old notes\n"));
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path(), notes));

    editor.lang_tabs[EN]->edit->clear();
    QCOMPARE(editor.save(), QStringList({ notes + u"/whatsnew-uz"_s }));
    QCOMPARE(editor.path_label->text(), QDir::toNativeSeparators(notes) + u"   (saqlandi: 1 fayl)"_s);
    QCOMPARE(test::read_file(notes + u"/whatsnew-en-US"_s), QByteArray("Old notes\n"));
    QCOMPARE(editor.lang_tabs[EN]->text(), QString());

    QTest::mouseClick(editor.btn_reload, Qt::LeftButton);
    QCOMPARE(editor.lang_tabs[EN]->text(), u"Old notes"_s);
    QCOMPARE(editor.path_label->text(), QDir::toNativeSeparators(notes));
}

void TestWhatsNewEditor::reload_reads_outside_changes()
{
    QTemporaryDir root;
    const QString notes = root.filePath(u"distribution/whatsnew"_s);
    QVERIFY(test::write_file(notes + u"/whatsnew-ru-RU"_s, "Privet\n"));
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path(), notes));
    QTest::keyClicks(editor.lang_tabs[UZ]->edit, u"typed, not saved"_s);

    QVERIFY(test::write_file(notes + u"/whatsnew-ru-RU"_s, "Poka\r\nvsem\r\n"));
    QVERIFY(test::write_file(notes + u"/whatsnew-en-US"_s, "Bye\n"));
    QTest::mouseClick(editor.btn_reload, Qt::LeftButton);
    QCOMPARE(editor.texts(),
        core::LocaleTexts({ { u"uz"_s, QString() }, { u"ru-RU"_s, u"Poka\nvsem"_s }, { u"en-US"_s, u"Bye"_s } }));
    QVERIFY(!editor.dirty());
    QVERIFY(editor.plan_label->text().contains(u" ru-RU  <-  ruscha: Poka\n"_s));
}

void TestWhatsNewEditor::failed_save_keeps_texts_and_dirty()
{
    QTemporaryDir root;
    // A regular file where the notes folder's parent should be.
    QVERIFY(test::write_file(root.filePath(u"distribution"_s), "not a folder\n"));
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path()));
    const QString path_text = editor.path_label->text();
    QTest::keyClicks(editor.lang_tabs[UZ]->edit, u"Muhim matn"_s);

    QVERIFY_THROWS_EXCEPTION(core::FileError, editor.save());
    QVERIFY(editor.dirty());
    QCOMPARE(editor.lang_tabs[UZ]->text(), u"Muhim matn"_s);
    QCOMPARE(editor.path_label->text(), path_text);

    // The button tells the user instead of letting the error through.
    test::PromptRecorder prompts;
    QSignalSpy spy(&editor, &ui::WhatsNewEditor::dirty_changed);
    QTest::mouseClick(editor.btn_save, Qt::LeftButton);
    QVERIFY(prompts.last());
    QCOMPARE(prompts.last()->kind, u"critical"_s);
    QCOMPARE(prompts.last()->title, u"«Nima yangi»"_s);
    QVERIFY2(prompts.last()->text.startsWith(u"Yozib bo'lmadi: "_s), qPrintable(prompts.last()->text));
    QVERIFY(editor.dirty());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(editor.lang_tabs[UZ]->text(), u"Muhim matn"_s);
}

void TestWhatsNewEditor::plan_follows_the_settings()
{
    QTemporaryDir root;
    const QString notes = root.filePath(u"distribution/whatsnew"_s);
    QVERIFY(test::write_file(notes + u"/whatsnew-uz"_s, "Salom\n"));
    QVERIFY(test::write_file(notes + u"/whatsnew-ru-RU"_s, "Privet\n"));
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.load_for(_app(root.path(), notes));
    QCOMPARE(editor.plan_label->text(),
        PLAN_HEADER + u"\n    ru-RU  <-  o'zbekcha: Salom\n       uz  <-  o'zbekcha: Salom\n   "_s
            + u"!  Asl RUSCHA matn YUBORILMAYDI — ru-RU sloti o'zbekcha bilan band (Sozlamalardan o'chirish mumkin)"_s);

    const core::LocaleTexts before = editor.texts();
    settings.uz_into_ru_slot = false;
    settings.send_uz_slot_too = false;
    editor.update_plan();
    QCOMPARE(editor.plan_label->text(), PLAN_HEADER + u"\n    ru-RU  <-  ruscha: Privet"_s);
    QCOMPARE(editor.texts(), before);
    QVERIFY(!editor.dirty());

    settings.uz_into_ru_slot = true;
    settings.primary_slot = u"uz"_s;
    editor.update_plan();
    QCOMPARE(editor.plan_label->text(),
        PLAN_HEADER + u"\n       uz  <-  o'zbekcha: Salom\n   "_s
            + u"!  Asl RUSCHA matn YUBORILMAYDI — ru-RU sloti o'zbekcha bilan band (Sozlamalardan o'chirish mumkin)"_s);
}

void TestWhatsNewEditor::problems_are_prefixed_by_title()
{
    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    QVERIFY(editor.problems().isEmpty());
    editor.lang_tabs[UZ]->set_text(QString(520, u'a'));
    editor.lang_tabs[RU]->set_text(u"1 < 2, 3 <4"_s);
    editor.lang_tabs[EN]->set_text(QString(510, u'b') + u"<li>"_s);
    QCOMPARE(editor.problems(),
        QStringList({
            u"O'zbekcha: 520 belgi — chegara 500 (20 ta ortiqcha)"_s,
            u"Inglizcha (en-US): 514 belgi — chegara 500 (14 ta ortiqcha)"_s,
            u"Inglizcha (en-US): HTML teg bor — Play faqat oddiy matn va <ul>/<li> ni qabul qiladi"_s,
        }));
}

FERROWICK_UI_TEST_MAIN(TestWhatsNewEditor)
#include "test_whatsnew_editor.moc"
