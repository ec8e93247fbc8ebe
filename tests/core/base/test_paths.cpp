// SPDX-License-Identifier: MIT
#include "core/base/fileio.h"
#include "core/base/paths.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace ferrowick;

class TestPaths : public QObject {
    Q_OBJECT

private slots:
    void init() { m_saved = qgetenv("FERROWICK_DATA_DIR"); }
    void cleanup() { qputenv("FERROWICK_DATA_DIR", m_saved); }

    void own_folder_is_used_unchanged_and_created()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + u"/a/b/data"_s;
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(dir));
        QCOMPARE(core::app_data_dir(), dir);
        QVERIFY(QFileInfo(dir).isDir());
#ifndef Q_OS_WIN
        QCOMPARE(test::unix_mode(dir), 0700);
#endif
        QCOMPARE(core::settings_file(), dir + u"/settings.json"_s);
        QCOMPARE(core::secrets_file(), dir + u"/secrets.bin"_s);
        QCOMPARE(core::history_file(), dir + u"/history.jsonl"_s);
        QVERIFY(!QFileInfo::exists(core::settings_file()));
        QCOMPARE(core::logs_dir(), dir + u"/logs"_s);
        QVERIFY(QFileInfo(dir + u"/logs"_s).isDir());
    }

    void empty_variable_falls_back_to_the_platform_folder()
    {
#ifdef Q_OS_WIN
        QSKIP("Unix location");
#else
        QTemporaryDir tmp;
        const QByteArray saved_xdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("FERROWICK_DATA_DIR", "");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
        const QString dir = core::app_data_dir();
        qputenv("XDG_CONFIG_HOME", saved_xdg);
        QCOMPARE(dir, tmp.path() + u"/FerrowickGUI"_s);
        QVERIFY(QFileInfo(dir).isDir());
#endif
    }

    void folder_that_cannot_be_created_throws()
    {
        QTemporaryDir tmp;
        const QString blocker = tmp.path() + u"/file"_s;
        QVERIFY(test::write_file(blocker, "x"));
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(blocker + u"/data"_s));
        QVERIFY_THROWS_EXCEPTION(core::FileError, core::settings_file());
    }

private:
    QByteArray m_saved;
};

FERROWICK_TEST_MAIN(TestPaths)
#include "test_paths.moc"
