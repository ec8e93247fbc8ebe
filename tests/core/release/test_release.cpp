// SPDX-License-Identifier: MIT
#include "core/release/release.h"
#include "core/release/release_flow.h"

#include "core/base/fileio.h"

#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

core::AppInfo app_of(const QString& key, const QString& name, const QString& id)
{
    core::AppInfo app(key, name, u"flutter"_s, u"/w/"_s + key);
    app.application_id = id;
    app.version_name = u"1.0.0"_s;
    app.version_code = 3;
    return app;
}

std::vector<core::TrackReleases> tracks_of(const QList<QList<qint64>>& codes)
{
    std::vector<core::TrackReleases> out;
    for (const QList<qint64>& list : codes) {
        core::ReleaseInfo release;
        release.version_codes = list;
        release.status = u"completed"_s;
        out.push_back({ u"internal"_s, { release } });
    }
    return out;
}

core::ReleaseInfo release_of(qint64 code, const QString& status, std::optional<double> fraction = std::nullopt)
{
    core::ReleaseInfo release;
    release.version_codes = { code };
    release.status = status;
    release.user_fraction = fraction;
    return release;
}

// production: vc 40 serves everybody while vc 43 rolls out to 10 %; beta: vc 44 halted at 20 %
// beside the completed vc 42; internal: vc 45; alpha has no release.
std::vector<core::TrackReleases> play_tracks()
{
    return { { u"internal"_s, { release_of(45, u"completed"_s) } }, { u"alpha"_s, {} },
        { u"beta"_s, { release_of(42, u"completed"_s), release_of(44, u"halted"_s, 0.2) } },
        { u"production"_s, { release_of(40, u"completed"_s), release_of(43, u"inProgress"_s, 0.1) } } };
}

} // namespace

Q_DECLARE_METATYPE(core::ReleaseAction)

class TestRelease : public QObject {
    Q_OBJECT

private slots:
    void find_app_data();
    void find_app();
    void parse_version_text_data();
    void parse_version_text();
    void notes_count_data();
    void notes_count();
    void next_free_code_data();
    void next_free_code();
    void version_write_asks_about_problems();
    void gates();
    void confirmation_plan_data();
    void confirmation_plan();
    void entries_of_ended_flows();
    void release_for_action_data();
    void release_for_action();
    void change_for_a_promotion();
    void release_confirmation_plan();
    void run_build_turns_an_error_into_a_failed_result();
    void run_secrets_lays_outside_values_over_the_store();
    void run_secrets_refuses_a_key_file_that_is_no_key();
};

void TestRelease::find_app_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("key"); // empty: an error
    QTest::addColumn<QString>("error");

    QTest::addRow("folder key") << u"apps/kassa"_s << u"apps/kassa"_s << QString();
    QTest::addRow("application id") << u"uz.a.yetkazish"_s << u"apps/yetkazish"_s << QString();
    QTest::addRow("name without regard to case") << u"yetkazish"_s << u"apps/yetkazish"_s << QString();
    QTest::addRow("spaces around") << u"  apps/kassa "_s << u"apps/kassa"_s << QString();
    // A folder key wins over another app's name.
    QTest::addRow("key before name") << u"ombor"_s << u"ombor"_s << QString();
    QTest::addRow("name of two apps") << u"Kassa"_s << QString() << u"«Kassa» bir nechta ilovaga mos keladi"_s;
    QTest::addRow("id of two apps") << u"uz.a.kassa"_s << QString() << u"old/kassa  (Kassa, uz.a.kassa)"_s;
    QTest::addRow("nothing") << u"nope"_s << QString() << u"Ilova topilmadi: «nope»"_s;
    QTest::addRow("empty") << QString() << QString() << u"Ilova topilmadi"_s;
}

void TestRelease::find_app()
{
    QFETCH(QString, query);
    QFETCH(QString, key);
    QFETCH(QString, error);
    const std::vector<core::AppInfo> apps
        = { app_of(u"apps/kassa"_s, u"Kassa"_s, u"uz.a.kassa"_s), app_of(u"old/kassa"_s, u"Kassa"_s, u"uz.a.kassa"_s),
              app_of(u"apps/yetkazish"_s, u"Yetkazish"_s, u"uz.a.yetkazish"_s),
              app_of(u"ombor"_s, u"Ombor"_s, u"uz.a.ombor"_s), app_of(u"apps/ombor2"_s, u"ombor"_s, QString()) };
    try {
        const core::AppInfo& found = core::find_app(apps, query);
        QVERIFY2(error.isEmpty(), qPrintable(u"found "_s + found.key));
        QCOMPARE(found.key, key);
    } catch (const core::AppLookupError& e) {
        QVERIFY2(!error.isEmpty(), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

void TestRelease::parse_version_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name"); // "!" for an error
    QTest::addColumn<int>("code");

    QTest::addRow("name and code") << u"1.4.2+19"_s << u"1.4.2"_s << 19;
    QTest::addRow("no code") << u"1.4.2"_s << u"1.4.2"_s << 0;
    QTest::addRow("plus in the name") << u"1.0.0+beta+7"_s << u"1.0.0+beta"_s << 7;
    QTest::addRow("spaces") << u" 2.0.0 + 8 "_s << u"2.0.0"_s << 8;
    QTest::addRow("code no number") << u"1.0.0+x"_s << u"!"_s << 0;
    QTest::addRow("code too large") << u"1.0.0+99999999999"_s << u"!"_s << 0;
}

void TestRelease::parse_version_text()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(int, code);
    try {
        const core::Version version = core::parse_version_text(text);
        QCOMPARE(version, (core::Version { name, code }));
    } catch (const core::VersionError& e) {
        QCOMPARE(name, u"!"_s);
        QCOMPARE(QString::fromUtf8(e.what()), u"versionCode butun son bo'lishi kerak."_s);
    }
}

void TestRelease::notes_count_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("counter");

    using L = core::NotesCount::Level;
    QTest::addRow("empty") << QString() << int(L::Empty) << u"0 / 500 belgi  (bo'sh)"_s;
    QTest::addRow("blank") << u"  \n "_s << int(L::Empty) << u"0 / 500 belgi  (bo'sh)"_s;
    QTest::addRow("short") << u"Tezroq"_s << int(L::Fine) << u"6 / 500 belgi"_s;
    QTest::addRow("at nine tenths") << QString(450, u'a') << int(L::Fine) << u"450 / 500 belgi"_s;
    QTest::addRow("near") << QString(451, u'a') << int(L::Near) << u"451 / 500 belgi  (chegaraga yaqin)"_s;
    QTest::addRow("at the limit") << QString(500, u'a') << int(L::Near) << u"500 / 500 belgi  (chegaraga yaqin)"_s;
    QTest::addRow("over") << QString(502, u'a') << int(L::Over) << u"502 / 500 belgi  (+2 ortiqcha — Play rad etadi)"_s;
    // Characters, not UTF-16 units.
    QTest::addRow("emoji count once") << QString(250, u'a') + QString::fromUtf8("😀").repeated(250) << int(L::Near)
                                      << u"500 / 500 belgi  (chegaraga yaqin)"_s;
}

void TestRelease::notes_count()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QFETCH(QString, counter);
    const core::NotesCount count = core::notes_count(text);
    QCOMPARE(int(count.level), level);
    QCOMPARE(count.text, counter);
}

void TestRelease::next_free_code_data()
{
    QTest::addColumn<QList<QList<qint64>>>("codes");
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("next"); // 0: none

    QTest::addRow("no tracks") << QList<QList<qint64>>() << u"5"_s << qint64(0);
    QTest::addRow("tracks without codes") << QList<QList<qint64>> { {} } << u"5"_s << qint64(0);
    QTest::addRow("field below") << QList<QList<qint64>> { { 40, 45 }, { 44 } } << u"41"_s << qint64(46);
    QTest::addRow("field equal") << QList<QList<qint64>> { { 45 } } << u"45"_s << qint64(46);
    QTest::addRow("field above") << QList<QList<qint64>> { { 45 } } << u"46"_s << qint64(0);
    QTest::addRow("field no number") << QList<QList<qint64>> { { 45 } } << u"abc"_s << qint64(46);
    // No code follows Play's largest; nothing overflows at the top of qint64.
    QTest::addRow("highest is Play's maximum") << QList<QList<qint64>> { { 2100000000 } } << u"1"_s << qint64(0);
    QTest::addRow("highest at the 64-bit limit")
        << QList<QList<qint64>> { { std::numeric_limits<qint64>::max() } } << u"1"_s << qint64(0);
    QTest::addRow("one below Play's maximum")
        << QList<QList<qint64>> { { 2099999999 } } << u"1"_s << qint64(2100000000);
}

void TestRelease::next_free_code()
{
    QFETCH(QList<QList<qint64>>, codes);
    QFETCH(QString, field);
    QFETCH(qint64, next);
    const auto got = core::next_free_code(tracks_of(codes), field);
    QCOMPARE(got.value_or(0), next);
}

void TestRelease::version_write_asks_about_problems()
{
    QTemporaryDir dir;
    core::AppInfo app = test::flutter_project(dir.filePath(u"app"_s));
    QStringList asked;
    const auto answer = [&asked](bool yes) {
        return [&asked, yes](const QString& title, const QString& text) {
            asked << title << text;
            return yes;
        };
    };

    // A lower code is asked about; No leaves the file alone.
    QCOMPARE(core::write_version_checked(app, { u"1.4.1"_s, 17 }, answer(false)), std::nullopt);
    QCOMPARE(asked.value(0), u"Versiya tekshiruvi"_s);
    QVERIFY(asked.value(1).startsWith(u"• "_s));
    QVERIFY(asked.value(1).endsWith(u"\n\nBaribir yozilsinmi?"_s));
    QCOMPARE(core::read_version(app), (core::Version { u"1.4.1"_s, 18 }));
    // No question at all counts as No.
    QCOMPARE(core::write_version_checked(app, { u"1.4.1"_s, 17 }, {}), std::nullopt);

    asked.clear();
    const auto path
        = core::write_version_checked(app, core::bump_version({ u"1.4.1"_s, 18 }, u"code"_s), answer(false));
    QCOMPARE(asked, QStringList());
    QCOMPARE(path, std::optional<QString>(core::version_file(app)));
    QCOMPARE(core::read_version(app), (core::Version { u"1.4.1"_s, 19 }));
    QCOMPARE(app.version_code, 19);
    QCOMPARE(core::version_written_line(app, { u"1.4.1"_s, 19 }, *path),
        u"[VERSIYA] Flutter Demo: 1.4.1+19 -> "_s + QDir::toNativeSeparators(*path));
}

void TestRelease::gates()
{
    QTemporaryDir dir;
    core::Settings settings;
    core::AppInfo app = test::flutter_project(dir.filePath(u"app"_s));
    int questions = 0;
    const core::Ask yes = [&questions](const QString&, const QString&) { return ++questions > 0; };

    // An upload needs a bundle, before any other check.
    core::Gate gate = core::gate_build(app, settings, nullptr, u"apk"_s, true, yes);
    QVERIFY(!gate.go);
    QCOMPARE(gate.refusal->title, u"Format"_s);
    QCOMPARE(questions, 0);
    // The preflight's errors refuse with the error dialog's heading.
    gate = core::gate_build(app, settings, nullptr, u"aab"_s, false, yes);
    QVERIFY(!gate.go);
    QCOMPARE(gate.refusal->title, u"Build boshlanmadi"_s);
    QCOMPARE(gate.refusal->heading, u"Quyidagilarni hal qilib qayta urinib ko'ring:"_s);

    core::UploadRequest request(app);
    gate = core::gate_upload(request, u"{}"_s, yes);
    QCOMPARE(gate.refusal->text, u"applicationId topilmadi — yuklab bo'lmaydi."_s);
    request.app.application_id = u"uz.a.demo"_s;
    gate = core::gate_upload(request, std::nullopt, yes);
    QCOMPARE(gate.refusal->title, u"Service account"_s);
    QVERIFY(core::gate_upload(request, u"{}"_s, yes).go);
    QCOMPARE(questions, 0);
    request.notes = { { u"uz"_s, QString(501, u'a') }, { u"en-US"_s, u"ok"_s } };
    QStringList asked;
    gate = core::gate_upload(request, u"{}"_s, [&asked](const QString& title, const QString& text) {
        asked << title << text;
        return false;
    });
    QVERIFY(!gate.go);
    QVERIFY(!gate.refusal);
    QCOMPARE(asked.value(0), u"«Nima yangi» tekshiruvi"_s);
    QVERIFY(asked.value(1).startsWith(u"• O'zbekcha: "_s));
    QVERIFY(asked.value(1).endsWith(u"\n\nBaribir davom etilsinmi?"_s));

    QCOMPARE(core::gate_verify(app, u"{}"_s).refusal->text, u"applicationId topilmadi — tekshirib bo'lmaydi."_s);
    QVERIFY(core::gate_verify(request.app, u"{}"_s).go);
}

void TestRelease::confirmation_plan_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<std::optional<double>>("fraction");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString production_warning = u"DIQQAT: production — barcha foydalanuvchilarga chiqadi."_s;
    const std::optional<double> full;
    QTest::addRow("dry run on internal") << u"internal"_s << true << full
                                         << QStringList { u"Rejim:          QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s,
                                                u"Track:          internal — Ichki sinov (eng tez, 100 tester)"_s,
                                                u"Yuqoridagilarni tekshirdim"_s,
                                                u"Tarqatish:      100% — to'liq (completed)"_s }
                                         << QStringList { production_warning, u"HAQIQIY NASHR"_s };
    QTest::addRow("real on production") << u"production"_s << false << full
                                        << QStringList { u"Rejim:          HAQIQIY NASHR"_s, production_warning,
                                               u"Yuqoridagilarni tekshirdim va nashr qilishga roziman"_s }
                                        << QStringList { u"QURUQ REJIM"_s };
    QTest::addRow("dry run on production")
        << u"production"_s << true << full << QStringList { u"QURUQ REJIM"_s } << QStringList { production_warning };
    // A form-factor production track reaches every user of its devices too; a closed track not.
    QTest::addRow("real on wear:production")
        << u"wear:production"_s << false << full
        << QStringList { u"Track:          wear:production"_s, production_warning } << QStringList { u"QURUQ REJIM"_s };
    QTest::addRow("real on a closed track")
        << u"qa"_s << false << full << QStringList { u"Track:          qa"_s } << QStringList { production_warning };
    QTest::addRow("real on wear:beta") << u"wear:beta"_s << false << full
                                       << QStringList { u"Track:          wear:beta"_s }
                                       << QStringList { production_warning };
    // A staged rollout does not reach everybody, and the plan must not say it does.
    QTest::addRow("staged on production")
        << u"production"_s << false << std::optional(0.05)
        << QStringList { u"Tarqatish:      5% — bosqichli (inProgress); qolganlarda avvalgi reliz qoladi"_s,
               u"DIQQAT: production — foydalanuvchilarning 5% qismiga chiqadi"_s }
        << QStringList { production_warning, u"100%"_s };
}

void TestRelease::confirmation_plan()
{
    QFETCH(QString, track);
    QFETCH(bool, dry_run);
    QFETCH(std::optional<double>, fraction);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    QTemporaryDir dir;
    const QString aab = dir.filePath(u"app-release.aab"_s);
    QVERIFY(test::write_file(aab, QByteArray(3 * 1048576 / 2, 'x')));
    core::UploadRequest request(app_of(u"apps/kassa"_s, u"Kassa"_s, u"uz.a.kassa"_s));
    request.aab_path = aab;
    request.track = track;
    request.dry_run = dry_run;
    request.user_fraction = fraction;
    request.notes = { { u"uz"_s, u"Tezroq.\nXatolar tuzatildi."_s }, { u"en-US"_s, u"Faster."_s } };
    const QString plan = core::plan_lines(core::upload_plan(request, core::Settings())).join(u'\n');
    present << u"Ilova:          Kassa"_s << u"Versiya:        1.0.0 (versionCode 3)"_s
            << u"Fayl:           app-release.aab  (1.5 MB)"_s << u"«Nima yangi» — qaysi Play slotiga nima ketadi"_s
            << u"[ru-RU]\nTezroq.\nXatolar tuzatildi."_s << u"[en-US]\nFaster."_s << u"ESLATMA: Play Console'da"_s;
    for (const QString& text : std::as_const(present))
        QVERIFY2(plan.contains(text), qPrintable(u"plan lacks «%1»:\n%2"_s.arg(text, plan)));
    for (const QString& text : std::as_const(absent))
        QVERIFY2(!plan.contains(text), qPrintable(u"plan has «%1»"_s.arg(text)));
    for (const QString& line : core::explain_plan(request.notes, true, u"ru-RU"_s, true))
        QVERIFY(plan.contains(u"   "_s + line));
}

void TestRelease::entries_of_ended_flows()
{
    const core::AppInfo app = app_of(u"apps/kassa"_s, u"Kassa"_s, u"uz.a.kassa"_s);
    core::BuildResult built;
    built.ok = false;
    built.fmt = u"apk"_s;
    built.duration_s = 2.5;
    built.error_summary = QString(399, u'x') + QString::fromUtf8("😀😀");
    core::Entry entry = core::build_entry(app, built);
    QCOMPARE(entry.action, u"build"_s);
    QCOMPARE(entry.fmt, u"apk"_s);
    QCOMPARE(entry.version_code, 3);
    QCOMPARE(entry.duration_s, 2.5);
    // 400 characters, the emoji whole.
    QCOMPARE(entry.message, QString(399, u'x') + QString::fromUtf8("😀"));

    core::UploadRequest request(app);
    request.aab_path = u"/b/app.aab"_s;
    request.track = u"beta"_s;
    request.dry_run = false;
    core::UploadOutcome outcome;
    outcome.kind = core::UploadOutcome::Kind::Done;
    outcome.result.version_code = 12;
    outcome.result.message = u"Nashr qilindi"_s;
    entry = core::upload_entry(request, outcome);
    QCOMPARE(entry.action, u"upload"_s);
    QCOMPARE(entry.version_code, 12);
    QCOMPARE(entry.fmt, u"aab"_s);
    QCOMPARE(entry.track, u"beta"_s);
    QVERIFY(entry.ok);
    QCOMPARE(entry.artifact, u"/b/app.aab"_s);

    request.dry_run = true;
    outcome.kind = core::UploadOutcome::Kind::Unknown;
    outcome.text = u"Natija NOMA'LUM"_s;
    entry = core::upload_entry(request, outcome);
    QCOMPARE(entry.action, u"dry-run"_s);
    QVERIFY(!entry.ok);
    QCOMPARE(entry.version_code, 3);
    QCOMPARE(entry.message, u"Natija NOMA'LUM"_s);
    QCOMPARE(entry.artifact, QString());
    // A staged upload names its share whatever its end.
    request.user_fraction = 0.2;
    QCOMPARE(core::upload_entry(request, outcome).message, u"Bosqichli (inProgress 20%): Natija NOMA'LUM"_s);

    core::ReleaseRequest change(app);
    change.change
        = core::change_for(u"production"_s, release_of(43, u"inProgress"_s, 0.1), core::ReleaseAction::Rollout, 0.5);
    core::ReleaseOutcome ended;
    ended.kind = core::ReleaseOutcome::Kind::Failed;
    ended.text = u"Play rad etdi"_s;
    entry = core::change_entry(change, ended);
    QCOMPARE(entry.action, u"rollout"_s);
    QCOMPARE(entry.app_key, u"apps/kassa"_s);
    QCOMPARE(entry.package, u"uz.a.kassa"_s);
    QCOMPARE(entry.version, u"1.0.0"_s);
    // The release's code, not the app's.
    QCOMPARE(entry.version_code, 43);
    QCOMPARE(entry.track, u"production"_s);
    QVERIFY(!entry.ok);
    QCOMPARE(entry.message, u"[production] vc 43 -> inProgress 50%: Play rad etdi"_s);
}

void TestRelease::release_for_action_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<core::ReleaseAction>("action");
    QTest::addColumn<qint64>("code"); // 0: refused

    using A = core::ReleaseAction;
    QTest::addRow("raise the rollout, not the completed") << u"production"_s << A::Rollout << qint64(43);
    QTest::addRow("resume the halted") << u"beta"_s << A::Resume << qint64(44);
    QTest::addRow("promote the newest it is allowed on") << u"beta"_s << A::Promote << qint64(42);
    QTest::addRow("promote the rollout over the older completed") << u"production"_s << A::Promote << qint64(43);
    // Not allowed anywhere: the release the plan can explain.
    QTest::addRow("raise a halted: the halted") << u"beta"_s << A::Rollout << qint64(44);
    QTest::addRow("halt on a completed track: the newest") << u"internal"_s << A::Halt << qint64(45);
    QTest::addRow("empty track") << u"alpha"_s << A::Halt << qint64(0);
    QTest::addRow("no such track") << u"nightly"_s << A::Promote << qint64(0);
}

void TestRelease::release_for_action()
{
    QFETCH(QString, track);
    QFETCH(core::ReleaseAction, action);
    QFETCH(qint64, code);
    if (code == 0) {
        try {
            core::release_for_action(play_tracks(), track, action);
            QFAIL("a track without releases gave one");
        } catch (const core::PublishError& error) {
            QVERIFY2(error.message().startsWith(u"[%1] track'ida Play'da reliz yo'q"_s.arg(track)),
                qPrintable(error.message()));
        }
        return;
    }
    QCOMPARE(core::release_for_action(play_tracks(), track, action).version_codes, QList<qint64> { code });
}

void TestRelease::change_for_a_promotion()
{
    const core::ReleaseInfo release = release_of(45, u"completed"_s);
    using A = core::ReleaseAction;
    // 100 % is completed, with no fraction; below it, staged.
    for (const std::optional<double> full : { std::optional<double>(), std::optional(1.0) }) {
        const core::ReleaseChange change = core::change_for(u"internal"_s, release, A::Promote, full, u"beta"_s);
        QCOMPARE(change.status, u"completed"_s);
        QVERIFY(!change.user_fraction);
        QCOMPARE(change.to_track, u"beta"_s);
    }
    core::ReleaseChange change = core::change_for(u"internal"_s, release, A::Promote, 0.05, u"beta"_s);
    QCOMPARE(change.status, u"inProgress"_s);
    QCOMPARE(change.user_fraction, std::optional(0.05));
    // Actions that take no share drop one.
    change = core::change_for(u"production"_s, release_of(43, u"inProgress"_s, 0.1), A::Halt, 0.3);
    QCOMPARE(change.status, u"halted"_s);
    QVERIFY(!change.user_fraction);
    QVERIFY(core::release_change_problems(change).isEmpty());
}

void TestRelease::release_confirmation_plan()
{
    core::ReleaseRequest request(app_of(u"apps/kassa"_s, u"Kassa"_s, u"uz.a.kassa"_s));
    request.change = core::change_for(
        u"internal"_s, release_of(45, u"completed"_s), core::ReleaseAction::Promote, 0.1, u"production"_s);
    request.dry_run = false;
    // A second staged release on production: the plan says why, with nothing to agree to.
    QStringList plan = core::plan_lines(core::change_plan(request, play_tracks()));
    QCOMPARE(plan.value(0), u"Relizni boshqa track'ka o'tkazish"_s);
    QVERIFY(plan.contains(u"Reliz:          [internal] vc 45 · completed · 100%"_s));
    QVERIFY(plan.contains(u"   [production] vc 43 · inProgress · 10%"_s));
    QCOMPARE(plan.mid(plan.indexOf(u"Keyin:"_s) + 1, 1), QStringList { u"   —"_s });
    QVERIFY(plan.last().contains(u"vc 43 hozir 10% da bosqichli tarqatilmoqda"_s));
    QVERIFY(!plan.join(u'\n').contains(u"roziman"_s));

    // Completed, it replaces both; a dry run says edits.validate.
    request.change = core::change_for(
        u"internal"_s, release_of(45, u"completed"_s), core::ReleaseAction::Promote, std::nullopt, u"production"_s);
    request.dry_run = true;
    plan = core::plan_lines(core::change_plan(request, play_tracks()));
    const QString text = plan.join(u'\n');
    for (const QString& line : { QString(u"Qaysi track'ka: "_s + core::track_label(u"production"_s)),
             u"Tarqatish:      100% — to'liq (completed)"_s,
             u"Rejim:          QURUQ REJIM — edits.validate, Play'da hech narsa O'ZGARMAYDI"_s,
             u"Oldin:\n   [production] vc 40 · completed · 100%\n   [production] vc 43 · inProgress · 10%\n"
             u"Keyin:\n   [production] vc 45 · completed · 100%"_s })
        QVERIFY2(text.contains(line), qPrintable(u"plan lacks «%1»:\n%2"_s.arg(line, text)));
    QCOMPARE(plan.last(), u"Yuqoridagilarni tekshirdim"_s);
    QVERIFY(!text.contains(u"DIQQAT"_s));

    const core::ReleasePlanLines lines = core::release_plan_lines(play_tracks(), request.change);
    QCOMPARE(lines.track, u"production"_s);
    QCOMPARE(lines.after, QStringList { u"[production] vc 45 · completed · 100%"_s });
    QVERIFY(lines.problem.isEmpty());
    QCOMPARE(core::gate_release(request, std::nullopt).refusal->title, u"Service account"_s);
    QVERIFY(core::gate_release(request, u"{}"_s).go);
}

void TestRelease::run_build_turns_an_error_into_a_failed_result()
{
    QTemporaryDir dir;
    core::Settings settings;
    // An app whose build command cannot be formed: an Expo app without its Gradle wrapper.
    core::AppInfo app(u"apps/x"_s, u"X"_s, u"expo"_s, dir.path());
    core::BuildRunner runner(settings, nullptr);
    QStringList lines;
    const core::BuildResult result = core::run_build(
        runner, core::BuildRequest(app, u"aab"_s), [&lines](const QString& line) { lines << line; }, nullptr,
        u"ferrowick-cli build"_s);
    QVERIFY(!result.ok);
    QCOMPARE(result.fmt, u"aab"_s);
    QVERIFY2(result.error_summary.contains(u"\n\nQayerda: ferrowick-cli build > BuildRunner::run (apps/x, aab) > "_s),
        qPrintable(result.error_summary));
    // The error's type as written in the source, not as the compiler mangles it.
    QCOMPARE(result.error_summary.section(u" > "_s, -1), u"BuildError"_s);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].startsWith(u"[XATO] "_s));
}

void TestRelease::run_secrets_lays_outside_values_over_the_store()
{
    QTemporaryDir dir;
    core::SecretStore user(dir.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    user.set_keystore_creds(u"apps/a"_s, u"stored-store-pw"_s, u"stored-key-pw"_s, u"stored-alias"_s);
    user.set(u"sa_json"_s, "{\"stored\": true}");

    // Nothing from outside: the user's own store.
    {
        core::RunSecrets secrets(user, std::nullopt, QProcessEnvironment());
        QVERIFY(!secrets.overlaid());
        QCOMPARE(&secrets.store_for(u"apps/a"_s), &user);
        QCOMPARE(secrets.service_account(u"apps/a"_s), std::optional<QString>(u"{\"stored\": true}"_s));
    }

    QProcessEnvironment env;
    env.insert(QString::fromLatin1(core::ENV_KEYSTORE_PASSWORD), u"Outside-St0re-Pass"_s);
    env.insert(QString::fromLatin1(core::ENV_KEY_ALIAS), u"ci-alias"_s);
    QString folder;
    {
        core::RunSecrets secrets(user, std::nullopt, env);
        QVERIFY(secrets.overlaid());
        const core::SecretStore& store = secrets.store_for(u"apps/a"_s);
        QVERIFY(&store != &user);
        const core::KeystoreCreds creds = store.keystore_creds(u"apps/a"_s);
        QCOMPARE(creds.store_password, u"Outside-St0re-Pass"_s);
        QCOMPARE(creds.key_password, u"stored-key-pw"_s); // not given: the stored one
        QCOMPARE(creds.key_alias, u"ci-alias"_s);
        // Masked: the outside values and everything the user's store holds.
        QCOMPARE(core::redact(u"a Outside-St0re-Pass b stored-key-pw"_s, store), u"a *** b ***"_s);
        // The run's store is sealed: its file holds none of the values in the clear.
        folder = QFileInfo(store.path()).absolutePath();
        const QByteArray sealed = test::read_file(store.path());
        QVERIFY(!sealed.isEmpty());
        QVERIFY(!sealed.contains("Outside-St0re-Pass"));
        QVERIFY(!sealed.contains("stored-key-pw"));
        QCOMPARE(test::unix_mode(folder) & 0077, 0);
        // The user's store is not changed.
        QCOMPARE(user.keystore_creds(u"apps/a"_s).store_password, u"stored-store-pw"_s);
        QVERIFY(!user.keystore_creds(u"apps/b"_s).store_password.size());
    }
    QVERIFY(!QFileInfo::exists(folder));
}

void TestRelease::run_secrets_refuses_a_key_file_that_is_no_key()
{
    QTemporaryDir dir;
    core::SecretStore user(dir.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    QVERIFY(test::write_file(dir.filePath(u"sa.json"_s), "{\"type\": \"authorized_user\"}"));
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(core::ENV_SERVICE_ACCOUNT_FILE), dir.filePath(u"sa.json"_s));
    core::RunSecrets secrets(user, std::nullopt, env);
    QVERIFY(secrets.overlaid());
    QVERIFY_THROWS_EXCEPTION(core::ServiceAccountError, secrets.service_account(u"apps/a"_s));
    // A key file named on the command line wins over the environment's; a missing one is a FileError.
    core::RunSecrets named(user, dir.filePath(u"none.json"_s), env);
    QVERIFY_THROWS_EXCEPTION(core::FileError, named.service_account(u"apps/a"_s));
}

FERROWICK_TEST_MAIN(TestRelease)
#include "test_release.moc"
