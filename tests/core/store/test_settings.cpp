// SPDX-License-Identifier: MIT
#include "core/store/settings.h"

#include "core/base/fileio.h"
#include "core/base/paths.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

Q_DECLARE_METATYPE(ferrowick::core::Settings)

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// The whole file for a record at its defaults, with LF line ends.
const char DEFAULT_FILE[] = R"({
  "workspace_dir": "D:\\Workspace\\Developing\\Projects",
  "scan_depth": 4,
  "required_target_sdk": 36,
  "target_sdk_deadline": "2026-08-31",
  "flutter_bin": "",
  "java_home": "",
  "default_track": "internal",
  "default_format": "aab",
  "developer_id": "",
  "uz_into_ru_slot": true,
  "primary_slot": "ru-RU",
  "send_uz_slot_too": true,
  "managed_publishing_reminder": true,
  "changes_not_sent_for_review": false,
  "upload_deobfuscation": true,
  "play_retry_seconds": 180,
  "setup_done": false,
  "theme": "light",
  "app_overrides": {},
  "exclude_dirs": [
    "node_modules",
    "build",
    ".dart_tool",
    ".git",
    "worktrees",
    ".claude",
    "vendor",
    "Pods",
    ".gradle",
    "dist"
  ],
  "favorites": [],
  "log_height": 0
})";

QByteArray with_platform_line_ends(QByteArray text)
{
    return text.replace("\n", core::platform_line_end());
}

// Compares every field, so that a table row shows which one differs.
void compare_settings(const core::Settings& actual, const core::Settings& expected)
{
    QCOMPARE(actual.workspace_dir, expected.workspace_dir);
    QCOMPARE(actual.scan_depth, expected.scan_depth);
    QCOMPARE(actual.required_target_sdk, expected.required_target_sdk);
    QCOMPARE(actual.target_sdk_deadline, expected.target_sdk_deadline);
    QCOMPARE(actual.flutter_bin, expected.flutter_bin);
    QCOMPARE(actual.java_home, expected.java_home);
    QCOMPARE(actual.default_track, expected.default_track);
    QCOMPARE(actual.default_format, expected.default_format);
    QCOMPARE(actual.developer_id, expected.developer_id);
    QCOMPARE(actual.uz_into_ru_slot, expected.uz_into_ru_slot);
    QCOMPARE(actual.primary_slot, expected.primary_slot);
    QCOMPARE(actual.send_uz_slot_too, expected.send_uz_slot_too);
    QCOMPARE(actual.managed_publishing_reminder, expected.managed_publishing_reminder);
    QCOMPARE(actual.changes_not_sent_for_review, expected.changes_not_sent_for_review);
    QCOMPARE(actual.upload_deobfuscation, expected.upload_deobfuscation);
    QCOMPARE(actual.play_retry_seconds, expected.play_retry_seconds);
    QCOMPARE(actual.setup_done, expected.setup_done);
    QCOMPARE(actual.theme, expected.theme);
    QCOMPARE(QByteArray::fromStdString(actual.app_overrides.dump()),
        QByteArray::fromStdString(expected.app_overrides.dump()));
    QCOMPARE(actual.exclude_dirs, expected.exclude_dirs);
    QCOMPARE(actual.favorites, expected.favorites);
    QCOMPARE(actual.log_height, expected.log_height);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void track_labels()
    {
        QCOMPARE(core::track_label(u"internal"_s), u"internal — Ichki sinov (eng tez, 100 tester)"_s);
        QCOMPARE(core::track_label(u"production"_s), u"production — Ishlab chiqarish (hamma foydalanuvchi)"_s);
        QCOMPARE(core::track_label(u"Production"_s), QString());
        QCOMPARE(core::track_label(QString()), QString());
    }

    void defaults_are_written_in_the_file_format()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/nested/folder/settings.json"_s;
        core::Settings().save(path);
        QCOMPARE(test::read_file(path), with_platform_line_ends(DEFAULT_FILE));
        QCOMPARE(QDir(dir.path() + u"/nested/folder"_s).entryList(QDir::Files), QStringList { u"settings.json"_s });
    }

    void default_path_is_in_the_data_folder()
    {
        QVERIFY(!QFileInfo::exists(core::settings_file()));
        compare_settings(core::Settings::load(), core::Settings());
        QVERIFY(!QFileInfo::exists(core::settings_file()));

        core::Settings settings;
        settings.theme = u"dark"_s;
        settings.save();
        settings.save();
        QCOMPARE(core::Settings::load().theme, u"dark"_s);
        QCOMPARE(QDir(core::app_data_dir()).entryList(QDir::Files), QStringList { u"settings.json"_s });
    }

    void given_path_needs_no_data_folder()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        QVERIFY(test::write_file(dir.path() + u"/file"_s, "x"));
        const QByteArray saved = qgetenv("FERROWICK_DATA_DIR");
        // A data folder that cannot be created must not matter when the caller names the file.
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(dir.path() + u"/file/data"_s));
        core::Settings settings;
        settings.theme = u"dark"_s;
        bool ok = true;
        try {
            settings.save(path);
            ok = core::Settings::load(path).theme == u"dark"_s;
        } catch (const core::FileError&) {
            ok = false;
        }
        qputenv("FERROWICK_DATA_DIR", saved);
        QVERIFY(ok);
    }

    void round_trip_keeps_every_field()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        core::Settings settings;
        settings.workspace_dir = u"C:\\Users\\Oʻktam\\Loyihalar"_s;
        settings.scan_depth = 8;
        settings.required_target_sdk = 35;
        settings.target_sdk_deadline = u"2027-08-31"_s;
        settings.flutter_bin = u"/opt/flutter/bin"_s;
        settings.java_home = u"/usr/lib/jvm/java-17"_s;
        settings.default_track = u"beta"_s;
        settings.default_format = u"apk"_s;
        settings.developer_id = u"1234567890"_s;
        settings.uz_into_ru_slot = false;
        settings.primary_slot = u"en-US"_s;
        settings.send_uz_slot_too = false;
        settings.managed_publishing_reminder = false;
        settings.changes_not_sent_for_review = true;
        settings.upload_deobfuscation = false;
        settings.setup_done = true;
        settings.theme = u"system"_s;
        settings.app_overrides = core::ordered_json::parse(R"({"apps/b": {"z": 1, "a": [true, null]}, "apps/a": {}})");
        settings.exclude_dirs = { u"node_modules"_s };
        settings.favorites = { u"apps/b"_s, u"ilova"_s };
        settings.log_height = 212;
        settings.save(path);
        compare_settings(core::Settings::load(path), settings);

        const QByteArray text = test::read_file(path);
        QVERIFY(text.contains("\"workspace_dir\": \"C:\\\\Users\\\\O\xCA\xBBktam\\\\Loyihalar\","));
        QVERIFY(!text.contains("\\u"));
        QVERIFY(!text.endsWith('\n'));
        // Overrides come back in the order of the file, not sorted.
        QVERIFY(text.indexOf("apps/b") < text.indexOf("apps/a"));
    }

    void file_content_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<core::Settings>("expected");

        const core::Settings defaults;
        core::Settings dark;
        dark.theme = u"dark"_s;

        QTest::addRow("only theme") << QByteArray(R"({"theme": "dark"})") << dark;
        QTest::addRow("unknown member") << QByteArray(R"({"theme": "dark", "password": "x", "extra": {}})") << dark;
        QTest::addRow("top level array") << QByteArray("[1, 2]") << defaults;
        QTest::addRow("top level string") << QByteArray(R"("theme")") << defaults;
        QTest::addRow("invalid json") << QByteArray(R"({"theme": "dark",)") << defaults;
        QTest::addRow("empty file") << QByteArray() << defaults;
        QTest::addRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"theme\": \"dark\"}") << defaults;
        QTest::addRow("not utf-8") << QByteArray("{\"theme\": \"d\xFF\"}") << defaults;
        QTest::addRow("crlf line ends") << QByteArray("{\r\n  \"theme\": \"dark\"\r\n}") << dark;

        QTest::addRow("wrong member types")
            << QByteArray(R"({"workspace_dir": null, "scan_depth": "4", "required_target_sdk": 35.5,
                              "setup_done": 1, "uz_into_ru_slot": "false", "theme": ["dark"],
                              "exclude_dirs": "build", "favorites": [1, "a"], "app_overrides": []})")
            << defaults;
        QTest::addRow("integer out of range")
            << QByteArray(R"({"scan_depth": 99999999999, "required_target_sdk": -99999999999})") << defaults;
        QTest::addRow("override value not an object")
            << QByteArray(R"({"app_overrides": {"a": {}, "b": 3}})") << defaults;

        core::Settings mixed = dark;
        mixed.scan_depth = 2;
        mixed.exclude_dirs = {};
        mixed.setup_done = true;
        QTest::addRow("good members beside bad ones") << QByteArray(
            R"({"scan_depth": 2, "theme": "dark", "java_home": 5, "exclude_dirs": [], "setup_done": true})")
                                                      << mixed;

        core::Settings last_wins;
        last_wins.theme = u"system"_s;
        QTest::addRow("duplicate member") << QByteArray(R"({"theme": "dark", "theme": "system"})") << last_wins;
    }
    void file_content()
    {
        QFETCH(QByteArray, content);
        QFETCH(core::Settings, expected);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        QVERIFY(test::write_file(path, content));
        compare_settings(core::Settings::load(path), expected);
        // Loading never rewrites a file, broken or not.
        QCOMPARE(test::read_file(path), content);
    }

    void unknown_members_are_dropped_on_save()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        QVERIFY(test::write_file(path, R"({"extra": 1, "setup_done": false})"));
        core::Settings::load(path).save(path);
        QCOMPARE(test::read_file(path), with_platform_line_ends(DEFAULT_FILE));
    }

    void failed_save_leaves_the_old_file()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        QVERIFY(test::write_file(path, "old settings"));
        {
            const test::FailingWrites failing(u"^settings\\."_s);
            QVERIFY_THROWS_EXCEPTION(core::FileError, core::Settings().save(path));
        }
        QCOMPARE(test::read_file(path), QByteArray("old settings"));
        // The file that does not load is back at its own name, not left aside.
        QVERIFY(!QFileInfo::exists(path + u".bad"_s));
    }

    // A file that does not load gives the defaults; the save then keeps it beside the new one.
    void unloadable_file_is_kept_on_save_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");

        const auto nested = [](int levels) -> QByteArray {
            return R"({"workspace_dir": "D:\\Mening", "app_overrides": {"apps/a": {"x": )" + QByteArray(levels - 3, '[')
                + QByteArray(levels - 3, ']') + "}}}";
        };
        QTest::addRow("stray comma") << QByteArray("{\n  \"theme\": \"dark\",\n}") << true;
        QTest::addRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"theme\": \"dark\"}") << true;
        QTest::addRow("not utf-8") << QByteArray("{\"theme\": \"d\xFF\"}") << true;
        QTest::addRow("top level array") << QByteArray("[1, 2]") << true;
        QTest::addRow("empty file") << QByteArray() << true;
        QTest::addRow("513 levels") << nested(513) << true;
        QTest::addRow("100 000 levels in the overrides") << nested(100000) << true;
        QTest::addRow("good file") << QByteArray(R"({"theme": "dark"})") << false;
        QTest::addRow("wrong member types still load") << QByteArray(R"({"theme": 5, "favorites": {}})") << false;
        QTest::addRow("512 levels") << nested(512) << false;
    }
    void unloadable_file_is_kept_on_save()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        QVERIFY(test::write_file(path, content));

        QString problem;
        const core::Settings loaded = core::Settings::load(path, &problem);
        QCOMPARE(problem.isEmpty(), !kept);
        if (kept)
            compare_settings(loaded, core::Settings());
        const std::optional<QString> side = loaded.save(path);

        QStringList expected { u"settings.json"_s };
        if (kept) {
            QCOMPARE(side, std::optional<QString>(path + u".bad"_s));
            QCOMPARE(test::read_file(*side), content);
            expected.append(u"settings.json.bad"_s);
        } else {
            QCOMPARE(side, std::optional<QString>());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        // The new file loads, and what loaded before survives the save.
        problem.clear();
        compare_settings(core::Settings::load(path, &problem), loaded);
        QCOMPARE(problem, QString());
    }

    void unloadable_file_stays_when_the_save_fails()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        const QByteArray broken = "{\"workspace_dir\": \"/ish\",}";
        QVERIFY(test::write_file(path, broken));
        // The temporary file cannot be made: the new settings are never written.
        {
            const test::FailingWrites failing(u"^settings\\."_s);
            QVERIFY_THROWS_EXCEPTION(core::FileError, core::Settings::load(path).save(path));
        }
        // The old file never left its name, and no copy of it is left behind.
        QCOMPARE(test::read_file(path), broken);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList { u"settings.json"_s });
    }

    void kill_during_save_leaves_a_settings_file()
    {
        // A child saves over a file that does not load, again and again; killed at any moment,
        // it leaves a file under the settings' name.
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        QVERIFY(test::write_file(path, "{\"workspace_dir\": \"/ish\",}"));
        for (int round = 0; round < 40; ++round) {
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({ u"--save-loop"_s, path });
            child.start();
            QVERIFY(child.waitForStarted());
            QTest::qSleep(5 + QRandomGenerator::global()->bounded(25));
            child.kill();
            QVERIFY(child.waitForFinished());
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(u"no settings file after kill %1"_s.arg(round)));
        }
    }

    void side_files_never_replace_each_other()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/settings.json"_s;
        const QList<QByteArray> broken { "{\"a\": 1,}", "{\"b\": 2,}", "{\"c\": 3,}" };
        QStringList sides;
        for (const QByteArray& content : broken) {
            QVERIFY(test::write_file(path, content));
            const std::optional<QString> side = core::Settings::load(path).save(path);
            QVERIFY(side);
            QVERIFY(!sides.contains(*side));
            sides.append(*side);
        }
        QCOMPARE(sides[0], path + u".bad"_s);
        const QRegularExpression stamped(u"^settings\\.json\\.bad-\\d{8}-\\d{6}(-\\d+)?$"_s);
        for (int i = 0; i < broken.size(); ++i) {
            QCOMPARE(test::read_file(sides[i]), broken[i]);
            if (i > 0)
                QVERIFY2(stamped.match(QFileInfo(sides[i]).fileName()).hasMatch(), qPrintable(sides[i]));
        }
        // The file written last loads: the next save just replaces it.
        QCOMPARE(core::Settings::load(path).save(path), std::optional<QString>());
        QStringList names { u"settings.json"_s };
        for (const QString& side : sides)
            names.append(QFileInfo(side).fileName());
        names.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), names);
    }

    void temporary_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addRow("extension replaced") << u"config.json"_s << u"config"_s;
        QTest::addRow("last extension only") << u"my.settings.json"_s << u"my.settings"_s;
        QTest::addRow("no extension") << u"settings"_s << u"settings"_s;
    }
    // The temporary file is the writer's own: its process and a number in place of the extension.
    void temporary_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/sub.d/"_s + name;
        QStringList written;
        {
            const test::FailingWrites watch;
            core::Settings().save(path);
            core::Settings().save(path);
            written = watch.seen();
        }
        const QRegularExpression own(u"^"_s + QRegularExpression::escape(stem) + u"\\."_s
            + QString::number(QCoreApplication::applicationPid()) + u"-[0-9]+\\.tmp$"_s);
        QCOMPARE(written.size(), 2);
        for (const QString& tmp : std::as_const(written))
            QVERIFY2(own.match(tmp).hasMatch(), qPrintable(tmp));
        QVERIFY(written[0] != written[1]);
        QCOMPARE(QDir(dir.path() + u"/sub.d"_s).entryList(QDir::Files), QStringList { name });
    }
};

// The child of kill_during_save_leaves_a_settings_file: saves over a broken file until killed.
static int _save_loop(const QString& path)
{
    for (int n = 0; n < 100000; ++n) {
        core::atomic_write(path, path + u".new"_s, "{\"broken\": true,}");
        core::Settings::load(path).save(path);
        // Side files pile up otherwise.
        for (const QString& name : QDir(QFileInfo(path).absolutePath()).entryList({ u"*.bad*"_s }, QDir::Files))
            QFile::remove(QFileInfo(path).absolutePath() + u'/' + name);
    }
    return 0;
}

int main(int argc, char** argv)
{
    core::runtime::prepare();
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QCoreApplication app(argc, argv);
        return _save_loop(QString::fromLocal8Bit(argv[2]));
    }
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir data_dir;
    if (!data_dir.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data_dir.path() + u"/data"_s));
    QCoreApplication app(argc, argv);
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_settings.moc"
