// SPDX-License-Identifier: MIT
#include "core/store/history.h"

#include "core/base/fileio.h"
#include "core/base/paths.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

core::Entry entry_for(const QString& key)
{
    core::Entry entry;
    entry.app_key = key;
    entry.action = u"build"_s;
    return entry;
}

QStringList keys_of(const QList<core::Entry>& entries)
{
    QStringList keys;
    for (const core::Entry& entry : entries)
        keys.append(entry.app_key);
    return keys;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void missing_journal_loads_empty()
    {
        QTemporaryDir dir;
        QVERIFY(core::history::load(200, dir.path() + u"/history.jsonl"_s).isEmpty());
        QVERIFY(core::history::load().isEmpty());
    }

    void entries_come_back_newest_first()
    {
        for (const QString& key : { u"a"_s, u"b"_s, u"c"_s }) {
            core::Entry entry = entry_for(key);
            core::history::add(entry);
        }
        QCOMPARE(keys_of(core::history::load()), (QStringList { u"c"_s, u"b"_s, u"a"_s }));
        QCOMPARE(keys_of(core::history::load(2)), (QStringList { u"c"_s, u"b"_s }));
        QVERIFY(QFileInfo(core::history_file()).isFile());
    }

    void add_fills_in_an_empty_timestamp_only()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/h.jsonl"_s;
        core::Entry fresh = entry_for(u"fresh"_s);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        core::history::add(fresh, path);
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"_s).match(fresh.ts).hasMatch());
        const QDateTime stamped = QDateTime::fromString(fresh.ts, Qt::ISODate);
        QVERIFY(stamped >= before.addMSecs(-before.time().msec()));
        QVERIFY(stamped <= QDateTime::currentDateTime());

        core::Entry preset = entry_for(u"preset"_s);
        preset.ts = u"2020-01-02T03:04:05"_s;
        core::history::add(preset, path);
        QCOMPARE(preset.ts, u"2020-01-02T03:04:05"_s);

        const QList<core::Entry> loaded = core::history::load(200, path);
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded[0].ts, u"2020-01-02T03:04:05"_s);
        QCOMPARE(loaded[1].ts, fresh.ts);
    }

    void line_form_and_round_trip()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/new/folder/history.jsonl"_s;
        core::Entry entry;
        entry.ts = u"2026-07-22T14:05:09"_s;
        entry.app_key = u"apps/oʻquv"_s;
        entry.app_name = u"Oʻquv \"ilova\""_s;
        entry.package = u"uz.example.app"_s;
        entry.version = u"1.2.3"_s;
        entry.version_code = 42;
        entry.action = u"upload"_s;
        entry.fmt = u"aab"_s;
        entry.track = u"internal"_s;
        entry.ok = true;
        entry.message = u"Yuklandi\nikkinchi qator \u2028 \u0085 \u2029 oxiri"_s;
        entry.artifact = u"C:\\out\\app.aab"_s;
        entry.duration_s = 12.0;
        core::history::add(entry, path);

        const QByteArray expected
            = "{\"ts\": \"2026-07-22T14:05:09\", \"app_key\": \"apps/o\xCA\xBBquv\", \"app_name\": \"O\xCA\xBBquv "
              "\\\"ilova\\\"\", "
              "\"package\": \"uz.example.app\", \"version\": \"1.2.3\", \"version_code\": 42, \"action\": \"upload\", "
              "\"fmt\": \"aab\", \"track\": \"internal\", \"ok\": true, "
              "\"message\": \"Yuklandi\\nikkinchi qator \xE2\x80\xA8 \xC2\x85 \xE2\x80\xA9 oxiri\", "
              "\"artifact\": \"C:\\\\out\\\\app.aab\", \"duration_s\": 12.0, \"langs\": [], \"dry_run\": false, "
              "\"user_fraction\": null}";
        QCOMPARE(test::read_file(path), expected + core::platform_line_end());

        entry.langs = { u"uz"_s, u"ru-RU"_s };
        entry.duration_s = 0.25;
        entry.dry_run = true;
        entry.user_fraction = 0.1;
        core::history::add(entry, path);
        const QList<core::Entry> loaded = core::history::load(200, path);
        QCOMPARE(loaded.size(), 2);
        const core::Entry& back = loaded[0];
        QCOMPARE(back.ts, entry.ts);
        QCOMPARE(back.app_key, entry.app_key);
        QCOMPARE(back.app_name, entry.app_name);
        QCOMPARE(back.package, entry.package);
        QCOMPARE(back.version, entry.version);
        QCOMPARE(back.version_code, 42);
        QCOMPARE(back.action, entry.action);
        QCOMPARE(back.fmt, entry.fmt);
        QCOMPARE(back.track, entry.track);
        QCOMPARE(back.ok, true);
        QCOMPARE(back.message, entry.message);
        QCOMPARE(back.artifact, entry.artifact);
        QCOMPARE(back.duration_s, 0.25);
        QCOMPARE(back.langs, entry.langs);
        QCOMPARE(back.dry_run, true);
        QCOMPARE(back.user_fraction, std::optional<double>(0.1));
        QCOMPARE(loaded[1].langs, QStringList());
        QCOMPARE(loaded[1].dry_run, false);
        QCOMPARE(loaded[1].user_fraction, std::nullopt);

        // A line of an older version: its dry run was an action of its own.
        QVERIFY(test::write_file(
            path, "{\"ts\": \"2026-01-01T00:00:00\", \"app_key\": \"a\", \"action\": \"dry-run\", \"ok\": true}\n"));
        QCOMPARE(core::history::load(200, path).value(0).dry_run, true);

        core::Entry zero = entry_for(u"zero"_s);
        core::history::add(zero, path);
        QVERIFY(test::read_file(path).contains("\"duration_s\": 0.0, "));
    }

    void tolerant_loading_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("keys");

        QTest::addRow("broken lines in the middle")
            << QByteArray("{\"app_key\": \"a\"}\n{\"app_key\": \"tr\n[1, 2]\n\n   \n\"text\"\n{\"app_key\": \"b\"}\n")
            << 200 << QStringList { u"b"_s, u"a"_s };
        QTest::addRow("truncated last line")
            << QByteArray("{\"app_key\": \"a\"}\n{\"app_key\": \"b\", \"ok\": tr") << 200 << QStringList { u"a"_s };
        QTest::addRow("broken lines do not count")
            << QByteArray("{\"app_key\": \"a\"}\n{\"app_key\": \"b\"}\nnot json\n[]\n{\"app_key\": \"c\"}\n{\n") << 2
            << QStringList { u"c"_s, u"b"_s };
        QTest::addRow("crlf and cr line ends")
            << QByteArray("{\"app_key\": \"a\"}\r\n{\"app_key\": \"b\"}\r{\"app_key\": \"c\"}\r\n") << 200
            << QStringList { u"c"_s, u"b"_s, u"a"_s };
        QTest::addRow("unicode separators inside a text")
            << QByteArray("{\"app_key\": \"a\xE2\x80\xA8x\xC2\x85y\xE2\x80\xA9z\"}\n") << 200
            << QStringList { u"a\u2028x\u0085y\u2029z"_s };
        QTest::addRow("invalid utf-8 inside a text")
            << QByteArray("{\"app_key\": \"a\xFF\"}\n\xFE\xFE\n{\"app_key\": \"b\"}\n") << 200
            << QStringList { u"b"_s, u"a\uFFFD"_s };
        QTest::addRow("surrounding white space")
            << QByteArray("  \t{\"app_key\": \"a\"}  \t\n") << 200 << QStringList { u"a"_s };
        QTest::addRow("extra member ignored")
            << QByteArray("{\"app_key\": \"a\", \"password\": \"x\", \"nested\": {\"k\": 1}}\n") << 200
            << QStringList { u"a"_s };
        QTest::addRow("limit zero") << QByteArray("{\"app_key\": \"a\"}\n") << 0 << QStringList {};
        QTest::addRow("empty file") << QByteArray() << 200 << QStringList {};
    }
    void tolerant_loading()
    {
        QFETCH(QByteArray, journal);
        QFETCH(int, limit);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/history.jsonl"_s;
        QVERIFY(test::write_file(path, journal));
        QTEST(keys_of(core::history::load(limit, path)), "keys");
    }

    void missing_and_mistyped_members_take_defaults()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/history.jsonl"_s;
        QVERIFY(test::write_file(path,
            "{\"app_key\": \"only\"}\n"
            "{\"ts\": 5, \"app_key\": \"typed\", \"version\": 1.0, \"version_code\": \"7\", \"ok\": \"true\", "
            "\"duration_s\": \"3.5\", \"langs\": \"uz\", \"track\": null}\n"
            "{\"app_key\": \"edge\", \"version_code\": 4.0, \"ok\": 1, \"duration_s\": 3, \"langs\": [\"uz\", 2]}\n"));
        const QList<core::Entry> entries = core::history::load(200, path);
        QCOMPARE(keys_of(entries), (QStringList { u"edge"_s, u"typed"_s, u"only"_s }));
        for (const core::Entry& entry : entries) {
            QVERIFY(entry.ts.isEmpty());
            QVERIFY(entry.when().isEmpty());
            QVERIFY(entry.version.isEmpty());
            QVERIFY(entry.track.isEmpty());
            QCOMPARE(entry.version_code, 0);
            QCOMPARE(entry.ok, false);
            QVERIFY(entry.langs.isEmpty());
        }
        QCOMPARE(entries[2].duration_s, 0.0);
        QCOMPARE(entries[1].duration_s, 0.0);
        // An integer is a number of seconds all the same.
        QCOMPARE(entries[0].duration_s, 3.0);
    }

    void add_ends_an_interrupted_line_first_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QStringList>("keys");
        QTest::addRow("complete entry without line end")
            << QByteArray("{\"app_key\": \"old\"}") << QStringList { u"new"_s, u"old"_s };
        QTest::addRow("half-written entry")
            << QByteArray("{\"app_key\": \"old\"}\n{\"app_key\": \"ha") << QStringList { u"new"_s, u"old"_s };
        QTest::addRow("empty journal") << QByteArray() << QStringList { u"new"_s };
    }
    void add_ends_an_interrupted_line_first()
    {
        QFETCH(QByteArray, journal);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/history.jsonl"_s;
        QVERIFY(test::write_file(path, journal));
        core::Entry entry = entry_for(u"new"_s);
        core::history::add(entry, path);
        QTEST(keys_of(core::history::load(200, path)), "keys");
        const QByteArray text = test::read_file(path);
        QVERIFY(text.startsWith(journal));
        const QByteArray line_end = core::platform_line_end();
        QVERIFY(!text.contains(QByteArray(line_end + line_end)));
        QVERIFY(text.endsWith(QByteArray("null}" + line_end)));
    }

    void given_path_needs_no_data_folder()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/history.jsonl"_s;
        QVERIFY(test::write_file(dir.path() + u"/file"_s, "x"));
        const QByteArray saved = qgetenv("FERROWICK_DATA_DIR");
        // A data folder that cannot be created must not matter when the caller names the journal.
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(dir.path() + u"/file/data"_s));
        QStringList keys;
        bool ok = true;
        try {
            core::Entry entry = entry_for(u"a"_s);
            core::history::add(entry, path);
            keys = keys_of(core::history::load(200, path));
        } catch (const core::FileError&) {
            ok = false;
        }
        qputenv("FERROWICK_DATA_DIR", saved);
        QVERIFY(ok);
        QCOMPARE(keys, QStringList { u"a"_s });
    }

    void add_that_cannot_write_fails()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/history.jsonl"_s;
        QVERIFY(QDir().mkpath(path));
        core::Entry entry = entry_for(u"x"_s);
        QVERIFY_THROWS_EXCEPTION(core::FileError, core::history::add(entry, path));
        QVERIFY(core::history::load(200, path).isEmpty());
    }

    void when_data()
    {
        QTest::addColumn<QString>("ts");
        QTest::addColumn<QString>("when");
        QTest::addRow("date and time") << u"2026-07-22T14:05:09"_s << u"2026-07-22 14:05"_s;
        QTest::addRow("date alone") << u"2026-07-22"_s << u"2026-07-22 00:00"_s;
        QTest::addRow("without seconds") << u"2026-07-22T14:05"_s << u"2026-07-22 14:05"_s;
        QTest::addRow("fraction") << u"2026-07-22T14:05:09.123456"_s << u"2026-07-22 14:05"_s;
        QTest::addRow("zone kept as written") << u"2026-07-22T23:59:00+05:00"_s << u"2026-07-22 23:59"_s;
        QTest::addRow("utc") << u"2026-07-22T01:02:03Z"_s << u"2026-07-22 01:02"_s;
        QTest::addRow("space separator") << u"2026-07-22 14:05:09"_s << u"2026-07-22 14:05"_s;
        QTest::addRow("not a date") << u"kecha"_s << u"kecha"_s;
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("impossible day") << u"2026-02-30T10:00:00"_s << u"2026-02-30T10:00:00"_s;
        QTest::addRow("impossible hour") << u"2026-07-22T25:00"_s << u"2026-07-22T25:00"_s;
        QTest::addRow("trailing text") << u"2026-07-22T14:05:09 kech"_s << u"2026-07-22T14:05:09 kech"_s;
        QTest::addRow("trailing line feed") << u"2026-07-22T14:05:09\n"_s << u"2026-07-22T14:05:09\n"_s;
    }
    void when()
    {
        QFETCH(QString, ts);
        core::Entry entry;
        entry.ts = ts;
        QTEST(entry.when(), "when");
    }

    void status_text()
    {
        core::Entry entry;
        QCOMPARE(entry.status_text(), u"XATO"_s);
        entry.ok = true;
        QCOMPARE(entry.status_text(), u"OK"_s);
    }
};

FERROWICK_TEST_MAIN(TestHistory)
#include "test_history.moc"
