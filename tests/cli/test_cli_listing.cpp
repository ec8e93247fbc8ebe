// SPDX-License-Identifier: MIT
// ferrowick-cli listing, run as a child process against a workspace made for the test and the
// fake Play server.
#include "core/base/jsonio.h"
#include "core/store/history.h"

#include "checked_json.h"
#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/listing_images.h"
#include "support/test_main.h"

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

Q_DECLARE_METATYPE(FakePlayServer::ReviewMode)

namespace {

const QString PACKAGE = u"uz.ferrowick.kassa"_s;

struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class TestCliListing : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestKey> m_key;
    std::unique_ptr<FakePlayServer> m_server;
    std::unique_ptr<QTemporaryDir> m_tmp;

    QString path(const QString& relative) const { return m_tmp->filePath(relative); }
    QString app_file(const QString& relative) const { return path(u"workspace/kassa/"_s + relative); }

    Run run(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"FERROWICK_DATA_DIR"_s, path(u"data"_s));
        env.insert(u"FERROWICK_PLAY_API_ROOT"_s, m_server->root());
        env.remove(u"FERROWICK_SERVICE_ACCOUNT_JSON"_s);
        env.insert(u"FERROWICK_SERVICE_ACCOUNT_FILE"_s, path(u"sa.json"_s));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProgram(QString::fromUtf8(FERROWICK_CLI_PATH));
        process.setArguments(args);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        Run done;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return done;
        }
        done.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        done.out = QString::fromUtf8(process.readAllStandardOutput()).replace(u"\r\n"_s, u"\n"_s);
        done.err = QString::fromUtf8(process.readAllStandardError()).replace(u"\r\n"_s, u"\n"_s);
        for (const QString& text : { done.out, done.err }) {
            if (text.contains(u"PRIVATE KEY"_s))
                qWarning("the key was printed");
            for (const QByteArray& token : m_server->issued_tokens())
                if (text.contains(QString::fromLatin1(token)))
                    qWarning("a token was printed");
        }
        return done;
    }

    ordered_json json_of(const Run& done) { return test::checked_json(done.out, path(u"out.json"_s)); }

    QList<core::Entry> history() const { return core::history::load(100, path(u"data/history.jsonl"_s)); }

    QStringList play_titles() const
    {
        QStringList out;
        for (const auto& listing : m_server->listings())
            out << QString::fromStdString(listing.value("language", "") + ": " + listing.value("title", ""));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(QString::fromUtf8(FERROWICK_CLI_PATH)).isExecutable());
        m_key = std::make_unique<test::TestKey>();
        QVERIFY(m_key->is_valid());
    }

    // A Flutter app whose listing is in fastlane (Uzbek, English) and in the Gradle layout (German).
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start());
        m_server->set_listings(
            ordered_json::array({ { { "language", "ru-RU" }, { "title", "Eski kassa" }, { "shortDescription", "Savdo" },
                                      { "fullDescription", "Savdo hisobi" } },
                { { "language", "en-US" }, { "title", "Kassa" }, { "shortDescription", "Sales" },
                    { "fullDescription", "Sales book" } } }));
        QVERIFY(test::write_file(path(u"data/settings.json"_s),
            u"{\"workspace_dir\": \"%1\", \"setup_done\": true}"_s.arg(path(u"workspace"_s)).toUtf8()));
        QVERIFY(test::write_file(app_file(u"pubspec.yaml"_s), "name: kassa\nversion: 2.3.9+41\n"));
        QVERIFY(test::write_file(app_file(u"android/app/build.gradle"_s),
            "android {\n    defaultConfig {\n        applicationId \"" + PACKAGE.toUtf8()
                + "\"\n        targetSdkVersion 36\n    }\n}\n"));
        const QString fl = u"fastlane/metadata/android/"_s;
        QVERIFY(test::write_file(app_file(fl + u"uz/title.txt"_s), "Kassa Pro\n"));
        QVERIFY(test::write_file(app_file(fl + u"uz/short_description.txt"_s), "Savdo\n"));
        QVERIFY(test::write_file(app_file(fl + u"en-US/title.txt"_s), "Kassa\n"));
        QVERIFY(test::write_file(app_file(u"android/app/src/main/play/listings/de-DE/title.txt"_s), "Kasse"));
        QVERIFY(test::write_file(path(u"sa.json"_s), m_server->key_json(*m_key).toUtf8()));
    }

    void cleanup()
    {
        QCOMPARE(m_server->open_edits(), QStringList());
        QCOMPARE(m_server->problems(), QStringList());
        m_server.reset();
        m_tmp.reset();
    }

    void shows_the_project_offline()
    {
        const Run done = run({ u"listing"_s, u"kassa"_s });
        QCOMPARE(done.code, 0);
        QVERIFY2(done.out.contains(u"[uz] O'zbekcha\n    Sarlavha:      Kassa Pro   (9 / 30 belgi)"_s),
            qPrintable(done.out));
        QVERIFY(done.out.contains(u"    To'liq tavsif: 0 / 4000 belgi  (bo'sh)"_s));
        QVERIFY(done.out.contains(u"[de-DE] de-DE"_s));
        QVERIFY(done.out.contains(u" ru-RU  <-  O'zbekcha: Kassa Pro\n"_s));
        QVERIFY(done.out.contains(u" de-DE  <-  de-DE: Kasse"_s));
        QVERIFY(m_server->requests().isEmpty());
    }

    void diff_as_one_json_object()
    {
        const Run done = run({ u"listing"_s, u"kassa"_s, u"--diff"_s, u"--json"_s });
        QCOMPARE(done.code, 0);
        const ordered_json value = json_of(done);
        QVERIFY(value.is_object());
        QVERIFY(value["ok"] == true);
        const ordered_json& play = value["play"];
        QVERIFY(play["ok"] == true);
        QCOMPARE(QString::fromStdString(play["languages"].dump()), u"[\"ru-RU\",\"en-US\"]"_s);
        QStringList changed;
        for (const auto& change : play["changes"])
            changed << QString::fromStdString(
                change["language"].get<std::string>() + ":" + ordered_json(change["changed"]).dump());
        QCOMPARE(changed,
            (QStringList { u"ru-RU:[\"title\"]"_s, u"uz:[\"title\",\"shortDescription\"]"_s, u"en-US:[]"_s,
                u"de-DE:[\"title\"]"_s }));
        QCOMPARE(m_server->committed(), QStringList());
        QVERIFY(history().isEmpty());
    }

    // Screenshots Play does not have yet: a line under each language's changes, and in the JSON
    // the files per locale and the change per language.
    void diff_shows_images()
    {
        const QString shots = app_file(u"fastlane/metadata/android/uz/images/phoneScreenshots/"_s);
        QVERIFY(test::write_image(shots + u"1.png"_s, { 1080, 1920 }, "png", 1));
        QVERIFY(test::write_image(shots + u"2.png"_s, { 1080, 1920 }, "png", 2));

        const Run text = run({ u"listing"_s, u"kassa"_s, u"--diff"_s });
        QCOMPARE(text.code, 0);
        QVERIFY2(
            text.out.contains(u"[ru-RU] <- O'zbekcha: 1 ta maydon, 1 xil rasm o'zgaradi\n"_s), qPrintable(text.out));
        QVERIFY2(text.out.contains(u"    Skrinshotlar: 0 -> 2 ta (o'zgargan, "_s), qPrintable(text.out));
        QVERIFY2(text.out.contains(u"    Skrinshotlar:  2 ta fayl ("_s), qPrintable(text.out));

        const Run done = run({ u"listing"_s, u"kassa"_s, u"--diff"_s, u"--json"_s });
        QCOMPARE(done.code, 0);
        const ordered_json value = json_of(done);
        QVERIFY(value["locales"][0]["images"]["phoneScreenshots"].size() == 2);
        QCOMPARE(
            QString::fromStdString(value["locales"][0]["images"]["phoneScreenshots"][1]["path"].get<std::string>()),
            shots + u"2.png"_s);
        const ordered_json& change = value["play"]["changes"][0];
        QCOMPARE(QString::fromStdString(change["language"].get<std::string>()), u"ru-RU"_s);
        QVERIFY(change["images"].size() == 1);
        QVERIFY(change["images"][0]["type"] == "phoneScreenshots");
        QVERIFY(change["images"][0]["before"].empty());
        QVERIFY(change["images"][0]["after"][0]["width"] == 1080);
        QVERIFY(value["play"]["changes"][2]["images"].empty()); // en-US has none in the project
        QVERIFY(m_server->image_uploads().isEmpty());
    }

    void pushes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("live");
        QTest::addColumn<QString>("said"); // on standard error or output
        QTest::addColumn<QString>("entry"); // the history entry's message begins so; empty: none

        const QStringList before { u"ru-RU: Eski kassa"_s, u"en-US: Kassa"_s };
        QTest::addRow("real") << QStringList { u"--push"_s, u"--yes"_s } << false << 0
                              << QStringList { u"ru-RU: Kassa Pro"_s, u"en-US: Kassa"_s, u"uz: Kassa Pro"_s,
                                     u"de-DE: Kasse"_s }
                              << u"Do'kon sahifasi yangilandi: ru-RU, uz, de-DE."_s << u"Do'kon sahifasi yangilandi"_s;
        QTest::addRow("dry run") << QStringList { u"--dry-run"_s, u"--yes"_s } << false << 0 << before
                                 << u"DRY-RUN muvaffaqiyatli"_s << u"DRY-RUN muvaffaqiyatli"_s;
        QTest::addRow("no terminal") << QStringList { u"--push"_s } << false << 2 << before
                                     << u"terminal yo'q: do'kon sahifasini yuborishni tasdiqlash uchun --yes bering"_s
                                     << QString();
        QTest::addRow("refused by Play") << QStringList { u"--push"_s, u"--yes"_s } << true << 1 << before
                                         << u"Play'da hech narsa o'zgarmadi (edit bekor qilindi)."_s
                                         << u"HTTP 400: Language code 'de-DE' is not supported."_s;
        QTest::addRow("refused dry run") << QStringList { u"--dry-run"_s, u"--yes"_s } << true << 1 << before
                                         << u"HTTP 400"_s << u"DRY-RUN: HTTP 400"_s;
    }

    void pushes()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, fault);
        QFETCH(int, code);
        QFETCH(QStringList, live);
        QFETCH(QString, said);
        QFETCH(QString, entry);
        if (fault) {
            FakePlayServer::Fault refusal
                = FakePlayServer::google_error(400, u"Language code 'de-DE' is not supported."_s);
            refusal.index = 2;
            m_server->set_fault(Step::ListingsUpdate, refusal);
        }
        const Run done = run(QStringList { u"listing"_s, u"kassa"_s, u"--json"_s } + args);
        QCOMPARE(done.code, code);
        const ordered_json value = json_of(done);
        QVERIFY(value.is_object());
        QCOMPARE(value.value("exit_code", -1), code);
        if (!entry.isEmpty())
            QCOMPARE(QString::fromStdString(value.value("outcome", "")), code == 0 ? u"done"_s : u"failed"_s);
        const QString both = done.err + QString::fromStdString(value.dump());
        QVERIFY2(both.contains(said), qPrintable(both));
        QCOMPARE(play_titles(), live);
        const QList<core::Entry> entries = history();
        QCOMPARE(entries.size(), entry.isEmpty() ? 0 : 1);
        if (!entry.isEmpty()) {
            QCOMPARE(entries[0].action, u"listing"_s);
            QCOMPARE(entries[0].ok, code == 0);
            QVERIFY2(entries[0].message.startsWith(entry), qPrintable(entries[0].message));
            QCOMPARE(entries[0].dry_run, args.contains(u"--dry-run"_s));
        }
        if (code == 2)
            QVERIFY(m_server->requests().isEmpty());
    }

    // The listing's commit takes the review flag as an upload's does, and Play's two opposite
    // refusals are named; without a terminal the option is the only way to answer the first.
    void review_flag_data()
    {
        using Review = FakePlayServer::ReviewMode;
        QTest::addColumn<Review>("mode");
        QTest::addColumn<bool>("option");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said"); // on standard error or in the JSON object

        QTest::addRow("manual review, plain")
            << Review::Manual << false << 1
            << u"ilovada Play Console'dan qo'lda ko'rib chiqishga yuborilishi kerak bo'lgan o'zgarishlar bor"_s;
        QTest::addRow("manual review, with the option")
            << Review::Manual << true << 0
            << u"O'zgarishlar ko'rib chiqishga (review) yuborilmadi: Play Console > Publishing overview'dan qo'lda "
               u"yuboring."_s;
        QTest::addRow("automatic review, with the option")
            << Review::Automatic << true << 1 << u"commit changesNotSentForReview parametrisiz yuborilishi kerak"_s;
    }

    void review_flag()
    {
        using Review = FakePlayServer::ReviewMode;
        QFETCH(Review, mode);
        QFETCH(bool, option);
        QFETCH(int, code);
        QFETCH(QString, said);
        m_server->set_review_mode(mode);
        QStringList args { u"listing"_s, u"kassa"_s, u"--push"_s, u"--yes"_s, u"--json"_s };
        if (option)
            args << u"--changes-not-sent-for-review"_s;
        const Run done = run(args);
        QCOMPARE(done.code, code);
        const ordered_json value = json_of(done);
        const QString both = done.err + QString::fromStdString(value.dump());
        QVERIFY2(both.contains(said), qPrintable(both));
        // The confirmation said which commit it would be.
        QVERIFY2(done.err.contains(option ? u"Review:         commit changesNotSentForReview=true bilan"_s
                                          : u"Review:         avtomatik — commit changesNotSentForReview'siz"_s),
            qPrintable(done.err));
        QVERIFY(value["push"]["changes_not_sent_for_review"] == option);
        QCOMPARE(
            m_server->commit_queries(), code == 0 ? QStringList { u"changesNotSentForReview=true"_s } : QStringList());
        // Play's words, never the generic 400 that blames a language code.
        QVERIFY(!both.contains(u"qo'llab-quvvatlanmagan til kodi"_s));
    }

    // A listing Play would refuse never reaches it.
    void problems_refuse_before_play()
    {
        QVERIFY(test::write_file(
            app_file(u"fastlane/metadata/android/uz/title.txt"_s), "Kassa Pro — savdo va ombor hisobi"));
        const Run done = run({ u"listing"_s, u"kassa"_s, u"--push"_s, u"--yes"_s, u"--json"_s });
        QCOMPARE(done.code, 1);
        QVERIFY2(done.err.contains(u"[!] O'zbekcha: Sarlavha — 33 belgi, chegara 30 (3 ta ortiqcha)"_s),
            qPrintable(done.err));
        QVERIFY(done.err.contains(u"Do'kon sahifasini Play'ga yuborib bo'lmaydi"_s));
        const ordered_json value = json_of(done);
        QVERIFY(value.is_object());
        QCOMPARE(QString::fromStdString(value["error"].value("kind", "")), u"precheck"_s);
        QVERIFY(value["problems"].size() == 1);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(history().isEmpty());
    }
};

FERROWICK_TEST_MAIN(TestCliListing)
#include "test_cli_listing.moc"
