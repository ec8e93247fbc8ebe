// SPDX-License-Identifier: MIT
// The one road of a release, through a host that records what the flow asked, showed and ran:
// the plan a user confirms, the order of the outcome and its history entry, and a build whose
// upload follows whatever the history does.
#include "core/release/release_flow.h"

#include "core/base/paths.h"
#include "core/release/release_queue.h"
#include "core/store/history.h"

#include "support/fixtures.h"
#include "support/release_fixture.h"
#include "support/test_main.h"
#include "support/tool_script.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// Answers every question yes, confirms as told, runs the long steps in place, and keeps the
// order of everything in events.
class RecordingHost : public core::FlowHost {
public:
    QStringList events;
    std::vector<core::ConfirmPlan> plans;
    std::vector<core::FlowOutcome> outcomes;
    std::vector<core::FlowOffer> offers;
    Answer answer = Answer::Yes;
    bool take_offers = false;
    // What the user changes in the confirmation.
    std::function<void(core::ConfirmPlan&)> edit;

    bool accept_offer(const core::FlowOffer& offer) override
    {
        events << u"offer: "_s + offer.button;
        offers.push_back(offer);
        return take_offers;
    }

    bool ask(const QString& title, const QString&) override
    {
        events << u"ask: "_s + title;
        return true;
    }
    void refuse(const core::Refusal& refusal) override { events << u"refuse: "_s + refusal.title; }
    Answer confirm(core::ConfirmPlan& plan) override
    {
        events << u"confirm: "_s + plan.heading;
        plans.push_back(plan);
        if (edit)
            edit(plan);
        return answer;
    }
    void log(const QString& line) override { events << u"log: "_s + line; }
    void outcome(const core::FlowOutcome& outcome) override
    {
        events << u"outcome: "_s + outcome.status;
        outcomes.push_back(outcome);
    }
    void off_thread(Work, std::function<void(const Reporter&)> job, std::function<void()> then) override
    {
        job(Reporter { [](const QString&) {}, [](int) {} });
        then();
    }
};

core::AppInfo app_at(const QString& root)
{
    core::AppInfo app(u"apps/alpha"_s, u"Alpha"_s, u"flutter"_s, root);
    app.android_dir = root + u"/android"_s;
    app.application_id = u"uz.test.alpha"_s;
    app.version_name = u"1.2.3"_s;
    app.version_code = 8;
    app.keystore_path = root + u"/android/app/upload.jks"_s;
    return app;
}

// alpha's row of a queue, from 1.2.3+8 to 1.2.4+9.
core::QueueRow queue_row(const core::AppInfo& app)
{
    core::QueueRow row;
    row.app_key = app.key;
    row.app_name = app.name;
    row.package = app.application_id;
    row.current = { u"1.2.3"_s, 8 };
    row.target = { u"1.2.4"_s, 9 };
    return row;
}

const core::PlanNote* note_of(const core::ConfirmPlan& plan, core::PlanNote::Kind kind)
{
    for (const core::PlanNote& note : plan.notes)
        if (note.kind == kind)
            return &note;
    return nullptr;
}

} // namespace

class TestReleaseFlow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void production_warning_names_the_share_data();
    void production_warning_names_the_share();
    void queue_plan_lists_what_each_upload_carries_data();
    void queue_plan_lists_what_each_upload_carries();
    void history_comes_after_the_outcome_data();
    void history_comes_after_the_outcome();
    void declined_confirmation_sends_nothing();
    void queue_runs_through_the_flow_data();
    void queue_runs_through_the_flow();
    void plan_lists_what_the_edit_carries();
    void build_sends_its_own_files_only_data();
    void build_sends_its_own_files_only();
    void refusal_offers_the_same_release_again_data();
    void refusal_offers_the_same_release_again();

private:
    // alpha's version file and a stand-in Flutter tool that hands over the staged bundle.
    bool buildable();

    std::unique_ptr<test::ReleaseFixture> m_fixture;
};

void TestReleaseFlow::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start(7, 8));
    QVERIFY(test::write_file(m_fixture->path(u"ws/apps/alpha/android/app/upload.jks"_s), "not a real keystore"));
    QVERIFY(test::write_signed_bundle(m_fixture->path(u"staged/release.aab"_s)));
    m_fixture->store().set_keystore_creds(u"apps/alpha"_s, u"St0re-Secret"_s, u"K3y-Secret"_s, u"upload"_s,
        m_fixture->path(u"ws/apps/alpha/android/app/upload.jks"_s));
    QFile::remove(core::history_file());
}

bool TestReleaseFlow::buildable()
{
    m_fixture->settings.flutter_bin = m_fixture->path(u"sdk/flutter"_s);
    return test::write_file(m_fixture->path(u"ws/apps/alpha/pubspec.yaml"_s), "name: alpha\nversion: 1.2.3+8\n")
        && test::write_tool(m_fixture->path(u"sdk/flutter/bin/flutter"_s),
            test::ToolScript()
                .copy(m_fixture->path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s)
                .say("BUILD SUCCESSFUL"));
}

void TestReleaseFlow::cleanup()
{
    QDir(core::history_file()).removeRecursively();
    QFile::remove(core::history_file());
    m_fixture.reset();
}

void TestReleaseFlow::production_warning_names_the_share_data()
{
    QTest::addColumn<QList<int>>("rollouts"); // percent a production row, 100 = everybody
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::addColumn<QString>("track");

    const QString staged = u"DIQQAT: production — foydalanuvchilarning 10% qismiga chiqadi, qolganlarda avvalgi "
                           u"reliz qoladi. Avval internal/alpha'da sinab ko'rishni tavsiya qilamiz."_s;
    const QString everybody = u"DIQQAT: production — barcha foydalanuvchilarga chiqadi. Avval internal/alpha'da sinab "
                              u"ko'rishni tavsiya qilamiz."_s;
    QTest::addRow("staged") << QList<int> { 10 } << false << staged << u"production"_s;
    QTest::addRow("to everybody") << QList<int> { 100 } << false << everybody << u"production"_s;
    QTest::addRow("dry run") << QList<int> { 10 } << true << QString() << u"production"_s;
    QTest::addRow("queue, all staged alike") << QList<int> { 10, 10 } << false << staged << u"production"_s;
    QTest::addRow("queue, one to everybody") << QList<int> { 10, 100 } << false << everybody << u"production"_s;
    // A device's production track reaches that device's users all the same.
    QTest::addRow("queue, Wear OS production") << QList<int> { 100, 100 } << false << everybody
                                               << u"wear:production"_s;
    QTest::addRow("queue, a closed track") << QList<int> { 100, 100 } << false << QString() << u"qa"_s;
}

void TestReleaseFlow::production_warning_names_the_share()
{
    // The window draws the plan's note, the command line prints it: one text for both, and the
    // queue's confirmation says it the same way.
    QFETCH(QList<int>, rollouts);
    QFETCH(bool, dry_run);
    QFETCH(QString, warning);
    QFETCH(QString, track);
    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    core::ConfirmPlan plan;
    if (rollouts.size() == 1) {
        core::UploadRequest request(app);
        request.aab_path = m_fixture->path(u"staged/release.aab"_s);
        request.track = u"production"_s;
        request.dry_run = dry_run;
        if (rollouts[0] < 100)
            request.user_fraction = rollouts[0] / 100.0;
        RecordingHost host;
        host.answer = core::FlowHost::Answer::No;
        auto flow = core::ReleaseFlow::create(host, m_fixture->settings, &m_fixture->store());
        flow->upload(request, core::stored_service_account(m_fixture->store()));
        QCOMPARE(flow->end(), core::FlowEnd::Declined);
        QCOMPARE(host.plans.size(), size_t(1));
        plan = host.plans.front();
        if (rollouts[0] < 100)
            QCOMPARE(plan.staged_share, std::optional(0.1));
        // Nor does the track's own label promise everybody.
        for (const core::PlanField& field : plan.fields)
            if (field.name == u"track_value"_s)
                QCOMPARE(field.value.contains(u"hamma foydalanuvchi"_s), rollouts[0] == 100);
    } else {
        core::ReleaseQueue queue;
        queue.dry_run = dry_run;
        for (int percent : rollouts) {
            core::QueueRow row;
            row.app_key = app.key;
            row.track = track;
            row.rollout = percent;
            queue.rows.push_back(row);
        }
        plan = core::queue_plan(queue, m_fixture->settings);
    }
    const core::PlanNote* note = note_of(plan, core::PlanNote::Kind::Production);
    QCOMPARE(note ? note->text : QString(), warning);
    if (!warning.isEmpty())
        QVERIFY(core::plan_lines(plan).contains(warning));
}

void TestReleaseFlow::queue_plan_lists_what_each_upload_carries_data()
{
    QTest::addColumn<bool>("review"); // the setting of the review flag
    QTest::addColumn<bool>("mapping"); // the setting of the deobfuscation files
    QTest::addColumn<bool>("built"); // the row's bundle is there already (a queue going on)
    QTest::addColumn<QString>("files"); // the row's mapping cell

    QTest::addRow("before the builds")
        << false << true << false << u"build'dan keyin qidiriladi — shu build'niki bo'lsa yuboriladi"_s;
    QTest::addRow("review flag, files switched off") << true << false << false << u"yuborilmaydi (o'chirilgan)"_s;
    QTest::addRow("going on with a built bundle")
        << false << true << true << u"mapping: mapping.txt (0.0 MB) · simvollar: topilmadi"_s;
}

void TestReleaseFlow::queue_plan_lists_what_each_upload_carries()
{
    // Each row says what its upload's edit carries as the single confirmation of the same upload
    // says it; the settings' parts stand once above the table.
    QFETCH(bool, review);
    QFETCH(bool, mapping);
    QFETCH(bool, built);
    QFETCH(QString, files);
    m_fixture->settings.changes_not_sent_for_review = review;
    m_fixture->settings.upload_deobfuscation = mapping;
    const QString outputs = m_fixture->path(u"ws/apps/alpha/build/app/outputs"_s);
    const QString aab = outputs + u"/bundle/release/app-release.aab"_s;
    if (built) {
        QVERIFY(test::write_signed_bundle(aab));
        QVERIFY(test::write_file(outputs + u"/mapping/release/mapping.txt"_s, "com.example.Foo -> a:\n"));
    }
    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    core::ReleaseQueue queue;
    queue.dry_run = false;
    core::QueueRow row = queue_row(app);
    row.track = u"production"_s;
    row.rollout = 20;
    if (built) {
        row.state = core::RowState::Built;
        row.artifact = aab;
    }
    queue.rows.push_back(row);
    const core::ConfirmPlan plan = core::queue_plan(queue, m_fixture->settings);

    // The same upload confirmed alone.
    core::AppInfo target = app;
    target.version_name = row.target.name;
    target.version_code = int(row.target.code);
    core::UploadRequest single(target);
    single.aab_path = row.artifact;
    single.track = row.track;
    single.user_fraction = 0.2;
    single.dry_run = false;
    QMap<QString, QString> alone;
    for (const core::PlanField& field : core::upload_plan(single, m_fixture->settings).fields)
        alone.insert(field.name, field.value);
    QMap<QString, QString> above;
    for (const core::PlanField& field : plan.fields)
        above.insert(field.name, field.value);
    QCOMPARE(above.value(u"priority_value"_s), alone.value(u"priority_value"_s));
    QCOMPARE(above.value(u"review_value"_s), alone.value(u"review_value"_s));
    QCOMPARE(above.value(u"review_value"_s).startsWith(u"commit changesNotSentForReview=true"_s), review);

    QCOMPARE(plan.table_headers.mid(4, 3),
        (QStringList { u"Tarqatish"_s, u"Reliz nomi"_s, u"Mapping va simvollar"_s }));
    QCOMPARE(plan.table_rows.size(), size_t(1));
    const auto& cells = plan.table_rows.front();
    QCOMPARE(cells[4].value, alone.value(u"rollout_value"_s));
    QVERIFY(cells[4].value.contains(u"inProgress"_s)); // not a draft
    QCOMPARE(cells[5].value, alone.value(u"release_name_value"_s));
    QCOMPARE(cells[5].value, built ? alone.value(u"release_name_value"_s) : u"1.2.4 (9)"_s);
    QCOMPARE(cells[6].value, alone.value(u"mapping_value"_s));
    QCOMPARE(cells[6].value, files);

    // The command line prints the same plan.
    const QStringList lines = core::plan_lines(plan);
    QVERIFY(lines.contains(u"Ustuvorlik:     0 — standart (inAppUpdatePriority yuborilmaydi)"_s));
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith(u"Alpha | uz.test.alpha | "_s) && line.contains(u" | "_s + files + u" | "_s);
    }));
}

void TestReleaseFlow::history_comes_after_the_outcome_data()
{
    QTest::addColumn<bool>("build_first");
    QTest::addColumn<bool>("history_breaks");
    QTest::addRow("upload") << false << false;
    QTest::addRow("upload, history cannot be written") << false << true;
    QTest::addRow("build and upload") << true << false;
    QTest::addRow("build and upload, history cannot be written") << true << true;
}

void TestReleaseFlow::history_comes_after_the_outcome()
{
    // The outcome is shown first, the entry appended after it; a journal that cannot be written
    // costs one line after the outcome, never the outcome itself nor the upload after a build.
    QFETCH(bool, build_first);
    QFETCH(bool, history_breaks);
    if (history_breaks)
        QVERIFY(QDir().mkpath(core::history_file())); // a folder where the file should be
    QVERIFY(buildable());

    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    core::UploadRequest request(app);
    request.track = u"internal"_s;
    request.aab_path = m_fixture->path(u"staged/release.aab"_s);
    RecordingHost host;
    auto flow = core::ReleaseFlow::create(host, m_fixture->settings, &m_fixture->store());
    const auto sa_json = core::stored_service_account(m_fixture->store());
    if (build_first)
        flow->build(app, core::BuildOptions(), request, sa_json);
    else
        flow->upload(request, sa_json);

    QCOMPARE(flow->end(), core::FlowEnd::Done);
    QStringList expected;
    if (build_first) {
        expected << u"outcome: Build tayyor: app-release.aab"_s;
        if (history_breaks)
            expected << u"log: [XATO] Tarixga yozib bo'lmadi"_s;
    }
    expected << u"confirm: Yuklashdan oldin tekshiring"_s << u"outcome: Dry-run tugadi"_s;
    if (history_breaks)
        expected << u"log: [XATO] Tarixga yozib bo'lmadi"_s;
    QStringList seen;
    for (const QString& event : std::as_const(host.events)) {
        if (event.startsWith(u"log: [XATO] Tarixga yozib bo'lmadi"_s))
            seen << u"log: [XATO] Tarixga yozib bo'lmadi"_s;
        else if (event.startsWith(u"outcome"_s) || event.startsWith(u"confirm"_s))
            seen << event;
    }
    QCOMPARE(seen, expected);
    QCOMPARE(m_fixture->server().deleted().size(), qsizetype(1));
    if (!history_breaks) {
        const QList<core::Entry> entries = core::history::load();
        QCOMPARE(entries.size(), qsizetype(build_first ? 2 : 1));
        QCOMPARE(entries[0].action, u"dry-run"_s);
        QVERIFY(entries[0].ok);
    }
    for (const QString& event : std::as_const(host.events))
        QVERIFY2(!m_fixture->has_secret(event), "a secret reached the front end");
}

void TestReleaseFlow::declined_confirmation_sends_nothing()
{
    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    core::UploadRequest request(app);
    request.track = u"internal"_s;
    request.aab_path = m_fixture->path(u"staged/release.aab"_s);
    RecordingHost host;
    host.answer = core::FlowHost::Answer::No;
    auto flow = core::ReleaseFlow::create(host, m_fixture->settings, &m_fixture->store());
    flow->upload(request, core::stored_service_account(m_fixture->store()));
    QCOMPARE(flow->end(), core::FlowEnd::Declined);
    QVERIFY(host.events.contains(u"log: [YUKLASH] Foydalanuvchi bekor qildi — hech nima yuborilmadi."_s));
    QVERIFY(host.outcomes.empty());
    QCOMPARE(m_fixture->server().requests(), QStringList());
    QVERIFY(core::history::load().isEmpty());
}

namespace {

// Runs a queue's steps in place, one after the other, and keeps what it was told.
class RecordingQueueHost : public core::QueueHost {
public:
    explicit RecordingQueueHost(std::optional<QString> sa_json, std::vector<core::AppInfo> apps)
        : m_sa_json(std::move(sa_json))
        , m_apps(std::move(apps))
    { }

    QStringList lines;
    QStringList steps;
    bool done = false;

    void log(const QString& line) override { lines << line; }
    void off_thread(core::FlowHost::Work, std::function<void(const core::FlowHost::Reporter&)> job,
        std::function<void()> then) override
    {
        job(core::FlowHost::Reporter { [](const QString&) {}, [](int) {} });
        then();
    }
    void later(std::function<void()> next) override { m_later.push_back(std::move(next)); }
    std::optional<core::AppInfo> app_of(const QString& key) override
    {
        for (const core::AppInfo& app : m_apps)
            if (app.key == key)
                return app;
        return std::nullopt;
    }
    std::optional<QString> service_account() override { return m_sa_json; }
    void step(int row, const QString& what) override { steps << u"%1 %2"_s.arg(row).arg(what); }
    void version_written(const core::AppInfo& app) override
    {
        for (core::AppInfo& listed : m_apps)
            if (listed.key == app.key)
                listed = app;
    }
    bool closing() const override { return false; }
    void finished() override { done = true; }

    // Runs what was scheduled until nothing is.
    void run_all()
    {
        while (!m_later.empty()) {
            auto next = std::move(m_later.front());
            m_later.erase(m_later.begin());
            next();
        }
    }

private:
    std::optional<QString> m_sa_json;
    std::vector<core::AppInfo> m_apps;
    std::vector<std::function<void()>> m_later;
};

} // namespace

void TestReleaseFlow::queue_runs_through_the_flow_data()
{
    QTest::addColumn<bool>("with_key");
    QTest::addRow("dry run") << true;
    QTest::addRow("no service-account key") << false;
}

void TestReleaseFlow::queue_runs_through_the_flow()
{
    // The queue's steps are the flow's: its checks and texts, its build and upload, its history.
    QFETCH(bool, with_key);
    QVERIFY(buildable());
    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    core::ReleaseQueue queue;
    queue.dry_run = true;
    core::QueueRow row = queue_row(app);
    queue.rows.push_back(row);

    RecordingQueueHost host(
        with_key ? core::stored_service_account(m_fixture->store()) : std::nullopt, { app });
    core::QueueKeeper keeper;
    core::QueueRunner runner(host, m_fixture->settings, &m_fixture->store(), &keeper);
    runner.start(queue, core::QueueLock());
    host.run_all();

    QVERIFY(host.done);
    QVERIFY(!runner.running());
    const core::QueueRow& ended = runner.queue().rows.front();
    QCOMPARE(test::read_file(m_fixture->path(u"ws/apps/alpha/pubspec.yaml"_s)), QByteArray("name: alpha\nversion: 1.2.4+9\n"));
    QCOMPARE(host.steps.first(), u"0 versiya"_s);
    if (!with_key) {
        // The flow's own check and text, before anything is sent.
        QCOMPARE(ended.state, core::RowState::Failed);
        QCOMPARE(ended.reason, u"Google Play service account kaliti sozlanmagan."_s);
        QCOMPARE(core::history::load().size(), qsizetype(1)); // the build
        QCOMPARE(m_fixture->server().requests(), QStringList());
        return;
    }
    QCOMPARE(ended.state, core::RowState::DryRun);
    const QList<core::Entry> entries = core::history::load();
    QCOMPARE(entries.size(), qsizetype(2));
    QCOMPARE(entries[1].action, u"build"_s);
    QCOMPARE(entries[0].action, u"dry-run"_s);
    QCOMPARE(entries[0].version_code, 8); // as Play read the bundle
    QVERIFY(host.lines.contains(QString(70, u'=')));
    QCOMPARE(m_fixture->server().deleted().size(), qsizetype(1));
}

void TestReleaseFlow::plan_lists_what_the_edit_carries()
{
    // The plan names the files that go with the bundle, the release name, the priority and the
    // review flag; the name and priority the user leaves in it are what Play gets.
    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    const QString outputs = m_fixture->path(u"ws/apps/alpha/build/app/outputs"_s);
    const QString aab = outputs + u"/bundle/release/app-release.aab"_s;
    QVERIFY(test::write_signed_bundle(aab));
    QVERIFY(test::write_file(outputs + u"/mapping/release/mapping.txt"_s, QByteArray(3 * 1048576, 'm')));
    m_fixture->settings.changes_not_sent_for_review = true;
    core::UploadRequest request(app);
    request.track = u"internal"_s;
    request.aab_path = aab;
    request.dry_run = false;
    RecordingHost host;
    host.edit = [](core::ConfirmPlan& plan) {
        plan.upload->release_name = u"Bahor relizi"_s;
        plan.upload->update_priority = 3;
    };
    auto flow = core::ReleaseFlow::create(host, m_fixture->settings, &m_fixture->store());
    flow->upload(request, core::stored_service_account(m_fixture->store()));
    QCOMPARE(flow->end(), core::FlowEnd::Done);

    QCOMPARE(host.plans.size(), size_t(1));
    QMap<QString, QString> fields;
    for (const core::PlanField& field : host.plans.front().fields)
        fields.insert(field.name, field.value);
    QCOMPARE(fields.value(u"release_name_value"_s), u"1.2.3 (8)"_s);
    QCOMPARE(fields.value(u"priority_value"_s), u"0 — standart (inAppUpdatePriority yuborilmaydi)"_s);
    QCOMPARE(fields.value(u"mapping_value"_s), u"mapping: mapping.txt (3.0 MB) · simvollar: topilmadi"_s);
    QVERIFY(fields.value(u"review_value"_s).startsWith(u"commit changesNotSentForReview=true bilan"_s));
    QVERIFY(core::plan_lines(host.plans.front())
                .contains(u"Mapping:        mapping: mapping.txt (3.0 MB) · simvollar: topilmadi"_s));

    const auto body = nlohmann::ordered_json::parse(m_fixture->server().tracks_update_body().toStdString());
    QCOMPARE(body["releases"][0]["name"].get<std::string>(), std::string("Bahor relizi"));
    QCOMPARE(body["releases"][0]["inAppUpdatePriority"].get<int>(), 3);
    QCOMPARE(m_fixture->server().commit_queries(), QStringList { u"changesNotSentForReview=true"_s });
    const auto uploads = m_fixture->server().deobfuscation_uploads();
    QCOMPARE(uploads.size(), qsizetype(1));
    QCOMPARE(uploads[0].type, u"proguard"_s);
    QCOMPARE(uploads[0].size, qint64(3 * 1048576));

    // Switched off, nothing but the bundle goes.
    m_fixture->settings.upload_deobfuscation = false;
    m_fixture->server().set_version_code(9);
    request.changes_not_sent_for_review = false;
    RecordingHost plain;
    auto off = core::ReleaseFlow::create(plain, m_fixture->settings, &m_fixture->store());
    off->upload(request, core::stored_service_account(m_fixture->store()));
    QCOMPARE(off->end(), core::FlowEnd::Done);
    for (const core::PlanField& field : plain.plans.front().fields)
        if (field.name == u"mapping_value"_s)
            QCOMPARE(field.value, u"yuborilmaydi (o'chirilgan)"_s);
    QCOMPARE(m_fixture->server().deobfuscation_uploads().size(), qsizetype(1));
    QCOMPARE(m_fixture->server().commit_queries().last(), QString());
}

void TestReleaseFlow::build_sends_its_own_files_only_data()
{
    QTest::addColumn<bool>("built"); // the build writes the mapping; else one is there from before
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("types"); // taken by Play
    QTest::addRow("mapping of this build") << true << u"mapping: mapping.txt (0.0 MB) · simvollar: topilmadi"_s
                                           << QStringList { u"proguard"_s };
    QTest::addRow("mapping of an earlier build")
        << false << u"mapping: eski (avvalgi build'niki) — yuborilmaydi · simvollar: topilmadi"_s << QStringList();
}

void TestReleaseFlow::build_sends_its_own_files_only()
{
    // A build that leaves the mapping of an earlier one beside its bundle: that file would map
    // this version's crashes to the wrong names.
    QFETCH(bool, built);
    QFETCH(QString, plan);
    QFETCH(QStringList, types);
    const QString mapping = m_fixture->path(u"ws/apps/alpha/build/app/outputs/mapping/release/mapping.txt"_s);
    m_fixture->settings.flutter_bin = m_fixture->path(u"sdk/flutter"_s);
    test::ToolScript tool;
    if (built)
        tool.make_file(u"build/app/outputs/mapping/release/mapping.txt"_s, 100);
    QVERIFY(test::write_file(m_fixture->path(u"ws/apps/alpha/pubspec.yaml"_s), "name: alpha\nversion: 1.2.3+8\n"));
    QVERIFY(test::write_tool(m_fixture->path(u"sdk/flutter/bin/flutter"_s),
        tool.copy(m_fixture->path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s)
            .say("BUILD SUCCESSFUL")));
    if (!built) {
        QVERIFY(test::write_file(mapping, "com.example.Old -> a:\n"));
        QFile file(mapping);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    core::UploadRequest request(app);
    request.track = u"internal"_s;
    RecordingHost host;
    auto flow = core::ReleaseFlow::create(host, m_fixture->settings, &m_fixture->store());
    flow->build(app, core::BuildOptions(), request, core::stored_service_account(m_fixture->store()));
    QCOMPARE(flow->end(), core::FlowEnd::Done);

    QCOMPARE(host.plans.size(), size_t(1));
    QString shown;
    for (const core::PlanField& field : host.plans.front().fields)
        if (field.name == u"mapping_value"_s)
            shown = field.value;
    QCOMPARE(shown, plan);
    QStringList taken;
    for (const auto& upload : m_fixture->server().deobfuscation_uploads())
        taken << upload.type;
    QCOMPARE(taken, types);
    QVERIFY(QFileInfo::exists(mapping));
}

void TestReleaseFlow::refusal_offers_the_same_release_again_data()
{
    QTest::addColumn<bool>("change"); // a rollout instead of an upload
    QTest::addColumn<int>("play"); // 0: manual review, 1: automatic review with the setting on, 2: draft app
    QTest::addColumn<bool>("take");
    QTest::addColumn<QString>("offer"); // the button; empty: none
    QTest::addColumn<int>("end");
    QTest::addColumn<QStringList>("commits");

    const QString again = u"Review'ga yubormasdan qayta commit qilish"_s;
    const QString flagged = u"changesNotSentForReview=true"_s;
    QTest::addRow("manual review, taken") << false << 0 << true << again << int(core::FlowEnd::Done)
                                          << QStringList { flagged };
    QTest::addRow("manual review, left") << false << 0 << false << again << int(core::FlowEnd::Failed)
                                         << QStringList();
    QTest::addRow("manual review, a change taken")
        << true << 0 << true << again << int(core::FlowEnd::Done) << QStringList { flagged };
    QTest::addRow("automatic review refuses the flag: explained, nothing offered")
        << false << 1 << true << QString() << int(core::FlowEnd::Failed) << QStringList();
    QTest::addRow("draft app, taken as a draft")
        << false << 2 << true << u"Qoralama sifatida yuborish"_s << int(core::FlowEnd::Done) << QStringList { QString() };
}

void TestReleaseFlow::refusal_offers_the_same_release_again()
{
    QFETCH(bool, change);
    QFETCH(int, play);
    QFETCH(bool, take);
    QFETCH(QString, offer);
    QFETCH(int, end);
    QFETCH(QStringList, commits);
    test::FakePlayServer& server = m_fixture->server();
    server.set_review_mode(play == 0 ? test::FakePlayServer::ReviewMode::Manual
                                     : test::FakePlayServer::ReviewMode::Automatic);
    m_fixture->settings.changes_not_sent_for_review = play == 1;
    if (play == 2) {
        server.set_review_mode(test::FakePlayServer::ReviewMode::Either);
        server.set_draft_app(true);
        server.set_tracks({ { "tracks", nlohmann::ordered_json::array() } });
    }
    const core::AppInfo app = app_at(m_fixture->path(u"ws/apps/alpha"_s));
    RecordingHost host;
    host.take_offers = take;
    auto flow = core::ReleaseFlow::create(host, m_fixture->settings, &m_fixture->store());
    const auto sa_json = core::stored_service_account(m_fixture->store());
    if (change) {
        server.set_tracks({ { "tracks",
            { { { "track", "production" },
                { "releases",
                    { { { "versionCodes", { "7" } }, { "status", "inProgress" }, { "userFraction", 0.1 } } } } } } } });
        core::ChangeWish wish;
        wish.action = core::ReleaseAction::Rollout;
        wish.track = u"production"_s;
        wish.user_fraction = 0.5;
        flow->change(app, wish, false, sa_json);
    } else {
        core::UploadRequest request(app);
        request.track = u"internal"_s;
        request.aab_path = m_fixture->path(u"staged/release.aab"_s);
        request.dry_run = false;
        request.user_fraction = 0.2;
        flow->upload(request, sa_json);
    }
    QCOMPARE(int(flow->end()), end);
    QCOMPARE(host.offers.size(), size_t(offer.isEmpty() ? 0 : 1));
    if (!offer.isEmpty())
        QCOMPARE(host.offers.front().button, offer);
    QCOMPARE(server.commit_queries(), commits);
    // The refusal's own words, never the generic 400 text.
    QVERIFY(!host.outcomes.front().publish.text.contains(u"til kodi"_s));
    QVERIFY(!host.outcomes.front().publish.text.isEmpty());
    // The refused attempt and the one taken again are both in the history; the second one needs
    // no second confirmation.
    QCOMPARE(core::history::load().size(), qsizetype(offer.isEmpty() || !take ? 1 : 2));
    QCOMPARE(host.plans.size(), size_t(1));
    if (play == 2 && take) {
        const auto body = nlohmann::ordered_json::parse(server.tracks_update_body().toStdString());
        QCOMPARE(body["releases"][0]["status"].get<std::string>(), std::string("draft"));
        QVERIFY(!body["releases"][0].contains("userFraction"));
    }
    QVERIFY(server.open_edits().isEmpty());
    QCOMPARE(server.problems(), QStringList());
}

FERROWICK_TEST_MAIN(TestReleaseFlow)
#include "test_release_flow.moc"
