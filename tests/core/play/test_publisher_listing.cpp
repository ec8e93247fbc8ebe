// SPDX-License-Identifier: MIT
#include "core/play/publisher.h"
#include "core/play/publisher_listing.h"
#include "core/release/listing_flow.h"

#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/listing_images.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ferrowick::core;
using ferrowick::test::FakePlayServer;
using ferrowick::test::TestKey;
using nlohmann::ordered_json;
using Step = FakePlayServer::Step;

Q_DECLARE_METATYPE(FakePlayServer::Fault)
Q_DECLARE_METATYPE(ferrowick::core::ListingSlot)
Q_DECLARE_METATYPE(FakePlayServer::ReviewMode)
Q_DECLARE_METATYPE(ferrowick::core::PlayRefusal)

namespace {

const QString PACKAGE = u"uz.ferrowick.demo"_s;

ordered_json play_now()
{
    return ordered_json::array({
        { { "language", "ru-RU" }, { "title", "Eski nom" }, { "shortDescription", "Qisqa" },
            { "fullDescription", "To'liq" }, { "video", "https://youtu.be/demo" } },
        { { "language", "en-US" }, { "title", "Counter" }, { "shortDescription", "Short" },
            { "fullDescription", "Full" } },
    });
}

// uz into ru-RU with a new title, en-US as Play has it, and a German listing Play has not yet.
QList<ListingSlot> project()
{
    return { { u"ru-RU"_s, u"uz"_s, { u"Hisobchi"_s, u"Qisqa"_s, {} }, {} },
        { u"en-US"_s, u"en-US"_s, { u"Counter"_s, u"Short"_s, u"Full"_s }, {} },
        { u"de-DE"_s, u"de-DE"_s, { u"Zähler"_s, u"Kurz"_s, u"Voll"_s }, {} } };
}

// "ru-RU: title | short | full | video" per live listing.
QString describe(const ordered_json& listings)
{
    QStringList out;
    for (const PlayListing& listing : play_listings({ { "listings", listings } }))
        out << u"%1: %2 | %3 | %4 | %5"_s.arg(listing.language, listing.texts.title, listing.texts.short_description,
            listing.texts.full_description, listing.video);
    return out.join(u'\n');
}

const QString UNCHANGED
    = u"ru-RU: Eski nom | Qisqa | To'liq | https://youtu.be/demo\nen-US: Counter | Short | Full | "_s;
const QString PUSHED = u"ru-RU: Hisobchi | Qisqa | To'liq | https://youtu.be/demo\nen-US: Counter | Short | Full | \n"
                       u"de-DE: Zähler | Kurz | Voll | "_s;

// The uz listing of a project (its title new to Play) with an icon and two screenshots, sent to
// the ru-RU slot.
struct ImageProject {
    QTemporaryDir dir;
    QList<ListingSlot> targets;
    QString icon_sha;

    ImageProject()
    {
        const QString images = dir.filePath(u"fastlane/metadata/android/uz/images/"_s);
        ferrowick::test::write_file(dir.filePath(u"fastlane/metadata/android/uz/title.txt"_s), "Hisobchi");
        const QByteArray icon = ferrowick::test::image_bytes({ 512, 512 });
        ferrowick::test::write_file(images + u"icon.png"_s, icon);
        ferrowick::test::write_image(images + u"phoneScreenshots/1.png"_s, { 400, 700 }, "png", 1);
        ferrowick::test::write_image(images + u"phoneScreenshots/2.jpg"_s, { 400, 700 }, "jpeg", 2);
        icon_sha = QString::fromLatin1(QCryptographicHash::hash(icon, QCryptographicHash::Sha256).toHex());
        AppInfo app(u"demo"_s, u"Demo"_s, u"flutter"_s, dir.path());
        targets = listing_slots(read_listing(app), true, u"ru-RU"_s, false);
    }

    QStringList screenshots() const
    {
        QStringList out;
        for (const ListingImage& image : targets[0].images.value(ImageType::PhoneScreenshots))
            out << image.sha256;
        return out;
    }
};

const QStringList OLD_SHOTS = { u"0a"_s, u"0b"_s, u"0c"_s };

} // namespace

class TestPublisherListing : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestKey> m_key;
    std::unique_ptr<FakePlayServer> m_server;
    QStringList m_log;

    ListingResult push(const QList<ListingSlot>& targets, bool dry_run)
    {
        return push_listing(
            m_server->key_json(*m_key), PACKAGE, targets, dry_run, [this](const QString& line) { m_log << line; });
    }

private slots:
    void initTestCase()
    {
        m_key = std::make_unique<TestKey>();
        QVERIFY(m_key->is_valid());
    }

    void init()
    {
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start());
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
        m_server->set_listings(play_now());
        m_log.clear();
    }

    void cleanup()
    {
        for (const QString& line : std::as_const(m_log))
            QVERIFY2(!line.contains(u"PRIVATE KEY"_s), "a log line carries the key");
        QCOMPARE(m_server->problems(), QStringList());
        QCOMPARE(m_server->open_edits(), QStringList());
        m_server.reset();
    }

    void reading_changes_nothing()
    {
        const ListingReading reading = read_listing_on_play(m_server->key_json(*m_key), PACKAGE, project());
        QVERIFY2(reading.ok, qPrintable(reading.text));
        QCOMPARE(reading.play.size(), std::size_t(2));
        QCOMPARE(reading.play[0].video, u"https://youtu.be/demo"_s);
        QCOMPARE(reading.changes.size(), std::size_t(3));
        QCOMPARE(reading.changes[0].changed, QList<ListingField> { ListingField::Title });
        QVERIFY(reading.changes[2].created);
        QCOMPARE(m_server->committed(), QStringList());
        QCOMPARE(m_server->deleted().size(), 1);
        QCOMPARE(describe(m_server->listings()), UNCHANGED);
    }

    void reading_fails_explained()
    {
        m_server->set_fault(
            Step::ListingsList, FakePlayServer::google_error(403, u"The caller does not have permission"_s));
        const ListingReading reading = read_listing_on_play(m_server->key_json(*m_key), PACKAGE, project());
        QVERIFY(!reading.ok);
        QVERIFY2(reading.text.contains(u"Service account'ga 'uz.ferrowick.demo' ilovasi uchun ruxsat berilmagan"_s),
            qPrintable(reading.text));
        QCOMPARE(m_server->deleted().size(), 1);
    }

    void pushes_data()
    {
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<bool>("same");
        QTest::addColumn<QString>("live");
        QTest::addColumn<QStringList>("updated");
        QTest::addColumn<QString>("message");

        QTest::addRow("real") << false << false << PUSHED << QStringList { u"ru-RU"_s, u"de-DE"_s }
                              << u"Do'kon sahifasi yangilandi: ru-RU, de-DE."_s;
        QTest::addRow("dry run") << true << false << UNCHANGED << QStringList { u"ru-RU"_s, u"de-DE"_s }
                                 << u"DRY-RUN muvaffaqiyatli: do'kon sahifasi (ru-RU, de-DE) Play'da tekshirildi"_s;
        QTest::addRow("nothing to change")
            << false << true << UNCHANGED << QStringList() << u"loyihadagi bilan bir xil — hech narsa yuborilmadi"_s;
    }

    void pushes()
    {
        QFETCH(bool, dry_run);
        QFETCH(bool, same);
        QFETCH(QString, live);
        QFETCH(QStringList, updated);
        QFETCH(QString, message);
        QList<ListingSlot> targets = project();
        if (same)
            targets = { targets[1] };
        const ListingResult result = push(targets, dry_run);
        QVERIFY(result.ok);
        QCOMPARE(result.dry_run, dry_run);
        QCOMPARE(result.languages, updated);
        QVERIFY2(result.message.contains(message), qPrintable(result.message));
        QCOMPARE(describe(m_server->listings()), live);
        QCOMPARE(m_server->listing_updates().size(), updated.size());
        const bool committed = !dry_run && !same;
        QCOMPARE(m_server->committed().size(), committed ? 1 : 0);
        QCOMPARE(m_server->validated().size(), dry_run ? 1 : 0);
        QCOMPARE(m_server->deleted().size(), committed ? 0 : 1);
        QCOMPARE(m_log.contains(u"Edit tozalandi  : edit-1 (hech narsa o'zgarmadi)."_s), !committed);
        QCOMPARE(m_log.contains(u"Yangilandi      : [ru-RU] Sarlavha"_s), !same);
    }

    // Only the images Play does not hold go into the listing's edit, before its one commit: the
    // screenshots replaced as a whole, the icon Play has left alone. A dry run uploads them into
    // the edit too, validates it and deletes it.
    void images_pushed_data()
    {
        QTest::addColumn<bool>("dry_run");
        QTest::addRow("real") << false;
        QTest::addRow("dry run") << true;
    }

    void images_pushed()
    {
        QFETCH(bool, dry_run);
        const ImageProject project;
        QCOMPARE(project.targets.size(), 1);
        m_server->set_images(u"ru-RU"_s, u"icon"_s, { project.icon_sha });
        m_server->set_images(u"ru-RU"_s, u"phoneScreenshots"_s, OLD_SHOTS);

        const ListingReading reading = read_listing_on_play(m_server->key_json(*m_key), PACKAGE, project.targets);
        QVERIFY2(reading.ok, qPrintable(reading.text));
        QCOMPARE(reading.changes[0].images.size(), 1);
        QCOMPARE(reading.changes[0].images[0].before, OLD_SHOTS);

        const ListingResult result = push(project.targets, dry_run);
        QVERIFY(result.ok);
        QCOMPARE(result.languages, QStringList { u"ru-RU"_s });
        QCOMPARE(result.images, 2);
        QVERIFY2(result.message.contains(u"ru-RU — 2 ta rasm bilan"_s), qPrintable(result.message));
        const QStringList shots = project.screenshots();
        QCOMPARE(m_server->image_uploads(),
            (QStringList {
                u"edit-2 ru-RU phoneScreenshots "_s + shots[0], u"edit-2 ru-RU phoneScreenshots "_s + shots[1] }));
        QCOMPARE(m_server->requests()
                     .filter(u"DELETE /androidpublisher/v3/applications/uz.ferrowick.demo/edits/edit-2/"
                             u"listings/ru-RU/phoneScreenshots"_s)
                     .size(),
            1);
        QCOMPARE(m_server->committed(), dry_run ? QStringList() : QStringList { u"edit-2"_s });
        QCOMPARE(m_server->validated(), dry_run ? QStringList { u"edit-2"_s } : QStringList());
        QCOMPARE(m_server->images(u"ru-RU"_s, u"phoneScreenshots"_s), dry_run ? OLD_SHOTS : shots);
        QCOMPARE(m_server->images(u"ru-RU"_s, u"icon"_s), QStringList { project.icon_sha });
        QCOMPARE(m_log.filter(u"Rasm            : [ru-RU] Skrinshotlar"_s).size(), 3);
        QVERIFY(m_log.filter(u"Skrinshotlar 2/2: "_s).first().contains(u"2.jpg (400×700, "_s));
    }

    // A screenshot that fails leaves the edit uncommitted and names the file; one whose answer
    // was lost is not sent again (a copy would be a third screenshot); Play's "not now" is
    // waited out.
    void image_upload_fails_data()
    {
        QTest::addColumn<FakePlayServer::Fault>("fault");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("error"); // empty: the push goes through

        FakePlayServer::Fault refused = FakePlayServer::google_error(400, u"Image is too large."_s);
        refused.index = 1;
        FakePlayServer::Fault lost = FakePlayServer::drop();
        lost.index = 1;
        FakePlayServer::Fault busy = FakePlayServer::busy(503, 1);
        QTest::addRow("refused") << refused << 2 << u"HTTP 400: Image is too large."_s;
        QTest::addRow("answer lost") << lost.applied() << 2 << u"Kutilmagan xato"_s;
        QTest::addRow("busy") << busy << 3 << QString();
    }

    void image_upload_fails()
    {
        QFETCH(FakePlayServer::Fault, fault);
        QFETCH(int, posts);
        QFETCH(QString, error);
        const ImageProject project;
        m_server->set_images(u"ru-RU"_s, u"icon"_s, { project.icon_sha });
        m_server->set_images(u"ru-RU"_s, u"phoneScreenshots"_s, OLD_SHOTS);
        m_server->set_fault(Step::ImagesUpload, fault);
        const auto uploads = [this] { return m_server->requests().filter(u"POST /upload/"_s).size(); };
        if (error.isEmpty()) {
            QVERIFY(push(project.targets, false).ok);
            QCOMPARE(uploads(), posts);
            QCOMPARE(m_server->images(u"ru-RU"_s, u"phoneScreenshots"_s), project.screenshots());
            return;
        }
        try {
            push(project.targets, false);
            QFAIL("the push went through");
        } catch (const PublishError& e) {
            QVERIFY2(e.message().startsWith(u"Rasm yuklanmadi: [ru-RU] Skrinshotlar 2/2: "_s), qPrintable(e.message()));
            QVERIFY2(e.message().contains(u"2.jpg"_s), qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        QCOMPARE(uploads(), posts);
        QCOMPARE(m_server->committed(), QStringList());
        QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
        QCOMPARE(m_server->images(u"ru-RU"_s, u"phoneScreenshots"_s), OLD_SHOTS);
        QCOMPARE(describe(m_server->listings()), UNCHANGED);
    }

    // Play's refusals end in an explained error, the edit deleted and nothing changed.
    void refusals_data()
    {
        QTest::addColumn<QList<ListingSlot>>("targets");
        QTest::addColumn<int>("step");
        QTest::addColumn<FakePlayServer::Fault>("fault");
        QTest::addColumn<QString>("error");

        QList<ListingSlot> long_title = project();
        long_title[0].texts.title = u"Juda uzun nom, o'ttiz belgidan ko'p"_s;
        QTest::addRow("a limit Play keeps")
            << long_title << -1 << FakePlayServer::Fault() << u"Listing title is too long (max 30)."_s;
        QTest::addRow("update refused") << project() << int(Step::ListingsUpdate)
                                        << FakePlayServer::google_error(
                                               400, u"Language code 'de-DE' is not supported."_s)
                                        << u"HTTP 400: Language code 'de-DE' is not supported."_s;
        QTest::addRow("commit refused") << project() << int(Step::Commit)
                                        << FakePlayServer::google_error(403, u"The caller does not have permission"_s)
                                        << u"ruxsat berilmagan"_s;
    }

    void refusals()
    {
        QFETCH(QList<ListingSlot>, targets);
        QFETCH(int, step);
        QFETCH(FakePlayServer::Fault, fault);
        QFETCH(QString, error);
        if (step >= 0)
            m_server->set_fault(Step(step), fault);
        try {
            push(targets, false);
            QFAIL("the push went through");
        } catch (const PublishError& e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        QCOMPARE(m_server->committed(), QStringList());
        QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
        QCOMPARE(describe(m_server->listings()), UNCHANGED);
    }

    // The review flag on the listing's commit, as on an upload's: Play's two opposite refusals
    // named, the first answered by an offer of the same push with the flag; a dry run validates
    // without it.
    void review_flag_data()
    {
        using Review = FakePlayServer::ReviewMode;
        using Kind = ListingOutcome::Kind;
        QTest::addColumn<Review>("mode");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<int>("kind");
        QTest::addColumn<PlayRefusal>("refusal");
        QTest::addColumn<QString>("text"); // in the message or the error

        QTest::addRow("manual review, plain")
            << Review::Manual << false << false << int(Kind::Failed) << PlayRefusal::ReviewFlagNeeded
            << u"Play o'zgarishlarni ko'rib chiqishga (review) avtomatik yubora olmaydi"_s;
        QTest::addRow("manual review, flagged")
            << Review::Manual << true << false << int(Kind::Done) << PlayRefusal::Other
            << u"O'zgarishlar ko'rib chiqishga (review) yuborilmadi"_s;
        QTest::addRow("automatic review, flagged")
            << Review::Automatic << true << false << int(Kind::Failed) << PlayRefusal::ReviewFlagRefused
            << u"commit changesNotSentForReview parametrisiz yuborilishi kerak"_s;
        QTest::addRow("automatic review, flagged dry run") << Review::Automatic << true << true << int(Kind::Done)
                                                           << PlayRefusal::Other << u"DRY-RUN muvaffaqiyatli"_s;
    }

    void review_flag()
    {
        using Review = FakePlayServer::ReviewMode;
        QFETCH(Review, mode);
        QFETCH(bool, flag);
        QFETCH(bool, dry_run);
        QFETCH(int, kind);
        QFETCH(PlayRefusal, refusal);
        QFETCH(QString, text);
        m_server->set_review_mode(mode);
        ListingPlan plan;
        plan.targets = project();
        const ListingOutcome outcome = run_listing_push(
            m_server->key_json(*m_key), PACKAGE, plan, dry_run, [this](const QString& line) { m_log << line; }, flag);
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.refusal, refusal);
        const QString shown = outcome.kind == ListingOutcome::Kind::Done ? outcome.result.message : outcome.text;
        QVERIFY2(shown.contains(text), qPrintable(shown));
        // Only the refusal that the flag answers is offered again, and only without it.
        const std::optional<FlowOffer> offer = listing_offer(outcome, flag);
        QCOMPARE(offer.has_value(), refusal == PlayRefusal::ReviewFlagNeeded);
        if (offer)
            QCOMPARE(offer->button, u"Review'ga yubormasdan qayta commit qilish"_s);
        const bool committed = !dry_run && kind == int(ListingOutcome::Kind::Done);
        QCOMPARE(
            m_server->commit_queries(), committed ? QStringList { u"changesNotSentForReview=true"_s } : QStringList());
        QCOMPARE(describe(m_server->listings()), committed ? PUSHED : UNCHANGED);
        QCOMPARE(m_log.contains(u"Review          : commit changesNotSentForReview=true bilan — Console'dan qo'lda "
                                u"yuboriladi"_s),
            flag);
        if (dry_run)
            QCOMPARE(m_server->validated().size(), 1);
    }

    // A commit without a clear answer is decided by reading the listings back.
    void unclear_commit_data()
    {
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("reading_fails");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addRow("applied") << true << false << int(ListingOutcome::Kind::Done)
                                 << u"(Commit'ga aniq javob kelmadi; Play'dagi sahifa o'qib tasdiqlandi.)"_s;
        QTest::addRow("lost") << false << false << int(ListingOutcome::Kind::Failed)
                              << u"Bajarilmadi: edits.commit'ga aniq javob kelmadi"_s;
        QTest::addRow("unknown") << true << true << int(ListingOutcome::Kind::Unknown) << u"Natija NOMA'LUM"_s;
    }

    void unclear_commit()
    {
        QFETCH(bool, applied);
        QFETCH(bool, reading_fails);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const FakePlayServer::Fault drop = FakePlayServer::drop();
        m_server->set_fault(Step::Commit, applied ? drop.applied() : drop);
        if (reading_fails) {
            FakePlayServer::Fault refused = FakePlayServer::google_error(403, u"The caller does not have permission"_s);
            refused.index = 1;
            m_server->set_fault(Step::Insert, refused);
        }
        ListingPlan plan;
        plan.targets = project();
        const ListingOutcome outcome = run_listing_push(
            m_server->key_json(*m_key), PACKAGE, plan, false, [this](const QString& line) { m_log << line; });
        QCOMPARE(int(outcome.kind), kind);
        const QString shown = outcome.kind == ListingOutcome::Kind::Done ? outcome.result.message : outcome.text;
        QVERIFY2(shown.contains(text), qPrintable(shown));
        QCOMPARE(describe(m_server->listings()), applied ? PUSHED : UNCHANGED);
        if (outcome.kind == ListingOutcome::Kind::Unknown)
            QVERIFY(!outcome.console_url.isEmpty());
    }

    // The reading that decides an unclear commit looks at the images too: screenshots that
    // stand on Play make it done.
    void unclear_commit_with_images()
    {
        const ImageProject project;
        m_server->set_images(u"ru-RU"_s, u"phoneScreenshots"_s, OLD_SHOTS);
        m_server->set_fault(Step::Commit, FakePlayServer::drop().applied());
        ListingPlan plan;
        plan.targets = project.targets;
        const ListingOutcome outcome = run_listing_push(
            m_server->key_json(*m_key), PACKAGE, plan, false, [this](const QString& line) { m_log << line; });
        QCOMPARE(int(outcome.kind), int(ListingOutcome::Kind::Done));
        QVERIFY2(outcome.result.message.contains(u"Play'dagi sahifa o'qib tasdiqlandi"_s),
            qPrintable(outcome.result.message));
        QCOMPARE(m_server->images(u"ru-RU"_s, u"phoneScreenshots"_s), project.screenshots());
    }

    // The stand-in refuses what Play refuses, so that the bodies above are known to be Play's.
    void unknown_members_refused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addRow("unknown member") << QByteArray("{\"language\":\"de-DE\",\"title\":\"Z\",\"icon\":\"x\"}")
                                        << u"Unknown name \"icon\" at 'listing': Cannot find field."_s;
        QTest::addRow("no text") << QByteArray("{\"language\":\"de-DE\",\"title\":5}")
                                 << u"Invalid value at 'listing.title' (TYPE_STRING), 5"_s;
    }

    void unknown_members_refused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        auto [client, email] = build_service(m_server->key_json(*m_key));
        const QString edit = QString::fromStdString(client->edits_insert(PACKAGE)["id"].get<std::string>());
        try {
            client->edits_listings_update(PACKAGE, edit, u"de-DE"_s, *parse_json(body));
            QFAIL("the body was taken");
        } catch (const HttpError& e) {
            QCOMPARE(e.status(), std::optional(400));
            QVERIFY2(humanize_http_error(e).second.contains(error), e.body().constData());
        }
        client->edits_delete(PACKAGE, edit);
    }

    void history_entry_marks_dry_runs()
    {
        AppInfo app(u"demo"_s, u"Demo"_s, u"flutter"_s, u"/tmp/demo"_s);
        app.application_id = PACKAGE;
        app.version_name = u"1.2.0"_s;
        ListingOutcome done;
        done.kind = ListingOutcome::Kind::Done;
        done.result.ok = true;
        done.result.languages = { u"ru-RU"_s };
        done.result.message = u"Do'kon sahifasi yangilandi: ru-RU."_s;
        const Entry real = listing_entry(app, false, done);
        QCOMPARE(real.action, u"listing"_s);
        QVERIFY(real.ok);
        QCOMPARE(real.langs, QStringList { u"ru-RU"_s });
        QCOMPARE(real.message, done.result.message);
        QVERIFY(!real.dry_run);
        ListingOutcome failed;
        failed.text = u"HTTP 403: nope"_s;
        const Entry dry = listing_entry(app, true, failed);
        QCOMPARE(dry.action, u"listing"_s);
        QVERIFY(!dry.ok);
        QCOMPARE(dry.message, u"DRY-RUN: HTTP 403: nope"_s);
        QVERIFY(dry.dry_run);
    }
};

FERROWICK_TEST_MAIN(TestPublisherListing)
#include "test_publisher_listing.moc"
