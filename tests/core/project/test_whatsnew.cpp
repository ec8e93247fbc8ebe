// SPDX-License-Identifier: MIT
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/project/scanner.h"
#include "core/project/whatsnew.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using core::LocaleTexts;
using core::ReleaseNote;
using core::ReleaseNotes;

namespace {

const QString UZ_TEXT = u"Yangi: tezroq yuklash\nXatolar tuzatildi"_s;
const QString RU_TEXT = u"Новое: быстрая загрузка\nИсправлены ошибки"_s;
const QString EN_TEXT = u"New: faster uploads\nBug fixes"_s;

// "ru-RU:uz uz:uz en-US:en" -> entries whose texts are the sample texts of those locales.
ReleaseNotes plan(const QString& layout)
{
    ReleaseNotes out;
    for (const QString& item : layout.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u':');
        const QString& source = parts.at(1);
        const QString text = source == u"uz"_s ? UZ_TEXT : source == u"ru"_s ? RU_TEXT : EN_TEXT;
        out.append({ parts.at(0), text });
    }
    return out;
}

QString describe(const ReleaseNotes& notes)
{
    return QString::fromUtf8(core::dump_json(core::to_json(notes)));
}

// Untrimmed on purpose: every text that leaves the module must come out trimmed.
LocaleTexts sample_texts(bool uz, bool ru, bool en)
{
    LocaleTexts texts;
    texts.append({ u"uz"_s, uz ? u"  "_s + UZ_TEXT + u"\n\n"_s : u" \n"_s });
    texts.append({ u"ru-RU"_s, ru ? u"\t"_s + RU_TEXT + u"\r\n"_s : QString() });
    if (en)
        texts.append({ u"en-US"_s, EN_TEXT + u' ' });
    return texts;
}

QString repeat(const QString& piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const QString EMOJI = u"\U0001F680"_s;

} // namespace

class TestWhatsNew : public QObject {
    Q_OBJECT

private slots:
    void slot_table_data()
    {
        QTest::addColumn<bool>("uz_into_ru_slot");
        QTest::addColumn<bool>("send_uz_slot_too");
        QTest::addColumn<bool>("has_uz");
        QTest::addColumn<bool>("has_ru");
        QTest::addColumn<QString>("expected");

        QTest::addRow("into ru, uz copy, uz+ru") << true << true << true << true << u"ru-RU:uz uz:uz"_s;
        QTest::addRow("into ru, uz copy, uz") << true << true << true << false << u"ru-RU:uz uz:uz"_s;
        QTest::addRow("into ru, uz copy, ru") << true << true << false << true << u"ru-RU:ru"_s;
        QTest::addRow("into ru, uz copy, none") << true << true << false << false << QString();
        QTest::addRow("into ru, no copy, uz+ru") << true << false << true << true << u"ru-RU:uz"_s;
        QTest::addRow("into ru, no copy, uz") << true << false << true << false << u"ru-RU:uz"_s;
        QTest::addRow("into ru, no copy, ru") << true << false << false << true << u"ru-RU:ru"_s;
        QTest::addRow("into ru, no copy, none") << true << false << false << false << QString();
        QTest::addRow("own slots, uz copy, uz+ru") << false << true << true << true << u"ru-RU:ru uz:uz"_s;
        QTest::addRow("own slots, uz copy, uz") << false << true << true << false << u"uz:uz"_s;
        QTest::addRow("own slots, uz copy, ru") << false << true << false << true << u"ru-RU:ru"_s;
        QTest::addRow("own slots, uz copy, none") << false << true << false << false << QString();
        QTest::addRow("own slots, no copy, uz+ru") << false << false << true << true << u"ru-RU:ru"_s;
        QTest::addRow("own slots, no copy, uz") << false << false << true << false << QString();
        QTest::addRow("own slots, no copy, ru") << false << false << false << true << u"ru-RU:ru"_s;
        QTest::addRow("own slots, no copy, none") << false << false << false << false << QString();
    }
    void slot_table()
    {
        QFETCH(bool, uz_into_ru_slot);
        QFETCH(bool, send_uz_slot_too);
        QFETCH(bool, has_uz);
        QFETCH(bool, has_ru);
        QFETCH(QString, expected);

        for (const bool has_en : { true, false }) {
            const LocaleTexts texts = sample_texts(has_uz, has_ru, has_en);
            const QString want = expected + (has_en ? u" en-US:en"_s : QString());
            QCOMPARE(describe(core::build_release_notes(texts, uz_into_ru_slot, u"ru-RU"_s, send_uz_slot_too)),
                describe(plan(want)));

            core::NoteSet set;
            set.texts = texts;
            QCOMPARE(core::build_release_notes(set, uz_into_ru_slot, u"ru-RU"_s, send_uz_slot_too), plan(want));
        }
    }

    void other_primary_slot_data()
    {
        QTest::addColumn<QString>("primary_slot");
        QTest::addColumn<bool>("uz_into_ru_slot");
        QTest::addColumn<bool>("has_uz");
        QTest::addColumn<QString>("expected");

        QTest::addRow("another language takes uz") << u"de-DE"_s << true << true << u"de-DE:uz uz:uz en-US:en"_s;
        QTest::addRow("another language, no uz text") << u"de-DE"_s << true << false << u"ru-RU:ru en-US:en"_s;
        QTest::addRow("uz slot gets no second copy") << u"uz"_s << true << true << u"uz:uz en-US:en"_s;
        QTest::addRow("uz slot, uz_into_ru_slot off: uz unsent") << u"uz"_s << false << true << u"ru-RU:ru en-US:en"_s;
        QTest::addRow("en-US slot drops the English text") << u"en-US"_s << true << true << u"en-US:uz uz:uz"_s;
        QTest::addRow("en-US slot, no uz text") << u"en-US"_s << true << false << u"ru-RU:ru en-US:en"_s;
    }
    void other_primary_slot()
    {
        QFETCH(QString, primary_slot);
        QFETCH(bool, uz_into_ru_slot);
        QFETCH(bool, has_uz);
        QFETCH(QString, expected);

        const ReleaseNotes notes
            = core::build_release_notes(sample_texts(has_uz, true, true), uz_into_ru_slot, primary_slot, true);
        QCOMPARE(describe(notes), describe(plan(expected)));
    }

    void defaults_and_json_form()
    {
        LocaleTexts texts = { { u"en-US"_s, u"Fixes"_s }, { u"uz"_s, u"Tuzatishlar — \"yangi\""_s } };
        const ReleaseNotes notes = core::build_release_notes(texts);
        QCOMPARE(core::dump_json(core::to_json(notes)),
            QByteArray("[{\"language\": \"ru-RU\", \"text\": \"Tuzatishlar — \\\"yangi\\\"\"}, "
                       "{\"language\": \"uz\", \"text\": \"Tuzatishlar — \\\"yangi\\\"\"}, "
                       "{\"language\": \"en-US\", \"text\": \"Fixes\"}]"));
        QCOMPARE(core::dump_json(core::to_json({})), QByteArray("[]"));
    }

    void explain_plan_example()
    {
        const QStringList lines = core::explain_plan(sample_texts(true, true, true), true, u"ru-RU"_s, true);
        const QStringList expected = {
            u" ru-RU  <-  o'zbekcha: Yangi: tezroq yuklash"_s,
            u"    uz  <-  o'zbekcha: Yangi: tezroq yuklash"_s,
            u" en-US  <-  inglizcha: New: faster uploads"_s,
            u"!  Asl RUSCHA matn YUBORILMAYDI — ru-RU sloti o'zbekcha bilan band (Sozlamalardan o'chirish mumkin)"_s,
        };
        QCOMPARE(lines, expected);
    }

    void explain_plan_cases_data()
    {
        QTest::addColumn<QString>("uz");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("en");
        QTest::addColumn<bool>("uz_into_ru_slot");
        QTest::addColumn<QString>("primary_slot");
        QTest::addColumn<QStringList>("expected");

        const QString sixty = repeat(u"abcdefghij"_s, 6);
        QTest::addRow("nothing to send") << QString() << u"  "_s << QString() << true << u"ru-RU"_s
                                         << QStringList {
                                                u"!  Hech qanday matn yo'q — reliz 'Nima yangi'siz chiqadi"_s
                                            };
        QTest::addRow("own slots: no warning")
            << u"Salom"_s << u"Привет"_s << QString() << false << u"ru-RU"_s
            << QStringList { u" ru-RU  <-  ruscha: Привет"_s, u"    uz  <-  o'zbekcha: Salom"_s };
        QTest::addRow("no warning without Russian text")
            << u"Salom"_s << QString() << QString() << true << u"ru-RU"_s
            << QStringList { u" ru-RU  <-  o'zbekcha: Salom"_s, u"    uz  <-  o'zbekcha: Salom"_s };
        QTest::addRow("English alone") << QString() << QString() << u"Same"_s << true << u"ru-RU"_s
                                       << QStringList { u" en-US  <-  inglizcha: Same"_s };
        QTest::addRow("English equal to Uzbek is labelled Uzbek")
            << u"Same"_s << u"Other"_s << u"Same"_s << false << u"ru-RU"_s
            << QStringList { u" ru-RU  <-  ruscha: Other"_s, u"    uz  <-  o'zbekcha: Same"_s,
                   u" en-US  <-  o'zbekcha: Same"_s };
        QTest::addRow("long tag is not cut")
            << u"Salom"_s << QString() << QString() << true << u"zh-Hant-TW"_s
            << QStringList { u"zh-Hant-TW  <-  o'zbekcha: Salom"_s, u"    uz  <-  o'zbekcha: Salom"_s };
        QTest::addRow("first line of exactly 60") << QString() << QString() << sixty + u"\nmore"_s << true << u"ru-RU"_s
                                                  << QStringList { u" en-US  <-  inglizcha: "_s + sixty };
        QTest::addRow("first line of 61") << QString() << QString() << sixty + u"X\nmore"_s << true << u"ru-RU"_s
                                          << QStringList { u" en-US  <-  inglizcha: "_s + sixty + u"..."_s };
        QTest::addRow("emoji count as one in the cut")
            << QString() << QString() << repeat(EMOJI, 61) << true << u"ru-RU"_s
            << QStringList { u" en-US  <-  inglizcha: "_s + repeat(EMOJI, 60) + u"..."_s };
        QTest::addRow("carriage return ends the first line")
            << QString() << QString() << u"one\rtwo"_s << true << u"ru-RU"_s
            << QStringList { u" en-US  <-  inglizcha: one"_s };
        QTest::addRow("unicode line separator ends the first line")
            << QString() << QString() << u"one\u2028two"_s << true << u"ru-RU"_s
            << QStringList { u" en-US  <-  inglizcha: one"_s };
    }
    void explain_plan_cases()
    {
        QFETCH(QString, uz);
        QFETCH(QString, ru);
        QFETCH(QString, en);
        QFETCH(bool, uz_into_ru_slot);
        QFETCH(QString, primary_slot);
        QFETCH(QStringList, expected);

        const LocaleTexts texts = { { u"uz"_s, uz }, { u"ru-RU"_s, ru }, { u"en-US"_s, en } };
        QCOMPARE(core::explain_plan(texts, uz_into_ru_slot, primary_slot, true), expected);
    }

    void count_and_validate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("problems");

        const QString html = u"HTML teg bor — Play faqat oddiy matn va <ul>/<li> ni qabul qiladi"_s;
        const QString a500 = repeat(u"a"_s, 500);
        QTest::addRow("null text") << QString() << 0 << QStringList();
        QTest::addRow("500 and a trailing LF") << a500 + u"\n"_s << 500 << QStringList();
        QTest::addRow("500 and a trailing CR LF") << a500 + u"\r\n"_s << 500 << QStringList();
        QTest::addRow("501") << a500 + u"b"_s << 501 << QStringList { u"501 belgi — chegara 500 (1 ta ortiqcha)"_s };
        QTest::addRow("499 and an emoji") << repeat(u"a"_s, 499) + EMOJI << 500 << QStringList();
        QTest::addRow("500 and an emoji")
            << a500 + EMOJI << 501 << QStringList { u"501 belgi — chegara 500 (1 ta ortiqcha)"_s };
        QTest::addRow("each break counts one") << u"a\n\n\nb"_s << 5 << QStringList();
        QTest::addRow("CR LF breaks count one") << u"a\r\n\r\n\r\nb"_s << 5 << QStringList();
        QTest::addRow("a lone CR counts one") << u"a\rb"_s << 3 << QStringList();
        QTest::addRow("blank lines at the ends") << u"\r\n\n  ab c \n\r\n"_s << 4 << QStringList();
        QTest::addRow("unicode white space trimmed") << u"\u00a0\u3000abc\u2029"_s << 3 << QStringList();
        QTest::addRow("byte-order mark counts") << u"\ufeffabc"_s << 4 << QStringList();
        QTest::addRow("angle brackets before space and digit") << u"a < b, 3<4, <-"_s << 14 << QStringList();
        QTest::addRow("list tags") << u"<ul><li>x</li></ul>"_s << 19 << QStringList { html };
        QTest::addRow("closing tag inside text") << u"ok</"_s << 4 << QStringList { html };
        QTest::addRow("both problems, count first") << u"<b>"_s
                + repeat(u"x"_s, 600) << 603 << QStringList { u"603 belgi — chegara 500 (103 ta ortiqcha)"_s, html };
    }
    void count_and_validate()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QStringList, problems);
        QCOMPARE(core::char_count(text), count);
        QCOMPARE(core::validate(text), problems);
    }

    void note_set_accessors()
    {
        core::NoteSet set;
        set.texts = { { u"en-US"_s, u" hi \n"_s }, { u"uz"_s, u"\t"_s }, { u"ru-RU"_s, u"x"_s } };
        set.set(u"uz"_s, u" salom "_s);
        set.set(u"de-DE"_s, u"hallo"_s);
        QCOMPARE(set.get(u"fr-FR"_s), QString());
        QCOMPARE(set.get(u"uz"_s), u" salom "_s);
        const LocaleTexts expected
            = { { u"en-US"_s, u"hi"_s }, { u"uz"_s, u"salom"_s }, { u"ru-RU"_s, u"x"_s }, { u"de-DE"_s, u"hallo"_s } };
        QCOMPARE(set.non_empty(), expected);

        QCOMPARE(core::order(), (QStringList { u"uz"_s, u"ru-RU"_s, u"en-US"_s }));
        QCOMPARE(core::locale_title(u"ru-RU"_s), u"Ruscha (ru-RU)"_s);
    }

    void notes_folder_of_an_app()
    {
        core::AppInfo app(u"apps/shop"_s, u"Shop"_s, u"flutter"_s, u"/ws/apps/shop"_s);
        QCOMPARE(core::default_dir(app.root), u"/ws/apps/shop/distribution/whatsnew"_s);
        QCOMPARE(core::notes_dir(app), u"/ws/apps/shop/distribution/whatsnew"_s);
        app.whatsnew_dir = u"/ws/apps/shop/fastlane/metadata/android"_s;
        QCOMPARE(core::notes_dir(app), u"/ws/apps/shop/fastlane/metadata/android"_s);
    }

    void read_missing_folder()
    {
        QTemporaryDir tmp;
        const QString missing = tmp.path() + u"/nope"_s;
        for (const std::optional<QString>& dir : { std::optional<QString>(missing), std::optional<QString>() }) {
            const core::NoteSet set = core::read_notes(dir);
            const LocaleTexts empty = { { u"uz"_s, QString() }, { u"ru-RU"_s, QString() }, { u"en-US"_s, QString() } };
            QCOMPARE(set.texts, empty);
            QVERIFY(set.source_files.isEmpty());
            QCOMPARE(set.directory, dir.value_or(QDir::currentPath()));
        }
        QVERIFY(test::write_file(missing, "a file, not a folder"));
        QCOMPARE(core::read_notes(missing).get(u"uz"_s), QString());
    }

    void read_picks_the_first_candidate_and_writes_back_to_it()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.path();
        QVERIFY(test::write_file(dir + u"/whatsnew-uz"_s, "plain\r\nsecond line\rthird\r\n\r\n"));
        QVERIFY(test::write_file(dir + u"/whatsnew-uz.txt"_s, "txt"));
        QVERIFY(test::write_file(dir + u"/ru-RU.txt"_s, "  \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"));
        QVERIFY(test::write_file(dir + u"/whatsnew-en-US"_s, ""));
        QVERIFY(test::write_file(dir + u"/en-US.txt"_s, "not reached"));

        core::NoteSet set = core::read_notes(dir);
        QCOMPARE(set.directory, dir);
        QCOMPARE(set.get(u"uz"_s), u"plain\nsecond line\nthird"_s);
        QCOMPARE(set.get(u"ru-RU"_s), u"привет"_s);
        QCOMPARE(set.get(u"en-US"_s), QString());
        QCOMPARE(set.source_files.value(u"uz"_s), dir + u"/whatsnew-uz"_s);
        QCOMPARE(set.source_files.value(u"ru-RU"_s), dir + u"/ru-RU.txt"_s);
        QCOMPARE(set.source_files.value(u"en-US"_s), dir + u"/whatsnew-en-US"_s);

        set.set(u"uz"_s, u"yangi\r\nmatn  "_s);
        set.set(u"ru-RU"_s, u"новый"_s);
        const QStringList written = core::write_notes(dir, set);
        QCOMPARE(written, (QStringList { dir + u"/whatsnew-uz"_s, dir + u"/ru-RU.txt"_s }));
        QCOMPARE(test::read_file(dir + u"/whatsnew-uz"_s), QByteArray("yangi\nmatn\n"));
        QCOMPARE(test::read_file(dir + u"/whatsnew-uz.txt"_s), QByteArray("txt"));
        QCOMPARE(test::read_file(dir + u"/ru-RU.txt"_s), QByteArray("\xd0\xbd\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9\n"));
        QCOMPARE(test::read_file(dir + u"/en-US.txt"_s), QByteArray("not reached"));
        QCOMPARE(QDir(dir).entryList(QDir::Files).filter(u".tmp"_s), QStringList());
    }

    void newest_changelog_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("chosen");

        QTest::addRow("numbers by value") << QStringList { u"7.txt"_s, u"12.txt"_s, u"notes.txt"_s } << u"12.txt"_s;
        QTest::addRow("numbers longer than 64 bits")
            << QStringList { u"99999999999999999999999.txt"_s, u"100.txt"_s } << u"99999999999999999999999.txt"_s;
        QTest::addRow("names below numbers") << QStringList { u"zz.txt"_s, u"1.txt"_s, u".txt"_s } << u"1.txt"_s;
        QTest::addRow("equal names: the last listed wins") << QStringList { u"b.txt"_s, u"a.txt"_s } << u"b.txt"_s;
        QTest::addRow("other extensions ignored") << QStringList { u"3.txt"_s, u"40.md"_s } << u"3.txt"_s;
        // Where the file system tells the names apart, so does the pattern.
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
        const QString upper_case_winner = u"101.Txt"_s;
#else
        const QString upper_case_winner = u"12.txt"_s;
#endif
        QTest::addRow("upper-case extension")
            << QStringList { u"12.txt"_s, u"100.TXT"_s, u"101.Txt"_s } << upper_case_winner;
    }
    void newest_changelog()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, chosen);

        QTemporaryDir tmp;
        const QString dir = tmp.path();
        for (const QString& name : names)
            QVERIFY(test::write_file(dir + u"/ru-RU/changelogs/"_s + name, name.toUtf8()));
        const core::NoteSet set = core::read_notes(dir);
        QCOMPARE(set.get(u"ru-RU"_s), chosen);
        QCOMPARE(set.source_files.value(u"ru-RU"_s), dir + u"/ru-RU/changelogs/"_s + chosen);
        QVERIFY(!set.source_files.contains(u"uz"_s));
    }

    void changelog_written_back_and_new_locale_in_the_folder()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + u"/metadata"_s;
        for (const char* name : { "7.txt", "12.txt", "notes.txt" })
            QVERIFY(test::write_file(dir + u"/ru-RU/changelogs/"_s + QLatin1StringView(name), "old"));

        core::NoteSet set = core::read_notes(dir);
        set.set(u"ru-RU"_s, u"Исправления"_s);
        set.set(u"en-US"_s, u"Fixes"_s);
        const QStringList written = core::write_notes(dir, set);
        QCOMPARE(written, (QStringList { dir + u"/ru-RU/changelogs/12.txt"_s, dir + u"/whatsnew-en-US"_s }));
        QCOMPARE(QString::fromUtf8(test::read_file(dir + u"/ru-RU/changelogs/12.txt"_s)), u"Исправления\n"_s);
        QCOMPARE(test::read_file(dir + u"/ru-RU/changelogs/7.txt"_s), QByteArray("old"));
        QCOMPARE(test::read_file(dir + u"/whatsnew-en-US"_s), QByteArray("Fixes\n"));
        QVERIFY(!QFileInfo::exists(dir + u"/whatsnew-uz"_s));
    }

    void unreadable_candidate_is_skipped_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("as_folder");

        QTest::addRow("invalid byte") << QByteArray("caf\xe9") << false;
        QTest::addRow("truncated sequence at the end") << QByteArray("ok\xe2\x82") << false;
        QTest::addRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::addRow("overlong encoding") << QByteArray("\xc0\xaf") << false;
        QTest::addRow("a folder") << QByteArray() << true;
    }
    void unreadable_candidate_is_skipped()
    {
        QFETCH(QByteArray, first);
        QFETCH(bool, as_folder);

        QTemporaryDir tmp;
        const QString dir = tmp.path();
        if (as_folder)
            QVERIFY(QDir().mkpath(dir + u"/whatsnew-uz"_s));
        else
            QVERIFY(test::write_file(dir + u"/whatsnew-uz"_s, first));
        QVERIFY(test::write_file(dir + u"/uz.txt"_s, "\xef\xbb\xbfsalom\n"));

        const core::NoteSet set = core::read_notes(dir);
        QCOMPARE(set.get(u"uz"_s), u"\ufeffsalom"_s);
        QCOMPARE(core::char_count(set.get(u"uz"_s)), 6);
        QCOMPARE(set.source_files.value(u"uz"_s), dir + u"/uz.txt"_s);
    }

    void empty_text_keeps_the_old_file()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + u"/app/distribution/whatsnew"_s;
        QCOMPARE(core::write_notes(dir, LocaleTexts {}), QStringList());
        QVERIFY(QFileInfo(dir).isDir());

        const LocaleTexts first = { { u"en-US"_s, u"Old English"_s }, { u"uz"_s, u" Eski "_s } };
        QCOMPARE(core::write_notes(dir, first), (QStringList { dir + u"/whatsnew-uz"_s, dir + u"/whatsnew-en-US"_s }));

        core::NoteSet set = core::read_notes(dir);
        set.set(u"uz"_s, u"Yangi"_s);
        set.set(u"en-US"_s, u"  \n"_s);
        QCOMPARE(core::write_notes(dir, set), QStringList { dir + u"/whatsnew-uz"_s });
        QCOMPARE(test::read_file(dir + u"/whatsnew-en-US"_s), QByteArray("Old English\n"));
        QCOMPARE(core::read_notes(dir).get(u"en-US"_s), u"Old English"_s);
        QCOMPARE(core::read_notes(dir).get(u"uz"_s), u"Yangi"_s);
    }

    void failed_write_leaves_the_old_file()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.path();
        QVERIFY(test::write_file(dir + u"/whatsnew-ru-RU"_s, "eski\n"));
        // A folder where the temporary file must go makes the write fail even for root.
        QVERIFY(QDir().mkpath(dir + u"/whatsnew-ru-RU.tmp"_s));

        const LocaleTexts texts
            = { { u"uz"_s, u"birinchi"_s }, { u"ru-RU"_s, u"новый"_s }, { u"en-US"_s, u"third"_s } };
        QVERIFY_THROWS_EXCEPTION(core::FileError, core::write_notes(dir, texts));
        QCOMPARE(test::read_file(dir + u"/whatsnew-ru-RU"_s), QByteArray("eski\n"));
        QCOMPARE(test::read_file(dir + u"/whatsnew-uz"_s), QByteArray("birinchi\n"));
        QVERIFY(!QFileInfo::exists(dir + u"/whatsnew-en-US"_s));
    }
};

FERROWICK_TEST_MAIN(TestWhatsNew)
#include "test_whatsnew.moc"
