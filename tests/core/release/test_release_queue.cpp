// SPDX-License-Identifier: MIT
// The release queue without a window: the check of every row, the order of the steps,
// stopping on a failure or going on, the user's stop, the kept state and going on from it.
#include "core/base/fileio_platform.h"
#include "core/base/paths.h"
#include "core/release/release_queue.h"

#include "core/project/versioning.h"
#include "core/store/secrets.h"

#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using core::QueueStep;
using core::RowState;

Q_DECLARE_METATYPE(core::QueueBump)
Q_DECLARE_METATYPE(core::RowState)

namespace {

const QString STORE_PASSWORD = u"St0re-Pass-Word"_s;

// A slow disk: each write waits, then notes whether the queue's lock was still there.
QString g_lock_path;
bool g_lock_held_while_writing = false;
bool slow_write(const QString&)
{
    QThread::msleep(200);
    g_lock_held_while_writing = QFileInfo::exists(g_lock_path);
    return true;
}

core::BuildResult built(const QString& artifact)
{
    core::BuildResult result;
    result.ok = true;
    result.artifact = artifact;
    result.duration_s = 1.5;
    return result;
}

core::BuildResult broken(const QString& summary)
{
    core::BuildResult result;
    result.ok = false;
    result.error_summary = summary;
    return result;
}

core::PublishResult published(bool dry_run)
{
    core::PublishResult result;
    result.ok = true;
    result.dry_run = dry_run;
    result.version_code = 19;
    result.message = dry_run ? u"DRY-RUN muvaffaqiyatli"_s : u"Nashr qilindi: versionCode 19 -> [internal]."_s;
    result.console_url = dry_run ? QString() : u"https://play.google.com/console"_s;
    return result;
}

core::QueueRow row_for(const QString& key, RowState state = RowState::Waiting)
{
    core::QueueRow row;
    row.app_key = key;
    row.app_name = key.toUpper();
    row.package = u"uz.test."_s + key;
    row.current = { u"1.0.0"_s, 1 };
    row.target = { u"1.0.1"_s, 2 };
    row.state = state;
    return row;
}

QList<RowState> states_of(const core::ReleaseQueue& queue)
{
    QList<RowState> states;
    for (const core::QueueRow& row : queue.rows)
        states << row.state;
    return states;
}

} // namespace

class TestReleaseQueue : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void check_rows_data();
    void check_rows();
    void steps_in_order_data();
    void steps_in_order();
    void stop_ends_after_running_step_data();
    void stop_ends_after_running_step();
    void kept_state_round_trip();
    void kept_texts_read_back_as_written_data();
    void kept_texts_read_back_as_written();
    void keeper_writes_in_order();
    void resume_data();
    void resume();
    void broken_kept_state_data();
    void broken_kept_state();
    void summary_text();
    void history_entries();

private:
    QString path(const QString& relative) const { return m_tmp->filePath(relative); }
    core::AppInfo ready_app(const QString& key);
    core::ReleaseQueue three_rows(bool stop_on_failure);

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<core::SecretStore> m_store;
    core::Settings m_settings;
};

void TestReleaseQueue::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(test::write_tool(path(u"sdk/flutter"_s), test::ToolScript().exit(0)));
    m_settings = core::Settings();
    m_settings.flutter_bin = test::tool_path(path(u"sdk/flutter"_s));
    m_store = std::make_unique<core::SecretStore>(path(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    m_store->set(u"sa_json"_s, "{\"type\": \"service_account\"}");
}

void TestReleaseQueue::cleanup()
{
    m_store.reset();
    m_tmp.reset();
}

core::AppInfo TestReleaseQueue::ready_app(const QString& key)
{
    const QString root = path(u"ws/"_s + key);
    core::AppInfo app = test::flutter_project(root, key);
    app.application_id = u"uz.test.demo"_s;
    test::write_file(root + u"/android/app/upload.jks"_s, "keystore");
    app.keystore_path = root + u"/android/app/upload.jks"_s;
    test::write_file(root + u"/distribution/whatsnew/whatsnew-uz"_s, "Tezroq.\n");
    m_store->set_keystore_creds(key, STORE_PASSWORD, STORE_PASSWORD, u"upload"_s, *app.keystore_path);
    return app;
}

void TestReleaseQueue::check_rows_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<core::QueueBump>("bump");
    QTest::addColumn<qint64>("play_highest"); // -1: not read
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("problem"); // empty: none; else a part of the only kind of problem

    using B = core::QueueBump;
    QTest::addRow("ready, patch") << u""_s << B::Patch << qint64(-1) << u"1.4.2+19"_s << u""_s;
    QTest::addRow("ready, minor") << u""_s << B::Minor << qint64(-1) << u"1.5.0+19"_s << u""_s;
    QTest::addRow("ready, code only") << u""_s << B::CodeOnly << qint64(-1) << u"1.4.1+19"_s << u""_s;
    QTest::addRow("above play") << u""_s << B::AbovePlay << qint64(40) << u"1.4.1+41"_s << u""_s;
    QTest::addRow("above play, not read")
        << u""_s << B::AbovePlay << qint64(-1) << u"1.4.1+19"_s << u"Play'dagi eng katta versionCode noma'lum"_s;
    QTest::addRow("code not above play") << u""_s << B::Patch << qint64(19) << u"1.4.2+19"_s
                                         << u"Play'dagi eng kattasidan (19) katta emas"_s;
    QTest::addRow("no keystore") << u"no creds"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s
                                 << u"Keystore sozlanmagan"_s;
    QTest::addRow("missing passwords") << u"no passwords"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s
                                       << u"Keystore parollari yoki alias saqlanmagan"_s;
    QTest::addRow("key.properties without its keystore")
        << u"stale key.properties"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s << u"keystore fayli topilmadi"_s;
    QTest::addRow("no service-account key")
        << u"no sa"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s << u"service account kaliti sozlanmagan"_s;
    QTest::addRow("notes over the limit")
        << u"long notes"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s << u"501 belgi — chegara 500"_s;
    QTest::addRow("no flutter tool") << u"no flutter"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s
                                     << u"flutter topilmadi"_s;
    QTest::addRow("no application id") << u"no id"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s
                                       << u"applicationId topilmadi"_s;
    QTest::addRow("apk") << u"apk"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s << u"faqat AAB"_s;
    QTest::addRow("no version line") << u"no version"_s << B::Patch << qint64(-1) << u"+0"_s
                                     << u"`version:` satri topilmadi"_s;
    // A staged row goes out as a staged release.
    QTest::addRow("staged rollout") << u"rollout 20"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s << u""_s;
    QTest::addRow("rollout above 100") << u"rollout 120"_s << B::Patch << qint64(-1) << u"1.4.2+19"_s
                                       << u"Rollout 1 dan 100 gacha foiz"_s;
}

void TestReleaseQueue::check_rows()
{
    QFETCH(QString, setup);
    QFETCH(core::QueueBump, bump);
    QFETCH(qint64, play_highest);
    QFETCH(QString, target);
    QFETCH(QString, problem);

    core::AppInfo app = ready_app(u"apps/demo"_s);
    QString fmt = u"aab"_s;
    int rollout = 100;
    if (setup == u"no creds"_s)
        m_store->remove(u"keystore:apps/demo"_s);
    else if (setup == u"no passwords"_s)
        m_store->set_keystore_creds(app.key, {}, {}, u"upload"_s, *app.keystore_path);
    else if (setup == u"stale key.properties"_s) {
        QVERIFY(test::write_file(*app.android_dir + u"/key.properties"_s, "storeFile=gone.jks\n"));
        app.keystore_path = path(u"gone.jks"_s);
    } else if (setup == u"no sa"_s)
        m_store->remove(u"sa_json"_s);
    else if (setup == u"long notes"_s)
        QVERIFY(test::write_file(app.root + u"/distribution/whatsnew/whatsnew-en-US"_s, QByteArray(501, 'x')));
    else if (setup == u"no flutter"_s)
        m_settings.flutter_bin = path(u"nowhere/flutter"_s);
    else if (setup == u"no id"_s)
        app.application_id.clear();
    else if (setup == u"apk"_s)
        fmt = u"apk"_s;
    else if (setup == u"rollout 20"_s)
        rollout = 20;
    else if (setup == u"rollout 120"_s)
        rollout = 120;
    else if (setup == u"no version"_s) {
        QVERIFY(test::write_file(app.root + u"/pubspec.yaml"_s, "name: flutter_demo\n"));
        app.version_name.clear();
        app.version_code = 0;
    }
    const QByteArray old_path = qgetenv("PATH");
    if (setup == u"no flutter"_s)
        qputenv("PATH", path(u"empty"_s).toUtf8());

    const QByteArray pubspec = test::read_file(app.root + u"/pubspec.yaml"_s);
    const std::optional<qint64> highest = play_highest < 0 ? std::nullopt : std::optional<qint64>(play_highest);
    const core::QueueRow row
        = core::make_row(app, bump, fmt, u"internal"_s, rollout, highest, m_settings, m_store.get());
    if (setup == u"no flutter"_s)
        qputenv("PATH", old_path);

    QCOMPARE(row.target.text(), target);
    QCOMPARE(row.current.text(), setup == u"no version"_s ? u"+0"_s : u"1.4.1+18"_s);
    if (problem.isEmpty()) {
        QVERIFY2(row.problems.isEmpty(), qPrintable(row.problems.join(u" | "_s)));
    } else {
        QCOMPARE(row.problems.size(), 1);
        QVERIFY2(row.problems.first().contains(problem), qPrintable(row.problems.first()));
    }
    QCOMPARE(row.notes, setup == u"long notes"_s ? core::NotesState::OverLimit : core::NotesState::Saved);
    // The check writes nothing of the project.
    QCOMPARE(test::read_file(app.root + u"/pubspec.yaml"_s), pubspec);
}

void TestReleaseQueue::steps_in_order_data()
{
    QTest::addColumn<bool>("stop_on_failure");
    QTest::addColumn<QList<RowState>>("end");

    QTest::addRow("a failure stops the queue")
        << true << QList<RowState> { RowState::Published, RowState::Failed, RowState::Skipped };
    QTest::addRow("the queue goes on after a failure")
        << false << QList<RowState> { RowState::Published, RowState::Failed, RowState::Published };
}

core::ReleaseQueue TestReleaseQueue::three_rows(bool stop_on_failure)
{
    core::ReleaseQueue queue;
    queue.rows = { row_for(u"a"_s), row_for(u"b"_s), row_for(u"c"_s) };
    queue.dry_run = false;
    queue.stop_on_failure = stop_on_failure;
    queue.keep_at(path(u"data/queue.json"_s));
    return queue;
}

void TestReleaseQueue::steps_in_order()
{
    QFETCH(bool, stop_on_failure);
    QFETCH(QList<RowState>, end);

    core::ReleaseQueue queue = three_rows(stop_on_failure);
    QStringList seen;
    while (const auto next = queue.next()) {
        const QString key = queue.rows[size_t(next->row)].app_key;
        queue.begin(next->row, next->step);
        switch (next->step) {
        case QueueStep::WriteVersion:
            seen << key + u":write"_s;
            queue.version_written(next->row);
            break;
        case QueueStep::Build:
            seen << key + u":build"_s;
            // Every step is kept before it runs.
            QCOMPARE(core::ReleaseQueue::load(queue.kept_path())->rows[size_t(next->row)].state, RowState::Building);
            if (key == u"b"_s)
                queue.build_done(next->row,
                    broken(u"FAILURE: Build failed with an exception.\n\n* What went wrong:\nExecution failed for task "
                           u"':app:packageRelease'.\n> boom"_s));
            else
                queue.build_done(next->row, built(path(key + u".aab"_s)));
            break;
        case QueueStep::Upload:
            seen << key + u":upload"_s;
            queue.upload_done(next->row, published(false));
            break;
        }
        QVERIFY(seen.size() < 20);
    }
    QStringList expected { u"a:write"_s, u"a:build"_s, u"a:upload"_s, u"b:write"_s, u"b:build"_s };
    if (!stop_on_failure)
        expected << u"c:write"_s << u"c:build"_s << u"c:upload"_s;
    QCOMPARE(seen, expected);
    QCOMPARE(states_of(queue), end);
    QVERIFY(queue.finished());
    QCOMPARE(queue.stopped(), stop_on_failure);
    QCOMPARE(queue.rows[1].reason, u"Execution failed for task ':app:packageRelease'."_s);
    QCOMPARE(queue.rows[0].console_url, u"https://play.google.com/console"_s);
    QCOMPARE(states_of(*core::ReleaseQueue::load(queue.kept_path())), end);
}

void TestReleaseQueue::stop_ends_after_running_step_data()
{
    QTest::addColumn<bool>("build_ok"); // the running build still succeeds after the stop
    QTest::addRow("the stopped build is cancelled") << false;
    QTest::addRow("the build ends well just after the stop") << true;
}

void TestReleaseQueue::stop_ends_after_running_step()
{
    QFETCH(bool, build_ok);
    core::ReleaseQueue queue = three_rows(false);
    queue.rows[0].state = RowState::DryRun;
    queue.rows[1].state = RowState::Written;
    queue.begin(1, QueueStep::Build);

    queue.stop();
    // The row in flight waits for its step; the rest is skipped at once.
    QCOMPARE(states_of(queue), (QList<RowState> { RowState::DryRun, RowState::Building, RowState::Skipped }));
    QVERIFY(!queue.next());
    QVERIFY(!queue.finished());

    queue.build_done(1, build_ok ? built(path(u"b.aab"_s)) : broken(u"Build foydalanuvchi tomonidan bekor qilindi."_s));
    QCOMPARE(queue.rows[1].state, build_ok ? RowState::Skipped : RowState::Failed);
    QVERIFY(queue.finished());
    QVERIFY(!queue.next());
    QCOMPARE(core::ReleaseQueue::load(queue.kept_path())->stopped(), true);
}

void TestReleaseQueue::kept_state_round_trip()
{
    core::ReleaseQueue queue = three_rows(true);
    queue.dry_run = true;
    queue.developer_id = u"5550001"_s;
    queue.started = u"2026-12-21T09:00:00"_s;
    queue.rows[0].state = RowState::Failed;
    queue.rows[0].reason = u"Xato — o'zbekcha «matn»"_s;
    queue.rows[0].duration_s = 12.25;
    queue.rows[1].notes = core::NotesState::OverLimit;
    queue.rows[1].rollout = 40;
    queue.rows[1].track = u"beta"_s;
    queue.keep();

    QString problem;
    const auto back = core::ReleaseQueue::load(queue.kept_path(), &problem);
    QVERIFY(back);
    QVERIFY(problem.isEmpty());
    QCOMPARE(core::dump_json(back->to_json()), core::dump_json(queue.to_json()));
    QCOMPARE(back->kept_path(), queue.kept_path());
    // Written as itself, not as escapes, and no temporary file left beside.
    QVERIFY(test::read_file(queue.kept_path()).contains("o'zbekcha «matn»"));
    QCOMPARE(QDir(path(u"data"_s)).entryList({ u"*.tmp"_s }, QDir::Files), QStringList());

    core::ReleaseQueue::forget(queue.kept_path());
    QVERIFY(!QFile::exists(queue.kept_path()));
    QVERIFY(!core::ReleaseQueue::load(queue.kept_path(), &problem));
    QVERIFY(problem.isEmpty());
}

void TestReleaseQueue::keeper_writes_in_order()
{
    const QString kept = path(u"data/queue.json"_s);
    core::QueueKeeper keeper;
    core::ReleaseQueue queue = three_rows(false);
    queue.keep_through(&keeper);
    for (int row = 0; row < 3; ++row)
        queue.fail(row, u"xato %1"_s.arg(row));
    keeper.remove(kept);
    queue.rows[0].reason = u"oxirgisi"_s;
    queue.keep();
    keeper.flush();
    QCOMPARE(core::ReleaseQueue::load(kept)->rows[0].reason, u"oxirgisi"_s);
    QVERIFY(keeper.take_errors().isEmpty());

    // A failure is reported, not thrown, and the next write still happens.
    QVERIFY(test::write_file(path(u"blocked"_s), "a file where a folder should be"));
    keeper.write(path(u"blocked/queue.json"_s), "{}");
    keeper.remove(kept);
    keeper.flush();
    QCOMPARE(keeper.take_errors().size(), 1);
    QVERIFY(!QFile::exists(kept));
    QVERIFY(keeper.take_errors().isEmpty());

    // The lock goes only after the state given before it is written: another process that
    // takes it next never reads a state that is about to change.
    core::QueueLock lock(kept);
    g_lock_path = core::QueueLock::path_for(kept);
    QVERIFY(QFile::exists(g_lock_path));
    core::platform::set_write_probe(&slow_write);
    const auto no_probe = qScopeGuard([] { core::platform::set_write_probe(nullptr); });
    queue.keep();
    keeper.let_go(std::move(lock));
    keeper.flush();
    QVERIFY(g_lock_held_while_writing);
    QVERIFY(!QFile::exists(g_lock_path));
    QVERIFY(core::ReleaseQueue::load(kept));
}

void TestReleaseQueue::resume_data()
{
    QTest::addColumn<RowState>("cut_at");
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<bool>("artifact_there");
    QTest::addColumn<QString>("file_version"); // what the version file holds now
    QTest::addColumn<RowState>("resumed");
    QTest::addColumn<int>("next_step"); // -1: none for this row

    const int write = int(QueueStep::WriteVersion);
    const int build = int(QueueStep::Build);
    const int upload = int(QueueStep::Upload);
    QTest::addRow("waiting, nothing written")
        << RowState::Waiting << false << false << u"1.0.0+1"_s << RowState::Waiting << write;
    QTest::addRow("waiting, the write had happened")
        << RowState::Waiting << false << false << u"1.0.1+2"_s << RowState::Written << build;
    QTest::addRow("waiting, the file changed meanwhile")
        << RowState::Waiting << false << false << u"3.0.0+9"_s << RowState::Failed << -1;
    QTest::addRow("cut in the build") << RowState::Building << false << false << u"1.0.1+2"_s << RowState::Written
                                      << build;
    QTest::addRow("built, bundle there") << RowState::Built << false << true << u"1.0.1+2"_s << RowState::Built
                                         << upload;
    QTest::addRow("built, bundle gone") << RowState::Built << false << false << u"1.0.1+2"_s << RowState::Written
                                        << build;
    QTest::addRow("cut in a dry run") << RowState::Uploading << true << true << u"1.0.1+2"_s << RowState::Built
                                      << upload;
    QTest::addRow("cut in a real upload")
        << RowState::Uploading << false << true << u"1.0.1+2"_s << RowState::Unknown << -1;
}

void TestReleaseQueue::resume()
{
    QFETCH(RowState, cut_at);
    QFETCH(bool, dry_run);
    QFETCH(bool, artifact_there);
    QFETCH(QString, file_version);
    QFETCH(RowState, resumed);
    QFETCH(int, next_step);

    QFile::remove(core::history_file());
    core::ReleaseQueue queue = three_rows(true);
    queue.dry_run = dry_run;
    queue.developer_id = u"5550001"_s;
    queue.rows[0].state = dry_run ? RowState::DryRun : RowState::Published;
    queue.rows[1].state = cut_at;
    queue.rows[1].artifact = path(u"b.aab"_s);
    if (artifact_there)
        QVERIFY(test::write_file(path(u"b.aab"_s), "bundle"));
    queue.keep();

    auto kept = core::ReleaseQueue::load(queue.kept_path());
    QVERIFY(kept);
    const QStringList changes = kept->resume([&](const QString& key) -> std::optional<core::Version> {
        if (key != u"b"_s)
            return core::Version { u"1.0.0"_s, 1 };
        const QStringList parts = file_version.split(u'+');
        return core::Version { parts[0], parts[1].toInt() };
    });
    QCOMPARE(kept->rows[1].state, resumed);
    QCOMPARE(changes.isEmpty(), resumed == cut_at);
    QCOMPARE(kept->rows[0].state, queue.rows[0].state);
    QCOMPARE(kept->rows[2].state, resumed == RowState::Failed ? RowState::Skipped : RowState::Waiting);
    const auto next = kept->next();
    if (next_step < 0) {
        QVERIFY(!next || next->row != 1);
    } else {
        QVERIFY(next);
        QCOMPARE(next->row, 1);
        QCOMPARE(int(next->step), next_step);
    }
    if (resumed == RowState::Unknown)
        QVERIFY2(kept->rows[1].console_url.contains(u"5550001"_s), qPrintable(kept->rows[1].console_url));
    // An upload that may be live is in the history, with where to look; nothing else is.
    const QList<core::Entry> entries = core::history::load();
    QCOMPARE(entries.size(), qsizetype(resumed == RowState::Unknown ? 1 : 0));
    if (!entries.isEmpty()) {
        QCOMPARE(entries[0].app_key, u"b"_s);
        QCOMPARE(entries[0].action, u"upload"_s);
        QVERIFY(!entries[0].ok);
        QVERIFY2(entries[0].message.startsWith(u"Natija noma'lum"_s)
                && entries[0].message.endsWith(kept->rows[1].console_url),
            qPrintable(entries[0].message));
    }
    // What resume decided is kept too.
    QCOMPARE(core::ReleaseQueue::load(queue.kept_path())->rows[1].state, resumed);
}

void TestReleaseQueue::kept_texts_read_back_as_written_data()
{
    const QString bom(QChar(0xFEFF));
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addRow("a key that is only a byte-order mark") << bom << u"sabab"_s;
    QTest::addRow("texts that begin with one") << bom + u"apps/kassa"_s << bom + u"sabab"_s;
    QTest::addRow("one in the middle") << u"apps/"_s + bom + u"kassa"_s << u"sa"_s + bom + u"bab"_s;
}

// What the queue wrote comes back the same, and its own file is never taken for a broken one.
void TestReleaseQueue::kept_texts_read_back_as_written()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    core::ReleaseQueue queue;
    queue.rows.push_back(row_for(key, RowState::Failed));
    queue.rows[0].reason = text;
    queue.rows[0].app_name = text;
    queue.rows[0].target.name = text;
    queue.keep_at(path(u"data/queue.json"_s));
    queue.keep();

    QString problem;
    const auto back = core::ReleaseQueue::load(queue.kept_path(), &problem);
    QVERIFY2(back, qPrintable(problem));
    QCOMPARE(back->rows.size(), size_t(1));
    QCOMPARE(back->rows[0].app_key, key);
    QCOMPARE(back->rows[0].reason, text);
    QCOMPARE(back->rows[0].app_name, text);
    QCOMPARE(back->rows[0].target.name, text);
    QCOMPARE(QDir(path(u"data"_s)).entryList({ u"queue.json.bad*"_s }), QStringList());
}

void TestReleaseQueue::broken_kept_state_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("not JSON") << QByteArray("{\"format\": 1, \"rows\": [");
    QTest::addRow("an array") << QByteArray("[1, 2]");
    QTest::addRow("another format") << QByteArray(R"({"format": 9, "rows": []})");
    QTest::addRow("a row without its app") << QByteArray(
        R"({"format": 1, "rows": [{"state": "waiting", "current": {"name": "1.0.0", "code": 1}, "target": {"name": "1.0.1", "code": 2}}]})");
    QTest::addRow("a state it does not know") << QByteArray(
        R"({"format": 1, "rows": [{"app_key": "a", "state": "flying", "current": {"name": "1.0.0", "code": 1}, "target": {"name": "1.0.1", "code": 2}}]})");
    QTest::addRow("a code that is text") << QByteArray(
        R"({"format": 1, "rows": [{"app_key": "a", "state": "waiting", "current": {"name": "1.0.0", "code": "1"}, "target": {"name": "1.0.1", "code": 2}}]})");
    // 2^32 + 1 would read as 1 when narrowed.
    QTest::addRow("a format beyond int") << QByteArray(R"({"format": 4294967297, "rows": []})");
    QTest::addRow("a code above int") << QByteArray(
        R"({"format": 1, "rows": [{"app_key": "a", "state": "waiting", "current": {"name": "1.0.0", "code": 2147483648}, "target": {"name": "1.0.1", "code": 2}}]})");
    QTest::addRow("a code below int") << QByteArray(
        R"({"format": 1, "rows": [{"app_key": "a", "state": "waiting", "current": {"name": "1.0.0", "code": 1}, "target": {"name": "1.0.1", "code": -2147483649}}]})");
}

void TestReleaseQueue::broken_kept_state()
{
    QFETCH(QByteArray, content);
    const QString kept = path(u"data/queue.json"_s);
    QVERIFY(test::write_file(kept, content));
    QVERIFY(test::write_file(kept + u".bad"_s, "an older broken state"));

    QString problem;
    QVERIFY(!core::ReleaseQueue::load(kept, &problem));
    QVERIFY2(problem.startsWith(u"Navbat holati fayli buzilgan"_s), qPrintable(problem));
    // Ignored, and nothing lost: the file is beside under a new name, the older one untouched.
    QVERIFY(!QFile::exists(kept));
    QCOMPARE(test::read_file(kept + u".bad"_s), QByteArray("an older broken state"));
    const QStringList sides = QDir(path(u"data"_s)).entryList({ u"queue.json.bad-*"_s }, QDir::Files);
    QCOMPARE(sides.size(), 1);
    QCOMPARE(test::read_file(path(u"data/"_s + sides.first())), content);
    QVERIFY2(problem.contains(sides.first()), qPrintable(problem));
}

void TestReleaseQueue::summary_text()
{
    core::ReleaseQueue queue;
    queue.rows = { row_for(u"a"_s, RowState::Published), row_for(u"b"_s, RowState::Failed),
        row_for(u"c"_s, RowState::Unknown), row_for(u"d"_s, RowState::DryRun), row_for(u"e"_s, RowState::Skipped) };
    queue.rows[0].duration_s = 75.4;
    queue.rows[1].reason = u"Build muvaffaqiyatsiz."_s;
    queue.rows[2].console_url = u"https://play.google.com/console/u/0/developers/1"_s;
    const QStringList lines = queue.summary_text().split(u'\n');
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], u"Ilova\tapplicationId\tNatija\tVersiya\tVaqt"_s);
    QCOMPARE(lines[1], u"A\tuz.test.a\tNashr qilindi -> internal\t1.0.1+2\t1:15"_s);
    QCOMPARE(lines[2], u"B\tuz.test.b\tXato: Build muvaffaqiyatsiz.\t1.0.1+2\t0:00"_s);
    QCOMPARE(lines[3],
        u"C\tuz.test.c\tNatija noma'lum — Play Console'da tekshiring: https://play.google.com/console/u/0/developers/1\t1.0.1+2\t0:00"_s);
    QCOMPARE(lines[4], u"D\tuz.test.d\tQuruq sinov o'tdi (internal)\t1.0.1+2\t0:00"_s);
    QCOMPARE(lines[5], u"E\tuz.test.e\tO'tkazib yuborildi\t1.0.1+2\t0:00"_s);
    // An unknown outcome is counted apart from the done ones.
    QCOMPARE(queue.count_text(), u"1 nashr qilindi, 1 quruq sinov o'tdi, 1 xato, 1 noma'lum, 1 o'tkazib yuborildi"_s);

    // A staged share is named.
    queue.rows[0].rollout = 20;
    queue.rows[3].rollout = 20;
    queue.rows[4].state = RowState::Waiting;
    QCOMPARE(core::ReleaseQueue::outcome_text(queue.rows[0]), u"Nashr qilindi -> internal (20%)"_s);
    QCOMPARE(core::ReleaseQueue::outcome_text(queue.rows[3]), u"Quruq sinov o'tdi (internal, 20%)"_s);
    QCOMPARE(queue.count_text(), u"1 nashr qilindi, 1 quruq sinov o'tdi, 1 xato, 1 noma'lum, 1 qolgan"_s);
}

void TestReleaseQueue::history_entries()
{
    core::AppInfo app = ready_app(u"apps/demo"_s);
    core::BuildResult failed = broken(QString(450, u'ё'));
    failed.fmt = u"aab"_s;
    failed.duration_s = 3.25;
    const core::Entry build = core::build_entry(app, failed);
    QCOMPARE(build.action, u"build"_s);
    QCOMPARE(build.version, u"1.4.1"_s);
    QCOMPARE(build.version_code, 18);
    QCOMPARE(build.message.size(), 400);
    QCOMPARE(build.duration_s, 3.25);
    QVERIFY(build.track.isEmpty());

    // The queue's upload sends and records what a single release does, with the row's rollout.
    core::QueueRow row = row_for(app.key);
    row.track = u"beta"_s;
    row.artifact = path(u"x.aab"_s);
    row.rollout = 20;
    QVERIFY(test::write_file(app.root + u"/distribution/whatsnew/whatsnew-en-US"_s, "Fixes"));
    core::UploadRequest request = core::queue_upload_request(row, app, false);
    QCOMPARE(request.track, u"beta"_s);
    QCOMPARE(request.aab_path, path(u"x.aab"_s));
    QCOMPARE(request.user_fraction, std::optional<double>(0.2));
    QVERIFY(!request.dry_run);
    QVERIFY(std::any_of(request.notes.begin(), request.notes.end(),
        [](const auto& text) { return text.first == u"en-US"_s && text.second == u"Fixes"_s; }));
    row.rollout = 100;
    QCOMPARE(core::queue_upload_request(row, app, true).user_fraction, std::nullopt);

    core::UploadOutcome done;
    done.kind = core::UploadOutcome::Kind::Done;
    done.result = published(false);
    const core::Entry upload = core::upload_entry(request, done);
    QCOMPARE(upload.action, u"upload"_s);
    QCOMPARE(upload.version_code, 19);
    QCOMPARE(upload.track, u"beta"_s);
    QCOMPARE(upload.artifact, path(u"x.aab"_s));
    QVERIFY(upload.message.startsWith(u"Bosqichli (inProgress 20%): "_s));
    QVERIFY(upload.ok);

    core::UploadOutcome refused_outcome;
    refused_outcome.text = u"Rad etildi"_s;
    const core::Entry refused = core::upload_entry(core::queue_upload_request(row, app, true), refused_outcome);
    QCOMPARE(refused.action, u"dry-run"_s);
    QCOMPARE(refused.version_code, 18);
    QCOMPARE(refused.message, u"Rad etildi"_s);
    QVERIFY(!refused.ok);
    QVERIFY(refused.artifact.isEmpty());
}

FERROWICK_TEST_MAIN(TestReleaseQueue)
#include "test_release_queue.moc"
