// SPDX-License-Identifier: MIT
// The store listing's road through a scripted host against the tests' Play stand-in: what the
// flow shows and asks in which order, what reaches Play, and the history it writes.
#include "core/release/listing_flow.h"

#include "core/base/paths.h"
#include "core/store/history.h"

#include "support/fixtures.h"
#include "support/listing_images.h"
#include "support/release_fixture.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QFile>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using nlohmann::ordered_json;
using test::FakePlayServer;

Q_DECLARE_METATYPE(core::FlowEnd)

namespace {

// Confirms and takes offers as told, runs the long steps in place, and keeps the order of what
// the flow did in events.
class ScriptedHost : public core::ListingHost {
public:
    QStringList events;
    QStringList confirmation;
    bool answer = true;
    bool take_offer = false;

    void refuse(const core::Refusal& refusal) override { events << u"refuse: "_s + refusal.title; }
    void log(const QString&) override { }
    void compared(const core::ListingReading& reading) override
    {
        events << (reading.ok ? u"compared"_s : u"not read"_s);
    }
    void nothing_to_send() override { events << u"nothing to send"_s; }
    bool confirm(const core::ListingConfirmation& shown) override
    {
        events << u"confirm"_s;
        confirmation = shown.lines;
        return answer;
    }
    // Said with the entries written so far: the outcome comes before its own.
    void outcome(const core::ListingOutcome& outcome) override
    {
        events << u"outcome: %1, %2 in history"_s
                      .arg(outcome.kind == core::ListingOutcome::Kind::Done ? u"done"_s : u"failed"_s)
                      .arg(core::history::load().size());
    }
    bool accept_offer(const core::FlowOffer& offer) override
    {
        events << u"offer: "_s + offer.button;
        return take_offer;
    }
    void off_thread(core::FlowHost::Work work, std::function<void(const core::FlowHost::Reporter&)> job,
        std::function<void()> then) override
    {
        events << (work == core::FlowHost::Work::Read ? u"read"_s : u"push"_s);
        job({ [](const QString&) {}, [](int) {} });
        then();
    }
};

const ordered_json KASSA = { { "title", "Kassa Pro" }, { "shortDescription", "Savdo va ombor hisobi" },
    { "fullDescription", "Kichik do'konlar uchun kassa." } };

ordered_json listing_in(const char* language)
{
    ordered_json listing = KASSA;
    listing["language"] = language;
    return listing;
}

} // namespace

class TestListingFlow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runs_in_order_data();
    void runs_in_order();
    void images_go_with_the_texts();

private:
    std::unique_ptr<test::ReleaseFixture> m_fixture;
};

void TestListingFlow::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start());
    const QString uz = m_fixture->path(u"kassa/fastlane/metadata/android/uz/"_s);
    for (const auto& [file, member] :
        { std::pair { "title.txt", "title" }, std::pair { "short_description.txt", "shortDescription" },
            std::pair { "full_description.txt", "fullDescription" } })
        QVERIFY(test::write_file(uz + QString::fromLatin1(file), QByteArray::fromStdString(KASSA[member])));
    m_fixture->server().set_listings(ordered_json::array({ { { "language", "ru-RU" }, { "title", "Kassa" } } }));
    QFile::remove(core::history_file());
}

void TestListingFlow::cleanup()
{
    QCOMPARE(m_fixture->server().open_edits(), QStringList());
    QCOMPARE(m_fixture->server().problems(), QStringList());
    m_fixture.reset();
    QFile::remove(core::history_file());
}

void TestListingFlow::runs_in_order_data()
{
    QTest::addColumn<bool>("push");
    QTest::addColumn<bool>("key");
    QTest::addColumn<bool>("same_as_play");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("manual_review");
    QTest::addColumn<bool>("take_offer");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<core::FlowEnd>("end");
    QTest::addColumn<QStringList>("commits"); // the commits' queries
    QTest::addColumn<int>("entries");

    const QString offer = u"offer: Review'ga yubormasdan qayta commit qilish"_s;
    QTest::addRow("compare only") << false << true << false << true << false << false
                                  << QStringList { u"read"_s, u"compared"_s } << core::FlowEnd::Done << QStringList()
                                  << 0;
    QTest::addRow("no key") << true << false << false << true << false << false
                            << QStringList { u"refuse: Service account"_s } << core::FlowEnd::Refused << QStringList()
                            << 0;
    QTest::addRow("nothing to send") << true << true << true << true << false << false
                                     << QStringList { u"read"_s, u"compared"_s, u"nothing to send"_s }
                                     << core::FlowEnd::Done << QStringList() << 0;
    QTest::addRow("confirmed") << true << true << false << true << false << false
                               << QStringList { u"read"_s, u"compared"_s, u"confirm"_s, u"push"_s,
                                      u"outcome: done, 0 in history"_s }
                               << core::FlowEnd::Done << QStringList { QString() } << 1;
    QTest::addRow("declined") << true << true << false << false << false << false
                              << QStringList { u"read"_s, u"compared"_s, u"confirm"_s } << core::FlowEnd::Declined
                              << QStringList() << 0;
    QTest::addRow("review refusal, offer taken")
        << true << true << false << true << true << true
        << QStringList { u"read"_s, u"compared"_s, u"confirm"_s, u"push"_s, u"outcome: failed, 0 in history"_s, offer,
               u"push"_s, u"outcome: done, 1 in history"_s }
        << core::FlowEnd::Done << QStringList { u"changesNotSentForReview=true"_s } << 2;
    QTest::addRow("review refusal, offer closed")
        << true << true << false << true << true << false
        << QStringList { u"read"_s, u"compared"_s, u"confirm"_s, u"push"_s, u"outcome: failed, 0 in history"_s, offer }
        << core::FlowEnd::Failed << QStringList() << 1;
}

void TestListingFlow::runs_in_order()
{
    QFETCH(bool, push);
    QFETCH(bool, key);
    QFETCH(bool, same_as_play);
    QFETCH(bool, answer);
    QFETCH(bool, manual_review);
    QFETCH(bool, take_offer);
    QFETCH(QStringList, events);
    QFETCH(core::FlowEnd, end);
    QFETCH(QStringList, commits);
    QFETCH(int, entries);
    FakePlayServer& server = m_fixture->server();
    if (same_as_play)
        server.set_listings(ordered_json::array({ listing_in("ru-RU"), listing_in("uz") }));
    if (manual_review)
        server.set_review_mode(FakePlayServer::ReviewMode::Manual);
    const ordered_json before = server.listings();

    core::AppInfo app(u"apps/kassa"_s, u"Kassa"_s, u"flutter"_s, m_fixture->path(u"kassa"_s));
    app.application_id = u"uz.test.kassa"_s;
    ScriptedHost host;
    host.answer = answer;
    host.take_offer = take_offer;
    const auto flow = core::ListingFlow::create(host, app, core::plan_listing(app, m_fixture->settings));
    const std::optional<QString> sa_json
        = key ? std::optional(server.key_json(test::shared_key())) : std::optional<QString>();
    if (push)
        flow->push(sa_json, false, false);
    else
        flow->compare(sa_json);

    QCOMPARE(host.events, events);
    QCOMPARE(flow->end(), end);
    QCOMPARE(server.commit_queries(), commits);
    QCOMPARE(server.listings() == before, commits.isEmpty());
    QCOMPARE(flow->reading().has_value(), key);
    if (events.contains(u"confirm"_s))
        QVERIFY2(host.confirmation.join(u'\n').contains(u"Sarlavha: «Kassa» -> «Kassa Pro»"_s),
            qPrintable(host.confirmation.join(u'\n')));
    const QList<core::Entry> written = core::history::load();
    QCOMPARE(written.size(), entries);
    for (const core::Entry& entry : written)
        QCOMPARE(entry.action, u"listing"_s);
    if (entries > 0) {
        QCOMPARE(written.first().ok, end == core::FlowEnd::Done); // newest first
        QCOMPARE(flow->without_review(), take_offer);
    }
}

// The screenshots that differ from Play's are confirmed and sent in the listing's one commit;
// the icon Play has is not sent again.
void TestListingFlow::images_go_with_the_texts()
{
    FakePlayServer& server = m_fixture->server();
    const QString images = m_fixture->path(u"kassa/fastlane/metadata/android/uz/images/"_s);
    const QByteArray icon = test::image_bytes({ 512, 512 });
    QVERIFY(test::write_file(images + u"icon.png"_s, icon));
    QVERIFY(test::write_image(images + u"phoneScreenshots/a.png"_s, { 1080, 1920 }, "png", 1));
    QVERIFY(test::write_image(images + u"phoneScreenshots/b.png"_s, { 1080, 1920 }, "png", 2));
    const QString icon_sha = QString::fromLatin1(QCryptographicHash::hash(icon, QCryptographicHash::Sha256).toHex());
    server.set_listings(ordered_json::array({ listing_in("ru-RU"), listing_in("uz") }));
    for (const QString& language : { u"ru-RU"_s, u"uz"_s }) {
        server.set_images(language, u"icon"_s, { icon_sha });
        server.set_images(language, u"phoneScreenshots"_s, { u"0a"_s });
    }

    core::AppInfo app(u"apps/kassa"_s, u"Kassa"_s, u"flutter"_s, m_fixture->path(u"kassa"_s));
    app.application_id = u"uz.test.kassa"_s;
    ScriptedHost host;
    const core::ListingPlan plan = core::plan_listing(app, m_fixture->settings);
    QCOMPARE(plan.problems, QStringList());
    const auto flow = core::ListingFlow::create(host, app, plan);
    flow->push(server.key_json(test::shared_key()), false, false);

    QCOMPARE(flow->end(), core::FlowEnd::Done);
    const QString shown = host.confirmation.join(u'\n');
    QVERIFY2(
        shown.contains(u"[ru-RU] <- O'zbekcha: 1 xil rasm o'zgaradi\n       Skrinshotlar: 1 -> 2 ta (o'zgargan, "_s),
        qPrintable(shown));
    QVERIFY2(shown.contains(u"Rasmlar: 4 ta fayl yuklanadi"_s), qPrintable(shown));
    QVERIFY(!shown.contains(u"Ikonka"_s));
    QCOMPARE(server.committed().size(), 1);
    QCOMPARE(server.image_uploads().size(), 4);
    QCOMPARE(server.image_uploads().filter(u" icon "_s), QStringList());
    QCOMPARE(server.images(u"uz"_s, u"phoneScreenshots"_s).size(), 2);
    QCOMPARE(server.images(u"uz"_s, u"icon"_s), QStringList { icon_sha });
    const QList<core::Entry> written = core::history::load();
    QCOMPARE(written.size(), 1);
    QVERIFY2(written.first().message.contains(u"4 ta rasm bilan"_s), qPrintable(written.first().message));
}

FERROWICK_TEST_MAIN(TestListingFlow)
#include "test_listing_flow.moc"
