// SPDX-License-Identifier: MIT
// The road of a release driven through the window's buttons: builds with a stand-in Flutter
// tool (success, failure, cancel), uploads and dry runs to the tests' Play stand-in, upload
// failures, the access check with the next version code, and the close rules while work runs.
#include "ui/main_window.h"

#include "core/base/paths.h"
#include "core/play/publisher.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/release_panel.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include "prompt_recorder.h"
#include "support/fake_play_server.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/release_fixture.h"
#include "support/signed_archive.h"
#include "support/tool_script.h"
#include "ui/ui_test_main.h"
#include "ui_fixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using test::FakePlayServer;

Q_DECLARE_METATYPE(FakePlayServer::Step)
Q_DECLARE_METATYPE(FakePlayServer::Fault)

namespace {

const QString STORE_PASSWORD = u"Alpha-St0re-Secret"_s;
const QString KEY_PASSWORD = u"Alpha-K3y-Secret"_s;
const QString ALPHA = u"apps/alpha"_s;
const QString ERROR_DIALOG = u"ferrowick::ui::ErrorDialog"_s;
const QString CONFIRM_DIALOG = u"ferrowick::ui::ConfirmUploadDialog"_s;
const QString TRACKS_DIALOG = u"ferrowick::ui::TracksDialog"_s;

} // namespace

class TestMainWindowFlows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void build_success();
    void unsaved_notes_are_asked_about_data();
    void unsaved_notes_are_asked_about();
    void build_failure();
    void build_cancel_ends_process_tree();
    void second_build_refused();
    void build_and_upload_data();
    void build_and_upload();
    void upload_failure_data();
    void upload_failure();
    void review_refusal_offers_one_button_data();
    void review_refusal_offers_one_button();
    void upload_on_a_flaky_network_data();
    void upload_on_a_flaky_network();
    void upload_outcome_unknown();
    void upload_without_key_warns();
    void access_check_and_next_code();
    void access_check_failure();
    void play_tracks_are_offered_data();
    void play_tracks_are_offered();
    void typed_track_name_data();
    void typed_track_name();
    void close_during_upload_refused();
    void close_during_build();
    void build_ending_during_a_confirmation();
    void build_ending_during_an_upload();
    void history_failure_after_upload_data();
    void history_failure_after_upload();
    void window_gone_while_workers_run();

private:
    QString path(const QString& relative) const { return m_fixture->path(relative); }
    void set_mode(const QByteArray& mode) { QVERIFY(test::write_file(path(u"mode"_s), mode)); }
    std::unique_ptr<ui::MainWindow> ready_window();
    void select(ui::MainWindow& window, const QString& key);
    static void wait_idle(ui::MainWindow& window);
    // The track names the panel's choice offers, in order.
    static QStringList offered_tracks(ui::MainWindow& window);
    // Picks the combo's item as a user does: the index changes, then it is activated.
    static void pick_track(ui::MainWindow& window, int index);
    // Play's tracks: internal with code 7, and the named ones without releases.
    void set_tracks_beside_internal(std::initializer_list<const char*> empty);
    QString all_log(ui::MainWindow& window) const;
    bool has_secret(const QString& text) const;

    std::unique_ptr<test::ReleaseFixture> m_fixture;
    FakePlayServer* m_server = nullptr;
    core::SecretStore* m_store = nullptr;
    std::unique_ptr<test::PromptRecorder> m_prompts;
    core::Settings m_settings;
    QStringList m_seen_logs;
};

void TestMainWindowFlows::initTestCase()
{
    QVERIFY(test::shared_key().is_valid());
}

void TestMainWindowFlows::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start(7, 8));
    m_server = &m_fixture->server();
    m_store = &m_fixture->store();
    m_fixture->extra_secrets = { STORE_PASSWORD, KEY_PASSWORD };
    QVERIFY(test::make_workspace(path(u"ws"_s)));
    m_store->set_keystore_creds(
        ALPHA, STORE_PASSWORD, KEY_PASSWORD, u"upload"_s, path(u"ws/apps/alpha/android/app/upload.jks"_s));

    QVERIFY(test::write_signed_bundle(path(u"staged/release.aab"_s), { { "C", u"UZ"_s }, { "CN", u"Alpha Upload"_s } }));
    QVERIFY(test::write_signed_bundle(
        path(u"staged/debug.aab"_s), { { "C", u"US"_s }, { "O", u"Android"_s }, { "CN", u"Android Debug"_s } }));
    set_mode("ok");
    // The stand-in tool quotes the temporary key.properties, as a careless build script might.
    const QString mode = path(u"mode"_s);
    QVERIFY(test::write_tool(path(u"sdk/flutter/bin/flutter"_s),
        test::ToolScript()
            .when_content(mode, "fail", test::ToolScript().out(test::gradle_failure_output()).exit(1))
            .when_content(mode, "hang",
                test::ToolScript().say("started").spawn_sleeper(60, path(u"child.pid"_s)).wait_children().exit(0))
            .when_content(mode, "slow", test::ToolScript().pause(1000))
            .say_grep("signing with ", u"android/key.properties"_s, "storePassword")
            .cat(u"android/key.properties"_s)
            .copy(path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s)
            .say("BUILD SUCCESSFUL")));

    m_settings = core::Settings();
    m_settings.workspace_dir = path(u"ws"_s);
    m_settings.flutter_bin = path(u"sdk/flutter"_s);
    m_settings.developer_id = u"5550001"_s;
    m_prompts = std::make_unique<test::PromptRecorder>();
    // Questions (the key.properties warning, unsaved notes) are answered Yes unless a test says otherwise.
    m_prompts->on_dialog = [](QDialog& dialog) {
        return QString::fromLatin1(dialog.metaObject()->className()) == CONFIRM_DIALOG ? int(QDialog::Accepted)
                                                                                       : int(QDialog::Rejected);
    };
    m_prompts->default_answer = QMessageBox::Yes;
    m_seen_logs.clear();
    QFile::remove(core::history_file());
}

void TestMainWindowFlows::cleanup()
{
    for (const QString& text : std::as_const(m_seen_logs))
        QVERIFY2(!has_secret(text), "a secret reached the log panel");
    QVERIFY2(!has_secret(QString::fromUtf8(test::read_file(core::history_file()))), "a secret reached the history");
    QDirIterator logs(core::logs_dir(), QDir::Files);
    while (logs.hasNext())
        QVERIFY2(!has_secret(QString::fromUtf8(test::read_file(logs.next()))), "a secret reached a build log");
    for (const auto& shown : std::as_const(m_prompts->shown))
        QVERIFY2(!has_secret(shown.text + shown.informative), "a secret reached a message box");
    m_prompts.reset();
    m_store = nullptr;
    m_server = nullptr;
    m_fixture.reset();
}

bool TestMainWindowFlows::has_secret(const QString& text) const
{
    return m_fixture->has_secret(text);
}

std::unique_ptr<ui::MainWindow> TestMainWindowFlows::ready_window()
{
    auto window = std::make_unique<ui::MainWindow>(m_settings, *m_store);
    window->start_scan();
    if (!QTest::qWaitFor([&] { return window->scan_worker().isNull(); }, 30000))
        qWarning("the scan did not end");
    select(*window, ALPHA);
    return window;
}

void TestMainWindowFlows::select(ui::MainWindow& window, const QString& key)
{
    for (int r = 0; r < int(window.apps().size()); ++r)
        if (window.apps()[size_t(r)].key == key)
            window.table()->selectRow(r);
    QVERIFY(window.current() && window.current()->key == key);
}

void TestMainWindowFlows::wait_idle(ui::MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(
        window.build_worker().isNull() && window.publish_worker().isNull() && window.verify_worker().isNull(), 60000);
    QTest::qWait(80); // the last batch of log lines
}

QString TestMainWindowFlows::all_log(ui::MainWindow& window) const
{
    const QString text = window.log_view()->toPlainText();
    const_cast<TestMainWindowFlows*>(this)->m_seen_logs << text;
    return text;
}

void TestMainWindowFlows::build_success()
{
    auto w = ready_window();
    w->log(u"old line"_s);
    w->panel()->btn_build->click();
    QVERIFY(!w->panel()->btn_build->isEnabled());
    QVERIFY(!w->panel()->btn_build_upload->isEnabled());
    QVERIFY(w->panel()->btn_build->toolTip().startsWith(u"Build ketmoqda"_s));
    QVERIFY(w->panel()->btn_cancel->isEnabled());
    QVERIFY(!w->table()->isEnabled());
    QVERIFY(w->progress()->isVisible() || !w->isVisible());
    QCOMPARE(w->progress()->maximum(), 0);
    QCOMPARE(w->statusBar()->currentMessage(), u"Build: Alpha..."_s);
    wait_idle(*w);

    const QString log = all_log(*w);
    QVERIFY(!log.contains(u"old line"_s));
    QVERIFY2(log.contains(u"signing with storePassword=***"_s), qPrintable(log));
    QVERIFY(w->panel()->btn_build->isEnabled());
    QCOMPARE(w->panel()->btn_build->toolTip(), QString());
    QVERIFY(!w->panel()->btn_cancel->isEnabled());
    QVERIFY(w->table()->isEnabled());
    QCOMPARE(w->progress()->maximum(), 100);
    const QString artifact = path(u"ws/apps/alpha/build/app/outputs/bundle/release/app-release.aab"_s);
    QCOMPARE(w->last_artifact(), std::optional<QString>(artifact));
    QCOMPARE(w->statusBar()->currentMessage(), u"Build tayyor: app-release.aab"_s);
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].action, u"build"_s);
    QCOMPARE(history[0].app_key, ALPHA);
    QCOMPARE(history[0].package, u"uz.test.alpha"_s);
    QCOMPARE(history[0].version, u"1.2.3"_s);
    QCOMPARE(history[0].version_code, 7);
    QVERIFY(history[0].ok);
    QCOMPARE(history[0].artifact, artifact);
    QCOMPARE(history[0].message, QString());
    // A build alone sends nothing to Play.
    QCOMPARE(m_server->requests(), QStringList());
}

void TestMainWindowFlows::unsaved_notes_are_asked_about_data()
{
    QTest::addColumn<bool>("save");
    QTest::addRow("saved") << true;
    QTest::addRow("left unsaved") << false;
}

void TestMainWindowFlows::unsaved_notes_are_asked_about()
{
    QFETCH(bool, save);
    auto w = ready_window();
    w->panel()->whatsnew->lang_tabs.value(0)->edit->setPlainText(u"Yangi: tezroq hisobot"_s);
    QVERIFY(w->panel()->whatsnew->dirty());
    // The key.properties warning first, then the notes question.
    m_prompts->answers = { QMessageBox::Yes, save ? QMessageBox::Yes : QMessageBox::No };
    w->panel()->btn_build->click();
    QCOMPARE(m_prompts->shown.value(1).title, u"«Nima yangi»"_s);
    QCOMPARE(m_prompts->shown.value(1).text, u"Saqlanmagan matn bor. Saqlansinmi?"_s);
    wait_idle(*w);
    QCOMPARE(w->panel()->whatsnew->dirty(), !save);
    const QByteArray file = test::read_file(path(u"ws/apps/alpha/distribution/whatsnew/whatsnew-uz"_s));
    QCOMPARE(file.isEmpty(), !save);
    QCOMPARE(core::history::load().value(0).ok, true);
    all_log(*w);
}

void TestMainWindowFlows::build_failure()
{
    set_mode("fail");
    auto w = ready_window();
    w->panel()->btn_build_upload->click();
    wait_idle(*w);
    QCOMPARE(w->statusBar()->currentMessage(), u"Build muvaffaqiyatsiz"_s);
    QVERIFY(m_prompts->last());
    QCOMPARE(m_prompts->last()->kind, ERROR_DIALOG);
    QCOMPARE(m_prompts->last()->title, u"Build muvaffaqiyatsiz"_s);
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QVERIFY(!history[0].ok);
    QVERIFY(!history[0].message.isEmpty());
    QVERIFY(history[0].message.size() <= 400);
    QVERIFY(!w->last_artifact());
    // No confirmation and no upload after a failed build.
    for (const auto& shown : std::as_const(m_prompts->shown))
        QVERIFY(shown.kind != CONFIRM_DIALOG);
    QCOMPARE(m_server->requests(), QStringList());
    all_log(*w);
}

void TestMainWindowFlows::build_cancel_ends_process_tree()
{
    set_mode("hang");
    auto w = ready_window();
    w->panel()->btn_build->click();
    QTRY_VERIFY_WITH_TIMEOUT(all_log(*w).contains(u"started"_s), 20000);
    QTRY_VERIFY(!test::read_file(path(u"child.pid"_s)).trimmed().isEmpty());
    const qint64 child = test::read_file(path(u"child.pid"_s)).trimmed().toLongLong();
    QVERIFY(child > 0);
    w->panel()->btn_cancel->click();
    wait_idle(*w);
    QVERIFY(all_log(*w).contains(u"[BEKOR] Build to'xtatilmoqda..."_s));
    QCOMPARE(m_prompts->last()->kind, ERROR_DIALOG);
    QCOMPARE(m_prompts->last()->title, u"Build muvaffaqiyatsiz"_s);
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QVERIFY(!history[0].ok);
    QCOMPARE(history[0].message, u"Build foydalanuvchi tomonidan bekor qilindi."_s);
    QTRY_VERIFY_WITH_TIMEOUT(test::process_gone(child), 10000);
}

void TestMainWindowFlows::second_build_refused()
{
    set_mode("hang");
    auto w = ready_window();
    w->panel()->btn_build->click();
    QTRY_VERIFY_WITH_TIMEOUT(all_log(*w).contains(u"started"_s), 20000);
    ui::FlowWorker* first = w->build_worker().data();
    // A theme change shows the app again; the running build keeps its buttons disabled.
    w->act_theme()->trigger();
    QVERIFY(!w->panel()->btn_build->isEnabled());
    QVERIFY(!w->panel()->btn_build_upload->isEnabled());
    QVERIFY(w->panel()->btn_cancel->isEnabled());
    // Behind the buttons the start itself refuses a second build.
    w->panel()->btn_build->setEnabled(true);
    w->panel()->btn_build->click();
    QCOMPARE(m_prompts->last()->kind, u"information"_s);
    QCOMPARE(m_prompts->last()->title, u"Build ketmoqda"_s);
    QCOMPARE(w->build_worker().data(), first);
    w->panel()->btn_cancel->click();
    wait_idle(*w);
    ui::apply_theme(nullptr, u"light"_s);
}

void TestMainWindowFlows::build_and_upload_data()
{
    QTest::addColumn<bool>("dry_run");
    QTest::addRow("dry run") << true;
    QTest::addRow("real upload") << false;
}

void TestMainWindowFlows::build_and_upload()
{
    QFETCH(bool, dry_run);
    auto w = ready_window();
    w->panel()->cb_dry->setChecked(dry_run);
    m_prompts->press = u"Play Console'ni ochish"_s;
    w->panel()->btn_build_upload->click();
    wait_idle(*w);

    QStringList kinds;
    for (const auto& shown : std::as_const(m_prompts->shown))
        kinds << shown.kind;
    QVERIFY2(kinds.contains(CONFIRM_DIALOG), qPrintable(kinds.join(u", "_s)));
    const auto& result = *m_prompts->last();
    QCOMPARE(result.title, u"Natija"_s);
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(2));
    QCOMPARE(history[1].action, u"build"_s);
    const core::Entry& up = history[0];
    QCOMPARE(up.action, dry_run ? u"dry-run"_s : u"upload"_s);
    QVERIFY(up.ok);
    QCOMPARE(up.version_code, 8);
    QCOMPARE(up.track, u"internal"_s);
    QCOMPARE(up.fmt, u"aab"_s);
    QCOMPARE(up.artifact, path(u"ws/apps/alpha/build/app/outputs/bundle/release/app-release.aab"_s));
    QCOMPARE(up.message, result.text.left(400));
    QVERIFY(!w->progress()->isVisible());
    QVERIFY(w->panel()->btn_upload_existing->isEnabled());
    QVERIFY(w->panel()->btn_build->isEnabled());
    QVERIFY(all_log(*w).contains(QString(70, u'=')));
    if (dry_run) {
        QCOMPARE(w->statusBar()->currentMessage(), u"Dry-run tugadi"_s);
        QCOMPARE(m_server->committed(), QStringList());
        QCOMPARE(m_server->deleted().size(), qsizetype(1));
        QVERIFY(result.informative.isEmpty());
        QVERIFY(m_prompts->opened.isEmpty());
    } else {
        QCOMPARE(w->statusBar()->currentMessage(), u"Nashr qilindi -> internal"_s);
        QCOMPARE(m_server->committed().size(), qsizetype(1));
        const QString url
            = u"https://play.google.com/console/u/0/developers/5550001/app/uz.test.alpha/tracks/internal"_s;
        QCOMPARE(result.informative, u"Play Console: "_s + url);
        QCOMPARE(m_prompts->opened, QList<QUrl> { QUrl(url) });
    }
    QCOMPARE(m_server->problems(), QStringList());
}

void TestMainWindowFlows::upload_failure_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<int>("fault"); // 0 none, 1 refused key, 2 dropped chunk
    QTest::addColumn<QString>("live_code");
    QTest::addColumn<QString>("expected");

    QTest::addRow("refused key") << u"release"_s << 1 << u"7"_s << QString();
    QTest::addRow("dropped connection") << u"release"_s << 2 << u"7"_s << QString();
    QTest::addRow("code not above live") << u"release"_s << 0 << u"9"_s << u"9"_s;
    QTest::addRow("debug-signed bundle") << u"debug"_s << 0 << u"7"_s << u"DEBUG"_s;
}

void TestMainWindowFlows::upload_failure()
{
    QFETCH(QString, bundle);
    QFETCH(int, fault);
    QFETCH(QString, live_code);
    QFETCH(QString, expected);
    m_server->set_tracks({ { "tracks",
        { { { "track", "internal" },
            { "releases", { { { "versionCodes", { live_code.toStdString() } }, { "status", "completed" } } } } } } } });
    if (fault == 1)
        m_server->set_fault(FakePlayServer::Step::Token, FakePlayServer::google_error(401, u"invalid_grant"_s));
    if (fault == 2)
        m_server->set_fault(FakePlayServer::Step::UploadChunk, FakePlayServer::drop());

    auto w = ready_window();
    w->panel()->cb_dry->setChecked(false);
    m_prompts->files = { path(u"staged/"_s + bundle + u".aab"_s) };
    w->panel()->btn_upload_existing->click();
    QCOMPARE(m_prompts->file_titles.value(0), u"AAB faylini tanlang"_s);
    // The history names the app the upload was started for, whatever is selected meanwhile.
    select(*w, u"apps/beta"_s);
    wait_idle(*w);

    const auto& error = *m_prompts->last();
    QCOMPARE(error.kind, ERROR_DIALOG);
    QCOMPARE(error.title, u"Yuklash muvaffaqiyatsiz"_s);
    QCOMPARE(w->statusBar()->currentMessage(), u"Yuklash muvaffaqiyatsiz"_s);
    const QString log = all_log(*w);
    const qsizetype at = log.lastIndexOf(u"[XATO] "_s);
    QVERIFY(at >= 0);
    const QString text = log.mid(at + 7);
    if (!expected.isEmpty())
        QVERIFY2(text.contains(expected), qPrintable(text));
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].app_key, ALPHA);
    QCOMPARE(history[0].action, u"upload"_s);
    QVERIFY(!history[0].ok);
    QCOMPARE(history[0].version_code, 7);
    QCOMPARE(history[0].message, text.left(400));
    QCOMPARE(m_server->committed(), QStringList());
    QVERIFY(w->panel()->btn_upload_existing->isEnabled());
}

void TestMainWindowFlows::review_refusal_offers_one_button_data()
{
    QTest::addColumn<bool>("take");
    QTest::addRow("taken") << true;
    QTest::addRow("closed") << false;
}

void TestMainWindowFlows::review_refusal_offers_one_button()
{
    // The name and priority are set in the confirmation; Play's review refusal is explained and
    // answered by one button that commits the same release again with the flag.
    QFETCH(bool, take);
    m_server->set_review_mode(FakePlayServer::ReviewMode::Manual);
    QStringList fields;
    m_prompts->on_dialog = [&](QDialog& dialog) {
        auto* confirm = qobject_cast<ui::ConfirmUploadDialog*>(&dialog);
        if (!confirm || !confirm->name_edit || !confirm->priority_spin)
            return int(QDialog::Rejected);
        const QLineEdit* name = confirm->name_edit;
        fields << (name->text().isEmpty() ? name->placeholderText() : name->text()) << confirm->priority_spin->text();
        for (const char* name : { "review_value", "mapping_value" })
            if (auto* label = confirm->findChild<QLabel*>(QString::fromLatin1(name)))
                fields << label->text();
        confirm->name_edit->setText(u"Bahor relizi"_s);
        confirm->priority_spin->setValue(3);
        return int(QDialog::Accepted);
    };
    if (take)
        m_prompts->press = u"Review'ga yubormasdan qayta commit qilish"_s;

    auto w = ready_window();
    w->panel()->cb_dry->setChecked(false);
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    wait_idle(*w);
    QTRY_VERIFY_WITH_TIMEOUT(w->publish_worker().isNull(), 60000);

    // "VERSION (CODE)" unless the user names it.
    QVERIFY2(QRegularExpression(u"^\\S+ \\(\\d+\\)$"_s).match(fields.value(0)).hasMatch(), qPrintable(fields.value(0)));
    QVERIFY2(fields.value(1).startsWith(u"standart"_s), qPrintable(fields.join(u" | "_s)));
    QVERIFY(fields.value(2).startsWith(u"avtomatik"_s));
    QCOMPARE(fields.value(3), u"mapping: topilmadi · simvollar: topilmadi"_s);
    bool offered = false;
    for (const auto& shown : std::as_const(m_prompts->shown))
        offered = offered || shown.title == u"Review'ga yubormasdan commit"_s;
    QVERIFY(offered);
    QCOMPARE(m_server->commit_queries(), take ? QStringList { u"changesNotSentForReview=true"_s } : QStringList());
    if (take) {
        const auto body = nlohmann::ordered_json::parse(m_server->tracks_update_body().toStdString());
        QCOMPARE(body["releases"][0]["name"].get<std::string>(), std::string("Bahor relizi"));
        QCOMPARE(body["releases"][0]["inAppUpdatePriority"].get<int>(), 3);
    }
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(take ? 2 : 1));
    QVERIFY(!history.last().ok);
    QVERIFY(history.last().message.contains(u"ko'rib chiqishga"_s));
    QCOMPARE(history.first().ok, take);
    QVERIFY(m_server->open_edits().isEmpty());
}

void TestMainWindowFlows::upload_on_a_flaky_network_data()
{
    QTest::addColumn<FakePlayServer::Step>("step");
    QTest::addColumn<FakePlayServer::Fault>("fault"); // on the first such request
    QTest::addColumn<int>("revoke_after_start"); // 1: tokens revoked once the upload session is open
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message"); // how the text shown and kept in the history begins
    QTest::addColumn<QStringList>("committed");

    using Step = FakePlayServer::Step;
    const auto first = [](FakePlayServer::Fault fault) {
        fault.index = 0;
        return fault;
    };
    QTest::addRow("commit applied, its answer lost")
        << Step::Commit << first(FakePlayServer::drop().applied()) << 0 << true
        << u"Nashr qilindi: versionCode 8 -> [internal].\n(Commit'ga aniq javob kelmadi; Play'dagi track o'qib "
           u"tasdiqlandi.)"_s
        << QStringList { u"edit-1"_s };
    QTest::addRow("commit lost on the way")
        << Step::Commit << FakePlayServer::drop() << 0 << false
        << u"Nashr qilinmadi: edits.commit'ga aniq javob kelmadi, Play'dagi [internal] track o'qib tekshirildi — vc 8 "
           u"unda yo'q."_s
        << QStringList();
    QTest::addRow("chunk stored, its answer lost")
        << Step::UploadChunk << first(FakePlayServer::drop().applied()) << 0 << true
        << u"Nashr qilindi: versionCode 8 -> [internal].\nPlay Console'da"_s << QStringList { u"edit-1"_s };
    QTest::addRow("token revoked during the upload")
        << Step::Token << FakePlayServer::Fault {} << 1 << true
        << u"Nashr qilindi: versionCode 8 -> [internal].\nPlay Console'da"_s << QStringList { u"edit-1"_s };
}

void TestMainWindowFlows::upload_on_a_flaky_network()
{
    // What the user is told and what the history keeps is what happened on Play.
    QFETCH(FakePlayServer::Step, step);
    QFETCH(FakePlayServer::Fault, fault);
    QFETCH(int, revoke_after_start);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QStringList, committed);
    if (revoke_after_start)
        m_server->revoke_tokens_after(FakePlayServer::Step::UploadStart, 0);
    else
        m_server->set_fault(step, fault);

    auto w = ready_window();
    w->panel()->cb_dry->setChecked(false);
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    wait_idle(*w);

    const auto& shown = *m_prompts->last();
    QString text = shown.text;
    if (ok) {
        QCOMPARE(shown.title, u"Natija"_s);
        QCOMPARE(w->statusBar()->currentMessage(), u"Nashr qilindi -> internal"_s);
        QVERIFY(shown.informative.startsWith(u"Play Console: https://play.google.com/console/"_s));
    } else {
        QCOMPARE(shown.kind, ERROR_DIALOG);
        const QString log = all_log(*w);
        text = log.mid(log.lastIndexOf(u"[XATO] "_s) + 7);
    }
    QVERIFY2(text.startsWith(message), qPrintable(text));
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].action, u"upload"_s);
    QCOMPARE(history[0].ok, ok);
    QCOMPARE(history[0].message, text.left(400));
    QCOMPARE(m_server->committed(), committed);
    QCOMPARE(m_server->open_edits(), QStringList());
    QCOMPARE(m_server->problems(), QStringList());
}

void TestMainWindowFlows::upload_outcome_unknown()
{
    // The commit went through but its answer was lost, and Play cannot be read to decide.
    auto applied = FakePlayServer::drop().applied();
    applied.index = 0;
    m_server->set_fault(FakePlayServer::Step::Commit, applied);
    m_server->set_fault(
        FakePlayServer::Step::Insert, FakePlayServer::google_error(503, u"Backend unavailable"_s).lasting_from(1));

    auto w = ready_window();
    w->panel()->cb_dry->setChecked(false);
    m_prompts->files = { path(u"staged/release.aab"_s) };
    m_prompts->answers = { QMessageBox::Yes };
    w->panel()->btn_upload_existing->click();
    wait_idle(*w);

    QCOMPARE(m_prompts->shown.value(m_prompts->shown.size() - 2).kind, ERROR_DIALOG);
    QCOMPARE(m_prompts->shown.value(m_prompts->shown.size() - 2).title, u"Yuklash natijasi noma'lum"_s);
    QCOMPARE(m_prompts->last()->title, u"Play Console"_s);
    const QString url = u"https://play.google.com/console/u/0/developers/5550001/app/uz.test.alpha/tracks/internal"_s;
    QCOMPARE(m_prompts->opened, QList<QUrl> { QUrl(url) });
    QVERIFY(w->statusBar()->currentMessage().startsWith(u"Yuklash natijasi noma'lum"_s));
    const QString log = all_log(*w);
    const QString text = log.mid(log.lastIndexOf(u"[XATO] "_s) + 7);
    QVERIFY2(text.startsWith(u"Natija NOMA'LUM: "_s), qPrintable(text));
    QVERIFY(text.contains(url));
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QVERIFY(!history[0].ok);
    QCOMPARE(history[0].message, text.left(400));
    QCOMPARE(m_server->committed(), QStringList { u"edit-1"_s });
    QCOMPARE(m_server->open_edits(), QStringList());
}

void TestMainWindowFlows::upload_without_key_warns()
{
    m_store->remove(u"sa_json"_s);
    auto w = ready_window();
    QTest::qWait(80);
    const QString before = all_log(*w);
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    QCOMPARE(m_prompts->last()->kind, u"warning"_s);
    QCOMPARE(m_prompts->last()->title, u"Service account"_s);
    QTest::qWait(80);
    QCOMPARE(all_log(*w), before);
    QVERIFY(w->publish_worker().isNull());
}

void TestMainWindowFlows::access_check_and_next_code()
{
    m_server->set_tracks({ { "tracks",
        { { { "track", "internal" },
              { "releases", { { { "versionCodes", { "11", "12" } }, { "status", "completed" } } } } },
            { { "track", "beta" },
                { "releases", { { { "versionCodes", { "9" } }, { "status", "inProgress" } } } } } } } });
    auto w = ready_window();
    m_prompts->on_dialog = [](QDialog& dialog) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text().contains(u"13"_s)) {
                button->click();
                return dialog.result();
            }
        }
        return int(QDialog::Rejected);
    };
    w->panel()->btn_verify->click();
    QVERIFY(!w->panel()->btn_verify->isEnabled());
    wait_idle(*w);
    QVERIFY(w->panel()->btn_verify->isEnabled());
    QCOMPARE(m_prompts->last()->kind, TRACKS_DIALOG);
    const QString log = all_log(*w);
    QVERIFY(log.contains(u"[PLAY] uz.test.alpha tekshirilmoqda (read-only)..."_s));
    QVERIFY2(log.contains(u"[PLAY] internal: [11, 12] (completed)"_s), qPrintable(log));
    QVERIFY(log.contains(u"[PLAY] beta: [9] (inProgress)"_s));
    // The offered code lands in the field only; the file is untouched.
    QCOMPARE(w->panel()->ed_code->text(), u"13"_s);
    QCOMPARE(test::read_file(path(u"ws/apps/alpha/pubspec.yaml"_s)), QByteArray("name: alpha\nversion: 1.2.3+7\n"));
    QCOMPARE(m_server->committed(), QStringList());
}

void TestMainWindowFlows::access_check_failure()
{
    m_server->set_fault(FakePlayServer::Step::Token, FakePlayServer::google_error(401, u"invalid_grant"_s));
    auto w = ready_window();
    w->panel()->btn_verify->click();
    wait_idle(*w);
    QVERIFY(w->panel()->btn_verify->isEnabled());
    QCOMPARE(m_prompts->last()->kind, ERROR_DIALOG);
    QCOMPARE(m_prompts->last()->title, u"Play tekshiruvi muvaffaqiyatsiz"_s);
    QVERIFY(all_log(*w).contains(u"[XATO] "_s));
}

QStringList TestMainWindowFlows::offered_tracks(ui::MainWindow& window)
{
    QStringList names;
    const QComboBox* combo = window.panel()->cb_track;
    for (int i = 0; i < combo->count(); ++i)
        if (const QString name = combo->itemData(i).toString(); !name.isEmpty())
            names << name;
    return names;
}

void TestMainWindowFlows::pick_track(ui::MainWindow& window, int index)
{
    QComboBox* combo = window.panel()->cb_track;
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void TestMainWindowFlows::set_tracks_beside_internal(std::initializer_list<const char*> empty)
{
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array({ { { "track", "internal" },
        { "releases", { { { "versionCodes", { "7" } }, { "status", "completed" } } } } } });
    for (const char* name : empty)
        tracks.push_back({ { "track", name }, { "releases", nlohmann::ordered_json::array() } });
    m_server->set_tracks({ { "tracks", tracks } });
}

void TestMainWindowFlows::play_tracks_are_offered_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("production");
    QTest::addRow("closed track") << u"qa"_s << u"qa — yopiq sinov (Play'dan)"_s << false;
    QTest::addRow("form-factor production")
        << u"wear:production"_s << u"wear:production — Wear OS (Play'dan)"_s << true;
}

// After the access check the app's other tracks on Play are choices of its upload, and the
// upload goes to the one chosen; another app is offered only the four.
void TestMainWindowFlows::play_tracks_are_offered()
{
    QFETCH(QString, track);
    QFETCH(QString, label);
    QFETCH(bool, production);
    set_tracks_beside_internal({ "wear:production", "beta", "qa" });
    auto w = ready_window();
    const QStringList four { u"internal"_s, u"alpha"_s, u"beta"_s, u"production"_s };
    const QStringList with_play = four + QStringList { u"qa"_s, u"wear:production"_s };
    QCOMPARE(offered_tracks(*w), four);
    w->panel()->btn_verify->click();
    wait_idle(*w);
    QCOMPARE(m_prompts->last()->kind, TRACKS_DIALOG);
    // Closed-testing tracks before the devices' own; the four are not offered twice.
    QCOMPARE(offered_tracks(*w), with_play);
    QComboBox* combo = w->panel()->cb_track;
    QCOMPARE(combo->itemText(combo->findData(track)), label);
    QCOMPARE(combo->itemText(combo->count() - 1), u"Boshqa track…"_s);

    // Chosen for alpha, the track is no choice of beta; back on alpha it is offered again.
    pick_track(*w, combo->findData(track));
    select(*w, u"apps/beta"_s);
    QCOMPARE(offered_tracks(*w), four);
    QCOMPARE(w->panel()->track(), u"internal"_s);
    select(*w, ALPHA);
    QCOMPARE(offered_tracks(*w), with_play);

    pick_track(*w, combo->findData(track));
    w->panel()->cb_dry->setChecked(false);
    QString warning;
    m_prompts->on_dialog = [&warning](QDialog& dialog) {
        if (const auto* label = dialog.findChild<QLabel*>(u"production_warning"_s))
            warning = label->text();
        return int(QDialog::Accepted);
    };
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    wait_idle(*w);

    QCOMPARE(m_prompts->last()->title, u"Natija"_s);
    const auto body = nlohmann::ordered_json::parse(m_server->tracks_update_body().toStdString());
    QCOMPARE(QString::fromStdString(body.value("track", std::string())), track);
    QCOMPARE(m_server->committed().size(), qsizetype(1));
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].track, track);
    QVERIFY(history[0].ok);
    // A form-factor production track warns as production does.
    QCOMPARE(warning.startsWith(u"DIQQAT: production"_s), production);
    QCOMPARE(m_server->problems(), QStringList());
}

void TestMainWindowFlows::typed_track_name_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken"); // the dialog takes the name
    QTest::addColumn<QString>("refusal"); // the flow's refusal; empty: uploaded

    QTest::addRow("space in the name") << u"q a"_s << false << QString();
    QTest::addRow("unknown device prefix") << u"phone:beta"_s << false << QString();
    QTest::addRow("not on Play") << u"nope"_s << true << u"Play'da 'nope' track'i yo'q."_s;
    QTest::addRow("on Play, not read yet") << u" qa "_s << true << QString();
}

// A name typed into "Boshqa track…" is checked while typed; one Play does not list for the app
// is refused by the upload before a byte of the bundle goes out.
void TestMainWindowFlows::typed_track_name()
{
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(QString, refusal);
    set_tracks_beside_internal({ "qa" });
    auto w = ready_window();
    const QString name = typed.trimmed();
    const std::optional<QString> problem = core::track_name_problem(name);
    QCOMPARE(!problem, taken);
    bool ok_enabled = true;
    QString problem_text;
    QString ok_tip;
    m_prompts->on_dialog = [&](QDialog& dialog) {
        if (dialog.objectName() != u"trackNameDialog"_s)
            return int(QDialog::Accepted);
        auto* edit = dialog.findChild<QLineEdit*>(u"ed_track_name"_s);
        auto* ok = dialog.findChild<QPushButton*>(u"btn_track_ok"_s);
        auto* why = dialog.findChild<QLabel*>(u"lbl_track_problem"_s);
        if (!edit || !ok || !why)
            return int(QDialog::Rejected);
        QTest::keyClicks(edit, typed);
        ok_enabled = ok->isEnabled();
        problem_text = why->isVisibleTo(&dialog) ? why->text() : QString();
        ok_tip = ok->toolTip();
        // Accepted even where OK is closed: the panel does not take a bad name on the dialog's word.
        return int(QDialog::Accepted);
    };
    QComboBox* combo = w->panel()->cb_track;
    pick_track(*w, combo->count() - 1);
    QCOMPARE(m_prompts->last()->title, u"Boshqa track"_s);
    QCOMPARE(ok_enabled, taken);
    QCOMPARE(problem_text, problem.value_or(QString()));
    QCOMPARE(ok_tip, problem.value_or(QString()));
    if (!taken) {
        QCOMPARE(w->panel()->track(), u"internal"_s);
        QCOMPARE(offered_tracks(*w), (QStringList { u"internal"_s, u"alpha"_s, u"beta"_s, u"production"_s }));
        QCOMPARE(m_server->requests(), QStringList());
        return;
    }
    QCOMPARE(w->panel()->track(), name);
    QCOMPARE(combo->currentText(), name + u" — yopiq sinov (qo'lda kiritilgan)"_s);

    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    wait_idle(*w);
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].track, name);
    if (refusal.isEmpty()) {
        QVERIFY2(history[0].ok, qPrintable(history[0].message));
        const auto body = nlohmann::ordered_json::parse(m_server->tracks_update_body().toStdString());
        QCOMPARE(QString::fromStdString(body.value("track", std::string())), name);
    } else {
        QCOMPARE(m_prompts->last()->kind, ERROR_DIALOG);
        QVERIFY2(history[0].message.contains(refusal), qPrintable(history[0].message));
        QVERIFY(all_log(*w).contains(u"[XATO] "_s + refusal));
        QCOMPARE(m_server->chunk_sizes(), QList<qint64>());
        QVERIFY(m_server->tracks_update_body().isEmpty());
        QVERIFY(m_server->open_edits().isEmpty());
    }
    QCOMPARE(m_server->committed(), QStringList());
    QCOMPARE(m_server->problems(), QStringList());
}

void TestMainWindowFlows::close_during_upload_refused()
{
    m_server->set_fault(FakePlayServer::Step::UploadChunk, FakePlayServer::delay(1500));
    auto w = ready_window();
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    QVERIFY(w->publish_worker());
    QVERIFY(!w->panel()->btn_upload_existing->isEnabled());
    // Showing the app again does not re-open a second upload while the first runs.
    w->act_theme()->trigger();
    QVERIFY(!w->panel()->btn_upload_existing->isEnabled());
    QVERIFY(!w->close());
    QCOMPARE(m_prompts->last()->kind, u"warning"_s);
    QCOMPARE(m_prompts->last()->title, u"Yuklash ketmoqda"_s);
    wait_idle(*w);
    QVERIFY(w->panel()->btn_upload_existing->isEnabled());
    QVERIFY(w->close());
    ui::apply_theme(nullptr, u"light"_s);
}

void TestMainWindowFlows::close_during_build()
{
    set_mode("hang");
    auto w = ready_window();
    w->panel()->btn_build->click();
    QTRY_VERIFY_WITH_TIMEOUT(all_log(*w).contains(u"started"_s), 20000);
    m_prompts->answers = { QMessageBox::No };
    QVERIFY(!w->close());
    QCOMPARE(m_prompts->last()->title, u"Build ketmoqda"_s);
    QVERIFY(w->build_worker() && w->build_worker()->isRunning());
    m_prompts->answers = { QMessageBox::Yes };
    QVERIFY(w->close());
    QVERIFY(!w->build_worker() || !w->build_worker()->isRunning());
    // The cancelled build is in the history, and no dialog followed the close.
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(1));
    QCOMPARE(history[0].action, u"build"_s);
    QVERIFY(!history[0].ok);
    QCOMPARE(history[0].message, u"Build foydalanuvchi tomonidan bekor qilindi."_s);
    QCOMPARE(m_prompts->last()->title, u"Build ketmoqda"_s);
    wait_idle(*w);
}

void TestMainWindowFlows::build_ending_during_a_confirmation()
{
    set_mode("slow");
    auto w = ready_window();
    int confirmations = 0;
    m_prompts->on_dialog = [&](QDialog& dialog) {
        if (QString::fromLatin1(dialog.metaObject()->className()) != CONFIRM_DIALOG)
            return int(QDialog::Rejected);
        // The first confirmation stays open until the build has ended and handed its bundle over.
        if (++confirmations == 1)
            if (!QTest::qWaitFor([] { return !core::history::load().isEmpty(); }, 30000))
                qWarning("the build did not end");
        QTest::qWait(100);
        return int(QDialog::Accepted);
    };
    w->panel()->btn_build_upload->click();
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    wait_idle(*w);

    QCOMPARE(confirmations, 1);
    const QStringList inserts = m_server->requests().filter(QRegularExpression(u"^POST \\S*/edits(\\?|$)"_s));
    QCOMPARE(inserts.size(), qsizetype(1));
    const QList<core::Entry> history = core::history::load();
    QCOMPARE(history.size(), qsizetype(2));
    QCOMPARE(history[1].action, u"build"_s);
    QVERIFY(history[1].ok);
    QCOMPARE(history[0].action, u"dry-run"_s);
    QCOMPARE(history[0].artifact, path(u"staged/release.aab"_s));
    QVERIFY(all_log(*w).contains(u"[YUKLASH] Boshqa yuklash tasdiqlanmoqda"_s));
    QVERIFY(w->panel()->btn_build->isEnabled());
    QVERIFY(!w->progress()->isVisible());
}

void TestMainWindowFlows::build_ending_during_an_upload()
{
    // The upload is slow; a build that starts and ends meanwhile leaves the upload's state alone.
    m_server->set_fault(FakePlayServer::Step::UploadChunk, FakePlayServer::delay(2500));
    auto w = ready_window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    m_prompts->files = { path(u"staged/release.aab"_s) };
    w->panel()->btn_upload_existing->click();
    QVERIFY(w->publish_worker());
    // The upload disables the build buttons; the build starts from behind them, as a queued
    // start would.
    QVERIFY(!w->panel()->btn_build->isEnabled());
    w->panel()->btn_build->setEnabled(true);
    w->panel()->btn_build->click();
    QTRY_VERIFY_WITH_TIMEOUT(!core::history::load().isEmpty(), 30000);
    QVERIFY(w->publish_worker() && w->publish_worker()->isRunning());
    QVERIFY(!w->panel()->btn_build->isEnabled());
    QVERIFY(!w->panel()->btn_build_upload->isEnabled());
    QVERIFY(!w->panel()->btn_upload_existing->isEnabled());
    QVERIFY(w->progress()->isVisible());
    QCOMPARE(w->progress()->maximum(), 100);
    // The window still cannot close while the upload runs, whichever worker is the latest.
    QVERIFY(!w->close());
    wait_idle(*w);
    QVERIFY(w->panel()->btn_build->isEnabled());
    QVERIFY(!w->progress()->isVisible());
}

namespace {

QStringList g_escaped;

void _record_escaped(const QString& where)
{
    try {
        throw;
    } catch (const std::exception& e) {
        g_escaped << where + u": "_s + QString::fromUtf8(e.what());
    } catch (...) {
        g_escaped << where;
    }
}

} // namespace

void TestMainWindowFlows::history_failure_after_upload_data()
{
    QTest::addColumn<bool>("build_first");
    QTest::addRow("upload of a bundle") << false;
    QTest::addRow("build and upload") << true;
}

void TestMainWindowFlows::history_failure_after_upload()
{
    QFETCH(bool, build_first);
    g_escaped.clear();
    ui::set_error_reporter(&_record_escaped);
    const auto restore = qScopeGuard([] {
        ui::set_error_reporter(nullptr);
        QDir(core::history_file()).removeRecursively();
    });
    // A folder where the history file should be: every append fails.
    QVERIFY(QDir().mkpath(core::history_file()));
    auto w = ready_window();
    if (build_first) {
        w->panel()->btn_build_upload->click();
    } else {
        m_prompts->files = { path(u"staged/release.aab"_s) };
        w->panel()->btn_upload_existing->click();
    }
    wait_idle(*w);
    // The result came first and the upload after the build went out; each failed append is one
    // line after its outcome, and nothing escaped.
    QCOMPARE(m_prompts->last()->title, u"Natija"_s);
    QCOMPARE(w->statusBar()->currentMessage(), u"Dry-run tugadi"_s);
    QCOMPARE(m_server->deleted().size(), qsizetype(1));
    QCOMPARE(g_escaped, QStringList());
    const QString log = all_log(*w);
    QCOMPARE(log.count(u"[XATO] Tarixga yozib bo'lmadi: "_s), qsizetype(build_first ? 2 : 1));
    QVERIFY(w->panel()->btn_upload_existing->isEnabled());
    QVERIFY(w->panel()->btn_build->isEnabled());
}

void TestMainWindowFlows::window_gone_while_workers_run()
{
    // A check that takes long and a build: the window waits for them once, not for each in turn.
    m_server->set_fault(FakePlayServer::Step::TracksList, FakePlayServer::delay(8000));
    set_mode("hang");
    auto w = ready_window();
    w->panel()->btn_build->click();
    QTRY_VERIFY_WITH_TIMEOUT(all_log(*w).contains(u"started"_s), 20000);
    w->panel()->btn_verify->click();
    const QPointer<ui::FlowWorker> check = w->verify_worker();
    QVERIFY(check && check->isRunning());
    QElapsedTimer clock;
    clock.start();
    w.reset();
    QVERIFY2(clock.elapsed() < 4500, qPrintable(QString::number(clock.elapsed())));
    // The check ends on its own and its worker goes with it.
    QTRY_VERIFY_WITH_TIMEOUT(check.isNull(), 30000);
}

FERROWICK_UI_TEST_MAIN(TestMainWindowFlows)
#include "test_main_window_flows.moc"
