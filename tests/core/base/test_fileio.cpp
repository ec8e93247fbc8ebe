// SPDX-License-Identifier: MIT
#include "core/base/fileio.h"
#include "core/base/fileio_platform.h"
#include "core/base/jsonio.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <exception>
#include <thread>

using namespace Qt::StringLiterals;
using namespace ferrowick;

#ifndef Q_OS_WIN
namespace {

// What the folder sync probe saw: the folder, and the target's content at that moment.
struct SyncSeen {
    QString dir;
    QByteArray target_content;
    bool tmp_left = false;
};
QString g_watched_target;
QString g_watched_tmp;
QList<SyncSeen> g_syncs;

bool record_sync(const QString& dir)
{
    g_syncs.append({ dir, test::read_file(g_watched_target), QFileInfo::exists(g_watched_tmp) });
    return true;
}

bool refuse_sync(const QString&)
{
    return false;
}

// Removes the probe again however the test ends.
struct ProbeScope {
    explicit ProbeScope(core::platform::FolderSyncProbe probe)
    {
        g_syncs.clear();
        core::platform::set_folder_sync_probe(probe);
    }
    ~ProbeScope() { core::platform::set_folder_sync_probe(nullptr); }
};

} // namespace
#endif

class TestFileIo : public QObject {
    Q_OBJECT

private slots:
    void atomic_write_replaces_the_file()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + u"/settings.json"_s;
        const QString tmp = dir.path() + u"/settings.tmp"_s;
        QVERIFY(test::write_file(target, "old"));
        QVERIFY(test::write_file(tmp, "stale temporary file from a crash"));
        core::atomic_write(target, tmp, "new\r\ncontent");
        QCOMPARE(test::read_file(target), QByteArray("new\r\ncontent"));
        QVERIFY(!QFileInfo::exists(tmp));

        core::atomic_write(target, tmp, QByteArray());
        QVERIFY(QFileInfo(target).isFile());
        QCOMPARE(QFileInfo(target).size(), 0);
    }

    // Another process reading the file at the moment of the rename (on Windows a plain open
    // denies the replacement) only delays the write.
    void replace_waits_out_a_reader()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + u"/build.lock"_s;
        QVERIFY(test::write_file(target, "old"));
        QFile reader(target);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        std::exception_ptr failed;
        std::thread write([&] {
            try {
                core::atomic_write(target, target + u".tmp"_s, "new");
            } catch (...) {
                failed = std::current_exception();
            }
        });
        QThread::msleep(200);
        reader.close();
        write.join();
        QVERIFY(!failed);
        QCOMPARE(test::read_file(target), QByteArray("new"));
    }

    void rename_is_followed_by_a_folder_sync()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows renames write-through instead");
#else
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + u"/sub"_s));
        g_watched_target = dir.path() + u"/sub/app.json"_s;
        g_watched_tmp = g_watched_target + u".tmp"_s;
        QVERIFY(test::write_file(g_watched_target, "old"));
        {
            const ProbeScope probe(record_sync);
            // A relative target: the folder synced is still the one the file is in.
            const QString cwd = QDir::currentPath();
            QDir::setCurrent(dir.path());
            try {
                core::atomic_write(u"sub/app.json"_s, u"sub/app.json.tmp"_s, "new");
            } catch (...) {
                QDir::setCurrent(cwd);
                throw;
            }
            QDir::setCurrent(cwd);
        }
        QCOMPARE(g_syncs.size(), 1);
        QCOMPARE(QFileInfo(g_syncs[0].dir).canonicalFilePath(), QFileInfo(dir.path() + u"/sub"_s).canonicalFilePath());
        // Synced after the rename: the folder already names the new file.
        QCOMPARE(g_syncs[0].target_content, QByteArray("new"));
        QVERIFY(!g_syncs[0].tmp_left);
#endif
    }

    void failed_folder_sync_is_a_failed_write()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows renames write-through instead");
#else
        QTemporaryDir dir;
        const QString target = dir.path() + u"/settings.json"_s;
        const ProbeScope probe(refuse_sync);
        try {
            core::atomic_write(target, dir.path() + u"/settings.tmp"_s, "new");
            QFAIL("no error");
        } catch (const core::FileError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                u"Faylni yozib bo'lmadi: "_s + QDir::toNativeSeparators(target) + u" (folder sync failed)"_s);
        }
        QVERIFY(!QFileInfo::exists(dir.path() + u"/settings.tmp"_s));
#endif
    }

    // Each row makes one step fail; the old file must stay byte for byte.
    void failed_write_leaves_the_old_file_data()
    {
        QTest::addColumn<QString>("target_name");
        QTest::addColumn<QString>("tmp_name");
        QTest::addColumn<QString>("blocker");

        QTest::addRow("temporary path is a folder") << u"a.json"_s << u"a.tmp"_s << u"a.tmp/inside"_s;
        QTest::addRow("temporary folder missing") << u"a.json"_s << u"gone/a.tmp"_s << QString();
        QTest::addRow("target folder missing") << u"gone/a.json"_s << u"a.tmp"_s << QString();
        QTest::addRow("target is a folder") << u"folder"_s << u"a.tmp"_s << u"folder/inside"_s;
    }
    void failed_write_leaves_the_old_file()
    {
        QFETCH(QString, target_name);
        QFETCH(QString, tmp_name);
        QFETCH(QString, blocker);
        QTemporaryDir dir;
        const QString old_file = dir.path() + u"/a.json"_s;
        const QByteArray old_content("{\"keep\": \"me\xE2\x80\x94\"}\r\n");
        QVERIFY(test::write_file(old_file, old_content));
        if (!blocker.isEmpty())
            QVERIFY(QDir().mkpath(dir.path() + u'/' + blocker));
        const QString tmp = dir.path() + u'/' + tmp_name;
        const bool tmp_was_folder = QFileInfo(tmp).isDir();

        QVERIFY_THROWS_EXCEPTION(
            core::FileError, core::atomic_write(dir.path() + u'/' + target_name, tmp, "replacement"));
        QCOMPARE(test::read_file(old_file), old_content);
        QCOMPARE(QFileInfo(tmp).isDir(), tmp_was_folder);
        if (!tmp_was_folder)
            QVERIFY(!QFileInfo::exists(tmp));
        // Nothing else was left behind.
        QStringList expected { u"a.json"_s };
        if (!blocker.isEmpty())
            expected.prepend(blocker.section(u'/', 0, 0));
        expected.sort();
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), expected);
    }

    void failure_message_names_the_path()
    {
        QTemporaryDir dir;
        const QString tmp = dir.path() + u"/x.tmp"_s;
        QVERIFY(QDir().mkpath(tmp));
        try {
            core::atomic_write(dir.path() + u"/x.json"_s, tmp, "data");
            QFAIL("no error");
        } catch (const core::FileError& error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(tmp)));
        }
    }

    void owner_only_files_and_folders()
    {
#ifdef Q_OS_WIN
        QSKIP("Unix permissions");
#else
        QTemporaryDir dir;
        const QString target = dir.path() + u"/secrets.bin"_s;
        const QString tmp = dir.path() + u"/secrets.tmp"_s;
        // A stale temporary file with open permissions must not pass them on.
        QVERIFY(test::write_file(tmp, "stale"));
        QVERIFY(QFile::setPermissions(tmp,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther
                | QFileDevice::WriteOther));
        core::atomic_write(target, tmp, "sealed", true);
        QCOMPARE(test::unix_mode(target), 0600);
        QCOMPARE(test::read_file(target), QByteArray("sealed"));

        const QString folder = dir.path() + u"/a/b/c"_s;
        core::make_dirs(folder, true);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(test::unix_mode(folder), 0700);
#endif
    }

    void make_dirs_errors()
    {
        QTemporaryDir dir;
        core::make_dirs(dir.path()); // an existing folder is no error
        const QString file = dir.path() + u"/file"_s;
        QVERIFY(test::write_file(file, "x"));
        QVERIFY_THROWS_EXCEPTION(core::FileError, core::make_dirs(file));
        QVERIFY_THROWS_EXCEPTION(core::FileError, core::make_dirs(file + u"/below"_s));
        QCOMPARE(test::read_file(file), QByteArray("x"));
    }

    void read_file_results()
    {
        QTemporaryDir dir;
        QVERIFY(!core::read_file(dir.path() + u"/missing"_s));
        QVERIFY(!core::read_file(dir.path()));
        QVERIFY(test::write_file(dir.path() + u"/empty"_s, QByteArray()));
        const std::optional<QByteArray> empty = core::read_file(dir.path() + u"/empty"_s);
        QVERIFY(empty);
        QVERIFY(empty->isEmpty());
        const QByteArray binary("\x00\xFF\r\n\x01", 5);
        QVERIFY(test::write_file(dir.path() + u"/binary"_s, binary));
        QCOMPARE(core::read_file(dir.path() + u"/binary"_s), std::optional<QByteArray>(binary));
    }

    void dump_json_house_style_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("indent");
        QTest::addColumn<QByteArray>("newline");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray nested(R"({"b": 1, "a": [true, null, 1.5, 2.0, "x"], "e": {}, "l": [], "o": {"k": "v"}})");
        QTest::addRow("one line")
            << nested << -1 << QByteArray("\n")
            << QByteArray(R"({"b": 1, "a": [true, null, 1.5, 2.0, "x"], "e": {}, "l": [], "o": {"k": "v"}})");
        QTest::addRow("indented")
            << nested << 2 << QByteArray("\n")
            << QByteArray("{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    1.5,\n    2.0,\n    \"x\"\n  ],\n"
                          "  \"e\": {},\n  \"l\": [],\n  \"o\": {\n    \"k\": \"v\"\n  }\n}");
        QTest::addRow("crlf lines") << QByteArray(R"({"a": [1]})") << 2 << QByteArray("\r\n")
                                    << QByteArray("{\r\n  \"a\": [\r\n    1\r\n  ]\r\n}");
        QTest::addRow("non-ascii as utf-8")
            << QByteArray("{\"y\": \"O\xCA\xBBzbek \xE2\x80\x94 \\u2028\"}") << -1 << QByteArray("\n")
            << QByteArray("{\"y\": \"O\xCA\xBBzbek \xE2\x80\x94 \xE2\x80\xA8\"}");
        const QByteArray escapes("[\"q\\\"b\\\\s/\\n\\t\\u0001\"]");
        QTest::addRow("escapes") << escapes << -1 << QByteArray("\n") << escapes;
        QTest::addRow("empty containers indented") << QByteArray("{}") << 2 << QByteArray("\n") << QByteArray("{}");
        QTest::addRow("scalar") << QByteArray("-12") << 2 << QByteArray("\n") << QByteArray("-12");
    }
    void dump_json_house_style()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, indent);
        QFETCH(QByteArray, newline);
        const std::optional<core::ordered_json> value = core::parse_json(json);
        QVERIFY(value);
        QTEST(core::dump_json(*value, indent, newline), "expected");
    }

    void dump_json_replaces_invalid_utf8()
    {
        const core::ordered_json value = std::string("a\xFF"
                                                     "b");
        QCOMPARE(core::dump_json(value),
            QByteArray("\"a\xEF\xBF\xBD"
                       "b\""));
    }

    // Levels count containers: the outermost is the first.
    void parse_json_depth_limit_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("parses");

        const auto arrays = [](int levels) -> QByteArray { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
        QTest::addRow("512 levels") << arrays(512) << true;
        QTest::addRow("513 levels") << arrays(513) << false;
        QTest::addRow("512 levels through an object")
            << QByteArray(QByteArray(R"({"a": )") + arrays(511) + R"(, "b": {"c": 1}})") << true;
        QTest::addRow("513 levels below a member")
            << QByteArray(QByteArray(R"({"ok": 1, "a": )") + arrays(512) + "}") << false;
        QTest::addRow("100 000 levels") << arrays(100000) << false;
        QByteArray objects;
        for (int i = 0; i < 100000; ++i)
            objects += R"({"k": )";
        objects += '1';
        objects += QByteArray(100000, '}');
        QTest::addRow("100 000 object levels") << objects << false;
    }
    void parse_json_depth_limit()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, parses);
        QString fault;
        const std::optional<core::ordered_json> value = core::parse_json(json, &fault);
        QCOMPARE(value.has_value(), parses);
        QCOMPARE(fault, parses ? QString() : QString::fromUtf8(core::JSON_TOO_DEEP));
    }

    void parse_json_results()
    {
        QString fault;
        QVERIFY(!core::parse_json("{\"a\": 1,\n  \"secret-part", &fault));
        QVERIFY2(fault.contains(u"line 2, column"_s), qPrintable(fault));
        QVERIFY2(!fault.contains(u"secret-part"_s), qPrintable(fault));
        QVERIFY(!core::parse_json("{\"a\": "));
        QVERIFY(!core::parse_json(""));
        QVERIFY(!core::parse_json("{\"a\": \"\xFF\"}"));
        const std::optional<core::ordered_json> duplicate = core::parse_json(R"({"a": 1, "b": 2, "a": 3})");
        QVERIFY(duplicate);
        QCOMPARE(core::dump_json(*duplicate), QByteArray(R"({"a": 3, "b": 2})"));
    }
};

FERROWICK_TEST_MAIN(TestFileIo)
#include "test_fileio.moc"
