// SPDX-License-Identifier: MIT
// The real ferrowick-cli, run as a child process against a data folder and a workspace made
// for the test, a stand-in Flutter tool and the fake Play server.
#include "core/base/builder_proc.h"
#include "core/base/jsonio.h"
#include "core/build/builder.h"
#include "core/store/history.h"

#include "support/fake_play_server.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/release_fixture.h"
#include "support/signed_archive.h"
#include "support/test_main.h"
#include "support/tool_script.h"
#include "terminal_child.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using nlohmann::ordered_json;
using test::FakePlayServer;
using Step = FakePlayServer::Step;
using Faults = QList<std::pair<Step, FakePlayServer::Fault>>;

namespace {

const QString STORE_PASSWORD = u"Kassa-St0re-Secret"_s;
const QString KEY_PASSWORD = STORE_PASSWORD + u"#k3y"_s;
const QString PACKAGE = u"uz.ferrowick.kassa"_s;

struct Run {
    int code = -1;
    QString out;
    QString err;
};

FakePlayServer::Fault nth(FakePlayServer::Fault fault, int index)
{
    fault.index = index;
    return fault;
}

bool write_bundle(const QString& path)
{
    const test::SignatureBlock block
        = test::make_signature_block({ { "C", u"UZ"_s }, { "O", u"Ferrowick"_s }, { "CN", u"Kassa Upload"_s } });
    if (block.pkcs7.isEmpty())
        return false;
    return test::write_zip(path,
        { { u"base/manifest/AndroidManifest.xml"_s, "manifest" }, { u"base/dex/classes.dex"_s, QByteArray(4096, 'd') },
            { u"META-INF/MANIFEST.MF"_s, "Manifest-Version: 1.0\r\n" }, { u"META-INF/UPLOAD.RSA"_s, block.pkcs7 } });
}

ordered_json release(const char* code, const char* status, std::optional<double> fraction = std::nullopt)
{
    ordered_json out = { { "versionCodes", { code } }, { "status", status } };
    if (fraction)
        out["userFraction"] = *fraction;
    return out;
}

// internal: vc 45 that the testers approved; beta: vc 44 halted at 20 %; production: vc 40
// serves everybody while vc 43 rolls out to 10 %; alpha is empty.
ordered_json play_releases()
{
    return { { "kind", "androidpublisher#tracksListResponse" },
        { "tracks",
            { { { "track", "internal" }, { "releases", { release("45", "completed") } } },
                { { "track", "beta" }, { "releases", { release("44", "halted", 0.2) } } },
                { { "track", "production" },
                    { "releases", { release("40", "completed"), release("43", "inProgress", 0.1) } } } } } };
}

// "completed 40 | inProgress 43 10%": a track's releases as the server holds them.
QString describe(const ordered_json& tracks, const QString& track)
{
    for (const auto& entry : tracks.value("tracks", ordered_json::array())) {
        if (entry.value("track", "") != track.toStdString())
            continue;
        QStringList out;
        for (const auto& r : entry.value("releases", ordered_json::array())) {
            QStringList codes;
            for (const auto& code : r.value("versionCodes", ordered_json::array()))
                codes << QString::fromStdString(code.get<std::string>());
            QString text = QString::fromStdString(r.value("status", "")) + u' ' + codes.join(u',');
            if (r.contains("userFraction"))
                text += u' ' + QString::number(r["userFraction"].get<double>() * 100.0) + u'%';
            out << text;
        }
        return out.join(u" | "_s);
    }
    return u"(no track)"_s;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void workspace_from_outside();
    void history_marks_dry_runs_and_shares();
    void json_everywhere_data();
    void json_everywhere();
    void synopsis_names_every_option();
    void scan_changed_since();
    void key_from_outside_data();
    void key_from_outside();
    void version_is_written_to_the_project();
    void notes_are_written_counted_and_cleared();
    void notes_file_is_refused_data();
    void notes_file_is_refused();
    void json_parses_back();
    void build_streams_masked_lines_and_records_history();
    void failed_build_shows_its_summary();
    void killed_build_takes_its_toolchain_along();
    void build_waits_for_the_lock();
    void stale_build_lock_data();
    void stale_build_lock();
    void builds_started_together_name_the_holder();
    void interrupted_build_ends_the_toolchain_and_its_signing_file();
    void upload_dry_run_then_real();
    void upload_outcomes_data();
    void upload_outcomes();
    void upload_options_reach_play_data();
    void upload_options_reach_play();
    void kill_at_the_commit_is_settled_at_the_next_start_data();
    void kill_at_the_commit_is_settled_at_the_next_start();
    void confirmation_on_a_terminal_data();
    void confirmation_on_a_terminal();
    void confirmation_without_terminal_input();
    void staged_upload();
    void verify_shows_each_release();
    void tls_roots_from_ssl_cert_file_data();
    void tls_roots_from_ssl_cert_file();
    void release_actions_data();
    void release_actions();
    void release_outcomes_data();
    void release_outcomes();
    void release_confirmation_on_a_terminal_data();
    void release_confirmation_on_a_terminal();

private:
    QString path(const QString& relative) const { return m_fixture->path(relative); }
    QProcessEnvironment environment(const QMap<QString, QString>& env = {}) const;
    // With the keystore values the stand-in build needs.
    QProcessEnvironment build_environment() const;
    Run run(const QStringList& args, const QMap<QString, QString>& env = {});
    // With standard input and standard error on a terminal that gets `typed`; what the
    // terminal showed comes back in err.
    Run run_on_terminal(const QStringList& args, const QByteArray& typed,
        test::TerminalChild::Input input = test::TerminalChild::Input::Terminal,
        const QMap<QString, QString>& env = {});
    // The end of a run on the terminal, kept for the check of secrets.
    Run finish(const test::TerminalChild& child);
    bool has_secret(const QString& text) const;
    QList<core::Entry> history() const;
    void set_flutter(const test::ToolScript& tool);

    std::unique_ptr<test::ReleaseFixture> m_fixture;
    FakePlayServer* m_server = nullptr;
    QList<Run> m_runs;
};

void TestCli::initTestCase()
{
    QVERIFY(QFileInfo(QString::fromUtf8(FERROWICK_CLI_PATH)).isExecutable());
    QVERIFY(test::shared_key().is_valid());
}

// Two Flutter apps named Kassa (one in an old folder), an Expo app, a key file and a bundle.
void TestCli::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start());
    m_fixture->extra_secrets = { STORE_PASSWORD };
    m_server = &m_fixture->server();
    m_server->set_tracks({ { "kind", "androidpublisher#tracksListResponse" },
        { "tracks",
            { { { "track", "internal" },
                { "releases", { { { "versionCodes", { "45" } }, { "status", "completed" } } } } } } } });
    m_server->set_version_code(41);
    m_runs.clear();

    const QString settings = u"{\"workspace_dir\": \"%1\", \"flutter_bin\": \"%2\", \"developer_id\": \"5550001\", "
                             u"\"setup_done\": true}"_s.arg(path(u"workspace"_s), path(u"sdk/flutter"_s));
    QVERIFY(test::write_file(path(u"data/settings.json"_s), settings.toUtf8()));

    for (const QString& key : { u"apps/kassa"_s, u"old/kassa"_s }) {
        const QString root = path(u"workspace/"_s + key);
        QVERIFY(test::write_file(root + u"/pubspec.yaml"_s, "name: kassa\nversion: 2.3.9+41\n"));
        QVERIFY(test::write_file(root + u"/android/app/build.gradle"_s,
            "android {\n    defaultConfig {\n        applicationId \"" + PACKAGE.toUtf8()
                + (key == u"old/kassa"_s ? ".old" : "") + "\"\n        targetSdkVersion 36\n    }\n}\n"));
        QVERIFY(test::write_file(root + u"/android/app/upload-keystore.jks"_s, "not a real keystore"));
    }
    QVERIFY(test::write_file(
        path(u"workspace/apps/kassa/distribution/whatsnew/whatsnew-en-US"_s), "Faster till reports.\n"));
    const QString expo = path(u"workspace/apps/yetkazish"_s);
    QVERIFY(test::write_file(expo + u"/app.json"_s,
        R"({"expo": {"name": "Yetkazish", "version": "1.0.0", "android": {"package": "uz.ferrowick.yetkazish", )"
        R"("versionCode": 5}}})"));
    QVERIFY(test::write_file(expo + u"/package.json"_s, R"({"name": "yetkazish"})"));
    QVERIFY(test::write_file(expo + u"/android/app/build.gradle"_s,
        "android {\n    defaultConfig {\n        targetSdkVersion 36\n    }\n}\n"));

    QVERIFY(test::write_file(path(u"sa.json"_s), m_server->key_json(test::shared_key()).toUtf8()));
    QVERIFY(QDir().mkpath(path(u"staged"_s)));
    QVERIFY(write_bundle(path(u"staged/release.aab"_s)));
    set_flutter(
        test::ToolScript()
            .unless_file(u"android/key.properties"_s, test::ToolScript().say("key.properties not found").exit(3))
            .say_grep("signing with ", u"android/key.properties"_s, "storePassword")
            .cat(u"android/key.properties"_s)
            .copy(path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s));
}

void TestCli::cleanup()
{
    for (const Run& done : std::as_const(m_runs)) {
        QVERIFY2(!has_secret(done.out), qPrintable(u"a secret on standard output:\n"_s + done.out));
        QVERIFY2(!has_secret(done.err), qPrintable(u"a secret on standard error:\n"_s + done.err));
    }
    m_server = nullptr;
    m_fixture.reset();
}

void TestCli::set_flutter(const test::ToolScript& tool)
{
    QVERIFY(test::write_tool(path(u"sdk/flutter/bin/flutter"_s), tool));
}

QProcessEnvironment TestCli::environment(const QMap<QString, QString>& env) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"FERROWICK_DATA_DIR"_s, path(u"data"_s));
    environment.insert(u"FERROWICK_PLAY_API_ROOT"_s, m_server->root());
    environment.remove(u"FERROWICK_SERVICE_ACCOUNT_FILE"_s);
    environment.remove(u"FERROWICK_SERVICE_ACCOUNT_JSON"_s);
    environment.remove(u"FERROWICK_WORKSPACE"_s);
    // A CI job of this project's own would stop every question.
    environment.remove(u"CI"_s);
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

Run TestCli::run(const QStringList& args, const QMap<QString, QString>& env)
{
    QProcess process;
    process.setProcessEnvironment(environment(env));
    process.setProgram(QString::fromUtf8(FERROWICK_CLI_PATH));
    process.setArguments(args);
    // No terminal: standard input is closed.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    Run done;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        qWarning("ferrowick-cli did not end: %s", qPrintable(args.join(u' ')));
        return done;
    }
    done.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    done.out = QString::fromUtf8(process.readAllStandardOutput());
    done.err = QString::fromUtf8(process.readAllStandardError());
#ifdef Q_OS_WIN
    // A Windows console program ends its lines with CR LF.
    done.out.replace(u"\r\n"_s, u"\n"_s);
    done.err.replace(u"\r\n"_s, u"\n"_s);
#endif
    m_runs.append(done);
    return done;
}

bool TestCli::has_secret(const QString& text) const
{
    return m_fixture->has_secret(text);
}

QList<core::Entry> TestCli::history() const
{
    return core::history::load(100, path(u"data/history.jsonl"_s));
}

void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("with_key"); // the service-account key file in the environment
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");

    const QString key = u"apps/kassa"_s;
    QTest::addRow("general help") << QStringList { u"--help"_s } << false << 0
                                  << QStringList { u"Buyruqlar:"_s, u"upload"_s, u"Chiqish kodlari"_s }
                                  << QStringList();
    QTest::addRow("no command") << QStringList() << false << 2 << QStringList() << QStringList { u"Buyruqlar:"_s };
    QTest::addRow("unknown command") << QStringList { u"deploy"_s } << false << 2 << QStringList()
                                     << QStringList { u"Noma'lum buyruq: deploy"_s };
    QTest::addRow("help of a command") << QStringList { u"upload"_s, u"--help"_s } << false << 0
                                       << QStringList { u"Foydalanish: ferrowick-cli upload ILOVA"_s, u"--dry-run"_s }
                                       << QStringList();
    QTest::addRow("unknown option") << QStringList { u"scan"_s, u"--fast"_s } << false << 2 << QStringList()
                                    << QStringList { u"noma'lum parametr: fast"_s, u"ferrowick-cli scan --help"_s };
    QTest::addRow("scan table") << QStringList { u"scan"_s, u"--no-git"_s } << false << 0
                                << QStringList { u"Ilova"_s, u"apps/kassa"_s, u"old/kassa"_s, u"uz.ferrowick.kassa"_s,
                                       u"2.3.9+41"_s, u"Yetkazish"_s, u"1.0.0+5"_s, u"expo"_s }
                                << QStringList { u"3 ta loyiha"_s };
    QTest::addRow("show by application id")
        << QStringList { u"show"_s, u"uz.ferrowick.yetkazish"_s } << false << 0
        << QStringList { u"Yetkazish"_s, u"apps/yetkazish"_s, u"Play'ga aynan shunday yuboriladi"_s } << QStringList();
    QTest::addRow("show by a name two apps have")
        << QStringList { u"show"_s, u"KASSA"_s } << false << 1 << QStringList()
        << QStringList { u"bir nechta ilovaga mos keladi"_s, u"apps/kassa  (Kassa, uz.ferrowick.kassa)"_s,
               u"old/kassa  (Kassa, uz.ferrowick.kassa.old)"_s };
    QTest::addRow("show by folder key") << QStringList { u"show"_s, u"old/kassa"_s } << false << 0
                                        << QStringList { u"uz.ferrowick.kassa.old"_s } << QStringList();
    QTest::addRow("show of no app") << QStringList { u"show"_s, u"nope"_s } << false << 1 << QStringList()
                                    << QStringList { u"Ilova topilmadi: «nope»"_s };
    QTest::addRow("show without an app") << QStringList { u"show"_s } << false << 2 << QStringList()
                                         << QStringList { u"ilova ko'rsatilmagan"_s };
    QTest::addRow("version printed") << QStringList { u"version"_s, key } << false << 0 << QStringList { u"2.3.9+41"_s }
                                     << QStringList();
    QTest::addRow("version bump") << QStringList { u"version"_s, key, u"--bump"_s, u"minor"_s } << false << 0
                                  << QStringList { u"2.4.0+42"_s }
                                  << QStringList { u"[VERSIYA] Kassa: 2.4.0+42 -> "_s };
    QTest::addRow("version code only") << QStringList { u"version"_s, key, u"--bump"_s, u"code"_s } << false << 0
                                       << QStringList { u"2.3.9+42"_s } << QStringList();
    QTest::addRow("lower code asked, no terminal")
        << QStringList { u"version"_s, key, u"--set"_s, u"2.4.0+3"_s } << false << 2 << QStringList()
        << QStringList { u"Versiya tekshiruvi"_s, u"Baribir yozilsinmi?"_s, u"--yes"_s, u"[VERSIYA] Yozilmadi."_s };
    QTest::addRow("lower code with --yes") << QStringList { u"version"_s, key, u"--set"_s, u"2.4.0+3"_s, u"--yes"_s }
                                           << false << 0 << QStringList { u"2.4.0+3"_s } << QStringList();
    QTest::addRow("code no number") << QStringList { u"version"_s, key, u"--set"_s, u"2.4.0+x"_s } << false << 2
                                    << QStringList() << QStringList { u"versionCode butun son bo'lishi kerak."_s };
    // --yes answers questions; it does not make these possible.
    const QStringList never { u"Bu versiyani yozib bo'lmaydi"_s };
    for (const bool yes : { false, true }) {
        const QStringList tail = yes ? QStringList { u"--yes"_s } : QStringList();
        const char* with = yes ? " with --yes" : "";
        QTest::addRow("code above Play's maximum%s", with)
            << QStringList { u"version"_s, key, u"--set"_s, u"2.4.0+2100000001"_s } + tail << false << 2
            << QStringList() << never + QStringList { u"eng kattasidan (2100000000) katta"_s };
        QTest::addRow("a name of 10 kB%s", with)
            << QStringList { u"version"_s, key, u"--set"_s, u"2.4.0-"_s + QString(10000, u'x') + u"+50"_s } + tail
            << false << 2 << QStringList() << never + QStringList { u"Versiya nomi juda uzun"_s };
        QTest::addRow("bytes that were no UTF-8%s", with)
            << QStringList { u"version"_s, key, u"--set"_s, u"2.4."_s + QChar::ReplacementCharacter + u"+50"_s } + tail
            << false << 2 << QStringList() << never + QStringList { u"UTF-8 bo'lmagan baytlar"_s };
        QTest::addRow("an empty value%s", with)
            << QStringList { u"version"_s, key, u"--set"_s, QString() } + tail << false << 2 << QStringList()
            << never + QStringList { u"Versiya nomi bo'sh"_s };
        QTest::addRow("+0%s", with) << QStringList { u"version"_s, key, u"--set"_s, u"+0"_s } + tail << false << 2
                                    << QStringList() << never + QStringList { u"0 dan katta bo'lishi shart"_s };
        QTest::addRow("+-1%s", with) << QStringList { u"version"_s, key, u"--set"_s, u"+-1"_s } + tail << false << 2
                                     << QStringList() << never + QStringList { u"0 dan katta bo'lishi shart"_s };
    }
    QTest::addRow("two version choices") << QStringList { u"version"_s, key, u"--set"_s, u"2.4.0+50"_s, u"--bump"_s,
        u"patch"_s } << false << 2 << QStringList()
                                         << QStringList { u"faqat bittasi"_s };
    QTest::addRow("bump of no part") << QStringList { u"version"_s, key, u"--bump"_s, u"huge"_s } << false << 2
                                     << QStringList() << QStringList { u"--bump qiymati"_s };
    QTest::addRow("next code from Play") << QStringList { u"version"_s, key, u"--next-from-play"_s } << true << 0
                                         << QStringList { u"2.3.9+46"_s }
                                         << QStringList { u"[PLAY] internal: [45] (completed)"_s };
    QTest::addRow("notes shown") << QStringList { u"notes"_s, key } << false << 0
                                 << QStringList { u"Faster till reports."_s,
                                        u"[en-US] Inglizcha (en-US) — 20 / 500 belgi"_s,
                                        u"[uz] O'zbekcha — 0 / 500 belgi  (bo'sh)"_s,
                                        u"Play'ga aynan shunday yuboriladi"_s }
                                 << QStringList();
    QTest::addRow("notes of one language")
        << QStringList { u"notes"_s, key, u"--lang"_s, u"en"_s } << false << 0
        << QStringList { u"Faster till reports."_s } << QStringList { u"[en-US] 20 / 500 belgi"_s };
    QTest::addRow("notes written without a language") << QStringList { u"notes"_s, key, u"--set-file"_s,
        u"x.txt"_s } << false << 2 << QStringList() << QStringList { u"--lang ham kerak"_s };
    QTest::addRow("notes of no language") << QStringList { u"notes"_s, key, u"--lang"_s, u"de"_s } << false << 2
                                          << QStringList() << QStringList { u"uz, ru yoki en"_s };
    QTest::addRow("history empty") << QStringList { u"history"_s } << false << 0 << QStringList()
                                   << QStringList { u"Hali yozuv yo'q."_s };
    QTest::addRow("history limit no number") << QStringList { u"history"_s, u"--limit"_s, u"ten"_s } << false << 2
                                             << QStringList() << QStringList { u"--limit"_s };
    QTest::addRow("build warning asked, no terminal")
        << QStringList { u"build"_s, key } << false << 2 << QStringList()
        << QStringList { u"== Ogohlantirish =="_s, u"key.properties yo'q"_s, u"--yes"_s };
    QTest::addRow("upload without --yes and no terminal")
        << QStringList { u"upload"_s, key, u"--dry-run"_s } << true << 2 << QStringList()
        << QStringList { u"terminal yo'q: yuklashni tasdiqlash uchun --yes bering"_s };
    // Closed-testing and form-factor tracks are taken by name; one that can be no track's is not.
    QTest::addRow("upload to no track") << QStringList { u"upload"_s, key, u"--track"_s, u"night ly"_s, u"--yes"_s }
                                        << true << 2 << QStringList() << QStringList { u"Noto'g'ri track: 'night ly'"_s };
    QTest::addRow("upload of a missing bundle")
        << QStringList { u"upload"_s, key, u"--aab"_s, u"/nowhere/app.aab"_s, u"--yes"_s } << true << 2 << QStringList()
        << QStringList { u"AAB fayli topilmadi"_s };
    QTest::addRow("upload to no share of the users") << QStringList { u"upload"_s, key, u"--rollout"_s, u"0"_s,
        u"--yes"_s } << true << 2 << QStringList() << QStringList { u"--rollout 0 dan katta"_s };
    QTest::addRow("upload without a key")
        << QStringList { u"upload"_s, key, u"--dry-run"_s, u"--yes"_s } << false << 1 << QStringList()
        << QStringList { u"service account kaliti sozlanmagan"_s, u"--key-file"_s };
    QTest::addRow("upload of an app that cannot be built")
        << QStringList { u"upload"_s, u"apps/yetkazish"_s, u"--dry-run"_s, u"--yes"_s } << true << 1 << QStringList()
        << QStringList { u"[XATO] Build boshlanmadi"_s, u"gradlew topilmadi"_s };
    QTest::addRow("verify without a key") << QStringList { u"verify"_s, key } << false << 1 << QStringList()
                                          << QStringList { u"service account kaliti sozlanmagan"_s };
    QTest::addRow("verify") << QStringList { u"verify"_s, key } << true << 0
                            << QStringList { u"[PLAY] internal: [45] (completed)"_s,
                                   u"[PLAY] Keyingi bo'sh versionCode: 46"_s }
                            << QStringList { u"[PLAY] uz.ferrowick.kassa tekshirilmoqda (read-only)..."_s };
    QTest::addRow("rollout with two actions")
        << QStringList { u"rollout"_s, key, u"--track"_s, u"beta"_s, u"--halt"_s, u"--complete"_s } << true << 2
        << QStringList() << QStringList { u"aynan bittasi"_s };
    QTest::addRow("promote without a target") << QStringList { u"promote"_s, key, u"--from"_s, u"beta"_s } << true << 2
                                              << QStringList() << QStringList { u"--from va --to kerak"_s };
    QTest::addRow("rollout without --yes and no terminal")
        << QStringList { u"rollout"_s, key, u"--track"_s, u"production"_s, u"--halt"_s } << true << 2 << QStringList()
        << QStringList { u"terminal yo'q: Play'dagi o'zgarishni tasdiqlash uchun --yes bering"_s };
    QTest::addRow("rollout on no track") << QStringList { u"rollout"_s, key, u"--track"_s, u"phone:prod"_s,
        u"--halt"_s, u"--yes"_s } << true << 2 << QStringList()
                                         << QStringList { u"Noto'g'ri track: 'phone:prod'"_s };
    // Shares are plain decimal numbers: toDouble's exponents made 1e-9 a 0 % rollout and 1e2 all users.
    const QString share = u"foiz 0 dan katta va 100 dan oshmaydigan son bo'lishi kerak"_s;
    for (const QString& text :
        { u"1e-9"_s, u"1e2"_s, u"0"_s, u"0.0"_s, u"-5"_s, u"inf"_s, u"nan"_s, u"0x10"_s, u"10,5"_s, u"%"_s, u"50%%"_s })
        QTest::addRow("rollout share %s", qPrintable(text))
            << QStringList { u"rollout"_s, key, u"--track"_s, u"production"_s, u"--percent"_s, text, u"--yes"_s }
            << true << 2 << QStringList() << QStringList { share };
    // Below 1 % a share is most likely a fraction meant as a percent: the sign says it is not.
    QTest::addRow("upload share 0.1") << QStringList { u"upload"_s, key, u"--rollout"_s, u"0.1"_s, u"--yes"_s } << true
                                      << 2 << QStringList() << QStringList { u"«0.1%» deb yozing"_s };
    QTest::addRow("upload share 1e2") << QStringList { u"upload"_s, key, u"--rollout"_s, u"1e2"_s, u"--yes"_s } << true
                                      << 2 << QStringList() << QStringList { u"--rollout 0 dan katta"_s };
    QTest::addRow("upload draft with a share") << QStringList { u"upload"_s, key, u"--draft"_s, u"--rollout"_s,
        u"10"_s, u"--yes"_s } << true << 2 << QStringList() << QStringList { u"--draft foizsiz bo'ladi"_s };
    for (const QString& text : { u"6"_s, u"-1"_s, u"two"_s })
        QTest::addRow("upload priority %s", qPrintable(text))
            << QStringList { u"upload"_s, key, u"--update-priority"_s, text, u"--yes"_s } << true << 2 << QStringList()
            << QStringList { u"--update-priority 0 dan 5 gacha"_s };
    QTest::addRow("promote share 1e-9") << QStringList { u"promote"_s, key, u"--from"_s, u"internal"_s, u"--to"_s,
        u"alpha"_s, u"--percent"_s, u"1e-9"_s, u"--yes"_s }
                                        << true << 2 << QStringList() << QStringList { share };
    QTest::addRow("a repeated option") << QStringList {
        u"rollout"_s, key, u"--track"_s, u"production"_s, u"--percent"_s, u"10"_s, u"--percent"_s, u"20"_s, u"--yes"_s
    } << true << 2 << QStringList() << QStringList { u"--percent parametri bir necha marta berilgan"_s };
    QTest::addRow("a repeated flag") << QStringList { u"scan"_s, u"--no-git"_s, u"--no-git"_s } << false << 2
                                     << QStringList()
                                     << QStringList { u"--no-git parametri bir necha marta berilgan"_s };
    QTest::addRow("a missing value, in Uzbek")
        << QStringList { u"rollout"_s, key, u"--track"_s, u"production"_s, u"--percent"_s } << true << 2
        << QStringList() << QStringList { u"Xato: --percent parametrining qiymati berilmagan"_s };
    QTest::addRow("a value after a flag, in Uzbek")
        << QStringList { u"scan"_s, u"--no-git=1"_s } << false << 2 << QStringList()
        << QStringList { u"Xato: --no-git parametri qiymat olmaydi"_s };
    QTest::addRow("rollout over all users")
        << QStringList { u"rollout"_s, key, u"--track"_s, u"production"_s, u"--percent"_s, u"150"_s, u"--yes"_s }
        << true << 2 << QStringList() << QStringList { u"100 dan oshmaydigan"_s };
    QTest::addRow("resume to all users") << QStringList { u"rollout"_s, key, u"--track"_s, u"beta"_s, u"--resume"_s,
        u"100"_s, u"--yes"_s } << true << 2
                                         << QStringList()
                                         << QStringList { u"--resume foizi 0 dan katta va 100 dan kichik"_s,
                                                u"--complete"_s };
    QTest::addRow("promote onto its own track")
        << QStringList { u"promote"_s, key, u"--from"_s, u"beta"_s, u"--to"_s, u"beta"_s, u"--yes"_s } << true << 2
        << QStringList() << QStringList { u"har xil track"_s };
    QTest::addRow("rollout without a key")
        << QStringList { u"rollout"_s, key, u"--track"_s, u"production"_s, u"--halt"_s, u"--yes"_s } << false << 1
        << QStringList() << QStringList { u"service account kaliti sozlanmagan"_s, u"--key-file"_s };
}

void TestCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(bool, with_key);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);

    QMap<QString, QString> env;
    if (with_key)
        env.insert(u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s));
    const Run done = run(args, env);
    QVERIFY2(
        done.code == code, qPrintable(u"exit %1\nstdout:\n%2\nstderr:\n%3"_s.arg(done.code).arg(done.out, done.err)));
    for (const QString& text : std::as_const(out))
        QVERIFY2(done.out.contains(text), qPrintable(u"stdout lacks «%1»:\n%2"_s.arg(text, done.out)));
    for (const QString& text : std::as_const(err))
        QVERIFY2(done.err.contains(text), qPrintable(u"stderr lacks «%1»:\n%2"_s.arg(text, done.err)));
    for (const QString& english : { u"Missing value"_s, u"Unexpected value"_s, u"Unknown option"_s })
        QVERIFY2(!done.err.contains(english), qPrintable(done.err));
    // Whatever went wrong, no upload was begun by a refused command, and no version written.
    if (code != 0) {
        QCOMPARE(m_server->committed(), QStringList());
        QCOMPARE(test::read_file(path(u"workspace/apps/kassa/pubspec.yaml"_s)),
            QByteArray("name: kassa\nversion: 2.3.9+41\n"));
    }
}

// A runner with no settings file names the workspace by an option or a variable; without
// either, the error says how.
void TestCli::workspace_from_outside()
{
    QVERIFY(QFile::remove(path(u"data/settings.json"_s)));
    const Run none = run({ u"scan"_s, u"--no-git"_s });
    QCOMPARE(none.code, 1);
    QVERIFY2(none.err.contains(u"--workspace"_s) && none.err.contains(u"FERROWICK_WORKSPACE"_s), qPrintable(none.err));

    for (const QStringList& args : { QStringList { u"scan"_s, u"--workspace"_s, path(u"workspace"_s), u"--no-git"_s },
             QStringList { u"show"_s, u"--workspace="_s + path(u"workspace"_s), u"apps/kassa"_s } }) {
        const Run done = run(args);
        QVERIFY2(done.code == 0, qPrintable(done.err));
        QVERIFY2(done.out.contains(PACKAGE), qPrintable(done.out));
    }
    const Run from_env = run({ u"scan"_s, u"--no-git"_s }, { { u"FERROWICK_WORKSPACE"_s, path(u"workspace"_s) } });
    QVERIFY2(from_env.code == 0 && from_env.out.contains(PACKAGE), qPrintable(from_env.err));
    QCOMPARE(run({ u"scan"_s, u"--workspace"_s, u"a"_s, u"--workspace"_s, u"b"_s }).code, 2);
}

// A dry run is marked as one, not as a done change; the share and the time it took are kept.
void TestCli::history_marks_dry_runs_and_shares()
{
    m_server->set_tracks(play_releases());
    const QStringList change { u"rollout"_s, u"apps/kassa"_s, u"--track"_s, u"production"_s, u"--percent"_s, u"20"_s,
        u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) };
    QCOMPARE(run(change + QStringList { u"--dry-run"_s }).code, 0);
    QCOMPARE(run(change).code, 0);
    const Run listed = run({ u"history"_s, u"--json"_s });
    const ordered_json value = ordered_json::parse(listed.out.toStdString());
    const ordered_json& entries = value["entries"];
    QCOMPARE(entries.size(), std::size_t(2));
    // Newest first.
    QCOMPARE(entries[1].value("dry_run", false), true);
    QCOMPARE(entries[0].value("dry_run", true), false);
    for (const ordered_json& entry : entries) {
        QCOMPARE(entry.value("action", ""), std::string("rollout"));
        QCOMPARE(entry.value("user_fraction", 0.0), 0.2);
        QVERIFY2(entry.value("duration_s", 0.0) > 0.0, entry.dump().c_str());
    }
}

// With --json every command, whatever its end, writes one object that the documented schema
// accepts, with a stable kind for its error.
void TestCli::json_everywhere_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("with_key");
    QTest::addColumn<QString>("kind"); // empty: done

    const QString key = u"apps/kassa"_s;
    QTest::addRow("scan") << QStringList { u"scan"_s, u"--no-git"_s } << false << QString();
    QTest::addRow("show") << QStringList { u"show"_s, key } << false << QString();
    QTest::addRow("show of no app") << QStringList { u"show"_s, u"yo'q"_s } << false << u"not_found"_s;
    QTest::addRow("version") << QStringList { u"version"_s, key } << false << QString();
    QTest::addRow("version set badly") << QStringList { u"version"_s, key, u"--set"_s, u"x"_s } << false << u"usage"_s;
    QTest::addRow("notes") << QStringList { u"notes"_s, key } << false << QString();
    QTest::addRow("history") << QStringList { u"history"_s } << false << QString();
    QTest::addRow("verify") << QStringList { u"verify"_s, key } << true << QString();
    QTest::addRow("verify without a key") << QStringList { u"verify"_s, key } << false << u"precheck"_s;
    // The bundle's code 41 is below the live 45.
    QTest::addRow("upload refused") << QStringList { u"upload"_s, key, u"--aab"_s, u"@staged/release.aab"_s,
        u"--dry-run"_s, u"--yes"_s } << true
                                    << u"play_refused"_s;
    QTest::addRow("release without --yes") << QStringList { u"release"_s, key } << true << u"usage"_s;
    // No keystore passwords here: the queue's checks refuse before anything starts.
    QTest::addRow("release refused by its checks") << QStringList { u"release"_s, u"--all"_s, u"--yes"_s } << true
                                                   << u"precheck"_s;
    QTest::addRow("release of no app") << QStringList { u"release"_s, u"yo'q"_s, u"--yes"_s } << true << u"not_found"_s;
    QTest::addRow("upload without --yes")
        << QStringList { u"upload"_s, key, u"--aab"_s, u"@staged/release.aab"_s } << true << u"usage"_s;
    QTest::addRow("rollout without a key") << QStringList { u"rollout"_s, key, u"--track"_s, u"internal"_s, u"--halt"_s,
        u"--yes"_s } << false << u"precheck"_s;
    QTest::addRow("listing") << QStringList { u"listing"_s, key } << false << QString();
    QTest::addRow("listing push without --yes") << QStringList { u"listing"_s, key, u"--push"_s } << true << u"usage"_s;
    QTest::addRow("build of no app") << QStringList { u"build"_s, u"yo'q"_s } << false << u"not_found"_s;
    QTest::addRow("unknown option") << QStringList { u"scan"_s, u"--bogus"_s } << false << u"usage"_s;
    QTest::addRow("unknown command") << QStringList { u"frobnicate"_s } << false << u"usage"_s;
}

void TestCli::json_everywhere()
{
    QFETCH(QStringList, args);
    QFETCH(bool, with_key);
    QFETCH(QString, kind);
    for (QString& arg : args)
        if (arg.startsWith(u'@'))
            arg = path(arg.mid(1));
    args << u"--json"_s;
    QMap<QString, QString> env;
    if (with_key)
        env.insert(u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s));
    const Run done = run(args, env);

    ordered_json value;
    try {
        value = ordered_json::parse(done.out.toStdString());
    } catch (const std::exception& e) {
        QFAIL(qPrintable(u"stdout is no one JSON value (%1):\n%2"_s.arg(QString::fromUtf8(e.what()), done.out)));
    }
    QVERIFY(value.is_object());
    QCOMPARE(value.value("schema_version", 0), 1);
    QCOMPARE(value.value("exit_code", -1), done.code);
    QVERIFY2(value.value("ok", !kind.isEmpty()) == kind.isEmpty(), qPrintable(done.out + done.err));
    if (!kind.isEmpty())
        QCOMPARE(QString::fromStdString(value["error"].value("kind", "")), kind);
    else
        QVERIFY2(done.code == 0, qPrintable(done.err));

    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    if (python.isEmpty())
        QSKIP("no python3 to check the schema with");
    const QString file = path(u"out.json"_s);
    QVERIFY(test::write_file(file, done.out.toUtf8()));
    QProcess check;
    check.start(python, { QString::fromUtf8(FERROWICK_CHECK_JSON), QString::fromUtf8(FERROWICK_JSON_SCHEMA), file });
    QVERIFY(check.waitForFinished(60000));
    const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    if (said.contains(u"No module named 'jsonschema'"_s))
        QSKIP("python3-jsonschema is not installed");
    QVERIFY2(check.exitCode() == 0, qPrintable(said + u"\n"_s + done.out));
}

// Each command's synopsis lists every option its help explains (but --help itself).
void TestCli::synopsis_names_every_option()
{
    const Run general = run({ u"--help"_s });
    QCOMPARE(general.code, 0);
    const QStringList lines = general.out.split(u'\n');
    const qsizetype from = lines.indexOf(u"Buyruqlar:"_s);
    QVERIFY(from >= 0);
    QStringList names;
    for (qsizetype i = from + 1; i < lines.size() && lines.at(i).startsWith(u"  "_s); ++i)
        names << lines.at(i).trimmed().section(u' ', 0, 0);
    QVERIFY(names.size() >= 10);
    for (const QString& name : std::as_const(names)) {
        const Run help = run({ name, u"--help"_s });
        QCOMPARE(help.code, 0);
        const QString synopsis = help.out.section(u'\n', 0, 0);
        const QString options = help.out.section(u"Parametrlar:"_s, 1);
        static const QRegularExpression option(u"^  (?:-\\w, )?(--[\\w-]+)"_s, QRegularExpression::MultilineOption);
        for (auto it = option.globalMatch(options); it.hasNext();) {
            const QString wanted = it.next().captured(1);
            if (wanted != u"--help"_s)
                QVERIFY2(synopsis.contains(wanted), qPrintable(u"%1: «%2» lacks %3"_s.arg(name, synopsis, wanted)));
        }
    }
}

// A pipeline fans out over the apps whose folders changed since a revision: by a commit, by
// a change not committed, by a file git does not track yet.
void TestCli::scan_changed_since()
{
    FERROWICK_REQUIRE_GIT();
    const QString ws = path(u"workspace"_s);
    QVERIFY(test::run_git(ws, { u"init"_s, u"-q"_s }));
    QVERIFY(test::run_git(ws, { u"add"_s, u"-A"_s }));
    QVERIFY(test::run_git(ws, { u"commit"_s, u"-qm"_s, u"base"_s }));
    QVERIFY(test::run_git(ws, { u"tag"_s, u"base"_s }));
    const auto keys = [this](const QString& since) {
        const Run done = run({ u"scan"_s, u"--no-git"_s, u"--json"_s, u"--changed-since"_s, since });
        QStringList out;
        if (done.code == 0) {
            const ordered_json value = ordered_json::parse(done.out.toStdString());
            for (const auto& app : value["apps"])
                out << QString::fromStdString(app.value("key", ""));
        }
        out.sort();
        return out;
    };
    QCOMPARE(keys(u"base"_s), QStringList());

    QVERIFY(test::write_file(ws + u"/apps/kassa/lib/main.dart"_s, "void main() {}\n"));
    QVERIFY(test::run_git(ws, { u"add"_s, u"-A"_s }));
    QVERIFY(test::run_git(ws, { u"commit"_s, u"-qm"_s, u"kassa"_s }));
    QVERIFY(test::write_file(ws + u"/apps/yetkazish/notes.txt"_s, "untracked\n"));
    QCOMPARE(keys(u"base"_s), (QStringList { u"apps/kassa"_s, u"apps/yetkazish"_s }));
    QCOMPARE(keys(u"HEAD"_s), QStringList { u"apps/yetkazish"_s });

    const Run unknown = run({ u"scan"_s, u"--no-git"_s, u"--changed-since"_s, u"no-such-tag"_s });
    QCOMPARE(unknown.code, 1);
    QVERIFY2(unknown.err.contains(u"no-such-tag"_s), qPrintable(unknown.err));
    // An option in the revision's place reaches no git.
    const Run option = run({ u"scan"_s, u"--no-git"_s, u"--changed-since=--output=x"_s });
    QCOMPARE(option.code, 2);
    QVERIFY(!QFileInfo::exists(ws + u"/x"_s));
}

// A build machine hands the key as a file or as its content, in a variable or an option;
// whatever goes wrong, the value is never printed (cleanup checks both streams).
void TestCli::key_from_outside_data()
{
    QTest::addColumn<QString>("variable"); // empty: --key-file
    QTest::addColumn<QString>("value"); // "key", "broken", or a path under the test folder
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("err");

    const QString file_var = u"FERROWICK_SERVICE_ACCOUNT_FILE"_s;
    const QString json_var = u"FERROWICK_SERVICE_ACCOUNT_JSON"_s;
    QTest::addRow("file variable holds the key") << file_var << u"key"_s << 0 << QStringList();
    QTest::addRow("json variable holds the key") << json_var << u"key"_s << 0 << QStringList();
    QTest::addRow("option holds the key") << QString() << u"key"_s << 0 << QStringList();
    QTest::addRow("option names the key file") << QString() << u"sa.json"_s << 0 << QStringList();
    QTest::addRow("json variable broken") << json_var << u"broken"_s << 1 << QStringList { json_var, u"yaroqsiz"_s };
    QTest::addRow("file variable holds broken json")
        << file_var << u"broken"_s << 1 << QStringList { file_var, u"yaroqsiz"_s };
    QTest::addRow("option holds broken json")
        << QString() << u"broken"_s << 1 << QStringList { u"--key-file"_s, u"yaroqsiz"_s };
    QTest::addRow("file variable names no file")
        << file_var << u"missing/key.json"_s << 1 << QStringList { file_var, u"na mavjud fayl"_s };
    QTest::addRow("option names a folder")
        << QString() << u"staged"_s << 1 << QStringList { u"--key-file"_s, u"oddiy faylni"_s };
    QTest::addRow("option names a huge file")
        << QString() << u"huge.json"_s << 1 << QStringList { u"--key-file"_s, u"64 KiB"_s };
}

void TestCli::key_from_outside()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(int, code);
    QFETCH(QStringList, err);

    const QString key = m_server->key_json(test::shared_key());
    QVERIFY(test::write_file(path(u"huge.json"_s), QByteArray(70 * 1024, ' ') + key.toUtf8()));
    QString given = value == u"key"_s ? key
        : value == u"broken"_s        ? key.left(key.indexOf(u"PRIVATE KEY"_s) + 200)
                                      : path(value);
    QStringList args { u"verify"_s, u"apps/kassa"_s };
    QMap<QString, QString> env;
    if (variable.isEmpty())
        args << u"--key-file"_s << given;
    else
        env.insert(variable, given);

    const Run done = run(args, env);
    QVERIFY2(done.code == code, qPrintable(u"exit %1\nstderr:\n%2"_s.arg(done.code).arg(done.err)));
    for (const QString& text : std::as_const(err))
        QVERIFY2(done.err.contains(text), qPrintable(u"stderr lacks «%1»:\n%2"_s.arg(text, done.err)));
    if (code == 0) {
        QVERIFY2(done.out.contains(u"internal"_s), qPrintable(done.out));
    } else {
        // Not even a path is echoed: a mangled key may look like one.
        QVERIFY2(!done.err.contains(given.left(30)), qPrintable(done.err));
        QCOMPARE(done.err.count(u"[XATO]"_s), 1);
    }
}

void TestCli::version_is_written_to_the_project()
{
    QCOMPARE(run({ u"version"_s, u"apps/kassa"_s, u"--bump"_s, u"patch"_s }).code, 0);
    QCOMPARE(
        test::read_file(path(u"workspace/apps/kassa/pubspec.yaml"_s)), QByteArray("name: kassa\nversion: 2.3.10+42\n"));
    // The other app of the same name is left alone, and a refused write changes nothing.
    QCOMPARE(
        test::read_file(path(u"workspace/old/kassa/pubspec.yaml"_s)), QByteArray("name: kassa\nversion: 2.3.9+41\n"));
    QCOMPARE(run({ u"version"_s, u"apps/kassa"_s, u"--set"_s, u"1.0.0+1"_s }).code, 2);
    QCOMPARE(run({ u"version"_s, u"apps/kassa"_s }).out, u"2.3.10+42\n"_s);

    // Expo: app.json gets both members.
    QCOMPARE(run({ u"version"_s, u"Yetkazish"_s, u"--set"_s, u"1.1.0+6"_s }).code, 0);
    QCOMPARE(run({ u"scan"_s, u"--no-git"_s, u"--json"_s }).out.contains(u"\"version\": \"1.1.0+6\""_s), true);
}

void TestCli::notes_file_is_refused_data()
{
    QTest::addColumn<QString>("file"); // under the test folder unless absolute
    QTest::addColumn<QString>("err");
    QTest::addRow("a file over 64 KiB") << u"big.txt"_s << u"Fayl 64 KiB dan katta"_s;
    QTest::addRow("a folder") << u"workspace"_s << u"Oddiy fayl emas"_s;
    QTest::addRow("no such file") << u"nowhere.txt"_s << u"Fayl topilmadi"_s;
#ifndef Q_OS_WIN
    QTest::addRow("a device without end") << u"/dev/zero"_s << u"Oddiy fayl emas"_s;
    QTest::addRow("a FIFO nobody writes") << u"fifo"_s << u"Oddiy fayl emas"_s;
#endif
}

// Anything but a regular file of a size that fits a text is refused at once; nothing is written.
void TestCli::notes_file_is_refused()
{
    QFETCH(QString, file);
    QFETCH(QString, err);
    QVERIFY(test::write_file(path(u"big.txt"_s), QByteArray(64 * 1024 + 1, 'a')));
#ifndef Q_OS_WIN
    QProcess mkfifo;
    mkfifo.start(u"mkfifo"_s, { path(u"fifo"_s) });
    QVERIFY(mkfifo.waitForFinished());
#endif
    const auto tree = [this] {
        QStringList names;
        QDirIterator it(path(u"workspace/apps/yetkazish"_s), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next();
        names.sort();
        return names;
    };
    const QStringList before = tree();
    const QString source = QFileInfo(file).isAbsolute() ? file : path(file);
    const Run done = run({ u"notes"_s, u"apps/yetkazish"_s, u"--lang"_s, u"uz"_s, u"--set-file"_s, source });
    QCOMPARE(done.code, 1);
    QVERIFY2(done.err.contains(u"[XATO] "_s + err), qPrintable(done.err));
    QCOMPARE(tree(), before);
}

void TestCli::notes_are_written_counted_and_cleared()
{
    const QString folder = path(u"workspace/apps/kassa/distribution/whatsnew"_s);
    QVERIFY(test::write_file(path(u"uz.txt"_s), "Kassa hisobotlari tezlashdi.\r\n"));
    Run done = run({ u"notes"_s, u"apps/kassa"_s, u"--lang"_s, u"uz"_s, u"--set-file"_s, path(u"uz.txt"_s) });
    QCOMPARE(done.code, 0);
    QCOMPARE(done.out, u"Kassa hisobotlari tezlashdi.\n"_s);
    QVERIFY(done.err.contains(u"[uz] 28 / 500 belgi"_s));
    QVERIFY(done.err.contains(u"ru-RU  <-  o'zbekcha: Kassa hisobotlari tezlashdi."_s));
    QCOMPARE(test::read_file(folder + u"/whatsnew-uz"_s), QByteArray("Kassa hisobotlari tezlashdi.\n"));

    // Over the limit: written as the editor saves it, with the counter saying Play refuses it.
    QVERIFY(test::write_file(path(u"long.txt"_s), QByteArray(503, 'a')));
    done = run({ u"notes"_s, u"apps/kassa"_s, u"--lang"_s, u"ru"_s, u"--set-file"_s, path(u"long.txt"_s) });
    QCOMPARE(done.code, 0);
    QVERIFY2(done.err.contains(u"503 / 500 belgi  (+3 ortiqcha — Play rad etadi)"_s), qPrintable(done.err));
    QVERIFY(QFileInfo::exists(folder + u"/whatsnew-ru-RU"_s));
    // An upload asks about it, and --yes answers.
    m_server->set_version_code(46);
    done = run({ u"upload"_s, u"apps/kassa"_s, u"--dry-run"_s, u"--yes"_s, u"--aab"_s, path(u"staged/release.aab"_s) },
        { { u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s) } });
    QVERIFY(done.err.contains(u"«Nima yangi» tekshiruvi"_s));
    QVERIFY(done.err.contains(u"• Ruscha (ru-RU): "_s));
    QCOMPARE(done.code, 0);

    done = run({ u"notes"_s, u"apps/kassa"_s, u"--lang"_s, u"ru"_s, u"--clear"_s });
    QCOMPARE(done.code, 0);
    QVERIFY(!QFileInfo::exists(folder + u"/whatsnew-ru-RU"_s));
    QVERIFY(QFileInfo::exists(folder + u"/whatsnew-uz"_s));
    QVERIFY(done.err.contains(u"[ru-RU] 0 / 500 belgi  (bo'sh)"_s));
}

void TestCli::json_parses_back()
{
    const auto parse = [](const Run& done) {
        const auto value = core::parse_json(done.out.toUtf8());
        return value.value_or(ordered_json());
    };
    const ordered_json apps = parse(run({ u"scan"_s, u"--no-git"_s, u"--json"_s }))["apps"];
    QVERIFY(apps.is_array());
    QCOMPARE(apps.size(), std::size_t(3));
    ordered_json kassa;
    for (const ordered_json& app : apps)
        if (app.value("key", "") == "apps/kassa")
            kassa = app;
    QCOMPARE(kassa.value("application_id", ""), std::string("uz.ferrowick.kassa"));
    QCOMPARE(kassa.value("version_code", 0), 41);
    QCOMPARE(kassa.value("version", ""), std::string("2.3.9+41"));
    QCOMPARE(kassa.value("has_keystore", false), true);
    QCOMPARE(kassa["git"].value("summary", ""), std::string("git yo'q"));
    QCOMPARE(apps[2].value("kind", ""), std::string("expo"));
    // Warnings carry ids that stay when their texts are reworded.
    QStringList ids;
    for (const ordered_json& warning : apps[2]["warnings"])
        ids << QString::fromStdString(warning.value("id", ""));
    QVERIFY2(ids.contains(u"keystore_missing"_s), qPrintable(ids.join(u", "_s)));
    QVERIFY(!ids.contains(u"other"_s));

    const ordered_json shown = parse(run({ u"show"_s, u"apps/kassa"_s, u"--json"_s }))["app"];
    QCOMPARE(shown.value("application_id", ""), std::string("uz.ferrowick.kassa"));
    QCOMPARE(shown["whatsnew"]["texts"]["en-US"].value("chars", 0), 20);
    QCOMPARE(shown["whatsnew"]["release_notes"][0].value("language", ""), std::string("en-US"));

    const ordered_json tracks
        = parse(run({ u"verify"_s, u"apps/kassa"_s, u"--json"_s, u"--key-file"_s, path(u"sa.json"_s) }));
    QCOMPARE(tracks.value("package", ""), std::string("uz.ferrowick.kassa"));
    QCOMPARE(tracks["tracks"][0]["releases"][0]["version_codes"][0].get<qint64>(), qint64(45));
    QCOMPARE(tracks.value("next_code", 0), 46);

    QCOMPARE(run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s },
                 { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD }, { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD },
                     { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } })
                 .code,
        0);
    const ordered_json entries = parse(run({ u"history"_s, u"--app"_s, u"Kassa"_s, u"--json"_s }))["entries"];
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].value("action", ""), std::string("build"));
    QCOMPARE(entries[0].value("ok", false), true);
    QCOMPARE(parse(run({ u"history"_s, u"--app"_s, u"Yetkazish"_s, u"--json"_s }))["entries"].size(), std::size_t(0));
}

void TestCli::build_streams_masked_lines_and_records_history()
{
    const Run done = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s },
        { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD }, { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD },
            { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } });
    QVERIFY2(done.code == 0, qPrintable(done.err));
    const QString artifact = path(u"workspace/apps/kassa/build/app/outputs/bundle/release/app-release.aab"_s);
    // Standard output holds the result alone, in the system's own form.
    QCOMPARE(done.out, QDir::toNativeSeparators(artifact) + u'\n');
    QVERIFY(done.err.contains(u"[BUILD] Kassa · AAB · v2.3.9+41"_s));
    QVERIFY(done.err.contains(u"key.properties sirlardan vaqtincha yaratildi"_s));
    QVERIFY(done.err.contains(u"signing with storePassword=***"_s));
    QVERIFY(done.err.contains(u"keyPassword=***"_s));
    QVERIFY(!done.err.contains(KEY_PASSWORD));
    QVERIFY(!QFileInfo::exists(path(u"workspace/apps/kassa/android/key.properties"_s)));
    // Nothing of the run's secrets stays behind in the clear: no secret file in the data folder.
    QVERIFY(!QFileInfo::exists(path(u"data/secrets.bin"_s)));

    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].action, u"build"_s);
    QCOMPARE(entries[0].app_key, u"apps/kassa"_s);
    QCOMPARE(entries[0].artifact, artifact);
    QVERIFY(entries[0].ok);
    const QString log_dir = path(u"data/logs"_s);
    const QStringList logs = QDir(log_dir).entryList({ u"build-*.log"_s });
    QCOMPARE(logs.size(), 1);
    QVERIFY(!has_secret(QString::fromUtf8(test::read_file(log_dir + u'/' + logs[0]))));
}

void TestCli::failed_build_shows_its_summary()
{
    set_flutter(test::ToolScript().out(test::gradle_failure_output()).exit(1));
    const Run done = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s },
        { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD }, { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD },
            { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } });
    QCOMPARE(done.code, 1);
    QCOMPARE(done.out, QString());
    QVERIFY(done.err.contains(u"[XATO] Build muvaffaqiyatsiz"_s));
    QVERIFY(done.err.contains(u"Gradle log'ining mazmunli qismi:"_s));
    QVERIFY(done.err.contains(u"Keystore was tampered with, or password was incorrect"_s));
    QVERIFY(done.err.contains(u"Log: "_s));
    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QVERIFY(!entries[0].ok);
    QVERIFY(entries[0].message.contains(u"password was incorrect"_s));

    // The upload that needs this build stops with it; Play is never asked.
    const Run upload = run({ u"upload"_s, u"apps/kassa"_s, u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) },
        { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD } });
    QCOMPARE(upload.code, 1);
    QCOMPARE(m_server->requests(), QStringList());
}

QProcessEnvironment TestCli::build_environment() const
{
    return environment({ { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD },
        { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD }, { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } });
}

// --wait=SECONDS waits that long for a build that holds the lock, then is refused the same way;
// --wait waits until that build ends, then builds.
void TestCli::build_waits_for_the_lock()
{
    const QString go = path(u"go"_s);
    set_flutter(test::ToolScript().say("started").wait_for(go).copy(
        path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s));
    QProcess holder;
    holder.setProcessEnvironment(build_environment());
    holder.setStandardInputFile(QProcess::nullDevice());
    holder.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"build"_s, u"apps/kassa"_s, u"--yes"_s });
    QVERIFY(holder.waitForStarted());
    const QString lock_path = path(u"data/"_s + QString::fromLatin1(core::BUILD_LOCK_FILE));
    QTRY_VERIFY_WITH_TIMEOUT(test::read_file(lock_path).contains("toolchain"), 60000);

    const QMap<QString, QString> env { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD },
        { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD }, { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } };
    const Run waited = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s, u"--wait=1"_s }, env);
    QCOMPARE(waited.code, 1);
    QVERIFY2(waited.err.contains(u"kutmoqdaman"_s) && waited.err.contains(u"Bir vaqtda faqat BITTA build"_s),
        qPrintable(waited.err));
    QVERIFY2(waited.err.contains(u"jarayon %1"_s.arg(holder.processId())), qPrintable(waited.err));
    // A build machine can tell "try again later" from a failed build.
    const Run busy = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s, u"--json"_s }, env);
    QCOMPARE(busy.code, 1);
    const auto busy_json = core::parse_json(busy.out.toUtf8());
    QVERIFY2(busy_json && busy_json->is_object(), qPrintable(busy.out));
    QCOMPARE((*busy_json)["error"].value("kind", ""), std::string("busy"));

    QProcess waiting;
    waiting.setProcessEnvironment(environment(env));
    waiting.setStandardInputFile(QProcess::nullDevice());
    waiting.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"build"_s, u"apps/kassa"_s, u"--yes"_s, u"--wait"_s });
    QVERIFY(waiting.waitForStarted());
    QVERIFY(!waiting.waitForFinished(1500));
    QVERIFY(test::write_file(go, "go"));
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(waiting.waitForFinished(60000));
    const QString said = QString::fromUtf8(waiting.readAllStandardError());
    QVERIFY2(waiting.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains(u"kutmoqdaman"_s), qPrintable(said));
    QVERIFY(!has_secret(said));
    QVERIFY(!QFileInfo::exists(lock_path));
}

// A build killed with SIGKILL while its toolchain and the toolchain's own child run: the whole
// toolchain goes with it, a second build meanwhile is refused with the holder named, the next
// start of any command removes the signing file, and the next build takes the lock over.
void TestCli::killed_build_takes_its_toolchain_along()
{
    const QString marker = path(u"toolchain.pid"_s);
    const QString key_properties = path(u"workspace/apps/kassa/android/key.properties"_s);
    const QString lock_path = path(u"data/"_s + QString::fromLatin1(core::BUILD_LOCK_FILE));
    set_flutter(test::ToolScript().spawn_sleeper(120, marker).wait_children());
    QProcess first;
    first.setProcessEnvironment(build_environment());
    first.setStandardInputFile(QProcess::nullDevice());
    first.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"build"_s, u"apps/kassa"_s, u"--yes"_s });
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!test::read_file(marker).trimmed().isEmpty(), 60000);
    const qint64 sleeper = test::read_file(marker).trimmed().toLongLong();
    QVERIFY(QFileInfo::exists(key_properties));
    const auto recorded = [&] {
        const auto lock = core::parse_json(test::read_file(lock_path));
        return lock && lock->contains("toolchain") ? (*lock)["toolchain"]["pid"].get<qint64>() : qint64(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(recorded() > 0, 10000);
    const qint64 toolchain = recorded();
    QVERIFY(toolchain > 0 && sleeper > 0);
    // The run's own sealed store of the keystore values from the environment.
    const QStringList run_folder { u"ferrowick-run-%1-*"_s.arg(first.processId()) };
    QCOMPARE(QDir::temp().entryList(run_folder, QDir::Dirs).size(), 1);

    const Run refused
        = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s }, { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD } });
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(u"Boshqa build ketmoqda (ferrowick-cli, jarayon %1)"_s.arg(first.processId())),
        qPrintable(refused.err));

    first.kill();
    QVERIFY(first.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(test::process_gone(toolchain), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(test::process_gone(sleeper), 10000);

    // Any command cleans up after the killed run.
    QCOMPARE(run({ u"history"_s }).code, 0);
    QVERIFY(!QFileInfo::exists(key_properties));
    QCOMPARE(QDir::temp().entryList(run_folder, QDir::Dirs), QStringList());

    set_flutter(
        test::ToolScript().copy(path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s));
    const Run done
        = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s }, { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD } });
    QVERIFY2(done.code == 0, qPrintable(done.err));
    QVERIFY(!QFileInfo::exists(lock_path));
}

void TestCli::stale_build_lock_data()
{
    QTest::addColumn<bool>("toolchain_lives");
    QTest::addRow("program and toolchain gone") << false;
    QTest::addRow("program gone, toolchain still running") << true;
}

// A lock whose program has ended is taken over only once no process of its toolchain runs.
void TestCli::stale_build_lock()
{
    QFETCH(bool, toolchain_lives);
    QProcess gone;
    gone.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"--version"_s });
    QVERIFY(gone.waitForStarted());
    const qint64 dead_pid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QProcess tool;
    tool.start(QString::fromUtf8(FERROWICK_TEST_TOOL_PATH), { u"--sleep"_s, u"120"_s });
    QVERIFY(tool.waitForStarted());
    if (!toolchain_lives) {
        tool.kill();
        QVERIFY(tool.waitForFinished());
    }
    const QString lock_path = path(u"data/"_s + QString::fromLatin1(core::BUILD_LOCK_FILE));
    QVERIFY(test::write_file(lock_path,
        u"{\"pid\": %1, \"started\": 1, \"program\": \"ferrowick\", \"toolchain\": {\"pid\": %2, \"started\": %3}}"_s
            .arg(dead_pid)
            .arg(tool.processId())
            .arg(core::buildproc::process_started(tool.processId()).value_or(7))
            .toUtf8()));
    const Run first
        = run({ u"build"_s, u"apps/kassa"_s, u"--yes"_s }, { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD } });
    if (toolchain_lives) {
        QCOMPARE(first.code, 1);
        QVERIFY2(first.err.contains(u"toolchain'i hali ishlayapti: jarayon %1"_s.arg(tool.processId())),
            qPrintable(first.err));
        tool.kill();
        QVERIFY(tool.waitForFinished());
        const Run second = run(
            { u"build"_s, u"apps/kassa"_s, u"--yes"_s }, { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD } });
        QVERIFY2(second.code == 0, qPrintable(second.err));
    } else {
        QVERIFY2(first.code == 0, qPrintable(first.err));
    }
    QVERIFY(!QFileInfo::exists(lock_path));
}

// Builds started at the same moment: one runs, every other is refused with the holder named.
void TestCli::builds_started_together_name_the_holder()
{
    set_flutter(test::ToolScript().pause(800).copy(
        path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s));
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<QProcess>> builds;
        for (int i = 0; i < 3; ++i) {
            auto build = std::make_unique<QProcess>();
            build->setProcessEnvironment(build_environment());
            build->setStandardInputFile(QProcess::nullDevice());
            builds.push_back(std::move(build));
        }
        for (const auto& build : builds)
            build->start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"build"_s, u"apps/kassa"_s, u"--yes"_s });
        int done = 0;
        for (const auto& build : builds) {
            QVERIFY(build->waitForFinished(120000));
            const QString err = QString::fromUtf8(build->readAllStandardError());
            QVERIFY2(!has_secret(err), "a secret on standard error");
            if (build->exitCode() == 0) {
                ++done;
                continue;
            }
            QVERIFY2(err.contains(u"Boshqa build ketmoqda (ferrowick-cli, jarayon "_s), qPrintable(err));
            QVERIFY2(!err.contains(u"qulfini olib bo'lmadi"_s), qPrintable(err));
        }
        QVERIFY(done >= 1);
    }
}

void TestCli::interrupted_build_ends_the_toolchain_and_its_signing_file()
{
    const QString marker = path(u"toolchain.pid"_s);
    // The toolchain's own child: it must go with the build.
    set_flutter(test::ToolScript().spawn_sleeper(120, marker).wait_children());
    test::TerminalChild child;
    QVERIFY2(child.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"build"_s, u"apps/kassa"_s, u"--yes"_s },
                 environment({ { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD },
                     { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD }, { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } })),
        qPrintable(child.error()));
    QTRY_VERIFY_WITH_TIMEOUT(!test::read_file(marker).trimmed().isEmpty(), 60000);
    QVERIFY(QFileInfo::exists(path(u"workspace/apps/kassa/android/key.properties"_s)));
    const qint64 toolchain = test::read_file(marker).trimmed().toLongLong();
    QVERIFY(toolchain > 0);

    QVERIFY(child.interrupt());
    QVERIFY2(child.wait(30000), qPrintable(child.shown()));
    const Run done = finish(child);
    QCOMPARE(done.code, 1);
    QVERIFY2(done.err.contains(u"Build foydalanuvchi tomonidan bekor qilindi."_s), qPrintable(done.err));
    QVERIFY(!QFileInfo::exists(path(u"workspace/apps/kassa/android/key.properties"_s)));
    QVERIFY(!QFileInfo::exists(path(u"data/"_s + QString::fromLatin1(core::BUILD_LOCK_FILE))));
    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QVERIFY(!entries[0].ok);
    // No toolchain outlives the build.
    QTRY_VERIFY_WITH_TIMEOUT(test::process_gone(toolchain), 10000);
}

void TestCli::upload_dry_run_then_real()
{
    const QMap<QString, QString> env { { u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD },
        { u"FERROWICK_KEY_PASSWORD"_s, KEY_PASSWORD }, { u"FERROWICK_KEY_ALIAS"_s, u"upload"_s } };
    m_server->set_version_code(46);
    Run done
        = run({ u"upload"_s, u"apps/kassa"_s, u"--dry-run"_s, u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) }, env);
    QVERIFY2(done.code == 0, qPrintable(done.err));
    // The plan of the confirmation dialog, then the build and the upload on standard error.
    for (const QString& line : { u"Yuklashdan oldin tekshiring"_s, u"applicationId:  uz.ferrowick.kassa"_s,
             u"Rejim:          QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s,
             u"Track:          internal — Ichki sinov (eng tez, 100 tester)"_s, u"[en-US]"_s,
             u"Yuqoridagilarni tekshirdim"_s, u"(--yes: ha)"_s, u"[BUILD] Kassa"_s, u"[YUKLASH] 100%"_s })
        QVERIFY2(done.err.contains(line), qPrintable(u"stderr lacks «%1»:\n%2"_s.arg(line, done.err)));
    QVERIFY(!done.out.contains(u"Play Console:"_s));
    QCOMPARE(m_server->committed(), QStringList());
    QCOMPARE(m_server->deleted().size(), 1);

    // For real, with the bundle just built and the key from the environment.
    const QString artifact = path(u"workspace/apps/kassa/build/app/outputs/bundle/release/app-release.aab"_s);
    QMap<QString, QString> with_key = env;
    with_key.insert(u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s));
    done = run({ u"upload"_s, u"uz.ferrowick.kassa"_s, u"--aab"_s, artifact, u"--yes"_s }, with_key);
    QVERIFY2(done.code == 0, qPrintable(done.err));
    QVERIFY(done.err.contains(u"HAQIQIY NASHR"_s));
    QVERIFY(done.out.contains(
        u"Play Console: https://play.google.com/console/u/0/developers/5550001/app/uz.ferrowick.kassa/tracks/internal"_s));
    QCOMPARE(m_server->committed().size(), 1);
    QVERIFY(m_server->problems().isEmpty());

    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].action, u"upload"_s);
    QCOMPARE(entries[0].version_code, 46);
    QCOMPARE(entries[0].track, u"internal"_s);
    QCOMPARE(entries[0].artifact, artifact);
    QCOMPARE(entries[1].action, u"dry-run"_s);
    QCOMPARE(entries[2].action, u"build"_s);
}

void TestCli::upload_outcomes_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("console_link");

    QTest::addRow("refused by Play") << Faults { { Step::TracksUpdate,
        FakePlayServer::google_error(403, u"The caller does not have permission"_s) } }
                                     << 1 << u"Hech narsa nashr qilinmadi (edit bekor qilindi)."_s << false;
    QTest::addRow("commit applied, its answer lost, the check fails")
        << Faults { { Step::Commit, nth(FakePlayServer::drop().applied(), 0) },
               { Step::Insert, FakePlayServer::google_error(503, u"Backend unavailable"_s).lasting_from(1) } }
        << 3 << u"Reliz Play'ga chiqqan bo'lishi ham mumkin"_s << true;
}

void TestCli::upload_outcomes()
{
    QFETCH(Faults, faults);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(bool, console_link);
    m_server->set_version_code(46);
    for (const auto& [step, fault] : faults)
        m_server->set_fault(step, fault);
    const Run done = run({ u"upload"_s, u"apps/kassa"_s, u"--aab"_s, path(u"staged/release.aab"_s), u"--yes"_s,
        u"--key-file"_s, path(u"sa.json"_s) });
    if (done.code != code)
        qWarning().noquote() << done.err;
    QCOMPARE(done.code, code);
    QVERIFY2(done.err.contains(err), qPrintable(done.err));
    QCOMPARE(done.out.contains(u"Play Console: https://play.google.com/"_s), console_link);
    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].action, u"upload"_s);
    QVERIFY(!entries[0].ok);
}

void TestCli::upload_options_reach_play_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("review"); // the stand-in's FakePlayServer::ReviewMode
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("sent"); // name, priority, status and the commit's query; empty: no commit

    using Review = FakePlayServer::ReviewMode;
    QTest::addRow("defaults") << QStringList() << int(Review::Either) << 0 << u"Reliz nomi:     2.3.9 (46)"_s
                              << u"2.3.9 (46) | - | completed | "_s;
    QTest::addRow("all of them")
        << QStringList { u"--release-name"_s, u"Bahor relizi"_s, u"--update-priority"_s, u"5"_s,
               u"--changes-not-sent-for-review"_s, u"--no-mapping"_s }
        << int(Review::Manual) << 0 << u"Review:         commit changesNotSentForReview=true bilan"_s
        << u"Bahor relizi | 5 | completed | changesNotSentForReview=true"_s;
    QTest::addRow("a draft") << QStringList { u"--draft"_s } << int(Review::Either) << 0
                             << u"Tarqatish:      qoralama (draft)"_s << u"2.3.9 (46) | - | draft | "_s;
    // The command line asks nothing more: the explanation names the option to run it with.
    QTest::addRow("review refusal explained") << QStringList() << int(Review::Manual) << 1
                                              << u"buyruq satrida --changes-not-sent-for-review"_s << QString();
    QTest::addRow("the flag refused") << QStringList { u"--changes-not-sent-for-review"_s } << int(Review::Automatic)
                                      << 1 << u"changesNotSentForReview parametrisiz yuborilishi kerak"_s << QString();
}

void TestCli::upload_options_reach_play()
{
    QFETCH(QStringList, options);
    QFETCH(int, review);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(QString, sent);
    m_server->set_version_code(46);
    m_server->set_review_mode(FakePlayServer::ReviewMode(review));
    // A bundle whose manifest names its code: the name confirmed is the name sent.
    QVERIFY(test::write_release_bundle(path(u"staged/coded.aab"_s), 46));
    const Run done = run(QStringList { u"upload"_s, u"apps/kassa"_s, u"--aab"_s, path(u"staged/coded.aab"_s),
                             u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) }
        + options);
    QVERIFY2(done.code == code, qPrintable(done.err));
    QVERIFY2(done.err.contains(err), qPrintable(done.err));
    QVERIFY(!done.err.contains(u"til kodi"_s));
    if (sent.isEmpty()) {
        QCOMPARE(m_server->committed(), QStringList());
    } else {
        const auto body = ordered_json::parse(m_server->tracks_update_body().toStdString());
        const auto& release = body["releases"][0];
        QCOMPARE(u"%1 | %2 | %3 | %4"_s.arg(QString::fromStdString(release.value("name", std::string("-"))),
                     release.contains("inAppUpdatePriority") ? QString::number(release["inAppUpdatePriority"].get<int>())
                                                             : u"-"_s,
                     QString::fromStdString(release["status"].get<std::string>()),
                     m_server->commit_queries().value(0)),
            sent);
    }
    QVERIFY(m_server->open_edits().isEmpty());
    QCOMPARE(m_server->problems(), QStringList());
}

void TestCli::kill_at_the_commit_is_settled_at_the_next_start_data()
{
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("said");
    QTest::addRow("Play applied the commit") << true << u"nashr qilingan"_s;
    QTest::addRow("Play never got it") << false << u"nashr qilinmagan"_s;
}

// A run killed while Play holds its commit owes a history entry; the next start of any command
// reads the live track and writes it.
void TestCli::kill_at_the_commit_is_settled_at_the_next_start()
{
    QFETCH(bool, applied);
    QFETCH(QString, said);
    m_server->set_version_code(46);
    const FakePlayServer::Fault silent = FakePlayServer::silence();
    m_server->set_fault(Step::Commit, applied ? silent.applied() : silent);
    QProcess upload;
    upload.setProcessEnvironment(environment());
    upload.setStandardInputFile(QProcess::nullDevice());
    upload.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"upload"_s, u"apps/kassa"_s, u"--aab"_s,
        path(u"staged/release.aab"_s), u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) });
    QVERIFY(upload.waitForStarted());
    const QDir owed(path(u"data/owed"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!owed.entryList({ u"*.json"_s }, QDir::Files).isEmpty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->committed().isEmpty() || !applied, 30000);
    upload.kill();
    QVERIFY(upload.waitForFinished());
    QCOMPARE(history().size(), 0);

    const Run next = run({ u"history"_s }, { { u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s) } });
    QVERIFY2(next.code == 0, qPrintable(next.err));
    QVERIFY2(next.err.contains(said), qPrintable(next.err));
    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].action, u"upload"_s);
    QCOMPARE(entries[0].version_code, 46);
    QCOMPARE(entries[0].ok, applied);
    QCOMPARE(entries[0].track, u"internal"_s);
    QVERIFY(owed.entryList({ u"*.json"_s }, QDir::Files).isEmpty());
    // Settled once: a later start owes nothing.
    QCOMPARE(run({ u"history"_s }).code, 0);
    QCOMPARE(history().size(), 1);
}

Run TestCli::run_on_terminal(const QStringList& args, const QByteArray& typed, test::TerminalChild::Input input,
    const QMap<QString, QString>& env)
{
    test::TerminalChild child;
    if (!child.start(QString::fromUtf8(FERROWICK_CLI_PATH), args, environment(env), input)) {
        qWarning("no terminal: %s", qPrintable(child.error()));
        return {};
    }
    if (!child.type(typed))
        qWarning("typing failed");
    if (!child.wait(120000))
        qWarning("ferrowick-cli did not end on the terminal: %s", qPrintable(args.join(u' ')));
    return finish(child);
}

Run TestCli::finish(const test::TerminalChild& child)
{
    Run done;
    done.code = child.exit_code();
    done.out = QString::fromUtf8(child.standard_output());
#ifdef Q_OS_WIN
    done.out.replace(u"\r\n"_s, u"\n"_s);
#endif
    done.err = child.shown();
    m_runs.append(done);
    return done;
}

void TestCli::confirmation_on_a_terminal_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("shown");

    QTest::addRow("yes") << "ha" + test::TerminalChild::enter() << 0
                         << QStringList { u"Davom etilsinmi? [ha/yo'q]"_s, u"[##############################] 100%"_s };
    QTest::addRow("no") << "yo'q" + test::TerminalChild::enter() << 1
                        << QStringList { u"[YUKLASH] Foydalanuvchi bekor qildi — hech nima yuborilmadi."_s };
    QTest::addRow("nothing typed") << test::TerminalChild::end_of_input() << 1 << QStringList { u"bekor qildi"_s };
}

// Without --yes on a terminal, the plan of the confirmation dialog is shown and asked about.
void TestCli::confirmation_on_a_terminal()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, code);
    QFETCH(QStringList, shown);
    m_server->set_version_code(46);
    const Run done = run_on_terminal({ u"upload"_s, u"apps/kassa"_s, u"--dry-run"_s, u"--aab"_s,
                                         path(u"staged/release.aab"_s), u"--key-file"_s, path(u"sa.json"_s) },
        typed);
    if (done.code != code)
        qWarning().noquote() << done.err;
    QCOMPARE(done.code, code);
    shown << u"== Play'ga yuklashni tasdiqlang =="_s << u"Rejim:          QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s;
    for (const QString& text : std::as_const(shown))
        QVERIFY2(done.err.contains(text), qPrintable(u"the terminal lacks «%1»"_s.arg(text)));
    // The progress line rewrites itself; no escape sequence is left on the screen as text.
    QVERIFY2(!done.err.contains(u'\x1b') && !done.err.contains(u"[K"_s), qPrintable(done.err));
    // Nothing reached Play before the answer.
    if (code != 0)
        QCOMPARE(m_server->requests(), QStringList());
}

// Standard error on a terminal is not enough: with standard input from the null device (a
// character device, as a terminal is) nobody can answer, and the upload is refused as without one.
void TestCli::confirmation_without_terminal_input()
{
    m_server->set_version_code(46);
    const Run done = run_on_terminal({ u"upload"_s, u"apps/kassa"_s, u"--dry-run"_s, u"--aab"_s,
                                         path(u"staged/release.aab"_s), u"--key-file"_s, path(u"sa.json"_s) },
        {}, test::TerminalChild::Input::Null);
    QVERIFY2(done.code == 2, qPrintable(done.err));
    QVERIFY2(done.err.contains(u"terminal yo'q: yuklashni tasdiqlash uchun --yes bering"_s), qPrintable(done.err));
    QVERIFY(!done.err.contains(u"Davom etilsinmi?"_s));
    QCOMPARE(m_server->requests(), QStringList());
}

// Below 100 % an upload is a staged rollout beside the release that keeps serving the others;
// a second one on the same track is refused before anything is sent.
// A completed 40 serves the users that a staged 46 at 10 % does not reach: both are shown, as
// lines and as one JSON entry each.
void TestCli::verify_shows_each_release()
{
    m_server->set_tracks({ { "tracks",
        { { { "track", "internal" },
            { "releases",
                { { { "versionCodes", { "40" } }, { "status", "completed" } },
                    { { "versionCodes", { "46" } }, { "status", "inProgress" }, { "userFraction", 0.1 } } } } } } } });
    const QStringList args { u"verify"_s, u"apps/kassa"_s, u"--key-file"_s, path(u"sa.json"_s) };
    const Run shown = run(args);
    QVERIFY2(shown.code == 0, qPrintable(shown.err));
    QVERIFY2(shown.out.contains(u"[PLAY] internal: [40] (completed); [46] (inProgress, 10%)"_s), qPrintable(shown.out));

    const ordered_json json
        = core::parse_json(run(args + QStringList { u"--json"_s }).out.toUtf8()).value_or(ordered_json());
    const ordered_json expected = { { { "track", "internal" },
        { "releases",
            { { { "version_codes", { 40 } }, { "status", "completed" }, { "user_fraction", nullptr }, { "name", "" } },
                { { "version_codes", { 46 } }, { "status", "inProgress" }, { "user_fraction", 0.1 },
                    { "name", "" } } } } } };
    QCOMPARE(QString::fromStdString(json["tracks"].dump()), QString::fromStdString(expected.dump()));
    QCOMPARE(json.value("highest_code", 0), 46);
}

// OpenSSL's own variable names the roots, as a CI runner behind a TLS-inspecting proxy sets it.
void TestCli::tls_roots_from_ssl_cert_file_data()
{
    QTest::addColumn<bool>("own_root");
    QTest::addRow("the server's root") << true;
    QTest::addRow("another root") << false;
}

void TestCli::tls_roots_from_ssl_cert_file()
{
#ifdef Q_OS_WIN
    QSKIP("Windows takes its roots from its own store");
#endif
    QFETCH(bool, own_root);
    test::FakePlayServer tls(test::shared_key());
    test::FakePlayServer stranger(test::shared_key());
    QVERIFY(tls.start(true) && stranger.start(true));
    tls.set_tracks({ { "tracks", { { { "track", "internal" }, { "releases", { release("45", "completed") } } } } } });
    QVERIFY(test::write_file(path(u"sa-tls.json"_s), tls.key_json(test::shared_key()).toUtf8()));
    QVERIFY(test::write_file(path(u"roots.pem"_s), (own_root ? tls : stranger).certificate().toPem()));

    const Run done = run({ u"verify"_s, u"apps/kassa"_s, u"--key-file"_s, path(u"sa-tls.json"_s) },
        { { u"FERROWICK_PLAY_API_ROOT"_s, tls.root() }, { u"SSL_CERT_FILE"_s, path(u"roots.pem"_s) } });
    if (own_root) {
        QVERIFY2(done.code == 0, qPrintable(done.err));
        QVERIFY2(done.out.contains(u"[PLAY] internal: [45] (completed)"_s), qPrintable(done.out));
    } else {
        QVERIFY(done.code != 0);
        QVERIFY2(QString(done.out + done.err).contains(u"xavfsiz (TLS) ulanish o'rnatilmadi"_s), qPrintable(done.err));
        QVERIFY(tls.requests().isEmpty());
    }
}

void TestCli::staged_upload()
{
    m_server->set_version_code(46);
    const QStringList args { u"upload"_s, u"apps/kassa"_s, u"--aab"_s, path(u"staged/release.aab"_s), u"--track"_s,
        u"internal"_s, u"--rollout"_s, u"20"_s, u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) };
    Run done = run(args);
    QVERIFY2(done.code == 0, qPrintable(done.err));
    QVERIFY2(done.err.contains(u"Tarqatish:      20% — bosqichli (inProgress); qolganlarda avvalgi reliz qoladi"_s),
        qPrintable(done.err));
    QVERIFY(done.out.contains(u"Bosqichli tarqatish: 20% foydalanuvchiga"_s));
    const ordered_json update = ordered_json::parse(m_server->tracks_update_body().toStdString());
    QCOMPARE(update["releases"][0].value("status", ""), std::string("inProgress"));
    QCOMPARE(update["releases"][0].value("userFraction", 0.0), 0.2);
    QCOMPARE(describe(m_server->tracks(), u"internal"_s), u"completed 45 | inProgress 46 20%"_s);
    QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].action, u"upload"_s);
    QVERIFY(entries[0].ok);
    QVERIFY2(entries[0].message.startsWith(u"Bosqichli (inProgress 20%): "_s), qPrintable(entries[0].message));

    m_server->set_version_code(47);
    QStringList second = args;
    second[second.indexOf(u"20"_s)] = u"50"_s;
    done = run(second);
    QCOMPARE(done.code, 1);
    QVERIFY2(done.err.contains(u"vc 46 hozir 20% da bosqichli tarqatilmoqda"_s), qPrintable(done.err));
    QCOMPARE(m_server->committed().size(), 1);
    QVERIFY(m_server->open_edits().isEmpty());
    entries = history();
    QCOMPARE(entries.size(), 2);
    QVERIFY(!entries[0].ok);
    QVERIFY(entries[0].message.startsWith(u"Bosqichli (inProgress 50%): "_s));
}

void TestCli::release_actions_data()
{
    QTest::addColumn<QStringList>("args"); // after the app
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QString>("track"); // the track that changes
    QTest::addColumn<QString>("after"); // empty: as it was
    QTest::addColumn<QString>("entry"); // the history message holds this; empty: no entry
    QTest::addColumn<QString>("action"); // of the history entry

    const QString production = u"production"_s;
    QTest::addRow("raise a rollout")
        << QStringList { u"rollout"_s, u"--track"_s, production, u"--percent"_s, u"50%"_s } << 0
        << QStringList { u"== Play'dagi o'zgarishni tasdiqlang =="_s, u"Tarqatish foizini o'zgartirish"_s,
               u"Reliz:          [production] vc 43 · inProgress · 10%"_s,
               u"Tarqatish:      50% — bosqichli (inProgress)"_s, u"Rejim:          HAQIQIY O'ZGARTIRISH"_s,
               u"Oldin:"_s, u"   [production] vc 43 · inProgress · 10%"_s, u"Keyin:"_s,
               u"   [production] vc 43 · inProgress · 50%"_s, u"DIQQAT: bu o'zgarish commit qilinadi"_s }
        << production << u"completed 40 | inProgress 43 50%"_s
        << u"Bajarildi: [production] vc 43: inProgress 10% -> inProgress 50%."_s << u"rollout"_s;
    QTest::addRow("raise as a dry run") << QStringList { u"rollout"_s, u"--track"_s, production, u"--percent"_s,
        u"50"_s, u"--dry-run"_s } << 0
                                        << QStringList { u"Rejim:          QURUQ REJIM — edits.validate"_s,
                                               u"Yuqoridagilarni tekshirdim"_s }
                                        << production << QString() << u"DRY-RUN muvaffaqiyatli"_s << u"rollout"_s;
    QTest::addRow("halt a rollout") << QStringList { u"rollout"_s, u"--track"_s, production, u"--halt"_s } << 0
                                    << QStringList { u"Tarqatishni to'xtatish"_s } << production
                                    << u"completed 40 | halted 43 10%"_s << u"inProgress 10% -> halted 10%"_s
                                    << u"halt"_s;
    QTest::addRow("complete a rollout") << QStringList { u"rollout"_s, u"--track"_s, production, u"--complete"_s } << 0
                                        << QStringList { u"   [production] vc 40 · completed · 100%"_s } << production
                                        << u"completed 43"_s << u"-> completed 100%"_s << u"complete"_s;
    QTest::addRow("all of the users completes")
        << QStringList { u"rollout"_s, u"--track"_s, production, u"--percent"_s, u"100"_s } << 0
        << QStringList { u"Tarqatishni yakunlash (100%)"_s } << production << u"completed 43"_s
        << u"-> completed 100%"_s << u"complete"_s;
    QTest::addRow("resume a halted release")
        << QStringList { u"rollout"_s, u"--track"_s, u"beta"_s, u"--resume"_s, u"30"_s } << 0
        << QStringList { u"Tarqatishni davom ettirish"_s, u"   [beta] vc 44 · halted · 20%"_s,
               u"   [beta] vc 44 · inProgress · 30%"_s }
        << u"beta"_s << u"inProgress 44 30%"_s << u"halted 20% -> inProgress 30%"_s << u"resume"_s;
    QTest::addRow("promote completed over a halted release")
        << QStringList { u"promote"_s, u"--from"_s, u"internal"_s, u"--to"_s, u"beta"_s } << 0
        << QStringList { u"Relizni boshqa track'ka o'tkazish"_s, u"Qaysi track'ka: beta"_s,
               u"Tarqatish:      100% — to'liq (completed)"_s, u"   [beta] vc 45 · completed · 100%"_s }
        << u"beta"_s << u"completed 45"_s << u"[internal] -> [beta] vc 45: completed 100%"_s << u"promote"_s;
    QTest::addRow("promote staged to an empty track")
        << QStringList { u"promote"_s, u"--from"_s, u"internal"_s, u"--to"_s, u"alpha"_s, u"--percent"_s, u"5"_s } << 0
        << QStringList { u"Oldin:\n   [alpha] (reliz yo'q)"_s, u"   [alpha] vc 45 · inProgress · 5%"_s } << u"alpha"_s
        << u"inProgress 45 5%"_s << u"[internal] -> [alpha] vc 45: inProgress 5%"_s << u"promote"_s;

    QTest::addRow("raise a halted release")
        << QStringList { u"rollout"_s, u"--track"_s, u"beta"_s, u"--percent"_s, u"50"_s } << 1
        << QStringList { u"to'xtatilgan (halted): uning foizini o'zgartirib bo'lmaydi"_s,
               u"Bu o'zgarishni Play'ga yuborib bo'lmaydi"_s }
        << u"beta"_s << QString() << QString() << QString();
    QTest::addRow("halt a completed release") << QStringList { u"rollout"_s, u"--track"_s, u"internal"_s, u"--halt"_s }
                                              << 1 << QStringList { u"tarqatilayotgan (inProgress) reliz emas"_s }
                                              << u"internal"_s << QString() << QString() << QString();
    QTest::addRow("resume a rollout") << QStringList { u"rollout"_s, u"--track"_s, production, u"--resume"_s, u"30"_s }
                                      << 1 << QStringList { u"to'xtatilmagan (status: inProgress)"_s } << production
                                      << QString() << QString() << QString();
    QTest::addRow("complete a halted release")
        << QStringList { u"rollout"_s, u"--track"_s, u"beta"_s, u"--complete"_s } << 1
        << QStringList { u"avval uni 'Davom ettirish' bilan qayta boshlang"_s } << u"beta"_s << QString() << QString()
        << QString();
    QTest::addRow("the same share again")
        << QStringList { u"rollout"_s, u"--track"_s, production, u"--percent"_s, u"10"_s } << 1
        << QStringList { u"allaqachon 10% da"_s } << production << QString() << QString() << QString();
    QTest::addRow("rollout on an empty track") << QStringList { u"rollout"_s, u"--track"_s, u"alpha"_s, u"--halt"_s }
                                               << 1 << QStringList { u"[alpha] track'ida Play'da reliz yo'q"_s }
                                               << u"alpha"_s << QString() << QString() << QString();
    QTest::addRow("promote staged onto a rollout")
        << QStringList { u"promote"_s, u"--from"_s, u"internal"_s, u"--to"_s, production, u"--percent"_s, u"5"_s } << 1
        << QStringList { u"vc 43 hozir 10% da bosqichli tarqatilmoqda"_s } << production << QString() << QString()
        << QString();
    QTest::addRow("promote a halted release")
        << QStringList { u"promote"_s, u"--from"_s, u"beta"_s, u"--to"_s, production } << 1
        << QStringList { u"halted relizni boshqa track'ka o'tkazib bo'lmaydi"_s } << production << QString()
        << QString() << QString();
}

// Each action from a state Play allows and from one it refuses: the plan of the window's
// confirmation, the track afterwards, the history entry, and no edit left open.
void TestCli::release_actions()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, err);
    QFETCH(QString, track);
    QFETCH(QString, after);
    QFETCH(QString, entry);
    QFETCH(QString, action);
    m_server->set_tracks(play_releases());
    const QString before = describe(m_server->tracks(), track);
    args.insert(1, u"apps/kassa"_s);
    args << u"--yes"_s << u"--key-file"_s << path(u"sa.json"_s);
    const Run done = run(args);
    QVERIFY2(
        done.code == code, qPrintable(u"exit %1\nstdout:\n%2\nstderr:\n%3"_s.arg(done.code).arg(done.out, done.err)));
    for (const QString& text : std::as_const(err))
        QVERIFY2(done.err.contains(text), qPrintable(u"stderr lacks «%1»:\n%2"_s.arg(text, done.err)));
    QCOMPARE(describe(m_server->tracks(), track), after.isEmpty() ? before : after);
    QVERIFY(m_server->open_edits().isEmpty());
    QVERIFY(m_server->problems().isEmpty());
    const bool dry_run = args.contains(u"--dry-run"_s);
    if (code == 0) {
        QCOMPARE(m_server->committed().size(), dry_run ? 0 : 1);
        QCOMPARE(m_server->validated().size(), dry_run ? 1 : 0);
        QVERIFY(done.out.contains(entry));
        QCOMPARE(done.out.contains(u"Play Console: https://play.google.com/console/u/0/developers/5550001/app/"
                                   u"uz.ferrowick.kassa/tracks/"_s
                     + track),
            !dry_run);
    } else {
        QCOMPARE(m_server->committed(), QStringList());
        QCOMPARE(done.out, QString());
    }
    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), entry.isEmpty() ? 0 : 1);
    if (!entry.isEmpty()) {
        QCOMPARE(entries[0].action, action);
        QCOMPARE(entries[0].app_key, u"apps/kassa"_s);
        QCOMPARE(entries[0].package, PACKAGE);
        QCOMPARE(entries[0].track, track);
        QCOMPARE(entries[0].ok, code == 0);
        QVERIFY2(entries[0].message.contains(entry), qPrintable(entries[0].message));
    }
}

void TestCli::release_outcomes_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<bool>("draft_app");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("console_link");

    // Edits in order: the reading of the releases, the change, the reading that decides a lost commit.
    QTest::addRow("refused by Play: a draft app")
        << Faults() << true << 1 << u"Play'da hech narsa o'zgarmadi (edit bekor qilindi)."_s
        << u"completed 40 | inProgress 43 10%"_s << false;
    QTest::addRow("commit answer lost, the track shows the change")
        << Faults { { Step::Commit, nth(FakePlayServer::drop().applied(), 0) } } << false << 0 << u"Tekshiruv"_s
        << u"completed 40 | inProgress 43 50%"_s << true;
    QTest::addRow("commit answer lost, the check fails")
        << Faults { { Step::Commit, nth(FakePlayServer::drop().applied(), 0) },
               { Step::Insert, FakePlayServer::google_error(503, u"Backend unavailable"_s).lasting_from(2) } }
        << false << 3 << u"O'zgarish Play'da bajarilgan bo'lishi ham mumkin"_s << u"completed 40 | inProgress 43 50%"_s
        << true;
}

void TestCli::release_outcomes()
{
    QFETCH(Faults, faults);
    QFETCH(bool, draft_app);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(QString, after);
    QFETCH(bool, console_link);
    m_server->set_tracks(play_releases());
    m_server->set_draft_app(draft_app);
    for (const auto& [step, fault] : faults)
        m_server->set_fault(step, fault);
    const Run done = run({ u"rollout"_s, u"apps/kassa"_s, u"--track"_s, u"production"_s, u"--percent"_s, u"50"_s,
        u"--yes"_s, u"--key-file"_s, path(u"sa.json"_s) });
    QVERIFY2(done.code == code, qPrintable(u"exit %1\n%2"_s.arg(done.code).arg(done.err)));
    QVERIFY2(done.err.contains(err), qPrintable(done.err));
    QCOMPARE(done.out.contains(u"Play Console: https://play.google.com/"_s), console_link);
    QCOMPARE(describe(m_server->tracks(), u"production"_s), after);
    QVERIFY(m_server->open_edits().isEmpty());
    const QList<core::Entry> entries = history();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].action, u"rollout"_s);
    QCOMPARE(entries[0].ok, code == 0);
    QCOMPARE(entries[0].version_code, 43);
}

void TestCli::release_confirmation_on_a_terminal_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("ci");

    QTest::addRow("yes") << "ha" + test::TerminalChild::enter() << 0 << u"completed 40 | halted 43 10%"_s << false;
    QTest::addRow("no") << "yo'q" + test::TerminalChild::enter() << 1 << u"completed 40 | inProgress 43 10%"_s << false;
    // A CI job never waits at a question, terminal or not.
    QTest::addRow("CI set") << "ha" + test::TerminalChild::enter() << 2 << u"completed 40 | inProgress 43 10%"_s
                            << true;
}

// Without --yes on a terminal, the track before and after is shown and asked about.
void TestCli::release_confirmation_on_a_terminal()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, code);
    QFETCH(QString, after);
    QFETCH(bool, ci);
    m_server->set_tracks(play_releases());
    QMap<QString, QString> env;
    if (ci)
        env.insert(u"CI"_s, u"true"_s);
    const Run done = run_on_terminal({ u"rollout"_s, u"apps/kassa"_s, u"--track"_s, u"production"_s, u"--halt"_s,
                                         u"--key-file"_s, path(u"sa.json"_s) },
        typed, test::TerminalChild::Input::Terminal, env);
    QVERIFY2(done.code == code, qPrintable(done.err));
    if (ci) {
        QVERIFY2(done.err.contains(u"--yes"_s), qPrintable(done.err));
        QVERIFY2(!done.err.contains(u"Davom etilsinmi?"_s), qPrintable(done.err));
    } else {
        for (const QString& text : { u"== Play'dagi o'zgarishni tasdiqlang =="_s,
                 u"   [production] vc 43 · halted · 10%"_s, u"Davom etilsinmi? [ha/yo'q]"_s })
            QVERIFY2(done.err.contains(text), qPrintable(u"the terminal lacks «%1»"_s.arg(text)));
    }
    QCOMPARE(describe(m_server->tracks(), u"production"_s), after);
    QVERIFY(m_server->open_edits().isEmpty());
    QCOMPARE(history().size(), code == 0 ? 1 : 0);
}

FERROWICK_TEST_MAIN(TestCli)
#include "test_cli.moc"
