// SPDX-License-Identifier: MIT
#include "core/build/builder.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/store/secrets.h"

#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

using test::PlainCipher;
using test::ToolScript;

const QString RULE(70, u'-');
const QString STORE_PASSWORD = u"Upl0ad-St0re-Pw"_s;
const QString KEY_PASSWORD = u"Upl0ad-Key-Pw"_s;
const QString KEY_ALIAS = u"upload"_s;

const QString QUEUE_LINE = u"[NAVBAT] Boshqa build ketmoqda — tugashini kutmoqdaman (parallel build TAQIQLANGAN: "
                           u"RAM to'lib qoladi)..."_s;
const QString TEMP_KEY_LINE = u"[BUILD] key.properties sirlardan vaqtincha yaratildi (build oxirida o'chiriladi)."_s;
const QString CANCELLED = u"Build foydalanuvchi tomonidan bekor qilindi."_s;

const QString ROW_MISSING_ROOT = u"Loyiha papkasi topilmadi: "_s;
const QString ROW_NO_FLUTTER = u"flutter topilmadi. PATH ga qo'shing yoki Sozlamalarda flutter yo'lini ko'rsating "
                               u"(masalan C:\\src\\flutter\\bin\\flutter.bat)."_s;
const QString ROW_NO_ANDROID = u"Expo loyihasida android/ papkasi yo'q. Terminalda `npx expo prebuild --platform "
                               u"android` ni bajaring, keyin qayta urinib ko'ring."_s;
const QString ROW_NO_GRADLEW = u"gradlew topilmadi: {android}. `npx expo prebuild` ni qayta bajaring."_s;
const QString ROW_KEYSTORE_MISSING = u"key.properties bor, lekin ko'rsatgan keystore fayli topilmadi — imzolash "
                                     u"muvaffaqiyatsiz bo'lishi mumkin."_s;
const QString ROW_TEMPORARY = u"key.properties yo'q — build vaqtida saqlangan sirlardan VAQTINCHA yaratiladi va "
                              u"build tugagach o'chiriladi."_s;
const QString ROW_DEBUG_KEY = u"key.properties yo'q — release DEBUG kalit bilan imzolanadi. Play bunday AAB'ni "
                              u"QABUL QILMAYDI. Sozlamalar > Keystore'da parollarni kiriting."_s;
const QString ROW_VERSION_CODE = u"versionCode 0 — Play uni rad etadi."_s;

// Collects the callback's lines; callable from the build's thread.
struct Lines {
    void operator()(const QString& line)
    {
        const std::lock_guard lock(mutex);
        all.append(line);
    }
    QStringList snapshot()
    {
        const std::lock_guard lock(mutex);
        return all;
    }
    std::mutex mutex;
    QStringList all;
};

bool contains_secret(const QString& text)
{
    return text.contains(STORE_PASSWORD) || text.contains(KEY_PASSWORD);
}

void set_mtime(const QString& path, qint64 msecs)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(msecs), QFileDevice::FileModificationTime));
}

int log_count()
{
    return static_cast<int>(QDir(core::logs_dir()).entryList(QDir::Files).size());
}

// A path as the build's lines show it.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The lines that the tool printed: between the header and the closing lines of a failure.
QStringList tool_lines(const QStringList& lines)
{
    const qsizetype first = lines.indexOf(RULE) + 1;
    const qsizetype last = lines.lastIndexOf(RULE);
    return lines.mid(first, last - first);
}

} // namespace

Q_DECLARE_METATYPE(ToolScript)

class TestBuilder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void flutter_tool_lookup_data();
    void flutter_tool_lookup();
    void preflight_rows_data();
    void preflight_rows();
    void command_per_kind_and_format_data();
    void command_per_kind_and_format();
    void command_errors_data();
    void command_errors();
    void batch_command_with_cmd_characters_data();
    void batch_command_with_cmd_characters();
    void built_file_search_data();
    void built_file_search();

    void key_properties_content_data();
    void key_properties_content();
    void key_properties_written_owner_only_and_removed();
    void key_properties_not_written_data();
    void key_properties_not_written();
    void key_properties_read_back_by_java();
    void leftover_of_a_killed_run_data();
    void leftover_of_a_killed_run();

    void successful_flutter_build();
    void output_lines_data();
    void output_lines();
    void failed_gradle_build();
    void escaped_secrets_masked_in_output();
    void log_that_cannot_be_written();
    void missing_program();
    void start_failure_passes_out_and_removes_signing_file();
    void finished_without_fresh_file();
    void unformable_command_logs_nothing();
    void batch_wrapper_runs_through_cmd_and_cancels();
    void cancel_ends_the_process_tree_data();
    void cancel_ends_the_process_tree();
    void second_build_waits_for_the_first();

    void summary_data();
    void summary();
    void summary_of_a_long_build_data();
    void summary_of_a_long_build();
    void safe_key_data();
    void safe_key();

private:
    core::AppInfo flutter_app(const ToolScript& flutter, const QString& name = u"flutter_demo"_s);
    void save_creds(const core::AppInfo& app, const QString& store_file = u"/keys/upload.jks"_s);

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<core::SecretStore> m_store;
    core::Settings m_settings;
    QByteArray m_saved_path;
    QByteArray m_saved_gradle_opts;
};

// Run as a child by leftover_of_a_killed_run: hold a signing file until killed.
void TestBuilder::initTestCase()
{
    const QByteArray root = qgetenv("FERROWICK_TEST_HOLD_SCOPE");
    if (root.isEmpty())
        return;
    qputenv("FERROWICK_DATA_DIR", qgetenv("FERROWICK_TEST_HOLD_DATA"));
    core::SecretStore store(QString::fromUtf8(qgetenv("FERROWICK_TEST_HOLD_SECRETS")), std::make_shared<PlainCipher>());
    core::AppInfo app(u"apps/held"_s, u"Held"_s, u"flutter"_s, QString::fromUtf8(root));
    app.android_dir = QString::fromUtf8(root) + u"/android"_s;
    const core::TempKeyProperties scope(app, &store);
    std::fputs(scope.created() ? "ready\n" : "not written\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

void TestBuilder::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_store = std::make_unique<core::SecretStore>(m_tmp->filePath(u"secrets.bin"_s), std::make_shared<PlainCipher>());
    m_settings = core::Settings();
    m_settings.flutter_bin = m_tmp->filePath(u"sdk"_s);
    m_saved_path = qgetenv("PATH");
    m_saved_gradle_opts = qgetenv("GRADLE_OPTS");
}

void TestBuilder::cleanup()
{
    qputenv("PATH", m_saved_path);
    if (m_saved_gradle_opts.isNull())
        qunsetenv("GRADLE_OPTS");
    else
        qputenv("GRADLE_OPTS", m_saved_gradle_opts);
    m_store.reset();
    m_tmp.reset();
}

core::AppInfo TestBuilder::flutter_app(const ToolScript& flutter, const QString& name)
{
    test::write_tool(m_tmp->filePath(u"sdk/bin/flutter"_s), flutter);
    return test::flutter_project(m_tmp->filePath(name), u"apps/"_s + name);
}

void TestBuilder::save_creds(const core::AppInfo& app, const QString& store_file)
{
    m_store->set_keystore_creds(app.key, STORE_PASSWORD, KEY_PASSWORD, KEY_ALIAS, store_file);
}

// --- planning ------------------------------------------------------------------------------

void TestBuilder::flutter_tool_lookup_data()
{
    QTest::addColumn<QString>("setting"); // relative to the temporary folder; "-" for empty
    QTest::addColumn<QStringList>("tools"); // files written, executable on Unix
    QTest::addColumn<QString>("expected"); // empty: absent

    // The stand-in's own file: flutter.bat on Windows.
    const QString tool = test::tool_path(u"sdk/bin/flutter"_s);
    const QString on_path = test::tool_path(u"path/flutter"_s);
    QTest::addRow("the tool itself") << tool << QStringList { tool } << tool;
    QTest::addRow("its bin folder") << u"sdk/bin"_s << QStringList { tool } << tool;
    QTest::addRow("the sdk folder") << u"sdk"_s << QStringList { tool } << tool;
#ifdef Q_OS_WIN
    QTest::addRow("flutter.bat comes first")
        << u"sdk/bin"_s << QStringList { u"sdk/bin/flutter"_s, u"sdk/bin/flutter.bat"_s } << u"sdk/bin/flutter.bat"_s;
#else
    QTest::addRow("flutter.bat is no tool here")
        << u"sdk/bin"_s << QStringList { u"sdk/bin/flutter"_s, u"sdk/bin/flutter.bat"_s } << u"sdk/bin/flutter"_s;
    QTest::addRow("only flutter.bat falls back to PATH")
        << u"sdk"_s << QStringList { u"sdk/bin/flutter.bat"_s, u"path/flutter"_s } << u"path/flutter"_s;
#endif
    QTest::addRow("missing path falls back to PATH") << u"nowhere"_s << QStringList { on_path } << on_path;
    QTest::addRow("empty setting uses PATH") << u"-"_s << QStringList { on_path } << on_path;
    QTest::addRow("nothing anywhere") << u"sdk"_s << QStringList {} << QString();
}

void TestBuilder::flutter_tool_lookup()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, tools);
    QFETCH(QString, expected);

    QDir().mkpath(m_tmp->filePath(u"path"_s));
    for (const QString& tool : tools) {
        QVERIFY(test::write_file(m_tmp->filePath(tool), "exit 0\n"));
        QVERIFY(QFile::setPermissions(
            m_tmp->filePath(tool), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    qputenv("PATH", QFile::encodeName(m_tmp->filePath(u"path"_s)));
    m_settings.flutter_bin = setting == u"-"_s ? QString() : m_tmp->filePath(setting);

    const auto found = core::flutter_executable(m_settings);
    if (expected.isEmpty()) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        QCOMPARE(QFileInfo(*found).absoluteFilePath(), m_tmp->filePath(expected));
    }
}

void TestBuilder::preflight_rows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("layout"); // letters: r root, a android/, g gradlew, f flutter, k key.properties,
                                         // d key.properties folder, s keystore, c saved creds, n no store
    QTest::addColumn<int>("version_code");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("warnings");

    QTest::addRow("missing project folder: one error, no warnings")
        << u"flutter"_s << u"c"_s << 0 << QStringList { ROW_MISSING_ROOT + u"{root}"_s } << QStringList {};
    QTest::addRow("flutter without tool, code 0") << u"flutter"_s << u"ra"_s << 0 << QStringList { ROW_NO_FLUTTER }
                                                  << QStringList { ROW_DEBUG_KEY, ROW_VERSION_CODE };
    QTest::addRow("flutter ready with saved credentials")
        << u"flutter"_s << u"rafc"_s << 3 << QStringList {} << QStringList { ROW_TEMPORARY };
    QTest::addRow("flutter with key.properties and keystore")
        << u"flutter"_s << u"rafks"_s << 3 << QStringList {} << QStringList {};
    QTest::addRow("key.properties without keystore")
        << u"flutter"_s << u"rafkc"_s << 3 << QStringList {} << QStringList { ROW_KEYSTORE_MISSING };
    QTest::addRow("a folder named key.properties counts")
        << u"flutter"_s << u"rafd"_s << 3 << QStringList {} << QStringList { ROW_KEYSTORE_MISSING };
    QTest::addRow("credentials but no store given")
        << u"flutter"_s << u"rafcn"_s << -1 << QStringList {} << QStringList { ROW_DEBUG_KEY, ROW_VERSION_CODE };
    QTest::addRow("expo without android folder")
        << u"expo"_s << u"rc"_s << 2 << QStringList { ROW_NO_ANDROID } << QStringList { ROW_TEMPORARY };
    QTest::addRow("expo without gradlew")
        << u"expo"_s << u"ra"_s << 2 << QStringList { ROW_NO_GRADLEW } << QStringList { ROW_DEBUG_KEY };
    QTest::addRow("expo ready") << u"expo"_s << u"rag"_s << 2 << QStringList {} << QStringList { ROW_DEBUG_KEY };
}

void TestBuilder::preflight_rows()
{
    QFETCH(QString, kind);
    QFETCH(QString, layout);
    QFETCH(int, version_code);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, warnings);

    const QString root = m_tmp->filePath(u"proj"_s);
    const QString android = root + u"/android"_s;
    if (layout.contains(u'r'))
        QVERIFY(QDir().mkpath(root));
    if (layout.contains(u'a'))
        QVERIFY(QDir().mkpath(android));
    if (layout.contains(u'g'))
        QVERIFY(test::write_tool(android + u"/gradlew"_s, ToolScript().exit(0)));
    if (layout.contains(u'k'))
        QVERIFY(test::write_file(android + u"/key.properties"_s, "storeFile=upload.jks\n"));
    if (layout.contains(u'd'))
        QVERIFY(QDir().mkpath(android + u"/key.properties"_s));
    if (layout.contains(u'f'))
        QVERIFY(test::write_tool(m_tmp->filePath(u"sdk/bin/flutter"_s), ToolScript().exit(0)));
    qputenv("PATH", QFile::encodeName(m_tmp->filePath(u"empty"_s)));

    core::AppInfo app(u"apps/proj"_s, u"Proj"_s, kind, root);
    if (kind == u"flutter"_s || layout.contains(u'a'))
        app.android_dir = android;
    app.version_code = version_code;
    if (layout.contains(u's')) {
        QVERIFY(test::write_file(android + u"/upload.jks"_s, "jks"));
        app.keystore_path = android + u"/upload.jks"_s;
    }
    if (layout.contains(u'c'))
        save_creds(app);

    for (QString& text : errors)
        text.replace(u"{root}"_s, root).replace(u"{android}"_s, android);
    const auto result = core::preflight(app, m_settings, layout.contains(u'n') ? nullptr : m_store.get());
    QCOMPARE(result.errors, errors);
    QCOMPARE(result.warnings, warnings);
    QVERIFY(!QFileInfo::exists(android + u"/key.properties"_s) || layout.contains(u'k') || layout.contains(u'd'));
}

void TestBuilder::command_per_kind_and_format_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("args"); // after the program
    QTest::addColumn<QString>("expected_artifact"); // below the project folder

    QTest::addRow("flutter aab") << u"flutter"_s << u"aab"_s << QStringList { u"--flavor"_s, u"prod"_s }
                                 << QStringList { u"build"_s, u"appbundle"_s, u"--release"_s, u"--flavor"_s, u"prod"_s }
                                 << u"build/app/outputs/bundle/release/app-release.aab"_s;
    QTest::addRow("flutter apk") << u"flutter"_s << u"apk"_s << QStringList {}
                                 << QStringList { u"build"_s, u"apk"_s, u"--release"_s }
                                 << u"build/app/outputs/flutter-apk/app-release.apk"_s;
    QTest::addRow("expo aab") << u"expo"_s << u"aab"_s << QStringList { u"--offline"_s }
                              << QStringList { u"bundleRelease"_s, u"--offline"_s }
                              << u"android/app/build/outputs/bundle/release/app-release.aab"_s;
    QTest::addRow("expo apk") << u"expo"_s << u"apk"_s << QStringList {} << QStringList { u"assembleRelease"_s }
                              << u"android/app/build/outputs/apk/release/app-release.apk"_s;
}

void TestBuilder::command_per_kind_and_format()
{
    QFETCH(QString, kind);
    QFETCH(QString, fmt);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, args);
    QFETCH(QString, expected_artifact);

    const QString root = m_tmp->filePath(u"proj"_s);
    core::AppInfo app = kind == u"flutter"_s ? flutter_app(ToolScript().exit(0), u"proj"_s)
                                             : test::expo_project(root, ToolScript().exit(0), u"apps/proj"_s);
    const auto command = core::build_command(app, fmt, m_settings, extra);
    const QString program
        = test::tool_path(kind == u"flutter"_s ? m_tmp->filePath(u"sdk/bin/flutter"_s) : root + u"/android/gradlew"_s);
    QCOMPARE(command.args, QStringList { program } + args);
    QCOMPARE(command.workdir, kind == u"flutter"_s ? root : root + u"/android"_s);
    QCOMPARE(core::expected_artifact(app, fmt).value_or(QString()), root + u'/' + expected_artifact);
}

void TestBuilder::command_errors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("message");

    QTest::addRow("unknown format") << u"flutter"_s << u"ipa"_s << u"Noma'lum format: ipa"_s;
    QTest::addRow("upper-case format") << u"expo"_s << u"AAB"_s << u"Noma'lum format: AAB"_s;
    QTest::addRow("no flutter tool") << u"flutter"_s << u"aab"_s << u"flutter topilmadi"_s;
    QTest::addRow("no gradle wrapper") << u"expo"_s << u"apk"_s
                                       << u"gradlew topilmadi — `npx expo prebuild --platform android` kerak"_s;
}

void TestBuilder::command_errors()
{
    QFETCH(QString, kind);
    QFETCH(QString, fmt);
    QFETCH(QString, message);

    qputenv("PATH", QFile::encodeName(m_tmp->filePath(u"empty"_s)));
    core::AppInfo app(u"apps/proj"_s, u"Proj"_s, kind, m_tmp->path());
    app.android_dir = m_tmp->path();
    try {
        core::build_command(app, fmt, m_settings);
        QFAIL("no BuildError");
    } catch (const core::BuildError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void TestBuilder::batch_command_with_cmd_characters_data()
{
    QTest::addColumn<QString>("tool"); // below the temporary folder
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("refused_char"); // empty: the command is formed

    QTest::addRow("plain batch path") << u"sdk one/bin/flutter.bat"_s << QStringList {} << QString();
    QTest::addRow("ampersand in a folder") << u"Tom&Jerry/bin/flutter.bat"_s << QStringList {} << u"&"_s;
    QTest::addRow("percent in a folder") << u"a%PATH%b/flutter.cmd"_s << QStringList {} << u"%"_s;
#ifdef Q_OS_WIN
    // | cannot stand in a Windows file name
    QTest::addRow("upper-case extension") << u"x^y/FLUTTER.BAT"_s << QStringList {} << u"^"_s;
#else
    QTest::addRow("upper-case extension") << u"x|y/FLUTTER.BAT"_s << QStringList {} << u"|"_s;
#endif
    QTest::addRow("special extra argument") << u"sdk/flutter.bat"_s << QStringList { u"a>b"_s } << u">"_s;
    QTest::addRow("no batch file") << u"Tom&Jerry/bin/flutter"_s << QStringList { u"a>b"_s } << QString();
}

void TestBuilder::batch_command_with_cmd_characters()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, extra);
    QFETCH(QString, refused_char);

    // Only formed, never run: the named file is enough.
    QVERIFY(test::write_file(m_tmp->filePath(tool), "exit 0\n"));
    m_settings.flutter_bin = m_tmp->filePath(tool);
    const core::AppInfo app = test::flutter_project(m_tmp->filePath(u"proj"_s), u"apps/proj"_s);
    try {
        const auto command = core::build_command(app, u"aab"_s, m_settings, extra);
        QVERIFY2(refused_char.isEmpty(), "formed a command that cmd.exe would misread");
        QCOMPARE(command.args.front(), m_tmp->filePath(tool));
    } catch (const core::BuildError& error) {
        QVERIFY2(!refused_char.isEmpty(), error.what());
        QVERIFY(QString::fromUtf8(error.what())
                    .startsWith(u"Build buyrug'ida cmd.exe uchun xavfli belgi bor ('"_s + refused_char + u"'): "_s));
    }
}

void TestBuilder::built_file_search_data()
{
    QTest::addColumn<QString>("project"); // below the temporary folder
    QTest::addColumn<QStringList>("files"); // "path below the project|seconds after the build began"
    QTest::addColumn<QString>("expected");

    const QString usual = u"build/app/outputs/bundle/release/app-release.aab"_s;
    QTest::addRow("fresh usual file") << u"proj"_s << QStringList { usual + u"|1"_s } << usual;
    QTest::addRow("usual file exactly at the threshold") << u"proj"_s << QStringList { usual + u"|-5"_s } << usual;
    QTest::addRow("stale usual file, fresh flavour file")
        << u"proj"_s
        << QStringList { usual + u"|-60"_s, u"build/app/outputs/bundle/prodRelease/app-prod-release.aab|2"_s }
        << u"build/app/outputs/bundle/prodRelease/app-prod-release.aab"_s;
    QTest::addRow("searched file exactly at the threshold is too old")
        << u"proj"_s << QStringList { u"build/out/release/x.aab|-5"_s } << QString();
    QTest::addRow("newest release file wins") << u"proj"_s
                                              << QStringList { u"build/a/release/old.aab|1"_s,
                                                     u"build/b/release/new.aab|3"_s, u"build/c/release/mid.aab|2"_s }
                                              << u"build/b/release/new.aab"_s;
    QTest::addRow("debug files are skipped")
        << u"proj"_s << QStringList { u"build/app/outputs/bundle/debug/app-debug.aab|2"_s } << QString();
    QTest::addRow("a Release folder above the project accepts any file")
        << u"Release/proj"_s << QStringList { u"build/app/outputs/bundle/debug/app-debug.aab|2"_s }
        << u"build/app/outputs/bundle/debug/app-debug.aab"_s;
    QTest::addRow("android outputs are searched too")
        << u"proj"_s << QStringList { u"android/app/build/outputs/bundle/stagingRelease/app.aab|1"_s }
        << u"android/app/build/outputs/bundle/stagingRelease/app.aab"_s;
    QTest::addRow("other formats are ignored")
        << u"proj"_s << QStringList { u"build/app/release/app-release.apk|2"_s } << QString();
    // Where the file system tells the names apart, so does the pattern.
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    const QString upper_case_found = u"build/b/release/a.Aab"_s;
#else
    const QString upper_case_found;
#endif
    QTest::addRow("upper-case extension")
        << u"proj"_s << QStringList { u"build/a/release/app-release.AAB|1"_s, u"build/b/release/a.Aab|2"_s }
        << upper_case_found;
}

void TestBuilder::built_file_search()
{
    QFETCH(QString, project);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);

    const QString root = m_tmp->filePath(project);
    core::AppInfo app(u"apps/proj"_s, u"Proj"_s, u"flutter"_s, root);
    app.android_dir = root + u"/android"_s;
    const qint64 began = QDateTime::currentSecsSinceEpoch();
    for (const QString& entry : files) {
        const QStringList parts = entry.split(u'|');
        const QString path = root + u'/' + parts[0];
        QVERIFY(test::write_file(path, "PK"));
        set_mtime(path, (began + parts[1].toLongLong()) * 1000);
    }
    const auto found = core::find_artifact(app, u"aab"_s, static_cast<double>(began));
    if (expected.isEmpty()) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        QCOMPARE(QFileInfo(*found).absoluteFilePath(), root + u'/' + expected);
    }
}

// --- temporary signing file ----------------------------------------------------------------

void TestBuilder::key_properties_content_data()
{
    QTest::addColumn<QString>("value"); // written as the store password
    QTest::addColumn<QString>("store_file");
    QTest::addColumn<QByteArray>("password_line");
    QTest::addColumn<QByteArray>("store_file_line");

    QTest::addRow("plain ascii unchanged, equals sign included")
        << u"pa=ss:word#1"_s << u"/keys/upload.jks"_s << QByteArray("storePassword=pa=ss:word#1")
        << QByteArray("storeFile=/keys/upload.jks");
    QTest::addRow("windows path gets forward slashes")
        << u"x"_s << u"C:\\keys\\upload.jks"_s << QByteArray("storePassword=x")
        << QByteArray("storeFile=C:/keys/upload.jks");
    QTest::addRow("repeated separators and dots dropped, dot-dot kept")
        << u"x"_s << u"/home//me/./keys/../upload.jks"_s << QByteArray("storePassword=x")
        << QByteArray("storeFile=/home/me/keys/../upload.jks");
    QTest::addRow("backslash doubled") << u"a\\b"_s << u"k.jks"_s << QByteArray("storePassword=a\\\\b")
                                       << QByteArray("storeFile=k.jks");
    QTest::addRow("leading space escaped, inner kept")
        << u" a b"_s << u"k.jks"_s << QByteArray("storePassword=\\ a b") << QByteArray("storeFile=k.jks");
    QTest::addRow("line breaks and tab escaped")
        << u"a\nb\rc\td"_s << u"k.jks"_s << QByteArray("storePassword=a\\nb\\rc\\td") << QByteArray("storeFile=k.jks");
    QTest::addRow("non-ascii as utf-16 escapes")
        << u"Parol\u00e9\U0001F511"_s << u"/kalitlar/\u043a\u043b\u044e\u0447.jks"_s
        << QByteArray("storePassword=Parol\\u00E9\\uD83D\\uDD11")
        << QByteArray("storeFile=/kalitlar/\\u043A\\u043B\\u044E\\u0447.jks");
}

void TestBuilder::key_properties_content()
{
    QFETCH(QString, value);
    QFETCH(QString, store_file);
    QFETCH(QByteArray, password_line);
    QFETCH(QByteArray, store_file_line);

    const QByteArray end = core::platform_line_end();
    const QByteArray expected
        = password_line + end + "keyPassword=kp" + end + "keyAlias=upload" + end + store_file_line + end;
    QCOMPARE(core::TempKeyProperties::content(value, u"kp"_s, u"upload"_s, store_file), expected);
}

void TestBuilder::key_properties_written_owner_only_and_removed()
{
    core::AppInfo app = flutter_app(ToolScript().exit(0));
    app.keystore_path = m_tmp->filePath(u"found/upload.jks"_s);
    save_creds(app, QString()); // no store file saved: the scan's keystore is used
    const QString target = *app.android_dir + u"/key.properties"_s;
    const QString record = core::app_data_dir() + u"/key-properties.pending.json"_s;

    try {
        const core::TempKeyProperties scope(app, m_store.get());
        QVERIFY(scope.created());
        QCOMPARE(scope.path().value_or(QString()), target);
#ifndef Q_OS_WIN // no Unix modes there
        QCOMPARE(test::unix_mode(target), 0600);
#endif
        QVERIFY(test::read_file(target)
            == core::TempKeyProperties::content(STORE_PASSWORD, KEY_PASSWORD, KEY_ALIAS, *app.keystore_path));
        QVERIFY(QFileInfo::exists(record));
        QVERIFY(!contains_secret(QString::fromUtf8(test::read_file(record))));
        throw std::runtime_error("build step failed");
    } catch (const std::runtime_error& error) {
        QCOMPARE(error.what(), "build step failed");
    }
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(record));
}

void TestBuilder::key_properties_not_written_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::addRow("no store") << u"no store"_s;
    QTest::addRow("no android folder") << u"no android"_s;
    QTest::addRow("project's own key.properties") << u"own file"_s;
    QTest::addRow("project's own key.properties link") << u"own link"_s;
    QTest::addRow("nothing saved") << u"nothing saved"_s;
    QTest::addRow("no store file known") << u"no store file"_s;
}

void TestBuilder::key_properties_not_written()
{
    QFETCH(QString, case_name);

    core::AppInfo app = flutter_app(ToolScript().exit(0));
    const QString target = *app.android_dir + u"/key.properties"_s;
    const QByteArray own = "storePassword=mine\nstoreFile=../mine.jks\n";
    if (case_name != u"nothing saved"_s)
        save_creds(app, case_name == u"no store file"_s ? QString() : u"/keys/upload.jks"_s);
    if (case_name == u"no android"_s)
        app.android_dir.reset();
    if (case_name == u"own file"_s)
        QVERIFY(test::write_file(target, own));
    if (case_name == u"own link"_s)
        QVERIFY(QFile::link(m_tmp->filePath(u"elsewhere/key.properties"_s), target));

    {
        const core::TempKeyProperties scope(app, case_name == u"no store"_s ? nullptr : m_store.get());
        QVERIFY(!scope.created());
        QVERIFY(!scope.path());
    }
    if (case_name == u"own file"_s)
        QCOMPARE(test::read_file(target), own);
    else if (case_name == u"own link"_s)
        // On Windows QFile::link makes a shortcut, a file of its own.
        QVERIFY((QFileInfo(target).isSymLink() || QFileInfo(target).isFile())
            && !QFileInfo::exists(m_tmp->filePath(u"elsewhere/key.properties"_s)));
    else
        QVERIFY(!QFileInfo::exists(target));
}

void TestBuilder::key_properties_read_back_by_java()
{
    const QString java = QStandardPaths::findExecutable(u"java"_s);
    if (java.isEmpty())
        QSKIP("no JDK on this machine");

    const QString store_password = u"C:\\back\\slash=eq:"_s;
    const QString key_password = u" leading space \u043f\u0430\u0440\u043e\u043b\u044c\t\U0001F511"_s;
    const QString alias = u"upload #1 \u00fc"_s;
    const QString store_file = m_tmp->filePath(u"kalit_\u043a\u043b\u044e\u0447/upload.jks"_s);
    core::AppInfo app = flutter_app(ToolScript().exit(0));
    m_store->set_keystore_creds(app.key, store_password, key_password, alias, store_file);

    const QString reader = m_tmp->filePath(u"ReadBack.java"_s);
    QVERIFY(test::write_file(reader, R"(import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.Properties;

public class ReadBack {
    public static void main(String[] args) throws Exception {
        Properties props = new Properties();
        try (InputStream in = new FileInputStream(args[0])) {
            props.load(in);
        }
        for (String key : new String[] {"storePassword", "keyPassword", "keyAlias", "storeFile"}) {
            StringBuilder hex = new StringBuilder();
            for (byte b : props.getProperty(key, "").getBytes(StandardCharsets.UTF_8))
                hex.append(String.format("%02x", b));
            System.out.println(key + "=" + hex);
        }
        System.out.println("count=" + props.size());
    }
}
)"));

    const core::TempKeyProperties scope(app, m_store.get());
    QVERIFY(scope.created());
    QProcess jvm;
    jvm.start(java, { reader, *scope.path() });
    QVERIFY(jvm.waitForFinished(120000));
    QCOMPARE(jvm.exitCode(), 0);
    // Values go through hex and are compared without printing them.
    const QStringList got = QString::fromUtf8(jvm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList want {
        u"storePassword="_s + QString::fromLatin1(store_password.toUtf8().toHex()),
        u"keyPassword="_s + QString::fromLatin1(key_password.toUtf8().toHex()),
        u"keyAlias="_s + QString::fromLatin1(alias.toUtf8().toHex()),
        u"storeFile="_s + QString::fromLatin1(store_file.toUtf8().toHex()),
        u"count=4"_s,
    };
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i)
        QVERIFY2(got[i] == want[i], qPrintable(want[i].section(u'=', 0, 0) + u" read back differently"_s));
}

void TestBuilder::leftover_of_a_killed_run_data()
{
    QTest::addColumn<bool>("user_replaced");
    QTest::addRow("leftover removed by the next build") << false;
    QTest::addRow("file the user put there is kept") << true;
}

void TestBuilder::leftover_of_a_killed_run()
{
    QFETCH(bool, user_replaced);

    core::AppInfo app = flutter_app(
        ToolScript().when_file(u"android/key.properties"_s, ToolScript().say("signing: key.properties")).exit(3));
    save_creds(app);
    const QString target = *app.android_dir + u"/key.properties"_s;
    const QString record = core::app_data_dir() + u"/key-properties.pending.json"_s;

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FERROWICK_TEST_HOLD_SCOPE"_s, app.root);
    env.insert(u"FERROWICK_TEST_HOLD_DATA"_s, core::app_data_dir());
    env.insert(u"FERROWICK_TEST_HOLD_SECRETS"_s, m_store->path());
    for (const QString& name : { u"TMPDIR"_s, u"TMP"_s, u"TEMP"_s }) // the child's own temporary folder stays in ours
        env.insert(name, QDir::toNativeSeparators(m_tmp->path()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child keys its credentials as "apps/held".
    m_store->set_keystore_creds(u"apps/held"_s, STORE_PASSWORD, KEY_PASSWORD, KEY_ALIAS, u"/keys/upload.jks"_s);
    child.start(QCoreApplication::applicationFilePath(), { u"safe_key"_s });
    QVERIFY(child.waitForStarted());
    // After QtTest's own header where it comes first, in lines that end in CR LF on Windows.
    QByteArray said;
    const auto lines_said = [&said] { return QByteArray("\n" + QByteArray(said).replace("\r\n", "\n")); };
    while (!lines_said().contains("ready\n") && !lines_said().contains("not written") && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    QVERIFY2(lines_said().endsWith("\nready\n"), said.constData());
    child.kill();
    QVERIFY(child.waitForFinished());
    QVERIFY(QFileInfo::exists(target));
    QVERIFY(QFileInfo::exists(record));

    const QByteArray own = "storePassword=mine\nstoreFile=/mine.jks\n";
    if (user_replaced)
        QVERIFY(test::write_file(target, own));

    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));
    QCOMPARE(result.returncode, 3);
    if (user_replaced) {
        QCOMPARE(test::read_file(target), own);
        QVERIFY(!lines.all.contains(TEMP_KEY_LINE));
    } else {
        // The leftover went before the build, which wrote and removed its own file.
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(lines.all.contains(TEMP_KEY_LINE));
    }
    QVERIFY(lines.all.contains(u"signing: key.properties"_s));
    QVERIFY(!QFileInfo::exists(record));
}

// --- runner --------------------------------------------------------------------------------

void TestBuilder::successful_flutter_build()
{
    core::AppInfo app
        = flutter_app(ToolScript()
                          .when_arg("clean", ToolScript().say("Deleting build...").say("error: clean failed").exit(1))
                          .say("Running Gradle task 'bundleRelease'...")
                          .say_env("JAVA_HOME=[", "JAVA_HOME", "]")
                          .say_env("GRADLE_OPTS=[", "GRADLE_OPTS", "]")
                          .say_grep("signing with ", u"android/key.properties"_s, "storePassword")
                          .make_file(u"build/app/outputs/bundle/release/app-release.aab"_s)
                          .say("Built build/app/outputs/bundle/release/app-release.aab (0.1MB)."));
    save_creds(app);
    m_settings.java_home = u"/opt/jdk-17"_s;
    qputenv("GRADLE_OPTS", "-Xmx2g");

    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app, u"aab"_s, {}, true), std::ref(lines));

    for (const QString& line : lines.all)
        QVERIFY(!contains_secret(line));
    const QString flutter = test::tool_path(m_tmp->filePath(u"sdk/bin/flutter"_s));
    const QString artifact = app.root + u"/build/app/outputs/bundle/release/app-release.aab"_s;
    QVERIFY(result.ok);
    QCOMPARE(result.artifact.value_or(QString()), artifact);
    QCOMPARE(result.returncode, 0);
    QCOMPARE(result.fmt, u"aab"_s);
    QCOMPARE(result.error_summary, QString());
    QCOMPARE(result.command, flutter + u" build appbundle --release"_s);
    QVERIFY(result.duration_s >= 0.0);
    QVERIFY(result.log_path);
    QVERIFY(QFileInfo(*result.log_path)
                .fileName()
                .contains(QRegularExpression(u"^build-apps-flutter_demo-\\d{8}-\\d{6}\\.log$"_s)));
    QCOMPARE(QFileInfo(*result.log_path).absolutePath(), core::logs_dir());

    const QStringList output {
        u"Deleting build..."_s,
        u"error: clean failed"_s,
        u"Running Gradle task 'bundleRelease'..."_s,
        u"JAVA_HOME=[/opt/jdk-17]"_s,
        u"GRADLE_OPTS=[-Xmx2g -Dorg.gradle.daemon=true]"_s,
        u"signing with storePassword=***"_s,
        u"Built build/app/outputs/bundle/release/app-release.aab (0.1MB)."_s,
    };
    QStringList expected {
        u"[BUILD] Flutter Demo · AAB · v1.4.1+18"_s,
        u"[BUILD] Papka: "_s + shown(app.root),
        u"[BUILD] Buyruq: "_s + result.command,
        u"[BUILD] Log: "_s + shown(*result.log_path),
        RULE,
        TEMP_KEY_LINE,
    };
    expected += output;
    expected += RULE;
    QCOMPARE(lines.all.mid(0, lines.all.size() - 2), expected);
    QVERIFY(lines.all.at(lines.all.size() - 2)
                .contains(QRegularExpression(u"^\\[OK\\] app-release\\.aab \\(0\\.1 MB\\) — \\d+s$"_s)));
    QCOMPARE(lines.all.last(), u"[OK] Yo'l: "_s + shown(artifact));

    const QByteArray log = test::read_file(*result.log_path);
    QVERIFY(!contains_secret(QString::fromUtf8(log)));
    QCOMPARE(QString::fromUtf8(log), output.join(QString::fromLatin1(core::platform_line_end())));
    QVERIFY(!QFileInfo::exists(*app.android_dir + u"/key.properties"_s));
}

void TestBuilder::output_lines_data()
{
    QTest::addColumn<ToolScript>("script");
    QTest::addColumn<QStringList>("expected");

    using T = ToolScript;
    QTest::addRow("lf line ends") << T().out("one\ntwo\n") << QStringList { u"one"_s, u"two"_s };
    QTest::addRow("crlf line ends") << T().out("one\r\ntwo\r\n") << QStringList { u"one"_s, u"two"_s };
    QTest::addRow("lone cr progress lines")
        << T().out("10%\r55%\r100%\ndone\n") << QStringList { u"10%"_s, u"55%"_s, u"100%"_s, u"done"_s };
    QTest::addRow("crlf split across reads")
        << T().out("one\r").pause(300).out("\ntwo\n") << QStringList { u"one"_s, u"two"_s };
    QTest::addRow("cr then text across reads")
        << T().out("one\r").pause(300).out("two\n") << QStringList { u"one"_s, u"two"_s };
    QTest::addRow("character split across reads")
        << T().out("Salom, d\321").pause(300).out("\217\n") << QStringList { u"Salom, d\u044f"_s };
    QTest::addRow("invalid bytes") << T().out("bad \377 byte\n") << QStringList { u"bad \ufffd byte"_s };
    QTest::addRow("cut character at the end") << T().out("tail \321") << QStringList { u"tail \ufffd"_s };
    QTest::addRow("last line without line end") << T().out("one\ntail") << QStringList { u"one"_s, u"tail"_s };
    QTest::addRow("empty lines kept") << T().out("a\n\nb\n") << QStringList { u"a"_s, QString(), u"b"_s };
    QTest::addRow("standard error merged in order")
        << T().say("out").err("err").pause(200).say("out2") << QStringList { u"out"_s, u"err"_s, u"out2"_s };
}

void TestBuilder::output_lines()
{
    QFETCH(ToolScript, script);
    QFETCH(QStringList, expected);

    core::AppInfo app = flutter_app(ToolScript(script).exit(1));
    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));
    QCOMPARE(result.returncode, 1);
    QCOMPARE(tool_lines(lines.all), expected);
}

void TestBuilder::failed_gradle_build()
{
    const QByteArray gradle = test::gradle_failure_output();
    const qsizetype cut = gradle.indexOf("* What went wrong:\n") + 19;
    core::AppInfo app = test::expo_project(m_tmp->filePath(u"expo"_s),
        ToolScript()
            .out(gradle.left(cut))
            .say_grep("Keystore: ", u"key.properties"_s, "keyPassword")
            .out(gradle.mid(cut))
            .exit(1));
    save_creds(app);

    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app, u"apk"_s), std::ref(lines));

    QVERIFY(!contains_secret(result.error_summary));
    for (const QString& line : lines.all)
        QVERIFY(!contains_secret(line));
    QVERIFY(!result.ok);
    QCOMPARE(result.returncode, 1);
    QCOMPARE(result.fmt, u"apk"_s);
    QVERIFY(!result.artifact);
    QCOMPARE(result.command, *app.gradlew() + u" assembleRelease"_s);
    QVERIFY(result.error_summary.startsWith(u"* What went wrong:\nKeystore: keyPassword=***\nExecution failed"_s));
    QVERIFY(result.error_summary.endsWith(u"BUILD FAILED in 12s"_s));
    QVERIFY(!result.error_summary.contains(u"Get more help"_s));
    QCOMPARE(lines.all.at(0), u"[BUILD] Expo Demo · APK · v2.0.0+7"_s);
    QCOMPARE(lines.all.at(lines.all.size() - 2), RULE);
    QVERIFY(lines.all.last().contains(QRegularExpression(u"^\\[XATO\\] Build muvaffaqiyatsiz \\(kod 1, \\d+s\\)$"_s)));
    QVERIFY(result.log_path);
    const QString log = QString::fromUtf8(test::read_file(*result.log_path));
    QVERIFY(!contains_secret(log));
    QVERIFY(log.contains(u"Keystore: keyPassword=***"_s));
    QVERIFY(!log.endsWith(u'\n'));
    QVERIFY(!QFileInfo::exists(*app.android_dir + u"/key.properties"_s));
}

void TestBuilder::escaped_secrets_masked_in_output()
{
    // key.properties spells these escaped; a tool that prints the file must not show them.
    const QString store_password = u"St\\0re-\u043f\u0430\u0440\u043e\u043b\u044c"_s;
    const QString key_password = u" Key-Pw-\u00fc"_s;
    core::AppInfo app = test::expo_project(m_tmp->filePath(u"expo"_s), ToolScript().cat(u"key.properties"_s).exit(1));
    m_store->set_keystore_creds(app.key, store_password, key_password, KEY_ALIAS, u"/keys/upload.jks"_s);
    const QStringList forms { store_password, key_password, core::escape_properties_value(store_password),
        core::escape_properties_value(key_password) };
    const auto leaks = [&forms](const QString& text) {
        return std::any_of(forms.begin(), forms.end(), [&text](const QString& form) { return text.contains(form); });
    };

    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));

    QCOMPARE(result.returncode, 1);
    for (const QString& line : lines.all)
        QVERIFY(!leaks(line));
    QVERIFY(!leaks(result.error_summary));
    QVERIFY(result.log_path);
    QVERIFY(!leaks(QString::fromUtf8(test::read_file(*result.log_path))));
    QVERIFY(lines.all.contains(u"storePassword=***"_s));
    QVERIFY(lines.all.contains(u"keyPassword=***"_s));
}

void TestBuilder::log_that_cannot_be_written()
{
    core::AppInfo app
        = test::expo_project(m_tmp->filePath(u"expo"_s), ToolScript().say("error: boom").exit(1), u"apps/no_log"_s);
    // A folder stands where the log's temporary file goes, for every second the build may start in.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList blocked;
    for (int s = 0; s <= 30; ++s) {
        blocked.append(core::logs_dir() + u"/build-apps-no_log-"_s + now.addSecs(s).toString(u"yyyyMMdd-HHmmss"_s)
            + u".log.tmp"_s);
        QVERIFY(QDir().mkpath(blocked.last()));
    }
    const int logs = log_count();

    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));
    for (const QString& dir : blocked)
        QDir(dir).removeRecursively();
    QVERIFY(!result.log_path);
    QCOMPARE(result.returncode, 1);
    QCOMPARE(result.error_summary, u"error: boom"_s);
    QVERIFY(lines.all.contains(u"error: boom"_s));
    QCOMPARE(log_count(), logs);
}

void TestBuilder::missing_program()
{
    core::AppInfo app = test::expo_project(m_tmp->filePath(u"expo"_s), ToolScript().exit(0));
#ifdef Q_OS_WIN
    // A wrapper whose program is missing: cmd.exe names it and ends with 9009, its code for a
    // command it cannot find.
    const QString java = QDir::toNativeSeparators(m_tmp->filePath(u"jdk/bin/java.exe"_s));
    QVERIFY(
        test::write_file(*app.gradlew(), "@echo off\r\n\"" + java.toLocal8Bit() + "\" %*\r\nexit /b %ERRORLEVEL%\r\n"));
    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));

    QVERIFY(!result.ok);
    QCOMPARE(result.returncode, 9009);
    QVERIFY2(result.error_summary.contains(java), qPrintable(result.error_summary));
    QVERIFY(result.log_path);
    QVERIFY(QString::fromUtf8(test::read_file(*result.log_path)).contains(java));
#else
    // A wrapper whose interpreter is missing fails to start like a missing program.
    QVERIFY(test::write_file(*app.gradlew(), "#!/nonexistent/bin/sh\nexit 0\n"));
    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));

    const QString message = u"Buyruq topilmadi: "_s + *app.gradlew() + u" (No such file or directory)"_s;
    QVERIFY(!result.ok);
    QCOMPARE(result.returncode, 127);
    QCOMPARE(result.error_summary, message);
    QVERIFY(lines.all.contains(u"[XATO] "_s + message));
    QVERIFY(result.log_path);
    QCOMPARE(QString::fromUtf8(test::read_file(*result.log_path)), message);
#endif
}

void TestBuilder::start_failure_passes_out_and_removes_signing_file()
{
#ifdef Q_OS_WIN
    // No exec bits there: a file that is no program fails to start in the same way.
    core::AppInfo app = test::flutter_project(m_tmp->filePath(u"flutter_demo"_s), u"apps/flutter_demo"_s);
    m_settings.flutter_bin = m_tmp->filePath(u"sdk/bin/flutter.exe"_s);
    QVERIFY(test::write_file(m_settings.flutter_bin, "not a program"));
    const QString program = m_settings.flutter_bin;
#else
    core::AppInfo app = test::expo_project(m_tmp->filePath(u"expo"_s), ToolScript().exit(0));
    QVERIFY(QFile::setPermissions(*app.gradlew(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString program = *app.gradlew();
#endif
    save_creds(app);
    const int logs = log_count();
    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    try {
        runner.run(core::BuildRequest(app), std::ref(lines));
        QFAIL("no BuildError");
    } catch (const core::BuildError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(u"Buyruqni ishga tushirib bo'lmadi: "_s + program),
            error.what());
    }
    QVERIFY(lines.all.contains(TEMP_KEY_LINE));
    QVERIFY(!QFileInfo::exists(*app.android_dir + u"/key.properties"_s));
    QCOMPARE(log_count(), logs);
}

void TestBuilder::finished_without_fresh_file()
{
    core::AppInfo app = test::expo_project(m_tmp->filePath(u"expo"_s), ToolScript().say("BUILD SUCCESSFUL in 3s"));
    const QString usual = *app.android_dir + u"/app/build/outputs/bundle/release/app-release.aab"_s;
    QVERIFY(test::write_file(usual, "PK"));
    set_mtime(usual, QDateTime::currentMSecsSinceEpoch() - 3600 * 1000);

    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    const auto result = runner.run(core::BuildRequest(app), std::ref(lines));
    QVERIFY(!result.ok);
    QCOMPARE(result.returncode, 0);
    QCOMPARE(result.error_summary, u"Build tugadi, lekin natija fayli topilmadi. Kutilgan: "_s + shown(usual));
    QCOMPARE(lines.all.last(), u"BUILD SUCCESSFUL in 3s"_s);
}

void TestBuilder::unformable_command_logs_nothing()
{
    core::AppInfo app = flutter_app(ToolScript().exit(0));
    const int logs = log_count();
    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    QVERIFY_THROWS_EXCEPTION(core::BuildError, runner.run(core::BuildRequest(app, u"ipa"_s), std::ref(lines)));
    QCOMPARE(lines.all, QStringList {});
    QCOMPARE(log_count(), logs);
    // The lock was released on the way out.
    runner.run(core::BuildRequest(app), std::ref(lines));
    QVERIFY(!lines.all.contains(QUEUE_LINE));
}

// The Windows path of a build: gradlew.bat runs through cmd.exe with its arguments, its exit
// code comes back, and cancelling ends the whole tree (taskkill /T /F) of a wrapper that would
// otherwise never end.
void TestBuilder::batch_wrapper_runs_through_cmd_and_cancels()
{
#ifndef Q_OS_WIN
    QSKIP("batch files run on Windows only");
#else
    const QString root = m_tmp->filePath(u"expo"_s);
    QVERIFY(test::write_file(root + u"/app.json"_s, R"({"expo": {"name": "Expo Demo", "version": "2.0.0"}})"));
    const QString release = m_tmp->filePath(u"release"_s);
    QVERIFY(test::write_file(root + u"/android/gradlew.bat"_s,
        "@echo off\r\necho started %*\r\n:wait\r\nif exist \"" + QDir::toNativeSeparators(release).toUtf8()
            + "\" exit /b 3\r\ngoto wait\r\n"));
    core::AppInfo app(u"apps/expo_demo"_s, u"Expo Demo"_s, u"expo"_s, root);
    app.android_dir = root + u"/android"_s;
    app.version_name = u"2.0.0"_s;
    app.version_code = 7;
    QVERIFY(app.gradlew());

    core::BuildRunner runner(m_settings, m_store.get());
    QVERIFY(test::write_file(release, "go"));
    Lines first;
    const auto finished = runner.run(core::BuildRequest(app, u"apk"_s), std::ref(first));
    QVERIFY2(first.all.contains(u"started assembleRelease"_s), qPrintable(first.all.join(u'\n')));
    QCOMPARE(finished.returncode, 3);
    QVERIFY(!finished.ok);

    QVERIFY(QFile::remove(release));
    Lines lines;
    std::atomic<bool> cancel_flag = false;
    core::BuildResult result;
    std::unique_ptr<QThread> worker(
        QThread::create([&] { result = runner.run(core::BuildRequest(app), std::ref(lines), &cancel_flag); }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(lines.snapshot().contains(u"started bundleRelease"_s), 60000);
    cancel_flag = true;
    runner.cancel();
    QVERIFY(worker->wait(60000));
    QVERIFY(!result.ok);
    QCOMPARE(result.error_summary, CANCELLED);
    QCOMPARE(result.returncode, 1); // as taskkill /F ends a process
#endif
}

void TestBuilder::cancel_ends_the_process_tree_data()
{
    QTest::addColumn<bool>("by_error");
    QTest::addRow("cancelled") << false;
    QTest::addRow("an error passes out of the build") << true;
}

void TestBuilder::cancel_ends_the_process_tree()
{
    QFETCH(bool, by_error);

    const QString pid_file = m_tmp->filePath(u"grandchild.pid"_s);
    core::AppInfo app = flutter_app(ToolScript().spawn_sleeper(300, pid_file).say("started").wait_children());
    save_creds(app);
    const QString key_properties = *app.android_dir + u"/key.properties"_s;

    std::atomic<bool> cancel_flag = false;
    std::atomic<bool> started = false;
    std::atomic<bool> signing_file_seen = false;
    std::atomic<bool> error_passed = false;
    Lines lines;
    core::BuildRunner runner(m_settings, m_store.get());
    core::BuildResult result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            result = runner.run(
                core::BuildRequest(app),
                [&](const QString& line) {
                    lines(line);
                    if (line == u"started"_s) {
                        signing_file_seen = QFileInfo::exists(key_properties);
                        started = true;
                        if (by_error)
                            throw std::runtime_error("receiver failed");
                    }
                },
                &cancel_flag);
        } catch (const std::runtime_error&) {
            error_passed = true;
        }
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 60000);
    if (!by_error) {
        cancel_flag = true;
        runner.cancel();
    }
    QVERIFY(worker->wait(60000));

    QVERIFY(signing_file_seen);
    QCOMPARE(error_passed.load(), by_error);
    if (!by_error) {
        QVERIFY(!result.ok);
        QCOMPARE(result.error_summary, CANCELLED);
        QVERIFY(result.returncode != 0);
    }
    QCOMPARE(lines.all.last(), u"started"_s);
    QVERIFY(!QFileInfo::exists(key_properties));
    const qint64 grandchild = test::read_file(pid_file).trimmed().toLongLong();
    QVERIFY(grandchild > 0);
    // SIGTERM is delivered asynchronously; an unreaped zombie counts as gone.
    QTRY_VERIFY_WITH_TIMEOUT(test::process_gone(grandchild), 30000);
}

void TestBuilder::second_build_waits_for_the_first()
{
    const QString release = m_tmp->filePath(u"release-first"_s);
    core::AppInfo first = test::expo_project(
        m_tmp->filePath(u"first"_s), ToolScript().say("first running").wait_for(release).exit(1), u"apps/first"_s);
    core::AppInfo second = test::expo_project(
        m_tmp->filePath(u"second"_s), ToolScript().say("second running").exit(1), u"apps/second"_s);

    Lines first_lines;
    Lines second_lines;
    core::BuildResult first_result;
    core::BuildResult second_result;
    double second_wall = 0.0;
    core::BuildRunner first_runner(m_settings, m_store.get());
    core::BuildRunner second_runner(m_settings, m_store.get());
    std::unique_ptr<QThread> a(
        QThread::create([&] { first_result = first_runner.run(core::BuildRequest(first), std::ref(first_lines)); }));
    std::unique_ptr<QThread> b(QThread::create([&] {
        QElapsedTimer clock;
        clock.start();
        second_result = second_runner.run(core::BuildRequest(second), std::ref(second_lines));
        second_wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }));
    a->start();
    QTRY_VERIFY_WITH_TIMEOUT(first_lines.snapshot().contains(u"first running"_s), 60000);
    b->start();
    QTRY_VERIFY_WITH_TIMEOUT(!second_lines.snapshot().isEmpty(), 60000);
    QTest::qWait(1000);
    QCOMPARE(second_lines.snapshot(), QStringList { QUEUE_LINE });
    QVERIFY(test::write_file(release, "go"));
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));

    QCOMPARE(first_result.returncode, 1);
    QCOMPARE(second_result.returncode, 1);
    QVERIFY(!first_lines.all.contains(QUEUE_LINE));
    QCOMPARE(second_lines.all.at(1), u"[BUILD] Expo Demo · AAB · v2.0.0+7"_s);
    QVERIFY(second_lines.all.contains(u"second running"_s));
    // The second build waited at least the second above; its duration leaves the wait out.
    QVERIFY2(second_result.duration_s <= second_wall - 1.0,
        qPrintable(u"duration %1 s of %2 s"_s.arg(second_result.duration_s).arg(second_wall)));
}

// --- error summary -------------------------------------------------------------------------

void TestBuilder::summary_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("max_lines");
    QTest::addColumn<QString>("expected");

    const QStringList gradle = QString::fromUtf8(test::gradle_failure_output()).split(u'\n');
    QTest::addRow("empty log") << QStringList {} << 40 << u"Build muvaffaqiyatsiz — log bo'sh."_s;
    QTest::addRow("standard gradle failure block")
        << gradle << 40
        << u"* What went wrong:\nExecution failed for task ':app:packageRelease'.\n"_s
           u"> A failure occurred while executing com.android.build.gradle.tasks.PackageAndroidArtifact$IncrementalSplitterRunnable\n"_s
           u"   > com.android.ide.common.signing.KeytoolException: Failed to read key upload from store \"/keys/upload.jks\": Keystore was tampered with, or password was incorrect\n\n"_s
           u"* Try:\n> Run with --stacktrace option to get the stack trace.\n\n\nBUILD FAILED in 12s"_s;
    QTest::addRow("the later of two blocks") << QStringList { u"FAILURE: Build failed with an exception."_s,
        u"* What went wrong:"_s, u"first problem"_s, u"FAILURE: Build failed with an exception.   "_s,
        u"second problem"_s } << 40 << u"FAILURE: Build failed with an exception.\nsecond problem"_s;
    QStringList long_block { u"* What went wrong:"_s };
    for (int i = 1; i <= 50; ++i)
        long_block.append(u"detail "_s + QString::number(i));
    QTest::addRow("block cut at max lines") << long_block << 40 << QStringList(long_block.mid(0, 40)).join(u'\n');
    QTest::addRow("markers without a block; stack frames and downloads are noise")
        << QStringList { u"> Task :app:compileReleaseKotlin"_s, u"e: /src/Main.kt: (3, 5): Unresolved reference: foo"_s,
               u"\tat com.example.FAILED$Task.run(Task.java:12)"_s, u"Download https://repo/Could not find.pom"_s,
               u"> Task :app:lint FAILED"_s, u"warning: error: ignored"_s, u"error: cannot find symbol\u00a0\u3000"_s }
        << 40
        << u"e: /src/Main.kt: (3, 5): Unresolved reference: foo\n> Task :app:lint FAILED\nerror: cannot find symbol"_s;
    QTest::addRow("noise by the pattern where the plain prefixes do not decide")
        << QStringList { u"\u2003at com.example.Main(Main.java:1) error:"_s, u"Nope: error: kept"_s,
               u"> Task :lib:compile NO-SOURCE error: dropped"_s, u"\u00a0\u3000"_s, u"seerror: overlapping"_s,
               u"> Tasks error: kept"_s, u"\twrong password"_s, u"w: e: kept"_s }
        << 40 << u"Nope: error: kept\nseerror: overlapping\n> Tasks error: kept\n\twrong password\nw: e: kept"_s;
    QTest::addRow("only the last hits") << QStringList { u"error: one"_s, u"error: two"_s, u"plain"_s,
        u"error: three"_s } << 2 << u"error: two\nerror: three"_s;
    QTest::addRow("only noise lines") << QStringList { u"Note: recompile"_s, u"   "_s,
        u"> Task :app:preBuild UP-TO-DATE"_s, u"Running Gradle task 'bundleRelease'..."_s, u"Calculating task graph"_s }
                                      << 40 << u"Build muvaffaqiyatsiz."_s;
    QTest::addRow("no markers: the last lines")
        << QStringList { u"  starting"_s, u"Note: x"_s, u"something odd happened  "_s, u"exit"_s, u""_s } << 2
        << u"something odd happened\nexit"_s;
}

void TestBuilder::summary()
{
    QFETCH(QStringList, lines);
    QFETCH(int, max_lines);
    QFETCH(QString, expected);
    QCOMPARE(core::summarize_error(lines, max_lines), expected);
}

// The summary is gathered as the lines come, keeping only what it may need; lines long gone
// must still be found.
void TestBuilder::summary_of_a_long_build_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");
    constexpr int LONG = 120000;

    const auto numbered = [](const QByteArray& prefix, int from, int to) {
        QByteArray out;
        for (int i = from; i < to; ++i)
            out += prefix + QByteArray::number(i) + '\n';
        return out;
    };
    const auto joined = [](const QString& prefix, int from, int to) {
        QStringList out;
        for (int i = from; i < to; ++i)
            out << prefix + QString::number(i);
        return out.join(u'\n');
    };
    QTest::addRow("an early failure block, then plain and error lines")
        << QByteArray("start\n* What went wrong:\n" + numbered("detail ", 0, 60) + numbered("e: later ", 0, LONG))
        << u"* What went wrong:\n"_s + joined(u"detail "_s, 0, 39);
    QTest::addRow("the later of two blocks far apart") << QByteArray("FAILURE: Build failed with an exception.\n"
        + numbered("first ", 0, LONG) + "* What went wrong:\nsecond\n* Get more help at https://help.gradle.org\n"
        + numbered("plain ", 0, 5)) << u"* What went wrong:\nsecond\nplain 0\nplain 1\nplain 2\nplain 3\nplain 4"_s;
    QTest::addRow("one error line, then only noise")
        << QByteArray("compiling\nerror: early\n" + numbered("Note: unchecked ", 0, LONG)) << u"error: early"_s;
    QTest::addRow("error lines spread over the log: the last 40") << [&] {
        QByteArray out;
        for (int i = 0; i < LONG; ++i)
            out += i % 1000 == 0 ? QByteArray("e: hit " + QByteArray::number(i / 1000) + '\n') : QByteArray("plain\n");
        return out;
    }() << joined(u"e: hit "_s, 80, 120);
    QTest::addRow("no markers: the last lines that are not noise")
        << QByteArray(numbered("plain ", 0, LONG) + "Note: at the end\n\n") << joined(u"plain "_s, LONG - 40, LONG);
}

void TestBuilder::summary_of_a_long_build()
{
    QFETCH(QByteArray, output);
    const QString printed = m_tmp->filePath(u"printed.txt"_s);
    QVERIFY(test::write_file(printed, output));
    const core::AppInfo app = test::expo_project(m_tmp->filePath(u"expo"_s), ToolScript().cat(printed).exit(1));
    core::BuildRunner runner(m_settings, m_store.get());
    qint64 seen = 0;
    const auto result = runner.run(core::BuildRequest(app), [&seen](const QString&) { ++seen; });
    QVERIFY(!result.ok);
    QVERIFY(seen > output.count('\n'));
    QTEST(result.error_summary, "expected");
}

void TestBuilder::safe_key_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::addRow("folder with a space") << u"apps/My App"_s << u"apps-My-App"_s;
    QTest::addRow("allowed characters kept") << u"a.b_c-D9"_s << u"a.b_c-D9"_s;
    QTest::addRow("only non-ascii letters") << u"\u043b\u043e\u0439\u0438\u04b3\u0430"_s << u"app"_s;
    QTest::addRow("dashes stripped at both ends") << u"--/x/--"_s << u"x"_s;
    QTest::addRow("workspace itself") << u"."_s << u"."_s;
    QTest::addRow("empty") << QString() << u"app"_s;
    QTest::addRow("cut to 60") << QString(100, u'k') << QString(60, u'k');
    QTest::addRow("cut after stripping may end in a dash")
        << (QString(59, u'a') + u" b"_s) << (QString(59, u'a') + u'-');
}

void TestBuilder::safe_key()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(core::_safe(key), expected);
}

FERROWICK_TEST_MAIN(TestBuilder)
#include "test_builder.moc"
