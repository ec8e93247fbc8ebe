// SPDX-License-Identifier: MIT
// The commands of ferrowick-cli run in-process against the tests' Play stand-in: the plan a
// command prints is the core's, and every Play command opens alike (the --yes check, the app,
// the secrets, the service account).
#include "cli/commands.h"

#include "core/release/release_flow.h"

#include "support/fixtures.h"
#include "support/release_fixture.h"
#include "support/test_main.h"

#include <QFile>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class TestCliCommands : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void upload_prints_the_core_plan_data();
    void upload_prints_the_core_plan();
    void play_commands_open_alike_data();
    void play_commands_open_alike();

private:
    Run run(const QStringList& args, int (*command)(cli::Context&));

    std::unique_ptr<test::ReleaseFixture> m_fixture;
};

void TestCliCommands::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start(7, 8));
    const QString root = m_fixture->path(u"ws/apps/alpha"_s);
    QVERIFY(test::write_file(root + u"/pubspec.yaml"_s, "name: alpha\nversion: 1.2.3+8\n"));
    QVERIFY(test::write_file(root + u"/android/app/build.gradle"_s,
        "android {\n  defaultConfig {\n    applicationId \"uz.test.alpha\"\n    targetSdkVersion 36\n  }\n}\n"));
    QVERIFY(test::write_file(root + u"/distribution/whatsnew/whatsnew-en-US"_s, "Faster.\n"));
    QVERIFY(test::write_signed_bundle(m_fixture->path(u"staged/release.aab"_s)));
    // The key as a build machine hands it over; the user's store is not asked.
    qputenv(core::ENV_SERVICE_ACCOUNT_JSON, m_fixture->server().key_json(test::shared_key()).toUtf8());
    qunsetenv("CI");
}

void TestCliCommands::cleanup()
{
    qunsetenv(core::ENV_SERVICE_ACCOUNT_JSON);
    m_fixture.reset();
}

Run TestCliCommands::run(const QStringList& args, int (*command)(cli::Context&))
{
    Run result;
    cli::Context ctx;
    ctx.args = args;
    ctx.settings = m_fixture->settings;
    ctx.console.set_sink([&result](bool err, const QString& text) { (err ? result.err : result.out) += text; });
    result.code = ctx.console.finish(command(ctx));
    if (m_fixture->has_secret(result.out + result.err))
        result.code = -2; // a secret reached the console
    return result;
}

void TestCliCommands::upload_prints_the_core_plan_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addRow("staged production") << QStringList { u"--track"_s, u"production"_s, u"--rollout"_s, u"10"_s };
    QTest::addRow("full production") << QStringList { u"--track"_s, u"production"_s };
    QTest::addRow("internal dry run") << QStringList { u"--track"_s, u"internal"_s, u"--dry-run"_s };
}

void TestCliCommands::upload_prints_the_core_plan()
{
    // What the window draws is what the command line prints: the core's plan, line for line.
    QFETCH(QStringList, options);
    const QString aab = m_fixture->path(u"staged/release.aab"_s);
    const Run done
        = run(QStringList { u"upload"_s, u"apps/alpha"_s, u"--aab"_s, aab, u"--yes"_s } + options, &cli::cmd_upload);
    QCOMPARE(done.code, int(cli::EXIT_DONE));

    core::AppInfo app(u"apps/alpha"_s, u"Alpha"_s, u"flutter"_s, m_fixture->path(u"ws/apps/alpha"_s));
    app.application_id = u"uz.test.alpha"_s;
    app.version_name = u"1.2.3"_s;
    app.version_code = 8;
    core::UploadRequest request(app);
    request.aab_path = aab;
    request.track = options.value(1);
    request.dry_run = options.contains(u"--dry-run"_s);
    request.notes = { { u"uz"_s, QString() }, { u"ru-RU"_s, QString() }, { u"en-US"_s, u"Faster."_s } };
    if (options.contains(u"--rollout"_s))
        request.user_fraction = 0.1;
    const core::ConfirmPlan plan = core::upload_plan(request, m_fixture->settings);
    QVERIFY2(done.err.contains(core::plan_lines(plan).join(u'\n')), qPrintable(done.err));
    const bool staged = request.user_fraction.has_value();
    QCOMPARE(done.err.contains(u"foydalanuvchilarning 10% qismiga chiqadi"_s), staged && !request.dry_run);
    QCOMPARE(done.err.contains(u"barcha foydalanuvchilarga chiqadi"_s), !staged && !request.dry_run);
}

void TestCliCommands::play_commands_open_alike_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("asks"); // the command confirms before it changes anything

    QTest::addRow("upload") << QStringList { u"upload"_s, u"apps/alpha"_s, u"--dry-run"_s } << true;
    QTest::addRow("build and upload") << QStringList { u"upload"_s, u"apps/alpha"_s, u"--dry-run"_s } << true;
    QTest::addRow("verify") << QStringList { u"verify"_s, u"apps/alpha"_s } << false;
    QTest::addRow("rollout")
        << QStringList { u"rollout"_s, u"apps/alpha"_s, u"--track"_s, u"internal"_s, u"--halt"_s } << true;
    QTest::addRow("promote")
        << QStringList { u"promote"_s, u"apps/alpha"_s, u"--from"_s, u"internal"_s, u"--to"_s, u"beta"_s } << true;
}

void TestCliCommands::play_commands_open_alike()
{
    QFETCH(QStringList, args);
    QFETCH(bool, asks);
    if (QByteArray(QTest::currentDataTag()) == "upload")
        args << u"--aab"_s << m_fixture->path(u"staged/release.aab"_s);
    const QStringList yes = asks ? QStringList { u"--yes"_s } : QStringList();
    int (*command)(cli::Context&) = nullptr;
    for (const cli::Command& known : cli::commands())
        if (args.first() == QLatin1String(known.name))
            command = known.run;
    QVERIFY(command);

    // Without a terminal and without --yes a confirmation could never be given: bad usage,
    // before anything is read.
    if (asks) {
        const Run refused = run(args, command);
        QCOMPARE(refused.code, int(cli::EXIT_USAGE));
        QVERIFY2(refused.err.contains(u"--yes"_s), qPrintable(refused.err));
    }
    // Without a key: the same refusal and the same hint for every command.
    qunsetenv(core::ENV_SERVICE_ACCOUNT_JSON);
    const Run no_key = run(args + yes, command);
    QCOMPARE(no_key.code, int(cli::EXIT_FAILED));
    QVERIFY2(no_key.err.contains(u"[XATO] Service account"_s), qPrintable(no_key.err));
    QVERIFY(no_key.err.contains(u"CI uchun: --key-file FAYL"_s));
    // An app that is not there ends the same way.
    QStringList unknown = args;
    unknown[1] = u"apps/nowhere"_s;
    const Run missing = run(unknown + yes, command);
    QCOMPARE(missing.code, int(cli::EXIT_FAILED));
    QVERIFY2(missing.err.contains(u"Ilova topilmadi"_s), qPrintable(missing.err));
    QCOMPARE(m_fixture->server().requests(), QStringList());
}

FERROWICK_TEST_MAIN(TestCliCommands)
#include "test_cli_commands.moc"
