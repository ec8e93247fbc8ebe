// SPDX-License-Identifier: MIT
// ferrowick-cli release: a queue of three Flutter apps, run as a child process against a stand-in
// Flutter tool and the fake Play server, cut short by a kill and gone on with.
#include "core/store/history.h"
#include "core/base/jsonio.h"

#include "checked_json.h"
#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/release_fixture.h"
#include "support/test_main.h"
#include "support/tool_script.h"
#include "terminal_child.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using nlohmann::ordered_json;
using test::FakePlayServer;
using Step = FakePlayServer::Step;

namespace {

const QString STORE_PASSWORD = u"Navbat-St0re-Secret"_s;
const QStringList APPS { u"alfa"_s, u"bravo"_s, u"charli"_s };

struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class TestCliRelease : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<FakePlayServer> m_server;

    QString path(const QString& relative) const { return m_tmp->filePath(relative); }
    QByteArray pubspec(const QString& app) const { return test::read_file(path(u"workspace/apps/%1/pubspec.yaml"_s.arg(app))); }

    QProcessEnvironment environment(const QMap<QString, QString>& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"FERROWICK_DATA_DIR"_s, path(u"data"_s));
        env.insert(u"FERROWICK_PLAY_API_ROOT"_s, m_server->root());
        env.remove(u"FERROWICK_SERVICE_ACCOUNT_JSON"_s);
        env.remove(u"FERROWICK_WORKSPACE"_s);
        env.remove(u"CI"_s);
        env.insert(u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s));
        // One upload keystore for every app of the run, as a build machine gives it.
        env.insert(u"FERROWICK_KEYSTORE_PASSWORD"_s, STORE_PASSWORD);
        env.insert(u"FERROWICK_KEY_PASSWORD"_s, STORE_PASSWORD);
        env.insert(u"FERROWICK_KEY_ALIAS"_s, u"upload"_s);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    void start(QProcess& process, const QStringList& args) const
    {
        process.setProcessEnvironment(environment());
        process.setProgram(QString::fromUtf8(FERROWICK_CLI_PATH));
        process.setArguments(args);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
    }

    Run finish(QProcess& process) const
    {
        Run done;
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            qWarning("ferrowick-cli did not end");
        }
        done.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        done.out = QString::fromUtf8(process.readAllStandardOutput()).replace(u"\r\n"_s, u"\n"_s);
        done.err = QString::fromUtf8(process.readAllStandardError()).replace(u"\r\n"_s, u"\n"_s);
        check_no_secret(done.out + done.err);
        return done;
    }

    Run run(const QStringList& args)
    {
        QProcess process;
        start(process, args);
        return finish(process);
    }

    void check_no_secret(const QString& text) const
    {
        if (text.contains(u"PRIVATE KEY"_s) || text.contains(STORE_PASSWORD))
            qWarning("a secret was printed");
        for (const QByteArray& token : m_server->issued_tokens())
            if (text.contains(QString::fromLatin1(token)))
                qWarning("a token was printed");
    }

    ordered_json json_of(const Run& done) const { return test::checked_json(done.out, path(u"out.json"_s)); }

    QList<core::Entry> history() const { return core::history::load(100, path(u"data/history.jsonl"_s)); }

    int requests_of(const QString& start) const
    {
        int count = 0;
        for (const QString& request : m_server->requests())
            count += request.startsWith(start) ? 1 : 0;
        return count;
    }

    static QStringList outcomes(const ordered_json& value)
    {
        QStringList out;
        for (const ordered_json& release : value.value("releases", ordered_json::array()))
            out << QString::fromStdString(release.value("outcome", ""));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(QString::fromUtf8(FERROWICK_CLI_PATH)).isExecutable());
        QVERIFY(test::shared_key().is_valid());
    }

    // Three Flutter apps at 1.0.0+41, +51 and +61; Play has code 40 live on internal and reads
    // each app's bundle as the code above. The stand-in Flutter fails the build of the app
    // named in fail_in and hangs in that named in hang_in.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_server = std::make_unique<FakePlayServer>(test::shared_key());
        QVERIFY(m_server->start());
        m_server->set_tracks({ { "kind", "androidpublisher#tracksListResponse" },
            { "tracks",
                { { { "track", "internal" },
                    { "releases", { { { "versionCodes", { "40" } }, { "status", "completed" } } } } } } } });
        QVERIFY(test::write_file(path(u"sa.json"_s), m_server->key_json(test::shared_key()).toUtf8()));
        QVERIFY(test::write_file(path(u"data/settings.json"_s),
            u"{\"workspace_dir\": \"%1\", \"flutter_bin\": \"%2\", \"developer_id\": \"5550001\", \"setup_done\": true}"_s
                .arg(path(u"workspace"_s), path(u"sdk/flutter"_s))
                .toUtf8()));
        for (const QString& app : APPS) {
            const QString root = path(u"workspace/apps/"_s + app);
            const int code = 41 + 10 * int(APPS.indexOf(app));
            QVERIFY(test::write_file(
                root + u"/pubspec.yaml"_s, "name: " + app.toUtf8() + "\nversion: 1.0.0+" + QByteArray::number(code) + '\n'));
            m_server->set_version_code(u"uz.ferrowick."_s + app, code + 1);
            QVERIFY(test::write_file(root + u"/android/app/build.gradle"_s,
                "android {\n    defaultConfig {\n        applicationId \"uz.ferrowick." + app.toUtf8()
                    + "\"\n        targetSdkVersion 36\n    }\n}\n"));
            QVERIFY(test::write_file(root + u"/android/app/upload-keystore.jks"_s, "not a real keystore"));
            QVERIFY(test::write_file(root + u"/distribution/whatsnew/whatsnew-en-US"_s, "Faster.\n"));
        }
        QVERIFY(test::write_signed_bundle(path(u"staged/release.aab"_s)));
        QVERIFY(test::write_file(path(u"fail_in"_s), "none"));
        QVERIFY(test::write_file(path(u"hang_in"_s), "none"));
        QVERIFY(test::write_tool(path(u"sdk/flutter/bin/flutter"_s),
            test::ToolScript()
                .when_folder_named_in(
                    path(u"fail_in"_s), test::ToolScript().say("FAILURE: Build failed with an exception.").exit(1))
                .when_folder_named_in(
                    path(u"hang_in"_s), test::ToolScript().spawn_sleeper(120, path(u"sleeper.pid"_s)).wait_children())
                .copy(path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s)));
    }

    void cleanup()
    {
        m_server.reset();
        m_tmp.reset();
    }

    void failing_build_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<int>("committed");

        QTest::addRow("goes on after it") << QStringList()
                                          << QStringList { u"published"_s, u"failed"_s, u"published"_s } << 2;
        // Staged: the stand-in keeps one set of tracks for every app, and a track takes one
        // staged release at a time.
        QTest::addRow("stops at it, staged") << QStringList { u"--stop-on-failure"_s, u"--rollout"_s, u"20"_s }
                                             << QStringList { u"published"_s, u"failed"_s, u"skipped"_s } << 1;
    }

    // One app's build fails: the others are released (or, told to stop, left alone), the summary
    // and the JSON object say how each ended, and the run ends with 1.
    void failing_build()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, outcomes);
        QFETCH(int, committed);
        QVERIFY(test::write_file(path(u"fail_in"_s), "bravo"));
        const Run done
            = run(QStringList { u"release"_s, u"--all"_s, u"--yes"_s, u"--json"_s } + options);
        QVERIFY2(done.code == 1, qPrintable(done.err));
        const ordered_json value = json_of(done);
        QVERIFY2(!value.empty(), qPrintable(done.out));
        QCOMPARE(value["error"].value("kind", ""), std::string("failed"));
        QCOMPARE(this->outcomes(value), outcomes);
        const bool staged = options.contains(u"--rollout"_s);
        const ordered_json& first = value["releases"][0];
        QCOMPARE(first.value("version", ""), std::string("1.0.1+42"));
        QCOMPARE(first.value("track", ""), std::string("internal"));
        QVERIFY2(first["user_fraction"] == (staged ? ordered_json(0.2) : ordered_json()), first.dump().c_str());
        QVERIFY(value["releases"][1].value("message", "").find("Build") != std::string::npos);
        QCOMPARE(m_server->committed().size(), qsizetype(committed));
        // The one plan was confirmed once, before the first step.
        QCOMPARE(done.err.count(u"== Navbatni tasdiqlang =="_s), 1);
        QVERIFY(done.err.indexOf(u"== Navbatni tasdiqlang =="_s) < done.err.indexOf(u"1 / 3"_s));
        // The summary names a staged share.
        const std::string summary = value["lines"].dump();
        QVERIFY2((summary.find("Nashr qilindi -> internal (20%)") != std::string::npos) == staged, summary.c_str());
        // An app that was never started keeps its version.
        if (outcomes.last() == u"skipped"_s)
            QCOMPARE(pubspec(u"charli"_s), QByteArray("name: charli\nversion: 1.0.0+61\n"));
        QVERIFY(!QFileInfo::exists(path(u"data/queue.json"_s)));

    }

    // A checks' problem in any app stops the queue before anything starts.
    void checks_every_app_first()
    {
        QVERIFY(QFile::remove(path(u"workspace/apps/charli/android/app/upload-keystore.jks"_s)));
        const Run done = run({ u"release"_s, u"--all"_s, u"--yes"_s, u"--json"_s });
        QCOMPARE(done.code, 1);
        const ordered_json value = json_of(done);
        QCOMPARE(value["error"].value("kind", ""), std::string("precheck"));
        QVERIFY2(done.err.contains(u"Charli: Keystore fayli topilmadi."_s), qPrintable(done.err));
        QCOMPARE(m_server->requests(), QStringList());
        QCOMPARE(pubspec(u"alfa"_s), QByteArray("name: alfa\nversion: 1.0.0+41\n"));
        QVERIFY(history().isEmpty());
    }

    // Killed during the second app's upload, the run started again goes on: the cut-short upload
    // is unknown, is never sent again and is in the history; the third app is released.
    void killed_and_gone_on_with()
    {
        // The second bundle's bytes are taken in and never answered.
        FakePlayServer::Fault silence = FakePlayServer::silence();
        silence.index = 1;
        m_server->set_fault(Step::UploadChunk, silence);
        const QStringList args { u"release"_s, u"apps/alfa"_s, u"apps/bravo"_s, u"apps/charli"_s, u"--yes"_s };
        {
            QProcess first;
            start(first, args);
            QTRY_VERIFY_WITH_TIMEOUT(m_server->content_ranges().size() >= 2, 120000);
            first.kill();
            first.waitForFinished();
            check_no_secret(QString::fromUtf8(first.readAllStandardError()));
        }
        QCOMPARE(m_server->committed().size(), qsizetype(1));
        const int uploads_before = requests_of(u"POST /upload/"_s);
        QCOMPARE(uploads_before, 2);

        // Another choice of apps is no way to go on; it says how.
        const Run other = run({ u"release"_s, u"apps/alfa"_s, u"--yes"_s });
        QCOMPARE(other.code, 1);
        QVERIFY2(other.err.contains(u"Oldingi navbat oxiriga yetmagan"_s) && other.err.contains(u"--new"_s),
            qPrintable(other.err));

        const Run again = run(args + QStringList { u"--json"_s });
        QVERIFY2(again.code == 3, qPrintable(again.err));
        const ordered_json value = json_of(again);
        QCOMPARE(outcomes(value), (QStringList { u"published"_s, u"unknown"_s, u"published"_s }));
        QCOMPARE(value["error"].value("kind", ""), std::string("outcome_unknown"));
        QVERIFY(value["releases"][1].value("console_url", ordered_json()).is_string());
        QVERIFY2(again.err.contains(u"1 nashr qilindi, 1 noma'lum, 1 qolgan"_s), qPrintable(again.err));
        // Only the third app's bundle was sent.
        QCOMPARE(requests_of(u"POST /upload/"_s), uploads_before + 1);
        QCOMPARE(m_server->committed().size(), qsizetype(2));
        QCOMPARE(pubspec(u"bravo"_s), QByteArray("name: bravo\nversion: 1.0.1+52\n"));

        const QList<core::Entry> entries = history();
        QList<core::Entry> unknown;
        for (const core::Entry& entry : entries)
            if (entry.app_key == u"apps/bravo"_s && entry.action == u"upload"_s)
                unknown << entry;
        QCOMPARE(unknown.size(), qsizetype(1));
        QVERIFY(!unknown[0].ok);
        QVERIFY2(unknown[0].message.startsWith(u"Natija noma'lum"_s) && unknown[0].message.contains(u"play.google.com"_s),
            qPrintable(unknown[0].message));
        QCOMPARE(unknown[0].version_code, 52);
        QVERIFY(!QFileInfo::exists(path(u"data/queue.json"_s)));
    }

    void second_queue_refused_while_one_runs_data()
    {
        QTest::addColumn<QStringList>("args");
        // The same apps would go on with the running queue's rows; --new would close it.
        QTest::addRow("the same apps") << QStringList { u"--all"_s, u"--dry-run"_s };
        QTest::addRow("the same apps, --new") << QStringList { u"--all"_s, u"--dry-run"_s, u"--new"_s };
        QTest::addRow("other apps") << QStringList { u"apps/charli"_s };
    }

    // A queue runs, its second build hanging: another one started meanwhile is refused at once
    // with the holder named, and the first's kept state stays as it was. Killed, the first
    // leaves its lock behind, which the next run takes over to go on with its queue.
    void second_queue_refused_while_one_runs()
    {
        QFETCH(QStringList, args);
        QVERIFY(test::write_file(path(u"hang_in"_s), "bravo"));
        const QString kept_path = path(u"data/queue.json"_s);
        QProcess first;
        start(first, { u"release"_s, u"--all"_s, u"--dry-run"_s, u"--yes"_s });
        QTRY_VERIFY_WITH_TIMEOUT(!test::read_file(path(u"sleeper.pid"_s)).trimmed().isEmpty(), 120000);
        const auto building = [&] {
            const auto kept = core::parse_json(test::read_file(kept_path));
            return kept && kept->contains("rows") && (*kept)["rows"][1].value("state", "") == "building";
        };
        QTRY_VERIFY_WITH_TIMEOUT(building(), 10000);
        const QByteArray kept = test::read_file(kept_path);

        const Run second = run(QStringList { u"release"_s, u"--yes"_s, u"--json"_s } + args);
        QCOMPARE(second.code, 1);
        const ordered_json value = json_of(second);
        QCOMPARE(value["error"].value("kind", ""), std::string("busy"));
        QCOMPARE(QString::fromStdString(value["error"].value("message", "")),
            u"Boshqa navbat ketmoqda (ferrowick-cli, jarayon %1). Bir vaqtda faqat BITTA navbat ishlaydi — u "
            u"tugashini kuting."_s.arg(first.processId()));
        QVERIFY2(!second.err.contains(u"Oldingi navbat"_s), qPrintable(second.err));
        QCOMPARE(test::read_file(kept_path), kept);
        QCOMPARE(pubspec(u"charli"_s), QByteArray("name: charli\nversion: 1.0.0+61\n"));

        first.kill();
        QVERIFY(first.waitForFinished(30000));
        const qint64 sleeper = test::read_file(path(u"sleeper.pid"_s)).trimmed().toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(test::process_gone(sleeper), 10000);
        QVERIFY(QFileInfo::exists(path(u"data/queue.lock"_s)));
        QVERIFY(test::write_file(path(u"hang_in"_s), "none"));
        const Run again = run({ u"release"_s, u"--all"_s, u"--dry-run"_s, u"--yes"_s, u"--json"_s });
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QCOMPARE(outcomes(json_of(again)), (QStringList { u"dry_run"_s, u"dry_run"_s, u"dry_run"_s }));
        QVERIFY2(again.err.contains(u"davom ettiriladi"_s), qPrintable(again.err));
        QVERIFY(!QFileInfo::exists(kept_path));
        QVERIFY(!QFileInfo::exists(path(u"data/queue.lock"_s)));
    }

    void on_a_terminal_data()
    {
        QTest::addColumn<bool>("ci");
        QTest::addColumn<int>("code");
        QTest::addRow("answered") << false << 0;
        // A CI job never waits at a question, terminal or not.
        QTest::addRow("CI set") << true << 2;
    }

    void on_a_terminal()
    {
        QFETCH(bool, ci);
        QFETCH(int, code);
        test::TerminalChild child;
        QMap<QString, QString> extra;
        if (ci)
            extra.insert(u"CI"_s, u"true"_s);
        QVERIFY2(child.start(QString::fromUtf8(FERROWICK_CLI_PATH), { u"release"_s, u"apps/alfa"_s, u"--dry-run"_s },
                     environment(extra)),
            qPrintable(child.error()));
        QVERIFY(child.type("ha" + test::TerminalChild::enter()));
        QVERIFY(child.wait(120000));
        const QString shown = child.shown();
        check_no_secret(shown);
        QVERIFY2(child.exit_code() == code, qPrintable(shown));
        if (ci) {
            QVERIFY2(shown.contains(u"--yes"_s) && !shown.contains(u"Davom etilsinmi?"_s), qPrintable(shown));
            QCOMPARE(pubspec(u"alfa"_s), QByteArray("name: alfa\nversion: 1.0.0+41\n"));
        } else {
            QVERIFY2(shown.contains(u"Davom etilsinmi? [ha/yo'q]"_s), qPrintable(shown));
            QCOMPARE(pubspec(u"alfa"_s), QByteArray("name: alfa\nversion: 1.0.1+42\n"));
            // The summary table on standard output.
            const QString out = QString::fromUtf8(child.standard_output());
            QVERIFY2(out.contains(u"Quruq sinov o'tdi (internal)"_s) && out.contains(u"uz.ferrowick.alfa"_s)
                    && out.contains(u"Navbat: 1 quruq sinov o'tdi."_s),
                qPrintable(out));
        }
        QCOMPARE(m_server->committed(), QStringList());
    }
};

FERROWICK_TEST_MAIN(TestCliRelease)
#include "test_cli_release.moc"
