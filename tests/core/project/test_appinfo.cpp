// SPDX-License-Identifier: MIT
#include "core/project/scanner.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

core::AppInfo make_app(const QString& root = u"/nowhere/app"_s)
{
    return core::AppInfo(u"apps/app"_s, u"App"_s, u"flutter"_s, root);
}

#ifdef Q_OS_WIN
const QString WRAPPER = u"gradlew.bat"_s;
const QString OTHER_WRAPPER = u"gradlew"_s;
#else
const QString WRAPPER = u"gradlew"_s;
const QString OTHER_WRAPPER = u"gradlew.bat"_s;
#endif

} // namespace

class TestAppInfo : public QObject {
    Q_OBJECT

private slots:
    void version_full_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::addRow("name and code") << u"1.4.1"_s << 18 << u"1.4.1+18"_s;
        QTest::addRow("code zero") << u"1.4.1"_s << 0 << u"1.4.1"_s;
        QTest::addRow("both empty") << QString() << 0 << QString();
        QTest::addRow("code without name") << QString() << 7 << u"+7"_s;
    }
    void version_full()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        core::AppInfo app = make_app();
        app.version_name = name;
        app.version_code = code;
        QTEST(app.version_full(), "expected");
    }

    void keystore_is_looked_at_each_time()
    {
        QTemporaryDir dir;
        const QString keystore = dir.path() + u"/android/app/upload.jks"_s;
        core::AppInfo app = make_app(dir.path());
        app.keystore_path = keystore;
        QVERIFY(!app.has_keystore());
        QVERIFY(test::write_file(keystore, "not really a keystore"));
        QVERIFY(app.has_keystore());
        QVERIFY(QFile::remove(keystore));
        QVERIFY(!app.has_keystore());
        // A folder under the keystore's name is no keystore.
        QVERIFY(QDir().mkpath(keystore));
        QVERIFY(!app.has_keystore());
    }

    void gradle_wrapper_of_this_platform_only()
    {
        QTemporaryDir dir;
        const QString android = dir.path() + u"/android"_s;
        core::AppInfo app = make_app(dir.path());
        app.android_dir = android;
        QVERIFY(!app.gradlew());

        QVERIFY(test::write_file(android + u'/' + OTHER_WRAPPER, "#!/bin/sh\n"));
        QVERIFY(!app.gradlew());

        QVERIFY(test::write_file(android + u'/' + WRAPPER, "#!/bin/sh\n"));
        QCOMPARE(app.gradlew(), std::optional<QString>(QDir(android).filePath(WRAPPER)));

        // Without an android folder there is no wrapper even when the file exists.
        app.android_dir.reset();
        QVERIFY(!app.gradlew());
    }

    void target_sdk_ok_data()
    {
        QTest::addColumn<std::optional<int>>("target");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::addRow("equal") << std::optional<int>(36) << std::optional<bool>(true);
        QTest::addRow("above") << std::optional<int>(37) << std::optional<bool>(true);
        QTest::addRow("below") << std::optional<int>(35) << std::optional<bool>(false);
        QTest::addRow("zero is determined") << std::optional<int>(0) << std::optional<bool>(false);
        QTest::addRow("undetermined") << std::optional<int>() << std::optional<bool>();
    }
    void target_sdk_ok()
    {
        QFETCH(std::optional<int>, target);
        core::AppInfo app = make_app();
        app.target_sdk = target;
        QTEST(app.target_sdk_ok(36), "expected");
    }
};

FERROWICK_TEST_MAIN(TestAppInfo)
#include "test_appinfo.moc"
