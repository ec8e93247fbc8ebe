// SPDX-License-Identifier: MIT
#include "core/project/scanner.h"
#include "core/project/scanner_p.h"
#include "core/project/versioning.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <functional>
#include <set>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;
using namespace ferrowick;
using core::AppInfo;

namespace {

const QString NO_TARGET = u"targetSdk aniqlanmadi (meros/o'zgaruvchi) — qo'lda tekshiring"_s;
const QString NO_APP_ID = u"applicationId topilmadi — Play'ga yuklab bo'lmaydi"_s;
const QString NO_KEYSTORE = u"keystore topilmadi — release imzolanmaydi (Sozlamalarda yo'lni ko'rsating)"_s;
const QString NO_WHATSNEW = u"whatsnew papkasi yo'q — birinchi saqlashda yaratiladi"_s;
const QString NO_CODE = u"versionCode topilmadi/0 — Play uni rad etadi"_s;
const QString NO_GRADLE = u"android/app/build.gradle topilmadi"_s;
const QString APP_CONFIG
    = u"app.config.js mavjud — haqiqiy konfiguratsiya app.json'dan farq qilishi mumkin (dinamik konfig o'qilmaydi)"_s;
const QString ROOT_TARGET = u"targetSdk android/build.gradle (yoki gradle.properties) dan olindi"_s;
const QString NO_ANDROID = u"android/ papkasi yo'q — build'dan oldin `npx expo prebuild` kerak"_s;

bool write(const QString& path, const QByteArray& data = {})
{
    return test::write_file(path, data);
}

bool make_dir(const QString& path)
{
    return QDir().mkpath(path);
}

// A folder that passes the Flutter marker test.
bool flutter_project(const QString& root, const QByteArray& pubspec = "name: app\nversion: 1.0.0+1\n")
{
    return write(root + u"/pubspec.yaml"_s, pubspec) && make_dir(root + u"/android"_s);
}

bool expo_project(const QString& root, const QByteArray& app_json = "{\"expo\": {\"name\": \"app\"}}")
{
    return write(root + u"/app.json"_s, app_json) && write(root + u"/package.json"_s, "{}");
}

core::Settings settings_for(const QString& workspace, int depth = 4)
{
    core::Settings settings;
    settings.workspace_dir = workspace;
    settings.scan_depth = depth;
    return settings;
}

QStringList keys_of(const std::vector<AppInfo>& apps)
{
    QStringList keys;
    for (const AppInfo& app : apps)
        keys.append(app.key);
    return keys;
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

using test::run_git;

// A Flutter project committed as the first commit of a new repository on main.
bool flutter_repo(const QString& root, const QByteArray& name)
{
    return flutter_project(root, "name: " + name + "\nversion: 1.0.0+1\n") && write(root + u"/android/README"_s, "x")
        && run_git(root, { u"init"_s, u"-q"_s, u"-b"_s, u"main"_s }) && run_git(root, { u"add"_s, u"."_s })
        && run_git(root, { u"commit"_s, u"-q"_s, u"-m"_s, u"first"_s });
}

bool commit_file(const QString& repo, const QString& name)
{
    return write(repo + u'/' + name, "x") && run_git(repo, { u"add"_s, name })
        && run_git(repo, { u"commit"_s, u"-q"_s, u"-m"_s, name });
}

// A clone of its own one-commit remote, tracking origin/main.
bool cloned_repo(const QString& tmp, const QString& root, const QByteArray& name)
{
    const QString seed = tmp + u"/seed_"_s + QString::fromUtf8(name);
    const QString remote = seed + u".git"_s;
    return flutter_repo(seed, name) && run_git(tmp, { u"clone"_s, u"-q"_s, u"--bare"_s, seed, remote })
        && run_git(tmp, { u"clone"_s, u"-q"_s, remote, root });
}

// Puts a folder first on PATH for as long as it lives.
class PathAhead {
public:
    explicit PathAhead(const QString& folder)
        : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_old);
    }
    ~PathAhead() { qputenv("PATH", m_old); }
    PathAhead(const PathAhead&) = delete;
    PathAhead& operator=(const PathAhead&) = delete;

private:
    QByteArray m_old;
};

// Stands in for git: in the folder @HANG@ it waits until the other projects' last git command
// has ended, notes that in @SEEN@ and then hangs; elsewhere it runs the real git and marks the
// folder done after its last command.
const char HANGING_GIT[] = R"sh(#!/bin/sh
here=$(pwd -P)
if [ "$here" = "@HANG@" ]; then
  while [ "$(ls "@DONE@" | wc -l)" -lt @OTHERS@ ]; do sleep 0.05; done
  echo seen > "@SEEN@"
  exec sleep 600
fi
"@GIT@" "$@"
code=$?
if [ "$*" = "status --porcelain=v2 --branch" ]; then : > "@DONE@/$(basename "$here")"; fi
exit $code
)sh";

} // namespace

class TestScanner : public QObject {
    Q_OBJECT

private slots:
    void read_normalises_text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("crlf line ends") << QByteArray("a\r\nb\r\n") << u"a\nb\n"_s;
        QTest::addRow("lone cr") << QByteArray("a\rb\r\rc") << u"a\nb\n\nc"_s;
        QTest::addRow("invalid utf-8") << QByteArray("x\xff y") << u"x\uFFFD y"_s;
        QTest::addRow("sequence cut at the end") << QByteArray("ok\xc3") << u"ok\uFFFD"_s;
        QTest::addRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfname: a") << u"\uFEFFname: a"_s;
        QTest::addRow("non-ascii") << QByteArray("nomi: o\xca\xbbzbek") << u"nomi: oʻzbek"_s;
    }
    void read_normalises_text()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir tmp;
        QVERIFY(write(tmp.filePath(u"f"_s), bytes));
        QCOMPARE(core::scanner_detail::_read(tmp.filePath(u"f"_s)), text);
    }

    void read_gives_empty_text_for_what_is_no_readable_file()
    {
        QTemporaryDir tmp;
        QVERIFY(make_dir(tmp.filePath(u"folder"_s)));
        QVERIFY(core::scanner_detail::_read(tmp.filePath(u"missing"_s)).isEmpty());
        QVERIFY(core::scanner_detail::_read(tmp.filePath(u"folder"_s)).isEmpty());
#ifndef Q_OS_WIN
        // Opening a FIFO would block until a writer comes.
        QCOMPARE(::mkfifo(QFile::encodeName(tmp.filePath(u"fifo"_s)).constData(), 0600), 0);
        QVERIFY(core::scanner_detail::_read(tmp.filePath(u"fifo"_s)).isEmpty());
        // A sparse file of a gigabyte is not pulled into memory.
        QFile huge(tmp.filePath(u"huge"_s));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.write("version: 1.0.0+1\n") > 0);
        QVERIFY(huge.resize(qint64(1) << 30));
        huge.close();
        QVERIFY(core::scanner_detail::_read(huge.fileName()).isEmpty());
#endif
    }

    void pubspec_version_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addRow("name and code") << u"name: a\nversion: 1.4.1+18\n"_s << u"1.4.1"_s << 18;
        QTest::addRow("double quotes") << u"version: \"2.0.0+7\""_s << u"2.0.0"_s << 7;
        QTest::addRow("single quotes") << u"version: '3.1.0+9'  \n"_s << u"3.1.0"_s << 9;
        QTest::addRow("no code") << u"version: 1.0.0"_s << u"1.0.0"_s << 0;
        QTest::addRow("code not a number") << u"version: 1.0.0+abc"_s << u"1.0.0"_s << 0;
        QTest::addRow("trailing comment") << u"version: 1.2.0+5 # bump\n"_s << u"1.2.0"_s << 0;
        QTest::addRow("spaces around plus") << u"version:\t1.2.0 + 5\t\n"_s << u"1.2.0"_s << 5;
        QTest::addRow("sign and leading zeros") << u"version: 1.0.0+007"_s << u"1.0.0"_s << 7;
        QTest::addRow("code too large") << u"version: 1.0.0+99999999999"_s << u"1.0.0"_s << 0;
        QTest::addRow("second plus stays in code") << u"version: 1.0.0+1+2"_s << u"1.0.0"_s << 0;
        QTest::addRow("indented line ignored") << u"flutter:\n  version: 9.9.9+9\n"_s << QString() << 0;
        QTest::addRow("first line wins") << u"version: 1.0.0+1\nversion: 2.0.0+2\n"_s << u"1.0.0"_s << 1;
        QTest::addRow("empty value does not reach the next line") << u"version:\nname: x\n"_s << QString() << 0;
        QTest::addRow("no version") << u"name: app\n"_s << QString() << 0;
    }
    void pubspec_version()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(int, code);
        const core::PubspecVersion version = core::parse_pubspec_version(text);
        QCOMPARE(version.name, name);
        QCOMPARE(version.code, code);
    }

    void gradle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("application_id");
        QTest::addColumn<int>("target"); // -1: absent
        QTest::addColumn<bool>("inherited");
        QTest::addColumn<int>("compile");
        QTest::addColumn<int>("min");
        QTest::addRow("groovy")
            << u"android {\n compileSdkVersion 34\n defaultConfig {\n  applicationId \"uz.a.b\"\n  minSdkVersion 21\n"
               u"  targetSdkVersion 34\n }\n}\n"_s
            << u"uz.a.b"_s << 34 << false << 34 << 21;
        QTest::addRow("kotlin")
            << u"android {\n    compileSdk = 35\n    defaultConfig {\n        applicationId = 'uz.k'\n"
               u"        minSdk = 24\n        targetSdk = 35\n    }\n}\n"_s
            << u"uz.k"_s << 35 << false << 35 << 24;
        QTest::addRow("namespace is the fallback") << u"namespace = \"a.b\"\n"_s << u"a.b"_s << -1 << false << -1 << -1;
        QTest::addRow("applicationId wins over an earlier namespace")
            << u"namespace \"a.b\"\ndefaultConfig { applicationId \"a.b.c\" }"_s << u"a.b.c"_s << -1 << false << -1
            << -1;
        QTest::addRow("flutter target is inherited")
            << u"targetSdk = flutter.targetSdkVersion\nminSdk = flutter.minSdkVersion\n"_s << QString() << -1 << true
            << -1 << -1;
        QTest::addRow("a number anywhere wins over inheritance")
            << u"targetSdkVersion flutter.targetSdkVersion\n// targetSdkVersion 34\n"_s << QString() << 34 << false
            << -1 << -1;
        QTest::addRow("root project") << u"targetSdkVersion rootProject.ext.targetSdkVersion"_s << QString() << -1
                                      << true << -1 << -1;
        QTest::addRow("version catalogue")
            << u"targetSdk = libs.versions.targetSdk.get().toInt()"_s << QString() << -1 << true << -1 << -1;
        QTest::addRow("other expression is not inherited")
            << u"targetSdk = project.findProperty('t')"_s << QString() << -1 << false << -1 << -1;
        QTest::addRow("assignment across lines") << u"targetSdk =\n   33"_s << QString() << 33 << false << -1 << -1;
        // \d takes digits of every script, those beyond U+FFFF included.
        QTest::addRow("digits of other scripts")
            << u"targetSdk \u0663\u0664\nminSdk \U0001D7D0\U0001D7D1\ntargetSdk = flutter.targetSdkVersion"_s
            << QString() << 34 << false << -1 << 23;
        QTest::addRow("nothing") << QString() << QString() << -1 << false << -1 << -1;
    }
    void gradle()
    {
        QFETCH(QString, text);
        QFETCH(QString, application_id);
        QFETCH(int, target);
        QFETCH(bool, inherited);
        QFETCH(int, compile);
        QFETCH(int, min);
        const auto optional = [](int v) { return v < 0 ? std::nullopt : std::optional<int>(v); };
        const core::GradleValues values = core::parse_gradle(text);
        QCOMPARE(values.application_id, application_id);
        QCOMPARE(values.target_sdk, optional(target));
        QCOMPARE(values.target_sdk_inherited, inherited);
        QCOMPARE(values.compile_sdk, optional(compile));
        QCOMPARE(values.min_sdk, optional(min));
    }

    void key_properties_use_only_their_small_syntax()
    {
        const QString text = u"# comment\n\n  storePassword = p=w:d  \nkeyAlias:upload\n! bang=yes\nstoreFile=a\\b\\\n"
                             u"keyPassword=k\\u0041\nstoreFile = ../upload.jks\nno separator here\n"_s;
        QMap<QString, QString> expected;
        expected.insert(u"storePassword"_s, u"p=w:d"_s);
        expected.insert(u"! bang"_s, u"yes"_s);
        expected.insert(u"keyPassword"_s, u"k\\u0041"_s);
        expected.insert(u"storeFile"_s, u"../upload.jks"_s);
        QCOMPARE(core::parse_key_properties(text), expected);
    }

    void keystore_data()
    {
        QTest::addColumn<QStringList>("files"); // under the project root; a trailing "/" makes a folder
        QTest::addColumn<QByteArray>("properties"); // android/key.properties; null: none
        QTest::addColumn<bool>("android");
        QTest::addColumn<QString>("expected"); // relative to the root; empty: none
        QTest::addRow("storeFile found through the app folder")
            << QStringList { u"android/upload.jks"_s } << QByteArray("storeFile=../upload.jks\n") << true
            << u"android/upload.jks"_s;
        QTest::addRow("app folder tried before android")
            << QStringList { u"android/app/k.jks"_s, u"android/k.jks"_s } << QByteArray("storeFile=k.jks") << true
            << u"android/app/k.jks"_s;
        QTest::addRow("storeFile relative to android")
            << QStringList { u"android/keys/r.jks"_s } << QByteArray("storeFile=keys/r.jks") << true
            << u"android/keys/r.jks"_s;
        QTest::addRow("storeFile relative to the root")
            << QStringList { u"secret/r.jks"_s } << QByteArray("storeFile=secret/r.jks") << true << u"secret/r.jks"_s;
        QTest::addRow("storeFile naming debug is taken")
            << QStringList { u"android/app/debug.jks"_s } << QByteArray("storeFile=debug.jks") << true
            << u"android/app/debug.jks"_s;
        QTest::addRow("absolute storeFile")
            << QStringList { u"elsewhere/abs.jks"_s, u"android/other.jks"_s }
            << QByteArray("storeFile={root}/elsewhere/abs.jks") << true << u"elsewhere/abs.jks"_s;
        QTest::addRow("missing storeFile falls back, never debug")
            << QStringList { u"android/debug.jks"_s, u"android/upload.jks"_s } << QByteArray("storeFile=missing.jks")
            << true << u"android/upload.jks"_s;
        QTest::addRow("storeFile naming a folder falls back")
            << QStringList { u"android/app/keys.jks/"_s, u"android/up.jks"_s } << QByteArray("storeFile=keys.jks")
            << true << u"android/up.jks"_s;
        QTest::addRow("folder order before extension order")
            << QStringList { u"android/app/release.jks"_s, u"android/upload.keystore"_s } << QByteArray() << true
            << u"android/upload.keystore"_s;
        QTest::addRow("jks before keystore in one folder") << QStringList { u"android/a.keystore"_s,
            u"android/b.jks"_s } << QByteArray() << true << u"android/b.jks"_s;
        QTest::addRow("sorted by name") << QStringList { u"android/z.jks"_s, u"android/m.jks"_s, u"android/x.jks"_s }
                                        << QByteArray() << true << u"android/m.jks"_s;
        QTest::addRow("subfolders not searched") << QStringList { u"android/keys/deep.jks"_s, u"root.keystore"_s }
                                                 << QByteArray() << true << u"root.keystore"_s;
        QTest::addRow("a folder named like a keystore is skipped")
            << QStringList { u"android/a.jks/"_s, u"android/b.jks"_s } << QByteArray() << true << u"android/b.jks"_s;
        QTest::addRow("only debug keystores")
            << QStringList { u"android/debug.keystore"_s, u"android/app/My-DEBUG.jks"_s }
            << QByteArray("storePassword=x") << true << QString();
        QTest::addRow("without android only the root")
            << QStringList { u"android/upload.jks"_s, u"x.keystore"_s } << QByteArray() << false << u"x.keystore"_s;
#ifndef Q_OS_WIN
        QTest::addRow("extension case matters outside Windows")
            << QStringList { u"android/UPLOAD.JKS"_s } << QByteArray() << true << QString();
#endif
    }
    void keystore()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, properties);
        QFETCH(bool, android);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString root = canonical(tmp.path());
        QVERIFY(make_dir(root + u"/android/app"_s));
        for (const QString& file : files)
            QVERIFY(file.endsWith(u'/') ? make_dir(root + u'/' + file) : write(root + u'/' + file, "key"));
        if (!properties.isNull())
            QVERIFY(write(root + u"/android/key.properties"_s, properties.replace("{root}", QFile::encodeName(root))));

        const core::KeystoreLookup found
            = core::find_keystore(root, android ? std::optional<QString>(root + u"/android"_s) : std::nullopt);
        QCOMPARE(found.keystore.has_value(), !expected.isEmpty());
        if (found.keystore)
            QCOMPARE(QDir::cleanPath(*found.keystore), root + u'/' + expected);
        if (!properties.isNull() && android)
            QCOMPARE(found.key_properties, std::optional<QString>(root + u"/android/key.properties"_s));
        else
            QVERIFY(!found.key_properties);
    }

    void whatsnew_dir_data()
    {
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("expected");
        QTest::addRow("none") << QStringList { u"fastlane/metadata"_s } << QString();
        QTest::addRow("distribution wins")
            << QStringList { u"fastlane/metadata/android"_s, u"distribution/whatsnew"_s } << u"distribution/whatsnew"_s;
        QTest::addRow("android fastlane before root fastlane") << QStringList { u"fastlane/metadata/android"_s,
            u"android/fastlane/metadata/android"_s } << u"android/fastlane/metadata/android"_s;
        QTest::addRow("a file is no folder")
            << QStringList { u"fastlane/metadata/android"_s, u"distribution/"_s } << u"fastlane/metadata/android"_s;
    }
    void whatsnew_dir()
    {
        QFETCH(QStringList, dirs);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        for (const QString& dir : dirs)
            QVERIFY(dir.endsWith(u'/') ? write(tmp.filePath(dir + u"whatsnew"_s)) : make_dir(tmp.filePath(dir)));
        const std::optional<QString> found = core::find_whatsnew_dir(tmp.path());
        QCOMPARE(found.has_value(), !expected.isEmpty());
        if (found)
            QCOMPARE(*found, tmp.filePath(expected));
    }

    void manifest_label_data()
    {
        QTest::addColumn<QByteArray>("manifest"); // null: no manifest
        QTest::addColumn<QByteArray>("strings"); // null: no res/values/strings.xml
        QTest::addColumn<QString>("expected");
        const QByteArray resources = "<resources>\n  <string name=\"appXname\">Wrong</string>\n"
                                     "  <string name=\"app_name\"> Ob-havo </string>\n"
                                     "  <string name=\"title\" translatable=\"false\">Sarlavha</string>\n"
                                     "  <string name=\"app.name\">Nuqta</string>\n</resources>";
        QTest::addRow("plain label") << QByteArray("<application\n  android:label = ' Mening ilovam '>") << QByteArray()
                                     << u"Mening ilovam"_s;
        QTest::addRow("string resource") << QByteArray("<application android:label=\"@string/app_name\"/>") << resources
                                         << u"Ob-havo"_s;
        QTest::addRow("resource key is escaped")
            << QByteArray("<application android:label=\"@string/app.name\"/>") << resources << u"Nuqta"_s;
        QTest::addRow("resource missing")
            << QByteArray("<application android:label=\"@string/name\"/>") << resources << QString();
        QTest::addRow("resource with a second attribute")
            << QByteArray("<application android:label=\"@string/title\"/>") << resources << QString();
        QTest::addRow("no strings file") << QByteArray("<application android:label=\"@string/app_name\"/>")
                                         << QByteArray() << QString();
        QTest::addRow("placeholder unchanged")
            << QByteArray("<application android:label=\"${appName}\">") << QByteArray() << u"${appName}"_s;
        QTest::addRow("first label of any element")
            << QByteArray("<activity android:label=\"Faoliyat\"/><application android:label=\"Ilova\"/>")
            << QByteArray() << u"Faoliyat"_s;
        QTest::addRow("apostrophe inside double quotes")
            << QByteArray("<application android:label=\"To'rt Ilova\"/>") << QByteArray() << u"To'rt Ilova"_s;
        QTest::addRow("double quotes inside single quotes")
            << QByteArray("<application android:label='Bog \"Gul\"'/>") << QByteArray() << u"Bog \"Gul\""_s;
        QTest::addRow("named references")
            << QByteArray("<application android:label=\"G&apos;ulzor &amp; &quot;Bog&quot; &lt;1&gt;\"/>")
            << QByteArray() << u"G'ulzor & \"Bog\" <1>"_s;
        QTest::addRow("numeric references")
            << QByteArray("<application android:label=\"O&#39;zbek&#x2019;s\"/>") << QByteArray() << u"O'zbek\u2019s"_s;
        QTest::addRow("not well-formed: stays as written")
            << QByteArray("<application android:label=\"A&nbsp;B&#0;C&#xD800;D&amp\"/>") << QByteArray()
            << u"A&nbsp;B&#0;C&#xD800;D&amp"_s;
        QTest::addRow("reference to a resource")
            << QByteArray("<application android:label=\"&#64;string/app_name\"/>") << resources << u"Ob-havo"_s;
        const auto resource = [](const QByteArray& text) -> QByteArray {
            return "<resources><string name=\"app_name\">" + text + "</string></resources>";
        };
        const QByteArray by_resource = "<application android:label=\"@string/app_name\"/>";
        QTest::addRow("resource: escaped quotes")
            << by_resource << resource("Yog\\'och \\\"Ilova\\\"") << u"Yog'och \"Ilova\""_s;
        QTest::addRow("resource: surrounding double quotes")
            << by_resource << resource(" \"To'rt  Ilova\" ") << u"To'rt  Ilova"_s;
        QTest::addRow("resource: quotes as references")
            << by_resource << resource("&quot;Bog'  &amp; Gul&quot;") << u"Bog'  & Gul"_s;
        QTest::addRow("resource: \\n \\@ \\? \\u")
            << by_resource << resource("\\@Ilova\\?\\nIkki\\u0027") << u"@Ilova?\nIkki'"_s;
        QTest::addRow("resource: named reference") << by_resource << resource("G&apos;ulzor") << u"G'ulzor"_s;
        QTest::addRow("resource: white space runs as one")
            << by_resource << resource("Ob\n      havo\t ilova") << u"Ob havo ilova"_s;
        QTest::addRow("no label") << QByteArray("<application/>") << resources << QString();
        QTest::addRow("no manifest") << QByteArray() << resources << QString();
    }
    void manifest_label()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, strings);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString main = tmp.filePath(u"app/src/main/"_s);
        QVERIFY(make_dir(main));
        if (!manifest.isNull())
            QVERIFY(write(main + u"AndroidManifest.xml"_s, manifest));
        if (!strings.isNull())
            QVERIFY(write(main + u"res/values/strings.xml"_s, strings));
        // Only the default resources count.
        QVERIFY(write(main + u"res/values-ru/strings.xml"_s, "<string name=\"title\">Sarlavha</string>"));
        QCOMPARE(core::read_manifest_label(tmp.path()), expected);
    }

    void prettify_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("name");
        QTest::addRow("underscore") << u"my_app"_s << u"My App"_s;
        QTest::addRow("dashes") << u"weather-station-pro"_s << u"Weather Station Pro"_s;
        QTest::addRow("upper case") << u"ABC"_s << u"Abc"_s;
        QTest::addRow("after a digit") << u"app2go"_s << u"App2Go"_s;
        QTest::addRow("after an apostrophe") << u"o'neil"_s << u"O'Neil"_s;
        QTest::addRow("ends trimmed") << u"__x__"_s << u"X"_s;
        QTest::addRow("cyrillic") << u"ЁЛКА_пальма"_s << u"Ёлка Пальма"_s;
        QTest::addRow("empty") << QString() << QString();
    }
    void prettify()
    {
        QFETCH(QString, slug);
        QFETCH(QString, name);
        QCOMPARE(core::prettify(slug), name);
    }

    void expo_root_target_sdk_data()
    {
        QTest::addColumn<QByteArray>("properties"); // null: no gradle.properties
        QTest::addColumn<QByteArray>("build_gradle"); // null: no build.gradle
        QTest::addColumn<int>("expected"); // -1: absent
        QTest::addRow("gradle.properties") << QByteArray("org.gradle.jvmargs=-Xmx2g\nandroid.targetSdkVersion=35\n")
                                           << QByteArray("targetSdkVersion = 33") << 35;
        QTest::addRow("indented property is no line start")
            << QByteArray("  android.targetSdkVersion=35") << QByteArray() << -1;
        QTest::addRow("quoted fallback on the assignment line")
            << QByteArray("x=1") << QByteArray("targetSdkVersion = Integer.parseInt(findProperty('t') ?: '34')\n")
            << 34;
        QTest::addRow("quoted number wins over an earlier plain one")
            << QByteArray() << QByteArray("targetSdkVersion = 31\ntargetSdkVersion = \"33\"\n") << 33;
        QTest::addRow("plain assignment") << QByteArray() << QByteArray("ext {\n  targetSdkVersion = 34\n}") << 34;
        QTest::addRow("nothing found") << QByteArray("a=b") << QByteArray("compileSdkVersion = 34") << -1;
        QTest::addRow("no files") << QByteArray() << QByteArray() << -1;
    }
    void expo_root_target_sdk()
    {
        QFETCH(QByteArray, properties);
        QFETCH(QByteArray, build_gradle);
        QFETCH(int, expected);
        QTemporaryDir tmp;
        if (!properties.isNull())
            QVERIFY(write(tmp.filePath(u"gradle.properties"_s), properties));
        if (!build_gradle.isNull())
            QVERIFY(write(tmp.filePath(u"build.gradle"_s), build_gradle));
        QCOMPARE(core::scanner_detail::_expo_root_target_sdk(tmp.path()),
            expected < 0 ? std::nullopt : std::optional<int>(expected));
    }

    void rel_key_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("key");
#ifdef Q_OS_WIN
        // Either separator comes in, forward slashes go out, and names match whatever their case.
        QTest::addRow("below") << uR"(C:\ws\a\b)"_s << uR"(C:\ws)"_s << u"a/b"_s;
        QTest::addRow("workspace itself") << u"C:/ws/"_s << uR"(C:\ws)"_s << u"."_s;
        QTest::addRow("workspace with trailing slash") << uR"(C:\ws\a)"_s << uR"(C:\ws\)"_s << u"a"_s;
        QTest::addRow("mixed separators") << uR"(C:/ws\a/b)"_s << u"C:/ws"_s << u"a/b"_s;
        QTest::addRow("other case") << uR"(c:\WS\App)"_s << uR"(C:\ws)"_s << u"App"_s;
        QTest::addRow("sibling sharing a prefix") << uR"(C:\ws2\a)"_s << uR"(C:\ws)"_s << u"C:/ws2/a"_s;
        QTest::addRow("other drive") << uR"(D:\ws\app)"_s << uR"(C:\ws)"_s << u"D:/ws/app"_s;
        QTest::addRow("drive root") << uR"(C:\a)"_s << uR"(C:\)"_s << u"a"_s;
        QTest::addRow("network share") << uR"(\\server\share\ws\a)"_s << uR"(\\server\share\ws)"_s << u"a"_s;
#else
        QTest::addRow("below") << u"/ws/a/b"_s << u"/ws"_s << u"a/b"_s;
        QTest::addRow("workspace itself") << u"/ws/"_s << u"/ws"_s << u"."_s;
        QTest::addRow("workspace with trailing slash") << u"/ws/a"_s << u"/ws/"_s << u"a"_s;
        QTest::addRow("sibling sharing a prefix") << u"/ws2/a"_s << u"/ws"_s << u"/ws2/a"_s;
        QTest::addRow("outside") << u"/other/app"_s << u"/ws"_s << u"/other/app"_s;
        QTest::addRow("filesystem root") << u"/a"_s << u"/"_s << u"a"_s;
        QTest::addRow("case counts") << u"/WS/a"_s << u"/ws"_s << u"/WS/a"_s;
#endif
    }
    void rel_key()
    {
        QFETCH(QString, root);
        QFETCH(QString, workspace);
        QFETCH(QString, key);
        QCOMPARE(core::scanner_detail::_rel_key(root, workspace), key);
    }

    void walk_is_depth_first_and_lists_each_folder_once()
    {
#ifdef Q_OS_WIN
        QSKIP("needs symbolic links");
#endif
        QTemporaryDir tmp;
        const QString ws = tmp.path();
        for (const QString& dir :
            { u"a/a1/a2/a3"_s, u"b/b1"_s, u"c"_s, u"node_modules/x"_s, u".hidden/x"_s, u"Node_modules"_s })
            QVERIFY(make_dir(ws + u'/' + dir));
        QVERIFY(write(ws + u"/b/file.txt"_s));
        QVERIFY(QFile::link(ws + u"/b"_s, ws + u"/c/to_b"_s));
        QVERIFY(QFile::link(ws + u"/missing"_s, ws + u"/dangling"_s));
        QVERIFY(QFile::link(ws, ws + u"/a/loop"_s));

        core::scanner_detail::_Walk walk(ws, { u"node_modules"_s }, 3);
        QStringList order;
        QHash<QString, QStringList> listed_dirs;
        while (std::optional<core::scanner_detail::WalkItem> item = walk.next()) {
            const QString rel = QDir(ws).relativeFilePath(item->folder);
            QVERIFY2(!listed_dirs.contains(rel), qPrintable(rel));
            order.append(rel);
            QStringList dirs;
            for (const auto& entry : item->entries) {
                if (entry.name == u"file.txt"_s || entry.name == u"dangling"_s)
                    QVERIFY(!entry.is_dir);
                if (entry.is_dir)
                    dirs.append(entry.name);
            }
            listed_dirs.insert(rel, dirs);
        }

        const QStringList expected_set
            = { u"."_s, u"a"_s, u"a/a1"_s, u"a/a1/a2"_s, u"a/loop"_s, u"a/loop/a"_s, u"a/loop/b"_s, u"a/loop/c"_s,
                  u"a/loop/Node_modules"_s, u"b"_s, u"b/b1"_s, u"c"_s, u"c/to_b"_s, u"c/to_b/b1"_s, u"Node_modules"_s };
        QCOMPARE(
            QSet<QString>(order.cbegin(), order.cend()), QSet<QString>(expected_set.cbegin(), expected_set.cend()));

        // Each subtree completely before the next, subfolders in the reverse of the listing order.
        QStringList model;
        std::function<void(const QString&, int)> visit = [&](const QString& rel, int depth) {
            model.append(rel);
            if (depth >= 3)
                return;
            const QStringList dirs = listed_dirs.value(rel);
            for (auto it = dirs.crbegin(); it != dirs.crend(); ++it) {
                if (!it->startsWith(u'.') && *it != u"node_modules"_s)
                    visit(rel == u"."_s ? *it : rel + u'/' + *it, depth + 1);
            }
        };
        visit(u"."_s, 0);
        QCOMPARE(order, model);
    }

    void walk_drops_folders_that_cannot_be_listed()
    {
        QTemporaryDir tmp;
        QVERIFY(make_dir(tmp.filePath(u"gone/inner"_s)));
        QVERIFY(make_dir(tmp.filePath(u"kept"_s)));
        core::scanner_detail::_Walk walk(tmp.path(), {}, 4);
        const std::optional<core::scanner_detail::WalkItem> top = walk.next();
        QVERIFY(top);
        QCOMPARE(top->folder, tmp.path());
        // Folders are listed only when the walk reaches them, so one can vanish in between.
        QVERIFY(QDir(tmp.filePath(u"gone"_s)).removeRecursively());
        const std::optional<core::scanner_detail::WalkItem> next = walk.next();
        QVERIFY(next);
        QCOMPARE(next->folder, tmp.filePath(u"kept"_s));
        QVERIFY(!walk.next());
    }

    void missing_workspace_fails_data()
    {
        QTest::addColumn<QString>("name"); // below a temporary folder; empty: nothing configured
        QTest::addRow("nothing configured") << QString();
        QTest::addRow("missing folder") << u"missing"_s;
        QTest::addRow("a file") << u"file"_s;
    }
    void missing_workspace_fails()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        QVERIFY(write(tmp.filePath(u"file"_s)));
        const QString folder = name.isEmpty() ? QString() : tmp.filePath(name);
        QStringList progress;
        try {
            core::scan_workspace(settings_for(folder), true, [&](const QString& text) { progress.append(text); });
            QFAIL("no error");
        } catch (const core::ScanError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                u"Ish-makon papkasi topilmadi: "_s + QDir::toNativeSeparators(folder)
                    + u"\nSozlamalardan to'g'ri yo'lni ko'rsating."_s);
        }
        QVERIFY(progress.isEmpty());
    }

    void finds_projects_by_markers_depth_and_exclusions()
    {
        QTemporaryDir tmp;
        QTemporaryDir outside;
        const QString ws = tmp.path();
        QVERIFY(flutter_project(ws + u"/group/flutter"_s));
        QVERIFY(flutter_project(ws + u"/group/too/deep"_s));
        QVERIFY(write(ws + u"/noandroid/pubspec.yaml"_s, "name: x\n"));
        QVERIFY(write(ws + u"/noandroid/android"_s)); // a file, not a folder
        QVERIFY(write(ws + u"/mixed/pubspec.yaml"_s, "name: x\n"));
        QVERIFY(expo_project(ws + u"/mixed"_s));
        QVERIFY(write(ws + u"/nopackage/app.json"_s, "{\"expo\": {}}"));
        QVERIFY(expo_project(ws + u"/noexpo"_s, "{\"name\": \"x\", \"expo\": \"text\"}"));
        QVERIFY(expo_project(ws + u"/array"_s, "[{\"expo\": {}}]"));
        QVERIFY(expo_project(ws + u"/broken"_s, "{\"expo\": {"));
        QVERIFY(expo_project(ws + u"/bom"_s, "\xef\xbb\xbf{\"expo\": {}}"));
        QVERIFY(expo_project(ws + u"/expo"_s));
        QVERIFY(flutter_project(ws + u"/build/inside"_s));
        QVERIFY(flutter_project(ws + u"/vendor/inside"_s));
        QVERIFY(flutter_project(ws + u"/.hidden/inside"_s));
        QVERIFY(flutter_project(ws + u"/Build/inside"_s));
        QVERIFY(flutter_project(ws + u"/plugin"_s));
        QVERIFY(flutter_project(ws + u"/plugin/example"_s));
#ifndef Q_OS_WIN
        QVERIFY(flutter_project(outside.path() + u"/linked"_s));
        QVERIFY(QFile::link(outside.path() + u"/linked"_s, ws + u"/linked"_s));
#endif

        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(ws, 2), false);
        QStringList keys = keys_of(apps);
        keys.sort();
        QStringList expected { u"Build/inside"_s, u"expo"_s, u"group/flutter"_s, u"linked"_s, u"plugin"_s,
            u"plugin/example"_s };
#ifdef Q_OS_WIN
        expected.removeOne(u"linked"_s);
        // one folder for build/ and Build/, excluded either way
        expected.removeOne(u"Build/inside"_s);
#endif
        QCOMPARE(keys, expected);
        for (const AppInfo& app : apps) {
            QCOMPARE(app.root, ws + u'/' + app.key);
            QVERIFY(!app.git.is_repo);
        }
    }

    void workspace_itself_is_a_project()
    {
        QTemporaryDir tmp;
        QVERIFY(flutter_project(tmp.path()));
        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(tmp.path(), 0), false);
        QCOMPARE(keys_of(apps), QStringList { u"."_s });
        QCOMPARE(apps.front().root, tmp.path());
    }

    void sorts_names_case_insensitively_and_stably()
    {
        QTemporaryDir tmp;
        const QString ws = tmp.path();
        QVERIFY(expo_project(ws + u"/p1"_s, "{\"expo\": {\"name\": \"beta\"}}"));
        QVERIFY(expo_project(ws + u"/p2"_s, "{\"expo\": {\"name\": \"Alpha\"}}"));
        QVERIFY(expo_project(ws + u"/p3"_s, "{\"expo\": {\"name\": \"alpha\"}}"));
        QVERIFY(expo_project(ws + u"/p4"_s, "{\"expo\": {\"name\": \"Ärger\"}}"));
        QVERIFY(expo_project(ws + u"/p5"_s, "{\"expo\": {\"name\": \"zed\"}}"));
        QStringList progress;
        const std::vector<AppInfo> apps
            = core::scan_workspace(settings_for(ws), false, [&](const QString& text) { progress.append(text); });

        QStringList names;
        for (const AppInfo& app : apps)
            names.append(app.name);
        // Equal names keep the order in which the scan reported them.
        const bool upper_first = progress.indexOf(u"Topildi: Alpha"_s) < progress.indexOf(u"Topildi: alpha"_s);
        const QStringList alphas
            = upper_first ? QStringList { u"Alpha"_s, u"alpha"_s } : QStringList { u"alpha"_s, u"Alpha"_s };
        QCOMPARE(names, alphas + QStringList({ u"beta"_s, u"zed"_s, u"Ärger"_s }));
        QCOMPARE(progress.size(), 5);
        for (const QString& text : progress)
            QVERIFY2(text.startsWith(u"Topildi: "_s), qPrintable(text));
    }

    void flutter_record()
    {
        QTemporaryDir tmp;
        const QString ws = canonical(tmp.path());
        const QString root = ws + u"/apps/my_app"_s;
        QVERIFY(write(root + u"/pubspec.yaml"_s, "name: my_app\r\ndescription: x\r\nversion: 1.4.1+18\r\n"));
        QVERIFY(write(root + u"/android/app/build.gradle.kts"_s,
            "android {\n namespace = \"uz.ns\"\n compileSdk = flutter.compileSdkVersion\n defaultConfig {\n"
            "  applicationId = \"uz.my.app\"\n  minSdk = 23\n  targetSdk = flutter.targetSdkVersion\n }\n}\n"));
        QVERIFY(write(root + u"/android/app/build.gradle"_s, "applicationId \"ignored\"\n"));
        QVERIFY(write(root + u"/android/key.properties"_s, "storeFile=../upload.jks\n"));
        QVERIFY(write(root + u"/android/upload.jks"_s, "key"));
        QVERIFY(make_dir(root + u"/distribution/whatsnew"_s));

        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(ws), false);
        QCOMPARE(apps.size(), std::size_t(1));
        const AppInfo& app = apps.front();
        QCOMPARE(app.key, u"apps/my_app"_s);
        QCOMPARE(app.name, u"My App"_s);
        QCOMPARE(app.kind, u"flutter"_s);
        QCOMPARE(app.android_dir, std::optional<QString>(root + u"/android"_s));
        QCOMPARE(app.application_id, u"uz.my.app"_s);
        QCOMPARE(app.version_name, u"1.4.1"_s);
        QCOMPARE(app.version_code, 18);
        QCOMPARE(app.target_sdk, std::nullopt);
        QVERIFY(app.target_sdk_inherited);
        QCOMPARE(app.compile_sdk, std::nullopt);
        QCOMPARE(app.min_sdk, std::optional<int>(23));
        QCOMPARE(app.keystore_path, std::optional<QString>(root + u"/android/upload.jks"_s));
        QCOMPARE(app.key_properties, std::optional<QString>(root + u"/android/key.properties"_s));
        QCOMPARE(app.whatsnew_dir, std::optional<QString>(root + u"/distribution/whatsnew"_s));
        QCOMPARE(app.warnings, QStringList { NO_TARGET });
        QCOMPARE(app.notes, QStringList());
    }

    void warnings_come_in_table_order()
    {
        QTemporaryDir tmp;
        const QString ws = tmp.path();
        // Builder warning first, then every final check.
        QVERIFY(flutter_project(ws + u"/bare"_s, "version: 1.0.0\n"));
        // An outdated but determined target.
        QVERIFY(flutter_project(ws + u"/old"_s, "name: old\nversion: 2.0.0+3\n"));
        QVERIFY(write(ws + u"/old/android/app/build.gradle"_s, "applicationId 'uz.old'\ntargetSdkVersion 34\n"));
        QVERIFY(write(ws + u"/old/android/app/release.keystore"_s, "key"));
        QVERIFY(make_dir(ws + u"/old/fastlane/metadata/android"_s));

        core::Settings settings = settings_for(ws);
        settings.required_target_sdk = 35;
        settings.target_sdk_deadline = u"2025-08-31"_s;
        const std::vector<AppInfo> apps = core::scan_workspace(settings, false);
        QCOMPARE(keys_of(apps), (QStringList { u"bare"_s, u"old"_s }));
        QCOMPARE(apps[0].name, u"Bare"_s);
        QCOMPARE(apps[0].warnings, (QStringList { NO_GRADLE, NO_TARGET, NO_APP_ID, NO_KEYSTORE, NO_CODE }));
        QCOMPARE(apps[0].notes, QStringList { NO_WHATSNEW });
        QCOMPARE(apps[1].warnings,
            QStringList { u"targetSdk 34 < 35 — Play 2025-08-31 dan keyin yangilanishni qabul qilmaydi"_s });
        QCOMPARE(apps[1].notes, QStringList());
    }

    void expo_record()
    {
        QTemporaryDir tmp;
        const QString ws = tmp.path();
        const QString root = ws + u"/shop"_s;
        QVERIFY(expo_project(root,
            "{\"expo\": {\"name\": \"Do'kon\", \"version\": \"2.1.0\",\n            \"android\": {\"package\": "
            "\"uz.shop.app\", \"versionCode\": \"12\"}}}"));
        QVERIFY(write(root + u"/android/app/build.gradle"_s,
            "applicationId 'uz.other'\ntargetSdkVersion rootProject.ext.targetSdkVersion\nminSdkVersion 24\n"));
        QVERIFY(write(root + u"/android/gradle.properties"_s, "android.targetSdkVersion=35\n"));
        QVERIFY(write(root + u"/app.config.ts"_s, "export default {}"));
        QVERIFY(write(root + u"/release.keystore"_s, "key"));

        core::Settings settings = settings_for(ws);
        settings.required_target_sdk = 35;
        const std::vector<AppInfo> apps = core::scan_workspace(settings, false);
        QCOMPARE(apps.size(), std::size_t(1));
        const AppInfo& app = apps.front();
        QCOMPARE(app.kind, u"expo"_s);
        QCOMPARE(app.name, u"Do'kon"_s);
        QCOMPARE(app.application_id, u"uz.shop.app"_s);
        QCOMPARE(app.version_name, u"2.1.0"_s);
        QCOMPARE(app.version_code, 12);
        QCOMPARE(app.target_sdk, std::optional<int>(35));
        QVERIFY(!app.target_sdk_inherited);
        QCOMPARE(app.min_sdk, std::optional<int>(24));
        QCOMPARE(app.android_dir, std::optional<QString>(root + u"/android"_s));
        QCOMPARE(app.keystore_path, std::optional<QString>(root + u"/release.keystore"_s));
        QCOMPARE(app.warnings, QStringList { APP_CONFIG });
        QCOMPARE(app.notes, (QStringList { ROOT_TARGET, NO_WHATSNEW }));
    }

    void expo_without_android_folder()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + u"/weather-app"_s;
        QVERIFY(expo_project(root, "{\"expo\": {\"name\": \"\", \"version\": \"1.0.0\"}}"));
        QVERIFY(write(root + u"/app.config.js"_s, "module.exports = {}"));
        QVERIFY(write(root + u"/upload.jks"_s, "key"));
        QVERIFY(write(root + u"/android"_s)); // a file is no android folder

        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(tmp.path()), false);
        QCOMPARE(apps.size(), std::size_t(1));
        const AppInfo& app = apps.front();
        QCOMPARE(app.name, u"Weather App"_s);
        QCOMPARE(app.android_dir, std::nullopt);
        QCOMPARE(app.keystore_path, std::optional<QString>(root + u"/upload.jks"_s));
        QCOMPARE(app.warnings, (QStringList { APP_CONFIG, NO_TARGET, NO_APP_ID, NO_CODE }));
        QCOMPARE(app.notes, (QStringList { NO_ANDROID, NO_WHATSNEW }));
    }

    void expo_values_data()
    {
        QTest::addColumn<QByteArray>("expo");
        QTest::addColumn<QString>("version_name");
        QTest::addColumn<int>("version_code");
        QTest::addRow("integer code") << QByteArray("\"version\": \"1.0.0\", \"android\": {\"versionCode\": 7}")
                                      << u"1.0.0"_s << 7;
        QTest::addRow("text code with blanks")
            << QByteArray("\"android\": {\"versionCode\": \" 12 \"}") << QString() << 12;
        QTest::addRow("text code not a number")
            << QByteArray("\"android\": {\"versionCode\": \"12a\"}") << QString() << 0;
        QTest::addRow("float code cut") << QByteArray("\"android\": {\"versionCode\": 12.9}") << QString() << 12;
        QTest::addRow("boolean code") << QByteArray("\"android\": {\"versionCode\": true}") << QString() << 0;
        QTest::addRow("code too large") << QByteArray("\"android\": {\"versionCode\": 9999999999}") << QString() << 0;
        QTest::addRow("android not an object") << QByteArray("\"android\": [{\"versionCode\": 3}]") << QString() << 0;
        QTest::addRow("numeric version") << QByteArray("\"version\": 1.5") << u"1.5"_s << 0;
        QTest::addRow("integer version") << QByteArray("\"version\": 3") << u"3"_s << 0;
        QTest::addRow("zero version") << QByteArray("\"version\": 0") << QString() << 0;
        QTest::addRow("null version") << QByteArray("\"version\": null") << QString() << 0;
        QTest::addRow("boolean version") << QByteArray("\"version\": true") << QString() << 0;
    }
    void expo_values()
    {
        QFETCH(QByteArray, expo);
        QFETCH(QString, version_name);
        QFETCH(int, version_code);
        QTemporaryDir tmp;
        QVERIFY(expo_project(tmp.path(), "{\"expo\": {" + expo + "}}"));
        const std::optional<AppInfo> app = core::build_expo_app(tmp.filePath(u"app.json"_s), tmp.path());
        QVERIFY(app);
        QCOMPARE(app->key, u"."_s);
        QCOMPARE(app->version_name, version_name);
        QCOMPARE(app->version_code, version_code);
    }

    // The table and the release panel show a numeric version the same way: as the version
    // writer writes numbers.
    void numeric_expo_version_reads_alike_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QString>("name");
        QTest::addRow("integer") << QByteArray("3") << u"3"_s;
        QTest::addRow("negative integer") << QByteArray("-2") << u"-2"_s;
        QTest::addRow("whole float") << QByteArray("2.0") << u"2.0"_s;
        QTest::addRow("fraction") << QByteArray("1.50") << u"1.5"_s;
        QTest::addRow("exponent of a whole number") << QByteArray("1e2") << u"100.0"_s;
        QTest::addRow("negative exponent") << QByteArray("2E-3") << u"0.002"_s;
        QTest::addRow("small enough for an exponent") << QByteArray("0.00001") << u"1e-05"_s;
        QTest::addRow("large enough for an exponent") << QByteArray("1.5e16") << u"1.5e+16"_s;
    }
    void numeric_expo_version_reads_alike()
    {
        QFETCH(QByteArray, number);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        QVERIFY(expo_project(tmp.path(), "{\"expo\": {\"version\": " + number + "}}"));
        const QString app_json = tmp.filePath(u"app.json"_s);
        const std::optional<AppInfo> app = core::build_expo_app(app_json, tmp.path());
        QVERIFY(app);
        QCOMPARE(app->version_name, name);
        QCOMPARE(core::read_expo_version(app_json).name, name);
    }

    void bad_project_files_never_fail_the_scan()
    {
        QTemporaryDir tmp;
        QTemporaryDir outside;
        const QString ws = tmp.path();
        // pubspec.yaml that is a folder, and a Gradle file path that is a folder
        QVERIFY(make_dir(ws + u"/folders/pubspec.yaml"_s));
        QVERIFY(make_dir(ws + u"/folders/android/app/build.gradle.kts"_s));
        // invalid UTF-8 and a byte-order mark
        QVERIFY(flutter_project(ws + u"/bytes"_s, "\xef\xbb\xbfname: b\xff\xfe\nversion: 1.0.0+4\n"));
        // key.properties leading out of the project to a missing file
        QVERIFY(flutter_project(ws + u"/outside_key"_s));
        QVERIFY(write(ws + u"/outside_key/android/key.properties"_s,
            "storeFile=../../../../../../" + QFile::encodeName(outside.path()) + "/none.jks\n"));
#ifndef Q_OS_WIN
        // a link loop
        QVERIFY(flutter_project(ws + u"/loop"_s));
        QVERIFY(QFile::link(ws, ws + u"/loop/android/up"_s));
        // a huge sparse Gradle file
        QVERIFY(flutter_project(ws + u"/huge"_s));
        QFile huge(ws + u"/huge/android/app/build.gradle"_s);
        QVERIFY(make_dir(ws + u"/huge/android/app"_s));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(qint64(4) << 30));
        huge.close();
        QVERIFY(flutter_project(ws + u"/fifo"_s));
        QVERIFY(QFile::remove(ws + u"/fifo/pubspec.yaml"_s));
        QCOMPARE(::mkfifo(QFile::encodeName(ws + u"/fifo/pubspec.yaml"_s).constData(), 0600), 0);
#endif

        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(ws), false);
        QHash<QString, const AppInfo*> by_key;
        for (const AppInfo& app : apps)
            by_key.insert(app.key, &app);
        QVERIFY(by_key.contains(u"folders"_s));
        QCOMPARE(by_key[u"folders"_s]->version_name, QString());
        QVERIFY(by_key[u"folders"_s]->warnings.contains(NO_GRADLE));
        QCOMPARE(by_key[u"bytes"_s]->version_code, 4);
        QCOMPARE(by_key[u"outside_key"_s]->keystore_path, std::nullopt);
        QVERIFY(by_key[u"outside_key"_s]->key_properties);
#ifndef Q_OS_WIN
        QVERIFY(by_key.contains(u"loop"_s));
        // The loop is entered again below itself until the depth limit, each pass a new key.
        QVERIFY(by_key.contains(u"loop/android/up/loop"_s));
        QVERIFY(!by_key.contains(u"loop/android/up/loop/android/up/loop"_s));
        QCOMPARE(by_key[u"huge"_s]->application_id, QString());
        QVERIFY(!by_key[u"huge"_s]->warnings.contains(NO_GRADLE));
        QCOMPARE(by_key[u"fifo"_s]->name, u"Fifo"_s);
#endif
    }

    void git_state_only_with_git()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir tmp;
        const QString ws = tmp.path();
        QVERIFY(flutter_project(ws + u"/repo"_s));
        QVERIFY(write(ws + u"/repo/android/README"_s, "x"));
        QVERIFY(run_git(ws + u"/repo"_s, { u"init"_s, u"-q"_s, u"-b"_s, u"main"_s }));
        QVERIFY(run_git(ws + u"/repo"_s, { u"add"_s, u"."_s }));
        QVERIFY(run_git(ws + u"/repo"_s, { u"commit"_s, u"-q"_s, u"-m"_s, u"first"_s }));
        QVERIFY(write(ws + u"/repo/notes.txt"_s, "changed"));
        QVERIFY(flutter_project(ws + u"/plain"_s));

        QStringList progress;
        std::vector<AppInfo> apps
            = core::scan_workspace(settings_for(ws), true, [&](const QString& text) { progress.append(text); });
        QCOMPARE(keys_of(apps), (QStringList { u"plain"_s, u"repo"_s }));
        QCOMPARE(apps[0].git.summary(), u"git yo'q"_s);
        QCOMPARE(apps[1].git.summary(), u"main  ↑0↓0  ● 1 o'zgargan"_s);
        QCOMPARE(progress.filter(u"Git holati: "_s).size(), 2);
        // Every "Topildi" comes before the first "Git holati".
        QVERIFY(progress.at(0).startsWith(u"Topildi: "_s) && progress.at(1).startsWith(u"Topildi: "_s));

        progress.clear();
        apps = core::scan_workspace(settings_for(ws), false, [&](const QString& text) { progress.append(text); });
        QVERIFY(!apps[1].git.is_repo);
        QVERIFY(progress.filter(u"Git holati"_s).isEmpty());
    }

    // Read on many threads, every state is the one that reading the projects one by one gives,
    // and the caller hears of each project on its own thread, in the order found.
    void git_states_read_at_once_match_one_by_one()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir tmp;
        const QString ws = tmp.path() + u"/ws"_s;
        for (const char* name : { "clean", "ahead_dirty", "detached" })
            QVERIFY(cloned_repo(tmp.path(), ws + u'/' + QString::fromUtf8(name), name));
        QVERIFY(commit_file(ws + u"/ahead_dirty"_s, u"a"_s));
        QVERIFY(commit_file(ws + u"/ahead_dirty"_s, u"b"_s));
        QVERIFY(write(ws + u"/ahead_dirty/untracked"_s, "x"));
        QVERIFY(commit_file(ws + u"/detached"_s, u"c"_s));
        QVERIFY(run_git(ws + u"/detached"_s, { u"checkout"_s, u"-q"_s, u"--detach"_s, u"HEAD~1"_s }));
        QVERIFY(flutter_repo(ws + u"/no_upstream"_s, "no_upstream"));
        QVERIFY(commit_file(ws + u"/no_upstream"_s, u"d"_s));
        QVERIFY(run_git(ws + u"/no_upstream"_s, { u"checkout"_s, u"-q"_s, u"-b"_s, u"feature"_s }));
        QVERIFY(flutter_project(ws + u"/plain"_s, "name: plain\n"));

        QStringList found;
        QStringList reading;
        bool other_thread = false;
        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(ws), true, [&](const QString& text) {
            other_thread = other_thread || QThread::currentThread() != thread();
            if (text.startsWith(u"Topildi: "_s)) {
                QVERIFY(reading.isEmpty());
                found.append(text.mid(9));
            } else if (text.startsWith(u"Git holati: "_s)) {
                reading.append(text.mid(12));
            }
        });
        QVERIFY(!other_thread);
        QCOMPARE(reading, found);

        const QMap<QString, QString> expected { { u"clean"_s, u"main  ↑0↓0  toza"_s },
            { u"ahead_dirty"_s, u"main  ↑2↓0  ● 1 o'zgargan"_s }, { u"detached"_s, u"(HEAD ajratilgan)  ↑0↓0  toza"_s },
            { u"no_upstream"_s, u"feature  ↑0↓0  toza"_s }, { u"plain"_s, u"git yo'q"_s } };
        const QStringList keys = keys_of(apps);
        QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
        for (const AppInfo& app : apps) {
            QCOMPARE(app.git.summary(), expected.value(app.key));
            const core::GitStatus alone = core::status(app.root);
            QVERIFY2(app.git == alone, qPrintable(app.key + u": "_s + alone.summary()));
        }
    }

    // The records come sorted and warned before any git runs; each git state then comes once,
    // by its place in that list, on the calling thread, and the result holds the same states.
    void records_listed_before_git_states()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir tmp;
        const QString ws = tmp.path() + u"/ws"_s;
        QVERIFY(flutter_repo(ws + u"/zeta"_s, "zeta"));
        QVERIFY(write(ws + u"/zeta/changed"_s, "x"));
        QVERIFY(flutter_repo(ws + u"/alpha"_s, "alpha"));
        QVERIFY(flutter_project(ws + u"/plain"_s, "name: plain\n"));
        // A project inside a larger repository: the workspace's own tree counts for it.
        QVERIFY(flutter_repo(ws + u"/mono"_s, "mono"));
        QVERIFY(flutter_project(ws + u"/mono/apps/inner"_s, "name: inner\n"));

        std::vector<AppInfo> listed;
        std::vector<std::pair<std::size_t, core::GitStatus>> read;
        bool other_thread = false;
        core::ScanSteps steps;
        steps.listed = [&](const std::vector<AppInfo>& apps) {
            QVERIFY(listed.empty() && read.empty());
            listed = apps;
        };
        steps.git_read = [&](std::size_t index, const core::GitStatus& state) {
            other_thread = other_thread || QThread::currentThread() != thread();
            QVERIFY(!listed.empty());
            read.emplace_back(index, state);
        };
        const std::vector<AppInfo> apps = core::scan_workspace(settings_for(ws), true, steps);

        QVERIFY(!other_thread);
        QCOMPARE(keys_of(listed), keys_of(apps));
        QCOMPARE(keys_of(apps), (QStringList { u"alpha"_s, u"mono/apps/inner"_s, u"mono"_s, u"plain"_s, u"zeta"_s }));
        for (const AppInfo& app : listed) {
            QCOMPARE(app.git, core::GitStatus());
            QVERIFY(!app.notes.isEmpty()); // the final check has run
        }
        QCOMPARE(read.size(), apps.size());
        std::set<std::size_t> seen;
        for (const auto& [index, state] : read) {
            QVERIFY(index < apps.size());
            QVERIFY(seen.insert(index).second);
            QCOMPARE(state, apps[index].git);
        }
        QCOMPARE(apps[1].git.summary(), u"main  ↑0↓0  ● 1 o'zgargan"_s);
        QCOMPARE(apps[3].git.summary(), u"git yo'q"_s);
        QCOMPARE(apps[4].git.summary(), u"main  ↑0↓0  ● 1 o'zgargan"_s);

        // Without git the list still comes, and no state.
        listed.clear();
        read.clear();
        core::scan_workspace(settings_for(ws), false, steps);
        QCOMPARE(listed.size(), apps.size());
        QVERIFY(read.empty());
    }

    void a_hanging_git_holds_only_its_own_project()
    {
        // The stand-in hands every project but one to the real git.
        FERROWICK_REQUIRE_GIT();
#ifdef Q_OS_WIN
        QSKIP("the stand-in git is a shell script");
#endif
        const QString real_git = QStandardPaths::findExecutable(u"git"_s);
        QVERIFY(!real_git.isEmpty());
        QTemporaryDir tmp;
        // The workspace itself is found first, so its git starts before the others.
        const QString ws = tmp.path() + u"/ws"_s;
        QVERIFY(flutter_project(ws, "name: hangs\n"));
        // Enough of a repository for git to start there; the stand-in never lets it end.
        QVERIFY(make_dir(ws + u"/.git"_s));
        QVERIFY(flutter_repo(ws + u"/one"_s, "one"));
        QVERIFY(flutter_repo(ws + u"/two"_s, "two"));
        QVERIFY(flutter_repo(ws + u"/three"_s, "three"));
        QVERIFY(write(ws + u"/three/changed"_s, "x"));

        const QString bin = tmp.path() + u"/bin"_s;
        const QString done = tmp.path() + u"/done"_s;
        const QString seen = tmp.path() + u"/seen"_s;
        QVERIFY(make_dir(done));
        QString script = QString::fromUtf8(HANGING_GIT);
        script.replace(u"@HANG@"_s, canonical(ws))
            .replace(u"@DONE@"_s, done)
            .replace(u"@SEEN@"_s, seen)
            .replace(u"@OTHERS@"_s, u"3"_s)
            .replace(u"@GIT@"_s, real_git);
        QVERIFY(write(bin + u"/git"_s, script.toUtf8()));
        QVERIFY(QFile::setPermissions(
            bin + u"/git"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QStringList reading;
        std::vector<AppInfo> apps;
        {
            const PathAhead path(bin);
            apps = core::scan_workspace(settings_for(ws), true, [&](const QString& text) {
                if (text.startsWith(u"Git holati: "_s))
                    reading.append(text.mid(12));
            });
        }
        QCOMPARE(reading.value(0), u"Hangs"_s);
        // The others ended while the workspace's git was still running; then its limit ended it.
        QCOMPARE(test::read_file(seen), QByteArray("seen\n"));
        QCOMPARE(keys_of(apps), (QStringList { u"."_s, u"one"_s, u"three"_s, u"two"_s }));
        QCOMPARE(apps[0].git, core::GitStatus());
        QCOMPARE(apps[1].git.summary(), u"main  ↑0↓0  toza"_s);
        QCOMPARE(apps[2].git.summary(), u"main  ↑0↓0  ● 1 o'zgargan"_s);
        QCOMPARE(apps[3].git.summary(), u"main  ↑0↓0  toza"_s);
    }
};

FERROWICK_TEST_MAIN(TestScanner)
#include "test_scanner.moc"
