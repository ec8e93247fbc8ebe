// SPDX-License-Identifier: MIT
// The release queue through the window: three apps chosen in the table, one confirmation, a
// stand-in Flutter tool of which one build fails, uploads to the tests' Play stand-in; the
// summary, the history, the versions written; the stop button; a queue kept from an earlier
// run offered on the next start.
#include "ui/main_window.h"

#include "core/base/builder_proc.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/release/release_queue.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/main_window_queue.h"
#include "ui/queue_dialogs.h"
#include "ui/release_panel.h"
#include "ui/whatsnew_editor.h"

#include "prompt_recorder.h"
#include "support/fake_play_server.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/release_fixture.h"
#include "support/signed_archive.h"
#include "support/tool_script.h"
#include "ui/ui_test_main.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using test::FakePlayServer;

// A failed check inside a dialog handler: the dialog is rejected.
#define QVERIFY_RETURN(condition)                                                                                      \
    do {                                                                                                               \
        if (!QTest::qVerify(static_cast<bool>(condition), #condition, "", __FILE__, __LINE__))                         \
            return int(QDialog::Rejected);                                                                             \
    } while (false)

namespace {

const QString QUEUE_DIALOG = u"ferrowick::ui::QueueDialog"_s;
const QString CONFIRM_DIALOG = u"ferrowick::ui::QueueConfirmDialog"_s;
const QString SUMMARY_DIALOG = u"ferrowick::ui::QueueSummaryDialog"_s;
const QStringList NAMES = { u"alpha"_s, u"bravo"_s, u"charlie"_s };

QStringList column(const QTableWidget* table, int col)
{
    QStringList texts;
    for (int r = 0; r < table->rowCount(); ++r)
        texts << (table->item(r, col) ? table->item(r, col)->text() : QString());
    return texts;
}

} // namespace

class TestMainWindowQueue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void three_apps_one_fails_data();
    void three_apps_one_fails();
    void select_all_shown_follows_the_filter();
    void row_with_problem_blocks_start();
    void stop_button_ends_queue();
    void staged_rows_go_out_staged();
    void play_codes_offer_the_next_code();
    void resume_offer_says_why_it_is_closed();
    void closing_during_a_build_keeps_the_queue();
    void kept_queue_goes_on_after_restart();
    void broken_kept_queue_is_logged();
    void queue_of_another_program_is_left_alone();
    void command_line_queue_refused_while_the_window_runs_one();

private:
    QString path(const QString& relative) const { return m_fixture->path(relative); }
    QString pubspec_version(const QString& name) const;
    std::unique_ptr<ui::MainWindow> ready_window();
    void wait_done(ui::MainWindow& window);

    std::unique_ptr<test::ReleaseFixture> m_fixture;
    FakePlayServer* m_server = nullptr;
    core::SecretStore* m_store = nullptr;
    std::unique_ptr<test::PromptRecorder> m_prompts;
    core::Settings m_settings;
    // What the summary dialog showed: the outcome column.
    QStringList m_outcomes;
    // What the confirmation showed: the rollout column, and whether it said the rows are staged.
    QStringList m_confirm_rollouts;
    bool m_confirm_staged_note = false;
    bool m_stop_check = true;
    bool m_dry_run = false;
};

void TestMainWindowQueue::initTestCase()
{
    QVERIFY(test::shared_key().is_valid());
}

void TestMainWindowQueue::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start(10, 11));
    m_server = &m_fixture->server();
    m_store = &m_fixture->store();
    m_fixture->extra_secrets = { u"Queue-St0re-Secret"_s, u"Queue-K3y-Secret"_s };
    for (const QString& name : NAMES) {
        const QString root = path(u"ws/apps/"_s + name);
        QVERIFY(test::write_file(root + u"/pubspec.yaml"_s, "name: " + name.toUtf8() + "\nversion: 1.0.0+10\n"));
        QVERIFY(test::write_file(root + u"/android/app/build.gradle"_s,
            "android {\n  defaultConfig {\n    applicationId \"uz.test." + name.toUtf8()
                + "\"\n    targetSdkVersion 36\n  }\n}\n"));
        QVERIFY(test::write_file(root + u"/android/app/upload.jks"_s, "not a real keystore"));
        QVERIFY(test::write_file(root + u"/distribution/whatsnew/whatsnew-uz"_s, "Tezroq ishlaydi.\n"));
        m_store->set_keystore_creds(u"apps/"_s + name, u"Queue-St0re-Secret"_s, u"Queue-K3y-Secret"_s, u"upload"_s,
            root + u"/android/app/upload.jks"_s);
    }
    QVERIFY(QDir().mkpath(path(u"staged"_s)));
    QVERIFY(test::write_signed_bundle(path(u"staged/release.aab"_s), { { "C", u"UZ"_s }, { "CN", u"Queue Upload"_s } }));
    QVERIFY(test::write_file(path(u"fail_in"_s), "bravo"));
    // Fails in the project named in fail_in; hangs in the one named in hang_in.
    QVERIFY(test::write_tool(path(u"sdk/flutter/bin/flutter"_s),
        test::ToolScript()
            .say_folder("building ")
            .when_folder_named_in(path(u"fail_in"_s), test::ToolScript().out(test::gradle_failure_output()).exit(1))
            .when_folder_named_in(path(u"hang_in"_s), test::ToolScript().spawn_sleeper(60).wait_children().exit(0))
            .copy(path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s)
            .say("BUILD SUCCESSFUL")));

    m_settings = core::Settings();
    m_settings.workspace_dir = path(u"ws"_s);
    m_settings.flutter_bin = path(u"sdk/flutter"_s);
    m_settings.developer_id = u"5550001"_s;
    m_outcomes.clear();
    m_confirm_rollouts.clear();
    m_confirm_staged_note = false;
    m_stop_check = true;
    m_dry_run = false;
    m_prompts = std::make_unique<test::PromptRecorder>();
    m_prompts->on_dialog = [this](QDialog& dialog) {
        const QString kind = QString::fromLatin1(dialog.metaObject()->className());
        if (kind == QUEUE_DIALOG) {
            auto& queue = static_cast<ui::QueueDialog&>(dialog);
            // The rows are checked on a thread of their own.
            QVERIFY_RETURN(QTest::qWaitFor([&] { return !queue.checking(); }, 30000));
            queue.stop_check->setChecked(m_stop_check);
            queue.dry_check->setChecked(m_dry_run);
            // A track of its own for the first row.
            queue.set_track(0, u"beta"_s);
            QVERIFY_RETURN(QTest::qWaitFor([&] { return !queue.checking(); }, 30000));
            QVERIFY_RETURN(queue.queue().rows.at(0).track == u"beta"_s);
            return queue.btn_start->isEnabled() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        if (kind == CONFIRM_DIALOG) {
            auto& confirm = static_cast<ui::QueueConfirmDialog&>(dialog);
            m_confirm_rollouts = column(confirm.findChild<QTableWidget*>(u"confirm_table"_s), 4);
            m_confirm_staged_note = confirm.findChild<QLabel*>(u"staged_note"_s) != nullptr;
            if (confirm.ok_btn->isEnabled())
                return int(QDialog::Rejected); // it must wait for the tick
            confirm.ack->setChecked(true);
            return confirm.ok_btn->isEnabled() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        if (kind == SUMMARY_DIALOG) {
            auto& summary = static_cast<ui::QueueSummaryDialog&>(dialog);
            m_outcomes = column(summary.table, 1);
            summary.btn_copy->click();
            return summary.btn_resume && summary.btn_resume->isEnabled() ? int(QDialog::Accepted)
                                                                         : int(QDialog::Rejected);
        }
        return int(QDialog::Rejected);
    };
    QFile::remove(core::history_file());
    QFile::remove(core::ReleaseQueue::default_path());
}

void TestMainWindowQueue::cleanup()
{
    m_prompts.reset();
    m_store = nullptr;
    m_server = nullptr;
    m_fixture.reset();
}

QString TestMainWindowQueue::pubspec_version(const QString& name) const
{
    return QString::fromUtf8(test::read_file(path(u"ws/apps/"_s + name + u"/pubspec.yaml"_s)))
        .section(u"version: "_s, 1)
        .trimmed();
}

std::unique_ptr<ui::MainWindow> TestMainWindowQueue::ready_window()
{
    auto window = std::make_unique<ui::MainWindow>(m_settings, *m_store);
    window->start_scan();
    if (!QTest::qWaitFor([&] { return window->scan_worker().isNull(); }, 30000))
        qWarning("the scan did not end");
    return window;
}

void TestMainWindowQueue::wait_done(ui::MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.queue_run()->running() && window.build_worker().isNull()
            && window.publish_worker().isNull() && window.scan_worker().isNull(),
        60000);
    QTest::qWait(80); // the last batch of log lines
}

void TestMainWindowQueue::three_apps_one_fails_data()
{
    QTest::addColumn<bool>("stop_on_failure");
    QTest::addColumn<bool>("dry_run");
    // The stand-in keeps one track for all packages: after one commit a second real upload of
    // the same code would be refused, so the queue that goes on does dry runs.
    QTest::addRow("dry runs, the queue goes on after the failure") << false << true;
    QTest::addRow("real uploads, the failure stops the queue") << true << false;
}

void TestMainWindowQueue::three_apps_one_fails()
{
    QFETCH(bool, stop_on_failure);
    QFETCH(bool, dry_run);
    m_stop_check = stop_on_failure;
    m_dry_run = dry_run;
    const QString done = dry_run ? u"Quruq sinov o'tdi (internal)"_s : u"Nashr qilindi -> internal"_s;
    const QString done_beta = dry_run ? u"Quruq sinov o'tdi (beta)"_s : u"Nashr qilindi -> beta"_s;
    const QString upload = dry_run ? u"dry-run"_s : u"upload"_s;
    auto w = ready_window();
    QCOMPARE(w->apps().size(), size_t(3));
    w->queue_run()->act_select_shown->trigger();
    w->panel()->whatsnew->lang_tabs.value(2)->edit->setPlainText(u"Typed, not saved"_s);
    QCOMPARE(w->table()->selectionModel()->selectedRows().size(), 3);
    QGuiApplication::clipboard()->setText(u"old"_s);

    w->queue_run()->act_queue->trigger();
    QVERIFY(w->queue_run()->running());
    QVERIFY(!w->table()->isEnabled());
    QVERIFY(!w->panel()->btn_build->isEnabled());
    wait_done(*w);

    // Alpha published, bravo failed in its build, charlie published or never started.
    QCOMPARE(m_outcomes.size(), 3);
    QCOMPARE(m_outcomes[0], done_beta);
    QCOMPARE(m_outcomes[1], u"Xato: Execution failed for task ':app:packageRelease'."_s);
    QCOMPARE(m_outcomes[2], stop_on_failure ? u"O'tkazib yuborildi"_s : done);
    QCOMPARE(QGuiApplication::clipboard()->text(), w->queue_run()->queue().summary_text());
    QVERIFY(QGuiApplication::clipboard()->text().contains(u"bravo\tuz.test.bravo\tXato: "_s, Qt::CaseInsensitive));

    // The versions written: every app that was reached, and none other.
    QCOMPARE(pubspec_version(u"alpha"_s), u"1.0.1+11"_s);
    QCOMPARE(pubspec_version(u"bravo"_s), u"1.0.1+11"_s);
    QCOMPARE(pubspec_version(u"charlie"_s), stop_on_failure ? u"1.0.0+10"_s : u"1.0.1+11"_s);

    // The same history entries as single releases, oldest last.
    const QList<core::Entry> history = core::history::load();
    QStringList seen;
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        seen << u"%1 %2 %3 %4"_s.arg(it->app_key, it->action, it->ok ? u"ok"_s : u"xato"_s).arg(it->version_code);
    QStringList expected { u"apps/alpha build ok 11"_s, u"apps/alpha %1 ok 11"_s.arg(upload),
        u"apps/bravo build xato 11"_s };
    if (!stop_on_failure)
        expected << u"apps/charlie build ok 11"_s << u"apps/charlie %1 ok 11"_s.arg(upload);
    QCOMPARE(seen, expected);
    QCOMPARE(history.last().version, u"1.0.1"_s);
    QCOMPARE(history.value(history.size() - 2).track, u"beta"_s);
    QCOMPARE(history.last().artifact, path(u"ws/apps/alpha/build/app/outputs/bundle/release/app-release.aab"_s));
    QCOMPARE(m_server->committed().size(), dry_run ? 0 : 1);

    const QString log = w->log_view()->toPlainText();
    QVERIFY2(log.contains(u"[NAVBAT] ━━━ 1 / 3 · Alpha (uz.test.alpha) · 1.0.0+10 -> 1.0.1+11 · beta ━━━"_s),
        qPrintable(log));
    QVERIFY(log.contains(u"[NAVBAT] ━━━ 2 / 3 · Bravo"_s));
    QCOMPARE(log.contains(u"[NAVBAT] ━━━ 3 / 3 · Charlie"_s), !stop_on_failure);
    QVERIFY(log.contains(u"building bravo"_s));
    QVERIFY(!log.contains(u"Queue-St0re-Secret"_s));
    // Over, nothing kept, the window usable again and the table showing the new versions.
    QVERIFY(!QFile::exists(core::ReleaseQueue::default_path()));
    QVERIFY(w->table()->isEnabled());
    QVERIFY(!w->queue_run()->btn_stop->isVisible());
    QVERIFY(!w->panel()->btn_cancel->isHidden());
    QCOMPARE(w->table()->item(0, ui::C_VER)->text(), u"1.0.1+11"_s);
    // The panel of the app shown has the version the queue wrote, and the notes typed before.
    QCOMPARE(w->panel()->ed_code->text(), u"11"_s);
    QVERIFY(w->panel()->ed_code->isEnabled());
    QVERIFY(w->panel()->whatsnew->dirty());
}

void TestMainWindowQueue::select_all_shown_follows_the_filter()
{
    auto w = ready_window();
    w->queue_run()->act_queue->trigger();
    QCOMPARE(m_prompts->last()->kind, u"information"_s);
    QCOMPARE(m_prompts->last()->title, u"Navbat"_s);

    w->search()->setText(u"  CHAR "_s);
    w->table()->setFocus();
    QTest::keyClick(w->table(), Qt::Key_A, Qt::ControlModifier);
    const auto rows = w->table()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(w->apps()[size_t(rows.first().row())].key, u"apps/charlie"_s);

    // Rows hidden by the filter stay out of the queue even when they are still selected.
    w->search()->clear();
    w->table()->selectRow(0);
    w->table()->selectionModel()->select(
        w->table()->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->search()->setText(u"alpha"_s);
    int rows_offered = -1;
    m_prompts->on_dialog = [&](QDialog& dialog) {
        if (auto* queue = qobject_cast<ui::QueueDialog*>(&dialog))
            rows_offered = int(queue->apps().size());
        return int(QDialog::Rejected);
    };
    w->queue_run()->act_queue->trigger();
    QCOMPARE(rows_offered, 1);
    QVERIFY(!w->queue_run()->running());
}

void TestMainWindowQueue::row_with_problem_blocks_start()
{
    m_store->remove(u"keystore:apps/charlie"_s);
    auto w = ready_window();
    w->queue_run()->act_select_shown->trigger();
    bool blocked = false;
    bool freed = false;
    QString problem;
    m_prompts->on_dialog = [&](QDialog& dialog) {
        auto* queue = qobject_cast<ui::QueueDialog*>(&dialog);
        if (!queue || !QTest::qWaitFor([&] { return !queue->checking(); }, 30000))
            return int(QDialog::Rejected);
        blocked = !queue->btn_start->isEnabled();
        problem = queue->rows_table->item(2, ui::QueueDialog::C_PROBLEMS)->text();
        queue->rows_table->selectRow(2);
        queue->btn_remove->click();
        freed = QTest::qWaitFor([&] { return !queue->checking(); }, 30000) && queue->btn_start->isEnabled()
            && queue->rows_table->rowCount() == 2;
        return int(QDialog::Rejected);
    };
    w->queue_run()->act_queue->trigger();
    QVERIFY(blocked);
    QVERIFY2(problem.contains(u"Keystore sozlanmagan"_s), qPrintable(problem));
    QVERIFY(freed);
    // Nothing was started or written.
    QCOMPARE(pubspec_version(u"alpha"_s), u"1.0.0+10"_s);
    QVERIFY(core::history::load().isEmpty());
}

void TestMainWindowQueue::stop_button_ends_queue()
{
    QVERIFY(test::write_file(path(u"hang_in"_s), "alpha"));
    m_stop_check = false;
    auto w = ready_window();
    w->queue_run()->act_select_shown->trigger();
    w->queue_run()->act_queue->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->log_view()->toPlainText().contains(u"building alpha"_s), 30000);
    QVERIFY(w->queue_run()->btn_stop->isEnabled());
    // One stop button, not the panel's as well; the panel's flows say why they are closed.
    QVERIFY(w->panel()->btn_cancel->isHidden());
    QVERIFY(w->panel()->btn_build->toolTip().startsWith(u"Navbat ketmoqda"_s));
    QVERIFY(!w->panel()->btn_write_ver->isEnabled());
    QVERIFY(w->panel()->btn_write_ver->toolTip().startsWith(u"Navbat ketmoqda"_s));
    QVERIFY(w->progress()->format().startsWith(u"1 / 3 · build"_s));
    w->queue_run()->btn_stop->click();
    wait_done(*w);

    QCOMPARE(m_outcomes.value(0), u"Xato: Build foydalanuvchi tomonidan bekor qilindi."_s);
    QCOMPARE(m_outcomes.value(1), u"O'tkazib yuborildi"_s);
    QCOMPARE(m_outcomes.value(2), u"O'tkazib yuborildi"_s);
    QCOMPARE(pubspec_version(u"alpha"_s), u"1.0.1+11"_s);
    QCOMPARE(pubspec_version(u"bravo"_s), u"1.0.0+10"_s);
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].message, u"Build foydalanuvchi tomonidan bekor qilindi."_s);
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(w->log_view()->toPlainText().contains(u"[BEKOR] Navbat to'xtatilmoqda"_s));
}

void TestMainWindowQueue::staged_rows_go_out_staged()
{
    m_stop_check = true;
    auto w = ready_window();
    // The panel's rollout is the queue's default for every row.
    w->panel()->rollout.combo->setCurrentIndex(w->panel()->rollout.combo->findData(20));
    w->queue_run()->act_select_shown->trigger();
    w->queue_run()->act_queue->trigger();
    QVERIFY(w->queue_run()->running());
    // Whatever reloads the panel meanwhile, no flow of its own can start beside the queue.
    w->toggle_theme();
    w->open_settings();
    for (const QWidget* widget :
        std::initializer_list<const QWidget*> { w->table(), w->panel()->btn_build, w->panel()->btn_build_upload,
            w->panel()->btn_upload_existing, w->panel()->btn_verify, w->panel()->btn_write_ver, w->panel()->ed_code })
        QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    wait_done(*w);

    QCOMPARE(m_confirm_rollouts.value(0), u"20% — bosqichli (inProgress); qolganlarda avvalgi reliz qoladi"_s);
    QVERIFY(m_confirm_staged_note);
    QCOMPARE(m_outcomes.value(0), u"Nashr qilindi -> beta (20%)"_s);
    bool staged = false;
    for (const core::TrackReleases& track : core::track_releases(m_server->tracks()))
        for (const core::ReleaseInfo& release : track.releases)
            staged = staged
                || (track.track == u"beta"_s && release.status == u"inProgress"_s
                    && release.user_fraction == std::optional<double>(0.2)
                    && release.version_codes == QList<qint64> { 11 });
    QVERIFY(staged);
    const QList<core::Entry> history = core::history::load();
    QVERIFY(std::any_of(history.begin(), history.end(), [](const core::Entry& entry) {
        return entry.action == u"upload"_s && entry.ok && entry.message.startsWith(u"Bosqichli (inProgress 20%): "_s);
    }));
    QCOMPARE(m_server->problems(), QStringList());
    QVERIFY(w->table()->isEnabled());
    QVERIFY(w->panel()->btn_build->isEnabled());
}

void TestMainWindowQueue::play_codes_offer_the_next_code()
{
    auto w = ready_window();
    w->queue_run()->act_select_shown->trigger();
    QStringList targets;
    bool offered_before = true;
    QString note_before;
    QString tip_before;
    QString note_after = u"unset"_s;
    m_prompts->on_dialog = [&](QDialog& dialog) {
        auto* queue = qobject_cast<ui::QueueDialog*>(&dialog);
        if (!queue || !QTest::qWaitFor([&] { return !queue->checking(); }, 30000))
            return int(QDialog::Rejected);
        const auto* model = qobject_cast<QStandardItemModel*>(queue->bump_combo->model());
        offered_before = model->item(3)->isEnabled();
        // Closed until Play's codes are read, and saying so.
        note_before = queue->play_codes_note->text();
        tip_before = model->item(3)->toolTip();
        queue->btn_play_codes->click();
        if (!QTest::qWaitFor([&] { return queue->btn_play_codes->isEnabled() && !queue->checking(); }, 30000)
            || !model->item(3)->isEnabled())
            return int(QDialog::Rejected);
        note_after = queue->play_codes_note->text();
        queue->bump_combo->setCurrentIndex(3);
        if (!QTest::qWaitFor([&] { return !queue->checking(); }, 30000))
            return int(QDialog::Rejected);
        targets = column(queue->rows_table, ui::QueueDialog::C_NEW);
        return int(QDialog::Rejected);
    };
    m_server->set_tracks({ { "tracks",
        { { { "track", "internal" },
            { "releases", { { { "versionCodes", { "10", "41" } }, { "status", "completed" } } } } } } } });
    w->queue_run()->act_queue->trigger();
    QVERIFY(!offered_before);
    QCOMPARE(note_before, u"Play kodlari hali o'qilmagan."_s);
    QVERIFY(tip_before.contains(u"«Play'dan kodlarni o'qish»"_s));
    QCOMPARE(note_after, QString());
    // The name kept, the code one above the highest on Play (the stand-in has one track for all).
    QCOMPARE(targets, (QStringList { u"1.0.0+42"_s, u"1.0.0+42"_s, u"1.0.0+42"_s }));
    // Read-only: every edit opened for the reading was deleted again.
    QVERIFY(m_server->committed().isEmpty());
    QVERIFY(m_server->open_edits().isEmpty());
}

void TestMainWindowQueue::resume_offer_says_why_it_is_closed()
{
    core::ReleaseQueue queue;
    for (const core::RowState state : { core::RowState::Published, core::RowState::Published, core::RowState::Unknown }) {
        core::QueueRow row;
        row.app_name = u"Ilova"_s;
        row.state = state;
        queue.rows.push_back(row);
    }
    queue.rows.back().console_url = u"https://play.google.com/console/u/0/developers/1/app-list"_s;
    {
        // Every row has its end, an unknown one too: only closing is offered, with the Console.
        ui::QueueSummaryDialog summary(queue, true);
        QCOMPARE(summary.btn_resume, nullptr);
        QVERIFY(summary.findChild<QPushButton*>(u"btn_later"_s) == nullptr);
        QVERIFY(summary.btn_forget->isEnabled());
        QVERIFY(summary.resume_note->text().contains(u"Davom ettiradigan ilova qolmagan"_s));
        QVERIFY(summary.console_links->text().contains(queue.rows.back().console_url));
        QCOMPARE(summary.findChild<QLabel*>(u"heading"_s)->text(), u"Oldingi navbat oxiriga yetmagan: 2 nashr qilindi, 1 noma'lum"_s);
    }
    queue.rows.back().state = core::RowState::Waiting;
    ui::QueueSummaryDialog summary(queue, true);
    QVERIFY(summary.btn_resume->isEnabled());
    QCOMPARE(summary.console_links, nullptr);
    QCOMPARE(summary.resume_note->text(), u"Davom ettirilsa, qolgan ilovalar uchun yana tasdiq so'raladi."_s);
}

void TestMainWindowQueue::closing_during_a_build_keeps_the_queue()
{
    QVERIFY(test::write_file(path(u"hang_in"_s), "bravo"));
    QVERIFY(test::write_file(path(u"fail_in"_s), "none"));
    m_dry_run = true;
    auto w = ready_window();
    w->queue_run()->act_select_shown->trigger();
    w->queue_run()->act_queue->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->log_view()->toPlainText().contains(u"building bravo"_s), 30000);
    m_prompts->answers = { QMessageBox::Yes }; // "Build hali tugamadi. Baribir yopilsinmi?"
    w->close();
    QCOMPARE(m_prompts->last()->title, u"Build ketmoqda"_s);
    w.reset();

    QString problem;
    const auto kept = core::ReleaseQueue::load(core::ReleaseQueue::default_path(), &problem);
    QVERIFY2(kept, qPrintable(problem));
    QCOMPARE(kept->rows[0].state, core::RowState::DryRun);
    QCOMPARE(kept->rows[1].state, core::RowState::Building);
    QCOMPARE(kept->rows[2].state, core::RowState::Waiting);
    QCOMPARE(pubspec_version(u"bravo"_s), u"1.0.1+11"_s);
    QCOMPARE(pubspec_version(u"charlie"_s), u"1.0.0+10"_s);
    // No history entry for the build that the close cut short.
    QCOMPARE(core::history::load().size(), qsizetype(2));
}

void TestMainWindowQueue::kept_queue_goes_on_after_restart()
{
    QVERIFY(test::write_file(path(u"fail_in"_s), "none"));
    // A dry-run queue cut short in bravo's build: alpha done, bravo's version already written.
    QVERIFY(test::write_file(path(u"ws/apps/bravo/pubspec.yaml"_s), "name: bravo\nversion: 1.0.1+11\n"));
    core::ReleaseQueue kept;
    kept.dry_run = true;
    for (const QString& name : NAMES) {
        core::QueueRow row;
        row.app_key = u"apps/"_s + name;
        row.app_name = name.at(0).toUpper() + name.mid(1);
        row.package = u"uz.test."_s + name;
        row.current = { u"1.0.0"_s, 10 };
        row.target = { u"1.0.1"_s, 11 };
        kept.rows.push_back(row);
    }
    kept.rows[0].state = core::RowState::DryRun;
    kept.rows[1].state = core::RowState::Building;
    kept.keep_at(core::ReleaseQueue::default_path());
    kept.keep();

    auto w = ready_window();
    wait_done(*w);

    // Offered once, confirmed, and only what was left was done.
    QStringList kinds;
    for (const auto& shown : std::as_const(m_prompts->shown))
        kinds << shown.kind;
    QCOMPARE(kinds, (QStringList { SUMMARY_DIALOG, CONFIRM_DIALOG, SUMMARY_DIALOG }));
    QCOMPARE(m_prompts->shown[0].title, u"Yakunlanmagan navbat"_s);
    QCOMPARE(m_outcomes,
        (QStringList {
            u"Quruq sinov o'tdi (internal)"_s, u"Quruq sinov o'tdi (internal)"_s, u"Quruq sinov o'tdi (internal)"_s }));
    QCOMPARE(pubspec_version(u"alpha"_s), u"1.0.0+10"_s);
    QCOMPARE(pubspec_version(u"bravo"_s), u"1.0.1+11"_s); // not raised twice
    QCOMPARE(pubspec_version(u"charlie"_s), u"1.0.1+11"_s);
    QStringList seen;
    const QList<core::Entry> history = core::history::load();
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        seen << it->app_key + u' ' + it->action;
    QCOMPARE(seen,
        (QStringList {
            u"apps/bravo build"_s, u"apps/bravo dry-run"_s, u"apps/charlie build"_s, u"apps/charlie dry-run"_s }));
    QVERIFY(m_server->committed().isEmpty());
    QVERIFY(w->log_view()->toPlainText().contains(u"[NAVBAT] Bravo: build tugamagan edi"_s));
    QVERIFY(!QFile::exists(core::ReleaseQueue::default_path()));
}

void TestMainWindowQueue::broken_kept_queue_is_logged()
{
    QVERIFY(test::write_file(core::ReleaseQueue::default_path(), "{\"format\": 1, \"rows\": [tru"));
    auto w = ready_window();
    QVERIFY(m_prompts->shown.isEmpty());
    QTRY_VERIFY(w->log_view()->toPlainText().contains(u"[NAVBAT] Navbat holati fayli buzilgan"_s));
    QVERIFY(!QFile::exists(core::ReleaseQueue::default_path()));
    QCOMPARE(
        test::read_file(core::ReleaseQueue::default_path() + u".bad"_s), QByteArray("{\"format\": 1, \"rows\": [tru"));
    QFile::remove(core::ReleaseQueue::default_path() + u".bad"_s);
}

// A queue that another program runs (a live process of another program holds the lock) is not
// offered, and the window's own queue is refused with that program named; once that process has
// ended, a later scan offers the queue, and the lock is taken over.
void TestMainWindowQueue::queue_of_another_program_is_left_alone()
{
    QProcess holder;
    holder.start(test::tool_runner(), { u"--sleep"_s, u"120"_s });
    QVERIFY(holder.waitForStarted());
    const auto end_holder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    const QString lock_path = core::QueueLock::path_for(core::ReleaseQueue::default_path());
    QVERIFY(test::write_file(lock_path,
        u"{\"pid\": %1, \"started\": %2, \"program\": \"ferrowick-cli\"}"_s.arg(holder.processId())
            .arg(core::buildproc::process_started(holder.processId()).value_or(0))
            .toUtf8()));
    core::ReleaseQueue kept;
    kept.dry_run = true;
    for (const QString& name : NAMES) {
        core::QueueRow row;
        row.app_key = u"apps/"_s + name;
        row.app_name = name;
        row.current = { u"1.0.0"_s, 10 };
        row.target = { u"1.0.1"_s, 11 };
        row.state = core::RowState::DryRun;
        kept.rows.push_back(row);
    }
    kept.keep_at(core::ReleaseQueue::default_path());
    kept.keep();
    const QByteArray kept_bytes = test::read_file(core::ReleaseQueue::default_path());
    const QString busy = u"Boshqa navbat ketmoqda (ferrowick-cli, jarayon %1)."_s.arg(holder.processId());

    auto w = ready_window();
    QTRY_VERIFY(w->log_view()->toPlainText().contains(u"[NAVBAT] Yakunlanmagan navbat taklif qilinmaydi — "_s + busy));
    QVERIFY(m_prompts->shown.isEmpty());
    w->queue_run()->act_select_shown->trigger();
    w->queue_run()->act_queue->trigger();
    QCOMPARE(m_prompts->shown.size(), qsizetype(1));
    QCOMPARE(m_prompts->last()->kind, u"warning"_s);
    QCOMPARE(m_prompts->last()->title, u"Navbat"_s);
    QVERIFY2(m_prompts->last()->text.startsWith(busy), qPrintable(m_prompts->last()->text));
    QCOMPARE(test::read_file(core::ReleaseQueue::default_path()), kept_bytes);

    holder.kill();
    QVERIFY(holder.waitForFinished());
    w->start_scan();
    QTRY_VERIFY_WITH_TIMEOUT(m_prompts->shown.size() == 2, 30000);
    QCOMPARE(m_prompts->last()->kind, SUMMARY_DIALOG);
    QCOMPARE(m_prompts->last()->title, u"Yakunlanmagan navbat"_s);
    // Offered and left for later: the lock goes, the queue stays.
    QTRY_VERIFY(!QFile::exists(lock_path));
    QVERIFY(QFile::exists(core::ReleaseQueue::default_path()));
}

// The window's queue holds the lock while it runs: a queue of the command line started meanwhile
// is refused with the window named and leaves the window's kept state alone; once the window's
// queue has ended, the lock is gone.
void TestMainWindowQueue::command_line_queue_refused_while_the_window_runs_one()
{
    QVERIFY(test::write_file(path(u"hang_in"_s), "alpha"));
    m_dry_run = true;
    auto w = ready_window();
    w->queue_run()->act_select_shown->trigger();
    w->queue_run()->act_queue->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->log_view()->toPlainText().contains(u"building alpha"_s), 30000);
    const QString kept_path = core::ReleaseQueue::default_path();
    QTRY_VERIFY(test::read_file(kept_path).contains("\"building\""));
    const QByteArray kept = test::read_file(kept_path);

    QProcess cli;
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(
        QString::fromUtf8(FERROWICK_CLI_PATH), { u"release"_s, u"--all"_s, u"--dry-run"_s, u"--yes"_s, u"--json"_s });
    QVERIFY(cli.waitForFinished(60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 1, qPrintable(err));
    const auto out = core::parse_json(cli.readAllStandardOutput());
    QVERIFY(out && out->is_object());
    QCOMPARE((*out)["error"].value("kind", ""), std::string("busy"));
    QVERIFY2(err.contains(u"Boshqa navbat ketmoqda (%1, jarayon %2)"_s.arg(
                 QCoreApplication::applicationName(), QString::number(QCoreApplication::applicationPid()))),
        qPrintable(err));
    QCOMPARE(test::read_file(kept_path), kept);

    w->queue_run()->btn_stop->click();
    wait_done(*w);
    QTRY_VERIFY(!QFile::exists(core::QueueLock::path_for(kept_path)));
}

FERROWICK_UI_TEST_MAIN(TestMainWindowQueue)
#include "test_main_window_queue.moc"
