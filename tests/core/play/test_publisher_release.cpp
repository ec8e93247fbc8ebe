// SPDX-License-Identifier: MIT
#include "core/play/publisher_release.h"

#include "support/fake_play_server.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ferrowick::core;
using ferrowick::test::FakePlayServer;
using ferrowick::test::TestKey;
using nlohmann::ordered_json;
using Step = FakePlayServer::Step;

Q_DECLARE_METATYPE(ReleaseChange)
Q_DECLARE_METATYPE(FakePlayServer::Fault)
Q_DECLARE_METATYPE(FakePlayServer::Step)

namespace {

// Table cells hold JSON as text: a json value cannot be a Qt meta type on Windows, where the
// check for a QDebug operator meets Qt's operator for the incomplete MSG.
QByteArray json_text(const ordered_json& value)
{
    return QByteArray::fromStdString(value.dump());
}

const QString PACKAGE = u"uz.ferrowick.demo"_s;

ordered_json release(
    const char* code, const char* status, std::optional<double> fraction = std::nullopt, const char* name = nullptr)
{
    ordered_json out = { { "versionCodes", { code } }, { "status", status } };
    if (name)
        out["name"] = name;
    if (fraction)
        out["userFraction"] = *fraction;
    return out;
}

// production: vc 40 serves everybody while vc 41 rolls out (or stands halted); internal holds
// vc 42, which the testers approved.
ordered_json tracks_with(const ordered_json& staged)
{
    ordered_json internal = release("42", "completed", std::nullopt, "1.5.0");
    internal["releaseNotes"] = { { { "language", "ru-RU" }, { "text", "Yangi menyu" } } };
    ordered_json production = ordered_json::array({ release("40", "completed", std::nullopt, "1.3.0") });
    if (!staged.is_null())
        production.push_back(staged);
    return { { "kind", "androidpublisher#tracksListResponse" },
        { "tracks",
            { { { "track", "internal" }, { "releases", { internal } } },
                { { "track", "production" }, { "releases", production } } } } };
}

ordered_json rolling(double fraction = 0.1)
{
    return tracks_with(release("41", "inProgress", fraction, "1.4.0"));
}

ordered_json halted(double fraction = 0.2)
{
    return tracks_with(release("41", "halted", fraction, "1.4.0"));
}

// "completed 40 | inProgress 41 50%": a track's releases as the server holds them.
QString describe(const ordered_json& tracks, const QString& track)
{
    for (const TrackReleases& entry : track_releases(tracks)) {
        if (entry.track != track)
            continue;
        QStringList out;
        for (const ReleaseInfo& r : entry.releases) {
            QStringList codes;
            for (qint64 code : r.version_codes)
                codes << QString::number(code);
            out << (r.status + u" "_s + codes.join(u","_s)
                + (r.user_fraction ? u" "_s + percent_text(r.user_fraction) : QString()));
        }
        return out.join(u" | "_s);
    }
    return u"(no track)"_s;
}

ReleaseChange change(ReleaseAction action, const QString& track, qint64 code, std::optional<double> fraction = {},
    const QString& to_track = {}, const QString& status = {})
{
    return { action, track, { code }, to_track, status, fraction };
}

} // namespace

class TestPublisherRelease : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestKey> m_key;
    std::unique_ptr<FakePlayServer> m_server;
    QStringList m_log;

    QString api(const QString& rest) const { return u"/androidpublisher/v3/applications/"_s + PACKAGE + rest; }

    QStringList track_updates() const
    {
        QStringList out;
        for (const QString& request : m_server->requests())
            if (request.startsWith(u"PUT "_s) && request.contains(u"/tracks/"_s))
                out << request;
        return out;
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
        qunsetenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS");
        m_log.clear();
    }

    void cleanup()
    {
        for (const QString& line : std::as_const(m_log))
            QVERIFY2(!line.contains(u"PRIVATE KEY"_s), "a log line carries the key");
        m_server.reset();
    }

    void reading_keeps_each_release()
    {
        m_server->set_tracks(halted());
        const auto tracks = verify(m_server->key_json(*m_key), PACKAGE);
        QCOMPARE(tracks.size(), std::size_t(2));
        const TrackReleases& production = tracks[1];
        QCOMPARE(production.track, u"production"_s);
        QCOMPARE(production.releases.size(), std::size_t(2));
        QCOMPARE(production.releases[0].status, u"completed"_s);
        QCOMPARE(production.releases[0].name, u"1.3.0"_s);
        QVERIFY(!production.releases[0].user_fraction);
        QCOMPARE(production.releases[1].status, u"halted"_s);
        QCOMPARE(production.releases[1].user_fraction, std::optional(0.2));
        QCOMPARE(tracks[0].releases[0].release_notes, (ReleaseNotes { { u"ru-RU"_s, u"Yangi menyu"_s } }));
        QVERIFY(m_server->open_edits().isEmpty());
        QVERIFY(m_server->committed().isEmpty());
    }

    // A completed release serves everybody but the share that a staged one beside it reaches:
    // the summary names both, never one merged status.
    void track_summary_names_each_release()
    {
        TrackReleases track { u"production"_s, {} };
        QCOMPARE(track_summary(track), u"reliz yo'q"_s);
        track.releases = track_releases(ordered_json { { "tracks",
                                            { { { "track", "production" },
                                                { "releases",
                                                    { { { "versionCodes", { "40" } }, { "status", "completed" } },
                                                        { { "versionCodes", { "46" } }, { "status", "inProgress" },
                                                            { "userFraction", 0.1 } } } } } } } })
                             .front()
                             .releases;
        QCOMPARE(track_summary(track), u"[40] (completed); [46] (inProgress, 10%)"_s);
    }

    void allowed_actions_by_status_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("actions");
        QTest::addRow("inProgress") << u"inProgress"_s
                                    << QStringList { u"rollout"_s, u"halt"_s, u"complete"_s, u"promote"_s };
        QTest::addRow("halted") << u"halted"_s << QStringList { u"resume"_s };
        QTest::addRow("completed") << u"completed"_s << QStringList { u"promote"_s };
        QTest::addRow("draft") << u"draft"_s << QStringList();
    }

    void allowed_actions_by_status()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, actions);
        ReleaseInfo info;
        info.version_codes = { 41 };
        info.status = status;
        QStringList names;
        for (const ReleaseAction action : allowed_actions(info))
            names << action_name(action);
        QCOMPARE(names, actions);
        // Every closed action says why; an open one has nothing to say.
        for (const ReleaseAction action : RELEASE_ACTIONS)
            QCOMPARE(action_refusal(info, action).isEmpty(), names.contains(action_name(action)));
        // A halted release tells the way out, once for the release and at each closed action.
        if (status == u"halted"_s) {
            QVERIFY(release_state_note(info).contains(u"«Davom ettirish»"_s));
            QVERIFY(action_refusal(info, ReleaseAction::Rollout).contains(u"«Davom ettirish»"_s));
        }
        QCOMPARE(release_state_note(info).isEmpty(), status == u"inProgress"_s);
    }

    // Each action from each state: the track afterwards, the history line, no edit left open.
    void actions_data()
    {
        QTest::addColumn<QByteArray>("tracks_text");
        QTest::addColumn<ReleaseChange>("change");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("after"); // empty: the action fails, and the track stays
        QTest::addColumn<QString>("error"); // a part of the failure text
        QTest::addColumn<bool>("sent"); // whether any request reached Play

        using A = ReleaseAction;
        const QString staged = u"completed 40 | inProgress 41 10%"_s;
        const QString stopped = u"completed 40 | halted 41 20%"_s;
        QTest::addRow("raise a tenth to a half")
            << json_text(rolling()) << change(A::Rollout, u"production"_s, 41, 0.5) << false << u"production"_s
            << u"completed 40 | inProgress 41 50%"_s << QString() << true;
        QTest::addRow("lower a tenth to a twentieth")
            << json_text(rolling()) << change(A::Rollout, u"production"_s, 41, 0.05) << false << u"production"_s
            << u"completed 40 | inProgress 41 5%"_s << QString() << true;
        QTest::addRow("halt in progress") << json_text(rolling()) << change(A::Halt, u"production"_s, 41) << false
                                          << u"production"_s << u"completed 40 | halted 41 10%"_s << QString() << true;
        QTest::addRow("resume halted at three tenths")
            << json_text(halted()) << change(A::Resume, u"production"_s, 41, 0.3) << false << u"production"_s
            << u"completed 40 | inProgress 41 30%"_s << QString() << true;
        QTest::addRow("complete in progress") << json_text(rolling(0.5)) << change(A::Complete, u"production"_s, 41)
                                              << false << u"production"_s << u"completed 41"_s << QString() << true;
        QTest::addRow("promote completed over a rollout")
            << json_text(rolling()) << change(A::Promote, u"internal"_s, 42, {}, u"production"_s, u"completed"_s)
            << false << u"production"_s << u"completed 42"_s << QString() << true;
        QTest::addRow("promote staged beside the completed")
            << json_text(tracks_with(ordered_json()))
            << change(A::Promote, u"internal"_s, 42, 0.2, u"production"_s, u"inProgress"_s) << false << u"production"_s
            << u"completed 40 | inProgress 42 20%"_s << QString() << true;
        QTest::addRow("promote staged over a halted release")
            << json_text(halted()) << change(A::Promote, u"internal"_s, 42, 0.01, u"production"_s, u"inProgress"_s)
            << false << u"production"_s << u"completed 40 | inProgress 42 1%"_s << QString() << true;
        QTest::addRow("promote to an empty track")
            << json_text(rolling()) << change(A::Promote, u"internal"_s, 42, {}, u"beta"_s, u"completed"_s) << false
            << u"beta"_s << u"completed 42"_s << QString() << true;
        QTest::addRow("dry run validates and changes nothing")
            << json_text(rolling()) << change(A::Halt, u"production"_s, 41) << true << u"production"_s << staged
            << QString() << true;

        // Refused here, on the state read in the edit: the edit is opened, read and deleted.
        QTest::addRow("raise a halted release")
            << json_text(halted()) << change(A::Rollout, u"production"_s, 41, 0.5) << false << u"production"_s
            << QString() << u"to'xtatilgan (halted): uning foizini o'zgartirib bo'lmaydi"_s << true;
        QTest::addRow("halt a halted release") << json_text(halted()) << change(A::Halt, u"production"_s, 41) << false
                                               << u"production"_s << QString() << u"allaqachon to'xtatilgan"_s << true;
        QTest::addRow("halt a completed release")
            << json_text(rolling()) << change(A::Halt, u"production"_s, 40) << false << u"production"_s << QString()
            << u"faqat bosqichli tarqatilayotgan relizni to'xtatish mumkin"_s << true;
        QTest::addRow("resume a release in progress")
            << json_text(rolling()) << change(A::Resume, u"production"_s, 41, 0.5) << false << u"production"_s
            << QString() << u"faqat to'xtatilgan (halted) relizni davom ettirish mumkin"_s << true;
        QTest::addRow("complete a halted release")
            << json_text(halted()) << change(A::Complete, u"production"_s, 41) << false << u"production"_s << QString()
            << u"avval uni 'Davom ettirish' bilan qayta boshlang"_s << true;
        QTest::addRow("second release in progress")
            << json_text(rolling()) << change(A::Promote, u"internal"_s, 42, 0.2, u"production"_s, u"inProgress"_s)
            << false << u"production"_s << QString() << u"faqat bitta bosqichli reliz bo'lishi mumkin"_s << true;
        QTest::addRow("release gone meanwhile") << json_text(rolling()) << change(A::Halt, u"production"_s, 39) << false
                                                << u"production"_s << QString() << u"vc 39 relizi topilmadi"_s << true;
        QTest::addRow("promote a halted release")
            << json_text(halted()) << change(A::Promote, u"production"_s, 41, {}, u"beta"_s, u"completed"_s) << false
            << u"beta"_s << QString() << u"faqat completed yoki inProgress reliz o'tkaziladi"_s << true;
        QTest::addRow("same fraction again")
            << json_text(rolling()) << change(A::Rollout, u"production"_s, 41, 0.1) << false << u"production"_s
            << QString() << u"o'zgaradigan narsa yo'q"_s << true;

        // Refused before any request.
        QTest::addRow("fraction of one") << json_text(rolling()) << change(A::Rollout, u"production"_s, 41, 1.0)
                                         << false << u"production"_s << QString() << u"100 dan kichik bo'lishi kerak"_s
                                         << false;
        QTest::addRow("fraction of zero") << json_text(halted()) << change(A::Resume, u"production"_s, 41, 0.0) << false
                                          << u"production"_s << QString() << u"0 dan katta"_s << false;
        QTest::addRow("fraction with a completed release")
            << json_text(rolling()) << change(A::Complete, u"production"_s, 41, 1.0) << false << u"production"_s
            << QString() << u"To'liq (completed) relizda tarqatish foizi bo'lmaydi"_s << false;
        QTest::addRow("staged promotion without fraction")
            << json_text(rolling()) << change(A::Promote, u"internal"_s, 42, {}, u"beta"_s, u"inProgress"_s) << false
            << u"beta"_s << QString() << u"foiz tanlanmagan"_s << false;
        QTest::addRow("promote onto its own track")
            << json_text(rolling()) << change(A::Promote, u"internal"_s, 42, {}, u"internal"_s, u"completed"_s) << false
            << u"internal"_s << QString() << u"o'sha track'ning o'ziga"_s << false;
        QTest::addRow("no track name") << json_text(rolling()) << change(A::Halt, u"pro d"_s, 41) << false << u"pro d"_s
                                       << QString() << u"Noto'g'ri track: 'pro d'"_s << false;
        // A closed-testing name is a track name; Play's list says this app has none of it.
        QTest::addRow("track Play does not list")
            << json_text(rolling()) << change(A::Halt, u"prod"_s, 41) << false << u"prod"_s << QString()
            << u"Play'da 'prod' track'i yo'q. Bu ilovaning track'lari: internal, alpha, beta, production."_s << true;
    }

    void actions()
    {
        QFETCH(QByteArray, tracks_text);
        const auto tracks = ordered_json::parse(tracks_text.toStdString());
        QFETCH(ReleaseChange, change);
        QFETCH(bool, dry_run);
        QFETCH(QString, track);
        QFETCH(QString, after);
        QFETCH(QString, error);
        QFETCH(bool, sent);

        m_server->set_tracks(tracks);
        const QString before = describe(tracks, track);
        std::optional<PublishResult> result;
        QString failure;
        try {
            result = change_release(m_server->key_json(*m_key),
                { PACKAGE, change, dry_run, u"5550001"_s, [this](const QString& line) { m_log.append(line); } });
        } catch (const PublishError& e) {
            failure = e.message();
        }

        QCOMPARE(m_server->problems(), QStringList());
        QVERIFY(m_server->open_edits().isEmpty());
        QCOMPARE(m_server->requests().isEmpty(), !sent);
        if (after.isEmpty()) {
            QVERIFY2(failure.contains(error), qPrintable(failure));
            QVERIFY(track_updates().isEmpty());
            QVERIFY(m_server->committed().isEmpty());
            QCOMPARE(describe(m_server->tracks(), track), before);
            const Entry entry = release_entry(change, false, failure);
            QCOMPARE(entry.action, action_name(change.action));
            QVERIFY(!entry.ok);
            QVERIFY(entry.message.startsWith(change_summary(change)));
            return;
        }
        QVERIFY2(result, qPrintable(failure));
        QCOMPARE(result->dry_run, dry_run);
        QCOMPARE(result->track, track);
        QCOMPARE(result->version_code, change.version_codes.last());
        QCOMPARE(describe(m_server->tracks(), track), after);
        QCOMPARE(m_server->committed().size(), dry_run ? 0 : 1);
        QCOMPARE(m_server->validated().size(), dry_run ? 1 : 0);
        QCOMPARE(result->console_url.isEmpty(), dry_run);

        const Entry entry = release_entry(change, true, result->message);
        QCOMPARE(entry.action, action_name(change.action));
        QCOMPARE(entry.track, track);
        QVERIFY(entry.ok);
        QVERIFY2(entry.message.contains(u"[%1]"_s.arg(track)), qPrintable(entry.message));
        QVERIFY(entry.message.contains(u"vc %1"_s.arg(change.version_codes.last())));
        if (change.user_fraction)
            QVERIFY(entry.message.contains(percent_text(change.user_fraction)));
    }

    void promotion_copies_notes_and_name()
    {
        m_server->set_tracks(rolling());
        change_release(m_server->key_json(*m_key),
            { PACKAGE, { ReleaseAction::Promote, u"internal"_s, { 42 }, u"beta"_s, u"inProgress"_s, 0.05 }, false });
        const auto body = ordered_json::parse(m_server->tracks_update_body().toStdString());
        const ordered_json expected = { { "track", "beta" },
            { "releases",
                { { { "name", "1.5.0" }, { "versionCodes", { "42" } },
                    { "releaseNotes", { { { "language", "ru-RU" }, { "text", "Yangi menyu" } } } },
                    { "status", "inProgress" }, { "userFraction", 0.05 } } } } };
        QCOMPARE(QString::fromStdString(body.dump()), QString::fromStdString(expected.dump()));
    }

    void completing_sends_no_fraction_and_one_completed_release()
    {
        ordered_json tracks = rolling(0.5);
        // What this program does not read goes back to Play unchanged, but country targeting only
        // stays on a staged release.
        tracks["tracks"][1]["releases"][1]["countryTargeting"] = { { "countries", { "UZ" } } };
        tracks["tracks"][1]["releases"][1]["inAppUpdatePriority"] = 3;
        m_server->set_tracks(tracks);
        change_release(m_server->key_json(*m_key),
            { PACKAGE, { ReleaseAction::Complete, u"production"_s, { 41 }, {}, u"completed"_s, {} }, false });
        const auto body = ordered_json::parse(m_server->tracks_update_body().toStdString());
        const ordered_json expected = { { "track", "production" },
            { "releases",
                { { { "versionCodes", { "41" } }, { "status", "completed" }, { "name", "1.4.0" },
                    { "inAppUpdatePriority", 3 } } } } };
        QCOMPARE(QString::fromStdString(body.dump()), QString::fromStdString(expected.dump()));
    }

    // The server's answers: a lost or refused commit, a revoked token, Play's own refusals.
    void play_answers_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<FakePlayServer::Fault>("fault");
        QTest::addColumn<bool>("draft_app");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("error");

        const QString staged = u"completed 40 | inProgress 41 10%"_s;
        const QString raised = u"completed 40 | inProgress 41 50%"_s;
        QTest::addRow("commit answer lost after it took effect")
            << Step::Commit << FakePlayServer::drop().applied() << false << false << raised << QString();
        // A 500 says nothing of whether the change was applied: the live track decides.
        QTest::addRow("commit applied, answered 500")
            << Step::Commit << FakePlayServer::google_error(500, u"Internal error encountered."_s).applied() << false
            << false << raised << QString();
        QTest::addRow("commit not applied, answered 503")
            << Step::Commit << FakePlayServer::google_error(503, u"Backend unavailable"_s) << false << false << staged
            << u"Bajarilmadi: edits.commit'ga aniq javob kelmadi"_s;
        QTest::addRow("commit dropped before it took effect")
            << Step::Commit << FakePlayServer::drop() << false << false << staged << u"Bajarilmadi"_s;
        QTest::addRow("token revoked after the listing")
            << Step::TracksList << FakePlayServer::Fault() << false << false << raised << QString();
        QTest::addRow("draft app refused on commit")
            << Step::Token << FakePlayServer::Fault() << true << false << staged << u"qoralama (draft)"_s;
        QTest::addRow("draft app refused by validate on a dry run")
            << Step::Token << FakePlayServer::Fault() << true << true << staged << u"qoralama (draft)"_s;
        QTest::addRow("code unknown to the app")
            << Step::TracksUpdate << FakePlayServer::google_error(400, u"Version code 41 could not be found."_s)
            << false << false << staged << u"versionCode bu ilovada yo'q"_s;
        QTest::addRow("halted release changed")
            << Step::TracksUpdate
            << FakePlayServer::google_error(400, u"A halted release cannot be changed without new APKs or bundles."_s)
            << false << false << staged << u"yangi AAB'siz o'zgartirib bo'lmaydi"_s;
    }

    void play_answers()
    {
        QFETCH(Step, step);
        QFETCH(FakePlayServer::Fault, fault);
        QFETCH(bool, draft_app);
        QFETCH(bool, dry_run);
        QFETCH(QString, after);
        QFETCH(QString, error);

        m_server->set_tracks(rolling());
        m_server->set_draft_app(draft_app);
        if (step == Step::TracksList)
            m_server->revoke_tokens_after(step, 0);
        else if (step != Step::Token)
            m_server->set_fault(step, fault);
        QString failure;
        try {
            const PublishResult result = change_release(m_server->key_json(*m_key),
                { PACKAGE, { ReleaseAction::Rollout, u"production"_s, { 41 }, {}, u"inProgress"_s, 0.5 }, dry_run, {},
                    [this](const QString& line) { m_log.append(line); } });
            QVERIFY(result.ok);
            if (step == Step::Commit)
                QVERIFY(result.message.contains(u"aniq javob kelmadi"_s));
        } catch (const PublishError& e) {
            failure = e.message();
        }
        QCOMPARE(failure.isEmpty(), error.isEmpty());
        QVERIFY2(failure.contains(error), qPrintable(failure));
        QCOMPARE(describe(m_server->tracks(), u"production"_s), after);
        QVERIFY(m_server->requests().filter(u":commit"_s).size() <= 1);
        QVERIFY(m_server->open_edits().isEmpty());
        QCOMPARE(m_server->problems(), QStringList());
    }

    // The stand-in holds Play's rules, so that the bodies above are known to pass them.
    void fake_play_holds_the_rules_data()
    {
        QTest::addColumn<QByteArray>("releases_text");
        QTest::addColumn<QString>("refusal");
        QTest::addRow("fraction of one") << json_text(ordered_json { release("41", "inProgress", 1.0) })
                                         << u"User fraction must be lower than one."_s;
        QTest::addRow("fraction with completed") << json_text(ordered_json { release("41", "completed", 0.5) })
                                                 << u"COMPLETED release must not have fraction"_s;
        QTest::addRow("halted without fraction")
            << json_text(ordered_json { release("41", "halted") }) << u"HALTED release must have fraction"_s;
        QTest::addRow("two completed") << json_text(
            ordered_json { release("40", "completed"), release("41", "completed") })
                                       << u"Only one completed release is allowed."_s;
        // Play's reader refuses a field the Track resource lacks, or one of the wrong type.
        QTest::addRow("unknown field") << json_text(
            ordered_json { { { "versionCodes", { "41" } }, { "status", "completed" }, { "rolloutPercent", 10 } } })
                                       << u"Invalid JSON payload received. Unknown name \"rolloutPercent\" at "
                                          u"'track.releases[0]': Cannot find field."_s;
        QTest::addRow("fraction as text") << json_text(
            ordered_json { { { "versionCodes", { "41" } }, { "status", "inProgress" }, { "userFraction", "0.1" } } })
                                          << u"Invalid value at 'track.releases[0].userFraction', \"0.1\""_s;
        QTest::addRow("codes as numbers")
            << json_text(ordered_json { { { "versionCodes", { 41 } }, { "status", "completed" } } })
            << u"Invalid value at 'track.releases[0].versionCodes', [41]"_s;
        QTest::addRow("two staged") << json_text(
            ordered_json { release("41", "inProgress", 0.1), release("42", "halted", 0.1) })
                                    << u"Too many staged releases specified."_s;
    }

    void fake_play_holds_the_rules()
    {
        QFETCH(QByteArray, releases_text);
        const auto releases = ordered_json::parse(releases_text.toStdString());
        QFETCH(QString, refusal);
        auto [client, email] = build_service(m_server->key_json(*m_key));
        const QString edit = QString::fromStdString(client->edits_insert(PACKAGE)["id"].get<std::string>());
        try {
            client->edits_tracks_update(
                PACKAGE, edit, u"production"_s, { { "track", "production" }, { "releases", releases } });
            QFAIL("the update was taken");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), std::optional(400));
            QCOMPARE(humanize_http_error(error).second, refusal);
            // and the window's text explains it
            const QString text = _explain(400, refusal, PACKAGE);
            QVERIFY2(text.contains(u"rad etdi"_s), qPrintable(text));
        }
        client->edits_delete(PACKAGE, edit);
    }

    void halting_needs_a_release_in_progress_on_play()
    {
        m_server->set_tracks(tracks_with(ordered_json()));
        auto [client, email] = build_service(m_server->key_json(*m_key));
        const QString edit = QString::fromStdString(client->edits_insert(PACKAGE)["id"].get<std::string>());
        client->edits_tracks_update(PACKAGE, edit, u"production"_s,
            { { "track", "production" }, { "releases", { release("40", "halted", 0.5) } } });
        try {
            client->edits_commit(PACKAGE, edit);
            QFAIL("the commit was taken");
        } catch (const HttpError& error) {
            QCOMPARE(
                humanize_http_error(error).second, u"Cannot halt release, no matching in progress release found."_s);
            QVERIFY(_explain(400, humanize_http_error(error).second, PACKAGE).contains(u"topilmadi"_s));
        }
        client->edits_delete(PACKAGE, edit);
    }

    // The upload as a staged rollout; without a fraction its body is the plain one.
    void staged_upload_data()
    {
        QTest::addColumn<QByteArray>("tracks_text");
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<double>>("fraction");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("sent");

        QTest::addRow("staged beside the completed")
            << json_text(tracks_with(ordered_json())) << u"inProgress"_s << std::optional(0.1)
            << u"completed 40 | inProgress 43 10%"_s << QString() << true;
        QTest::addRow("plain completed") << json_text(rolling()) << u"completed"_s << std::optional<double>()
                                         << u"completed 43"_s << QString() << true;
        QTest::addRow("a second staged release")
            << json_text(rolling()) << u"inProgress"_s << std::optional(0.2) << QString()
            << u"faqat bitta bosqichli reliz bo'lishi mumkin"_s << true;
        QTest::addRow("fraction with completed") << json_text(rolling()) << u"completed"_s << std::optional(0.2)
                                                 << QString() << u"faqat inProgress"_s << false;
        QTest::addRow("fraction of one") << json_text(rolling()) << u"inProgress"_s << std::optional(1.0) << QString()
                                         << u"100 dan kichik"_s << false;
        QTest::addRow("staged without fraction") << json_text(rolling()) << u"halted"_s << std::optional<double>()
                                                 << QString() << u"foizisiz yuborilmaydi"_s << false;
    }

    void staged_upload()
    {
        QFETCH(QByteArray, tracks_text);
        const auto tracks = ordered_json::parse(tracks_text.toStdString());
        QFETCH(QString, status);
        QFETCH(std::optional<double>, fraction);
        QFETCH(QString, after);
        QFETCH(QString, error);
        QFETCH(bool, sent);

        QTemporaryDir dir;
        const QString aab = dir.filePath(u"app-release.aab"_s);
        QFile file(aab);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        m_server->set_tracks(tracks);
        m_server->set_version_code(43);
        QString failure;
        try {
            upload(m_server->key_json(*m_key),
                { .package = PACKAGE,
                    .aab_path = aab,
                    .track = u"production"_s,
                    .status = status,
                    .user_fraction = fraction,
                    .dry_run = false,
                    .on_log = [this](const QString& line) { m_log.append(line); } });
        } catch (const PublishError& e) {
            failure = e.message();
        }
        QCOMPARE(m_server->requests().isEmpty(), !sent);
        QVERIFY(m_server->open_edits().isEmpty());
        if (after.isEmpty()) {
            QVERIFY2(failure.contains(error), qPrintable(failure));
            // refused before the bundle went up
            const QStringList requests = m_server->requests();
            QVERIFY(std::none_of(
                requests.begin(), requests.end(), [](const QString& r) { return r.contains(u"/bundles"_s); }));
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(describe(m_server->tracks(), u"production"_s), after);
        ordered_json release = { { "status", status.toStdString() }, { "versionCodes", { "43" } } };
        if (fraction)
            release["userFraction"] = *fraction;
        const ordered_json body = { { "track", "production" }, { "releases", { release } } };
        QCOMPARE(QString::fromStdString(ordered_json::parse(m_server->tracks_update_body().toStdString()).dump()),
            QString::fromStdString(body.dump()));
        QCOMPARE(m_server->problems(), QStringList());
    }

    // A dry run of an upload asks Play to validate the edit before it is deleted, so that Play's
    // rules of the release are met as the commit would meet them.
    void upload_dry_run_validates_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<double>>("fraction");
        QTest::addColumn<bool>("draft_app");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");

        QTest::addRow("staged, accepted") << u"inProgress"_s << std::optional(0.1) << false << QString() << QString();
        QTest::addRow("completed, accepted")
            << u"completed"_s << std::optional<double>() << false << QString() << QString();
        QTest::addRow("draft app, staged refused")
            << u"inProgress"_s << std::optional(0.1) << true << QString() << u"qoralama (draft)"_s;
        QTest::addRow("draft app, completed refused")
            << u"completed"_s << std::optional<double>() << true << QString() << u"qoralama (draft)"_s;
        QTest::addRow("draft app, draft release accepted")
            << u"draft"_s << std::optional<double>() << true << QString() << QString();
        QTest::addRow("validate refused with Play's text")
            << u"inProgress"_s << std::optional(0.2) << false << u"Too many staged releases specified."_s
            << u"Too many staged releases specified."_s;
    }

    void upload_dry_run_validates()
    {
        QFETCH(QString, status);
        QFETCH(std::optional<double>, fraction);
        QFETCH(bool, draft_app);
        QFETCH(QString, fault);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString aab = dir.filePath(u"app-release.aab"_s);
        QFile file(aab);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        m_server->set_tracks(tracks_with(ordered_json()));
        m_server->set_version_code(43);
        m_server->set_draft_app(draft_app);
        if (!fault.isEmpty())
            m_server->set_fault(Step::Validate, FakePlayServer::google_error(400, fault));
        QString failure;
        try {
            const PublishResult result = upload(m_server->key_json(*m_key),
                { .package = PACKAGE,
                    .aab_path = aab,
                    .track = u"production"_s,
                    .status = status,
                    .user_fraction = fraction,
                    .dry_run = true,
                    .on_log = [this](const QString& line) { m_log.append(line); } });
            QVERIFY(result.dry_run);
            QVERIFY(result.message.startsWith(u"DRY-RUN muvaffaqiyatli: vc 43 yuklandi"_s));
        } catch (const PublishError& e) {
            failure = e.message();
        }
        QCOMPARE(failure.isEmpty(), error.isEmpty());
        QVERIFY2(failure.contains(error), qPrintable(failure));
        const QStringList requests = m_server->requests();
        QVERIFY(std::any_of(
            requests.begin(), requests.end(), [](const QString& r) { return r.contains(u":validate"_s); }));
        QCOMPARE(m_server->validated().size(), error.isEmpty() ? 1 : 0);
        QCOMPARE(m_log.contains(u"DRY-RUN: commit QILINMADI, edit bekor qilinadi."_s), error.isEmpty());
        // Nothing committed, the track as it was, the edit gone either way.
        QVERIFY(m_server->committed().isEmpty());
        QCOMPARE(describe(m_server->tracks(), u"production"_s), u"completed 40"_s);
        QVERIFY(m_server->open_edits().isEmpty());
        QCOMPARE(m_server->problems(), QStringList());
    }

    void texts_data()
    {
        QTest::addColumn<std::optional<double>>("fraction");
        QTest::addColumn<QString>("text");
        QTest::addRow("tenth") << std::optional(0.1) << u"10%"_s;
        QTest::addRow("fraction of a percent") << std::optional(0.025) << u"2.5%"_s;
        QTest::addRow("one percent") << std::optional(0.01) << u"1%"_s;
        QTest::addRow("none") << std::optional<double>() << u"—"_s;
    }

    void texts()
    {
        QFETCH(std::optional<double>, fraction);
        QFETCH(QString, text);
        QCOMPARE(percent_text(fraction), text);
    }
};

FERROWICK_TEST_MAIN(TestPublisherRelease)
#include "test_publisher_release.moc"
