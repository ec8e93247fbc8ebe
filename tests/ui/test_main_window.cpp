// SPDX-License-Identifier: MIT
// The main window against a real workspace in a temporary folder: the table, the filter, the
// scan and its failures, the theme toggle, the log panel and the version actions of the panel.
#include "ui/main_window.h"

#include "core/base/paths.h"
#include "core/project/scanner.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/release_panel.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include "prompt_recorder.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/tool_script.h"
#include "ui/ui_test_main.h"
#include "ui_fixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scan_fills_table();
    void empty_workspace();
    void filter_data();
    void filter();
    void scan_while_scanning_is_ignored();
    void rows_come_before_git_states();
    void failed_scan_keeps_list();
    void theme_toggle_saves_explicit_mode();
    void theme_toggle_keeps_unreadable_settings();
    void log_keeps_newest_lines();
    void worker_flood_keeps_newest_lines_in_order();
    void clear_drops_lines_still_in_worker();
    void close_without_workers();

    void panel_shows_app();
    void panel_disabled_until_selection();
    void format_boxes_and_track();
    void bump_data();
    void bump();
    void write_version_data();
    void write_version();
    void refresh_theme_keeps_selection();
    void rescan_keeps_selection();
    void saved_keystore_shows_everywhere();

private:
    QString path(const QString& relative) const { return m_tmp->filePath(relative); }
    // A window that has scanned the fixture workspace.
    std::unique_ptr<ui::MainWindow> scanned_window();
    static void wait_scan(ui::MainWindow& window);
    static int row_of(const ui::MainWindow& window, const QString& key);
    static QString log_text(ui::MainWindow& window);
    void select(ui::MainWindow& window, const QString& key);

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<core::SecretStore> m_store;
    core::Settings m_settings;
    std::unique_ptr<test::PromptRecorder> m_prompts;
};

void TestMainWindow::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(test::make_workspace(path(u"ws"_s)));
    m_store = std::make_unique<core::SecretStore>(path(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    m_settings = core::Settings();
    m_settings.workspace_dir = path(u"ws"_s);
    m_prompts = std::make_unique<test::PromptRecorder>();
    ui::apply_theme(nullptr, u"light"_s);
}

void TestMainWindow::cleanup()
{
    m_prompts.reset();
    m_store.reset();
    m_tmp.reset();
    ui::apply_theme(nullptr, u"light"_s);
}

void TestMainWindow::wait_scan(ui::MainWindow& window)
{
    // The worker deletes itself once its thread has ended and its results were delivered.
    QTRY_VERIFY_WITH_TIMEOUT(window.scan_worker().isNull(), 30000);
}

std::unique_ptr<ui::MainWindow> TestMainWindow::scanned_window()
{
    auto window = std::make_unique<ui::MainWindow>(m_settings, *m_store);
    window->start_scan();
    wait_scan(*window);
    return window;
}

int TestMainWindow::row_of(const ui::MainWindow& window, const QString& key)
{
    for (int r = 0; r < int(window.apps().size()); ++r)
        if (window.apps()[size_t(r)].key == key)
            return r;
    return -1;
}

QString TestMainWindow::log_text(ui::MainWindow& window)
{
    // Lines arrive in batches; let the pending one land.
    QTest::qWait(80);
    return window.log_view()->toPlainText();
}

void TestMainWindow::select(ui::MainWindow& window, const QString& key)
{
    const int r = row_of(window, key);
    QVERIFY(r >= 0);
    window.table()->selectRow(r);
    QVERIFY(window.current());
    QCOMPARE(window.current()->key, key);
}

void TestMainWindow::scan_fills_table()
{
    auto w = scanned_window();
    const std::vector<core::AppInfo> expected = core::scan_workspace(m_settings, true);
    QCOMPARE(w->apps().size(), expected.size());
    QCOMPARE(w->table()->rowCount(), 4);
    QCOMPARE(w->findChild<QLabel*>(u"count_label"_s)->text(), u"4 ta loyiha"_s);
    QCOMPARE(w->table()->horizontalHeaderItem(ui::C_PKG)->text(), u"applicationId"_s);

    const QColor err(ui::LIGHT.err);
    const QColor warn(ui::LIGHT.warn);
    const auto cell = [&](const QString& key, int col) { return w->table()->item(row_of(*w, key), col); };

    QCOMPARE(cell(u"apps/alpha"_s, ui::C_DIR)->text(), u"apps/alpha"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_PKG)->text(), u"uz.test.alpha"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_VER)->text(), u"1.2.3+7"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_SDK)->text(), u"36"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_KS)->text(), u"bor"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_GIT)->text(), u"git yo'q"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_KIND)->text(), u"flutter"_s);
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_NAME)->toolTip(), QDir::toNativeSeparators(path(u"ws/apps/alpha"_s)));
    QCOMPARE(cell(u"apps/alpha"_s, ui::C_KIND)->toolTip(), QDir::toNativeSeparators(path(u"ws/apps/alpha"_s)));

    QCOMPARE(cell(u"apps/beta"_s, ui::C_SDK)->text(), u"34  ESKIRGAN"_s);
    QCOMPARE(cell(u"apps/beta"_s, ui::C_SDK)->foreground().color(), err);
    QCOMPARE(cell(u"apps/beta"_s, ui::C_KS)->text(), u"YO'Q"_s);
    QCOMPARE(cell(u"apps/beta"_s, ui::C_KS)->foreground().color(), err);

    QCOMPARE(cell(u"apps/gamma"_s, ui::C_SDK)->text(), u"?  (aniqlanmadi)"_s);
    QCOMPARE(cell(u"apps/gamma"_s, ui::C_SDK)->foreground().color(), warn);
    QCOMPARE(cell(u"apps/gamma"_s, ui::C_KIND)->text(), u"expo"_s);

    QCOMPARE(cell(u"apps/delta"_s, ui::C_PKG)->text(), u"—"_s);
    QCOMPARE(cell(u"apps/delta"_s, ui::C_VER)->text(), u"—"_s);

    const auto warned = std::count_if(
        expected.begin(), expected.end(), [](const core::AppInfo& app) { return !app.warnings.isEmpty(); });
    QVERIFY(warned > 0);
    QVERIFY(log_text(*w).endsWith(u"[SKANER] 4 ta loyiha topildi (%1 tasida ogohlantirish bor)."_s.arg(warned)));
    QCOMPARE(w->statusBar()->currentMessage(), u"4 ta loyiha topildi"_s);
    // A scan neither selects nor shows an app.
    QVERIFY(!w->current());
    QVERIFY(!w->panel()->btn_build->isEnabled());
}

void TestMainWindow::empty_workspace()
{
    QVERIFY(QDir().mkpath(path(u"empty"_s)));
    m_settings.workspace_dir = path(u"empty"_s);
    auto w = scanned_window();
    QCOMPARE(w->table()->rowCount(), 0);
    QCOMPARE(w->findChild<QLabel*>(u"count_label"_s)->text(), u"0 ta loyiha"_s);
    QVERIFY(log_text(*w).endsWith(u"[SKANER] 0 ta loyiha topildi (0 tasida ogohlantirish bor)."_s));
    QCOMPARE(w->statusBar()->currentMessage(), u"0 ta loyiha topildi"_s);
}

void TestMainWindow::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("visible");
    const QStringList all = { u"apps/alpha"_s, u"apps/beta"_s, u"apps/delta"_s, u"apps/gamma"_s };
    QTest::addRow("empty shows all") << QString() << all;
    QTest::addRow("only spaces shows all") << u"   "_s << all;
    QTest::addRow("capitals and spaces match small letters") << u"  ALPHA "_s << QStringList { u"apps/alpha"_s };
    QTest::addRow("application id") << u"uz.test.g"_s << QStringList { u"apps/gamma"_s };
    QTest::addRow("folder") << u"apps/del"_s << QStringList { u"apps/delta"_s };
    QTest::addRow("version column does not count") << u"1.2.3"_s << QStringList();
    QTest::addRow("kind column does not count") << u"expo"_s << QStringList();
    QTest::addRow("git column does not count") << u"git yo'q"_s << QStringList();
}

void TestMainWindow::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, visible);
    auto w = scanned_window();
    w->search()->setText(text);
    QStringList shown;
    for (int r = 0; r < w->table()->rowCount(); ++r)
        if (!w->table()->isRowHidden(r))
            shown << w->apps()[size_t(r)].key;
    shown.sort();
    QCOMPARE(shown, visible);
}

void TestMainWindow::scan_while_scanning_is_ignored()
{
    ui::MainWindow w(m_settings, *m_store);
    w.start_scan();
    QVERIFY(w.scan_worker());
    const ui::ScanWorker* first = w.scan_worker().data();
    w.start_scan();
    w.act_scan()->trigger();
    w.findChild<QPushButton*>(u"btn_scan"_s)->click();
    QCOMPARE(w.scan_worker().data(), first);
    wait_scan(w);
    QCOMPARE(log_text(w).count(u"skanerlanmoqda..."_s), 1);
}

// The table is filled as soon as the walk ends; git states, held back by a stand-in git until
// the test lets it go, come later, while the rows can be selected and filtered.
void TestMainWindow::rows_come_before_git_states()
{
    const QString ws = path(u"git-ws"_s);
    test::flutter_project(ws + u"/one"_s, u"one"_s);
    test::flutter_project(ws + u"/two"_s, u"two"_s);
    QVERIFY(QDir().mkpath(ws + u"/.git"_s));
    const QString go = path(u"go"_s);
    QVERIFY(test::write_tool(
        path(u"bin/git"_s), test::ToolScript().wait_for(go).out("# branch.oid 0123\n# branch.head main\n? x\n")));
    const QByteArray saved_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(path(u"bin"_s)) + QDir::listSeparator()) + saved_path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", saved_path); });

    m_settings.workspace_dir = ws;
    ui::MainWindow w(m_settings, *m_store);
    w.start_scan();
    QTRY_COMPARE_WITH_TIMEOUT(w.table()->rowCount(), 2, 30000);
    QVERIFY(w.scan_worker());
    for (int r = 0; r < 2; ++r)
        QCOMPARE(w.table()->item(r, ui::C_GIT)->text(), u"o'qilmoqda…"_s);
    QCOMPARE(w.statusBar()->currentMessage(), u"Git holati: 0 / 2"_s);
    select(w, u"two"_s);
    QCOMPARE(w.panel()->lbl_git->text(), u"o'qilmoqda…"_s);
    w.search()->setText(u"one"_s);
    QVERIFY(w.table()->isRowHidden(row_of(w, u"two"_s)));
    QVERIFY(!w.table()->isRowHidden(row_of(w, u"one"_s)));

    QVERIFY(test::write_file(go, "go"));
    wait_scan(w);
    const QString dirty = u"main  ↑0↓0  ● 1 o'zgargan"_s;
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(w.table()->item(r, ui::C_GIT)->text(), dirty);
        QCOMPARE(w.table()->item(r, ui::C_GIT)->foreground().color(), QColor(ui::LIGHT.warn));
        QCOMPARE(w.apps()[size_t(r)].git.dirty_files, 1);
    }
    QCOMPARE(w.current()->git.summary(), dirty);
    QCOMPARE(w.panel()->lbl_git->text(), dirty);
    QCOMPARE(w.statusBar()->currentMessage(), u"2 ta loyiha topildi"_s);
    QVERIFY(w.table()->isRowHidden(row_of(w, u"two"_s)));
}

void TestMainWindow::failed_scan_keeps_list()
{
    auto w = scanned_window();
    const QString missing = path(u"gone"_s);
    m_settings.workspace_dir = missing;
    w->start_scan();
    wait_scan(*w);
    QCOMPARE(w->apps().size(), size_t(4));
    QCOMPARE(w->table()->rowCount(), 4);
    QCOMPARE(w->statusBar()->currentMessage(), u"Skanerlash muvaffaqiyatsiz"_s);
    QVERIFY(m_prompts->last());
    QCOMPARE(m_prompts->last()->kind, u"critical"_s);
    QCOMPARE(m_prompts->last()->title, u"Skanerlash"_s);
    const QString message = m_prompts->last()->text;
    QVERIFY(message.contains(QDir::toNativeSeparators(missing)));
    QVERIFY(log_text(*w).endsWith(u"[XATO] "_s + message));
}

void TestMainWindow::theme_toggle_saves_explicit_mode()
{
    m_settings.theme = u"system"_s;
    ui::apply_theme(nullptr, m_settings.theme);
    ui::MainWindow w(m_settings, *m_store);
    QCOMPARE(w.act_theme()->text(), u"Mavzu: Light -> Dark"_s);
    w.act_theme()->trigger();
    QVERIFY(ui::T->is_dark);
    QCOMPARE(w.act_theme()->text(), u"Mavzu: Dark -> Light"_s);
    QCOMPARE(w.statusBar()->currentMessage(), u"Mavzu: Dark (to'q)"_s);
    QCOMPARE(core::Settings::load().theme, u"dark"_s);
    QCOMPARE(qApp->styleSheet(), ui::stylesheet(ui::DARK));
    w.act_theme()->trigger();
    QCOMPARE(core::Settings::load().theme, u"light"_s);
    QCOMPARE(w.statusBar()->currentMessage(), u"Mavzu: Light (och)"_s);
}

void TestMainWindow::theme_toggle_keeps_unreadable_settings()
{
    // A hand edit left a stray comma: the next save keeps the old text beside the new file.
    const QByteArray broken = "{\"workspace_dir\": \"/home/me/Projects\",}";
    QVERIFY(test::write_file(core::settings_file(), broken));
    ui::MainWindow w(m_settings, *m_store);
    w.act_theme()->trigger();
    const QString side = core::settings_file() + u".bad"_s;
    QCOMPARE(test::read_file(side), broken);
    QVERIFY(log_text(w).contains(u"[SOZLAMA] O'qib bo'lmagan eski sozlamalar fayli saqlab qo'yildi: "_s + side));
    QCOMPARE(core::Settings::load().theme, u"dark"_s);
    QFile::remove(side);
    // A file that loads is replaced without a word.
    w.act_theme()->trigger();
    QVERIFY(!QFileInfo::exists(side));
    QCOMPARE(log_text(w).count(u"[SOZLAMA]"_s), 1);
}

void TestMainWindow::log_keeps_newest_lines()
{
    ui::MainWindow w(m_settings, *m_store);
    for (int i = 0; i < ui::LOG_MAX_LINES + 500; ++i)
        w.log(u"[BUILD] line %1"_s.arg(i));
    w.log(u"two\nlines"_s);
    QTRY_VERIFY(w.log_view()->toPlainText().endsWith(u"two\nlines"_s));
    QCOMPARE(w.log_view()->blockCount(), ui::LOG_MAX_LINES);
    QCOMPARE(w.log_view()->document()->findBlockByNumber(ui::LOG_MAX_LINES - 3).text(),
        u"[BUILD] line %1"_s.arg(ui::LOG_MAX_LINES + 499));
}

namespace {

// A worker's job that prints `before` lines, waits until the test lets it go on, then prints
// `after`; the window logs "done" once the worker has ended.
struct PausedJob {
    QSemaphore printed;
    QSemaphore go;
    bool done = false;

    void start(ui::MainWindow& window, const QStringList& before, const QStringList& after)
    {
        window.start_worker(
            core::FlowHost::Work::Write,
            [this, before, after](const core::FlowHost::Reporter& report) {
                for (const QString& line : before)
                    report.log(line);
                printed.release();
                go.acquire();
                for (const QString& line : after)
                    report.log(line);
            },
            [this, &window] {
                window.log(u"done"_s);
                done = true;
            });
    }
};

QStringList numbered(const QString& prefix, int from, int to)
{
    QStringList lines;
    for (int i = from; i < to; ++i)
        lines << prefix + QString::number(i);
    return lines;
}

} // namespace

void TestMainWindow::worker_flood_keeps_newest_lines_in_order()
{
    // More lines than the view holds wait in the worker while the window logs one of its own,
    // which belongs after them.
    constexpr int BEFORE = ui::LOG_MAX_LINES + 10000;
    constexpr int AFTER = 5000;
    ui::MainWindow w(m_settings, *m_store);
    w.log(u"old"_s);
    PausedJob job;
    job.start(w, numbered(u"tool "_s, 0, BEFORE), numbered(u"rest "_s, 0, AFTER));
    job.printed.acquire();
    w.log(u"window"_s);
    job.go.release();
    QTRY_VERIFY_WITH_TIMEOUT(job.done, 30000);
    QTRY_COMPARE(w.log_view()->document()->lastBlock().text(), u"done"_s);
    const QStringList expected = numbered(u"tool "_s, BEFORE - (ui::LOG_MAX_LINES - AFTER - 2), BEFORE)
        + QStringList { u"window"_s } + numbered(u"rest "_s, 0, AFTER) + QStringList { u"done"_s };
    QCOMPARE(w.log_view()->toPlainText().split(u'\n'), expected);
}

void TestMainWindow::clear_drops_lines_still_in_worker()
{
    ui::MainWindow w(m_settings, *m_store);
    PausedJob job;
    job.start(w, numbered(u"before "_s, 0, 100), { u"after"_s });
    job.printed.acquire();
    auto* clear = w.findChild<QPushButton*>(u"btn_clear_log"_s);
    QVERIFY(clear);
    clear->click();
    job.go.release();
    QTRY_VERIFY_WITH_TIMEOUT(job.done, 30000);
    QTRY_COMPARE(w.log_view()->toPlainText(), u"after\ndone"_s);
}

void TestMainWindow::close_without_workers()
{
    auto w = scanned_window();
    QVERIFY(w->close());
    QVERIFY(m_prompts->shown.isEmpty());
}

void TestMainWindow::panel_disabled_until_selection()
{
    auto w = scanned_window();
    for (QWidget* widget : std::initializer_list<QWidget*> { w->panel()->ed_name, w->panel()->ed_code,
             w->panel()->btn_write_ver, w->panel()->btn_build, w->panel()->btn_build_upload, w->panel()->btn_keystore,
             w->panel()->btn_verify, w->panel()->btn_upload_existing, w->panel()->btn_cancel })
        QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    // A closed control says why; its own tooltip stays in front.
    QCOMPARE(w->panel()->btn_build->toolTip(), u"Avval jadvaldan ilovani tanlang."_s);
    QCOMPARE(
        w->panel()->btn_verify->toolTip(), u"READ-ONLY — hech nima o'zgarmaydi\n\nAvval jadvaldan ilovani tanlang."_s);
    QCOMPARE(w->panel()->btn_cancel->toolTip(), u"Hozir build ketmayapti — to'xtatadigan narsa yo'q."_s);
    for (QWidget* widget : std::initializer_list<QWidget*> {
             w->panel()->btn_bumps[0], w->panel()->cb_aab, w->panel()->cb_track, w->panel()->cb_dry })
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    select(*w, u"apps/alpha"_s);
    for (QWidget* widget : std::initializer_list<QWidget*> { w->panel()->ed_name, w->panel()->ed_code,
             w->panel()->btn_write_ver, w->panel()->btn_build, w->panel()->btn_build_upload, w->panel()->btn_keystore,
             w->panel()->btn_verify, w->panel()->btn_upload_existing })
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    QVERIFY(!w->panel()->btn_cancel->isEnabled());
    QCOMPARE(w->panel()->btn_build->toolTip(), QString());
    QCOMPARE(w->panel()->btn_verify->toolTip(), u"READ-ONLY — hech nima o'zgarmaydi"_s);
    // Clearing the selection keeps the panel on the app.
    w->table()->clearSelection();
    QCOMPARE(w->panel()->lbl_name->text(), w->current()->name);
}

void TestMainWindow::panel_shows_app()
{
    const QString red = u"color: %1"_s.arg(ui::LIGHT.err);
    auto w = scanned_window();
    select(*w, u"apps/alpha"_s);
    QCOMPARE(w->panel()->lbl_pkg->text(), u"uz.test.alpha"_s);
    QCOMPARE(w->panel()->lbl_path->text(), QDir::toNativeSeparators(path(u"ws/apps/alpha"_s)));
    QCOMPARE(w->panel()->lbl_sdk->text(), u"36  (talab 36 — OK)"_s);
    QVERIFY(w->panel()->lbl_sdk->styleSheet().contains(ui::LIGHT.ok));
    QCOMPARE(w->panel()->lbl_ks->text(), QDir::toNativeSeparators(*w->current()->keystore_path));
    QCOMPARE(w->panel()->ed_name->text(), u"1.2.3"_s);
    QCOMPARE(w->panel()->ed_code->text(), u"7"_s);

    select(*w, u"apps/beta"_s);
    QCOMPARE(w->panel()->lbl_sdk->text(), u"34 — ESKIRGAN. Play 2026-08-31 dan keyin talab: 36"_s);
    QVERIFY(w->panel()->lbl_sdk->styleSheet().contains(red));
    QVERIFY(w->panel()->lbl_sdk->styleSheet().contains(u"font-weight: 600"_s));
    QCOMPARE(w->panel()->lbl_ks->text(), u"topilmadi — 'Keystore...' tugmasidan sozlang"_s);
    QVERIFY(w->panel()->lbl_ks->styleSheet().contains(red));

    select(*w, u"apps/gamma"_s);
    QCOMPARE(w->panel()->lbl_sdk->text(), u"aniqlanmadi (meros/o'zgaruvchi) — qo'lda tekshiring"_s);

    select(*w, u"apps/delta"_s);
    QCOMPARE(w->panel()->lbl_pkg->text(), u"— (topilmadi)"_s);
    QCOMPARE(w->panel()->ed_code->text(), u"0"_s);
    const core::AppInfo& delta = *w->current();
    QVERIFY(!delta.warnings.isEmpty() && !delta.notes.isEmpty());
    QStringList bullets;
    for (const QString& line : delta.warnings + delta.notes)
        bullets << u"• "_s + line;
    QCOMPARE(w->panel()->lbl_warn->text(), bullets.join(u'\n'));
}

void TestMainWindow::format_boxes_and_track()
{
    {
        m_settings.default_format = u"zip"_s;
        m_settings.default_track = u"nightly"_s;
        ui::MainWindow w(m_settings, *m_store);
        QVERIFY(!w.panel()->cb_aab->isChecked());
        QVERIFY(!w.panel()->cb_apk->isChecked());
        QCOMPARE(w.panel()->cb_track->currentData().toString(), u"internal"_s);
        // The four, a separator and "Boshqa track…".
        QCOMPARE(w.panel()->cb_track->count(), 6);
        QVERIFY(w.panel()->cb_dry->isChecked());
        QVERIFY(!w.panel()->cb_clean->isChecked());
    }
    m_settings.default_format = u"aab"_s;
    m_settings.default_track = u"beta"_s;
    ui::MainWindow w(m_settings, *m_store);
    QCOMPARE(w.panel()->cb_track->currentData().toString(), u"beta"_s);
    QCOMPARE(w.panel()->cb_track->currentText(), u"beta — Ochiq sinov (open testing)"_s);
    QVERIFY(w.panel()->cb_aab->isChecked());
    w.panel()->cb_apk->click();
    QVERIFY(w.panel()->cb_apk->isChecked());
    QVERIFY(!w.panel()->cb_aab->isChecked());
    w.panel()->cb_apk->click();
    QVERIFY(!w.panel()->cb_apk->isChecked());
    QVERIFY(!w.panel()->cb_aab->isChecked());
}

void TestMainWindow::bump_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("new_name");
    QTest::addColumn<QString>("new_code");
    QTest::addColumn<QString>("warning"); // empty: no box

    QTest::addRow("patch") << u"2.3.9"_s << u"41"_s << u"patch"_s << u"2.3.10"_s << u"42"_s << QString();
    QTest::addRow("minor") << u"2.3.9"_s << u"41"_s << u"minor"_s << u"2.4.0"_s << u"42"_s << QString();
    QTest::addRow("major") << u"2.3.9"_s << u"41"_s << u"major"_s << u"3.0.0"_s << u"42"_s << QString();
    QTest::addRow("suffix stays") << u"1.0.0-rc1"_s << u"5"_s << u"patch"_s << u"1.0.1-rc1"_s << u"6"_s << QString();
    QTest::addRow("empty code, code only") << u"1.0.0"_s << QString() << u"none"_s << u"1.0.0"_s << u"1"_s << QString();
    QTest::addRow("code only on any name") << QString() << u" 9 "_s << u"none"_s << QString() << u"10"_s << QString();
    QTest::addRow("code not a number") << u"1.0.0"_s << u"12a"_s << u"patch"_s << u"1.0.0"_s << u"12a"_s
                                       << u"versionCode butun son bo'lishi kerak."_s;
    QTest::addRow("name not semver") << u"beta"_s << u"3"_s << u"patch"_s << u"beta"_s << u"3"_s << u"*"_s;
}

void TestMainWindow::bump()
{
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QString, part);
    QFETCH(QString, new_name);
    QFETCH(QString, new_code);
    QFETCH(QString, warning);
    auto w = scanned_window();
    select(*w, u"apps/alpha"_s);
    w->panel()->ed_name->setText(name);
    w->panel()->ed_code->setText(code);
    w->findChild<QPushButton*>(u"btn_bump_"_s + part)->click();
    QCOMPARE(w->panel()->ed_name->text(), new_name);
    QCOMPARE(w->panel()->ed_code->text(), new_code);
    if (warning.isEmpty()) {
        QVERIFY(m_prompts->shown.isEmpty());
    } else {
        QCOMPARE(m_prompts->shown.size(), qsizetype(1));
        QCOMPARE(m_prompts->last()->kind, u"warning"_s);
        QCOMPARE(m_prompts->last()->title, u"Versiya"_s);
        if (warning != u"*"_s)
            QCOMPARE(m_prompts->last()->text, warning);
    }
    // Bumps never touch the file.
    QCOMPARE(test::read_file(path(u"ws/apps/alpha/pubspec.yaml"_s)), QByteArray("name: alpha\nversion: 1.2.3+7\n"));
}

void TestMainWindow::write_version_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("answer"); // to the question, when one comes
    QTest::addColumn<QString>("first_box"); // kind of the first box, empty when none
    QTest::addColumn<bool>("written");

    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    QTest::addRow("flutter raised") << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4"_s << u"8"_s << yes << QString()
                                    << true;
    QTest::addRow("expo raised") << u"apps/gamma"_s << u"app.json"_s << u"2.1.0"_s << u"6"_s << yes << QString()
                                 << true;
    QTest::addRow("same code, answered yes")
        << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4"_s << u"7"_s << yes << u"question"_s << true;
    QTest::addRow("same code, answered no")
        << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4"_s << u"7"_s << no << u"question"_s << false;
    QTest::addRow("code not a number") << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4"_s << u"x8"_s << yes
                                       << u"warning"_s << false;
    // Refused before any question: a yes cannot make these possible.
    QTest::addRow("code above Play's maximum")
        << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4"_s << u"2100000001"_s << yes << u"warning"_s << false;
    QTest::addRow("code 0") << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4"_s << u"0"_s << yes << u"warning"_s
                            << false;
    QTest::addRow("empty name and code") << u"apps/gamma"_s << u"app.json"_s << QString() << QString() << yes
                                         << u"warning"_s << false;
    QTest::addRow("a name of 10 000 characters")
        << u"apps/alpha"_s << u"pubspec.yaml"_s << QString(10000, u'1') << u"8"_s << yes << u"warning"_s << false;
    QTest::addRow("name that would not read back")
        << u"apps/alpha"_s << u"pubspec.yaml"_s << u"1.2.4+3"_s << u"8"_s << yes << u"critical"_s << false;
    QTest::addRow("no version line to replace")
        << u"apps/delta"_s << u"pubspec.yaml"_s << u"1.0.0"_s << u"1"_s << yes << u"critical"_s << false;
}

void TestMainWindow::write_version()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(int, answer);
    QFETCH(QString, first_box);
    QFETCH(bool, written);

    auto w = scanned_window();
    select(*w, key);
    const QString version_file = path(u"ws/"_s + key + u'/' + file);
    const QByteArray before = test::read_file(version_file);
    const QString old_full = w->current()->version_full();
    m_prompts->answers = { QMessageBox::StandardButton(answer) };
    w->panel()->ed_name->setText(name);
    w->panel()->ed_code->setText(code);
    w->panel()->btn_write_ver->click();

    if (first_box.isEmpty())
        QVERIFY(m_prompts->shown.isEmpty());
    else
        QCOMPARE(m_prompts->shown.value(0).kind, first_box);
    if (first_box == u"critical"_s) {
        QCOMPARE(m_prompts->last()->title, u"Versiya"_s);
        QVERIFY(m_prompts->last()->text.startsWith(u"Yozib bo'lmadi: "_s));
    }
    if (first_box == u"warning"_s)
        QCOMPARE(m_prompts->shown.size(), 1);
    // Whatever happened, what was typed stays in the fields.
    QCOMPARE(w->panel()->ed_name->text(), name);
    QCOMPARE(w->panel()->ed_code->text(), code);

    const QString cell = w->table()->item(row_of(*w, key), ui::C_VER)->text();
    if (!written) {
        QCOMPARE(test::read_file(version_file), before);
        QCOMPARE(w->current()->version_full(), old_full);
        QVERIFY(!log_text(*w).contains(u"[VERSIYA]"_s));
        return;
    }
    const QString full = name + u'+' + code;
    QVERIFY(test::read_file(version_file) != before);
    QCOMPARE(w->current()->version_full(), full);
    QCOMPARE(cell, full);
    QVERIFY(log_text(*w).endsWith(
        u"[VERSIYA] %1: %2 -> %3"_s.arg(w->current()->name, full, QDir::toNativeSeparators(version_file))));
    QCOMPARE(w->statusBar()->currentMessage(), u"Versiya yozildi: "_s + full);
    // Other rows keep their cells; a fresh scan reads the new version back.
    QCOMPARE(w->table()->item(row_of(*w, u"apps/beta"_s), ui::C_VER)->text(), u"0.9.0+3"_s);
    const auto rescanned = core::scan_workspace(m_settings, false);
    for (const core::AppInfo& app : rescanned)
        if (app.key == key)
            QCOMPARE(app.version_full(), full);
}

void TestMainWindow::refresh_theme_keeps_selection()
{
    auto w = scanned_window();
    select(*w, u"apps/beta"_s);
    // A written version survives the refill of the table that a theme change makes.
    w->panel()->ed_name->setText(u"0.9.1"_s);
    w->panel()->ed_code->setText(u"4"_s);
    w->panel()->btn_write_ver->click();
    w->panel()->ed_name->setText(u"0.9.2"_s);
    w->panel()->whatsnew->lang_tabs.value(1)->edit->setPlainText(u"Новое: быстрее"_s);
    w->search()->setText(u"beta"_s);
    w->act_theme()->trigger();
    const int r = row_of(*w, u"apps/beta"_s);
    QCOMPARE(w->table()->selectionModel()->selectedRows().value(0).row(), r);
    QCOMPARE(w->table()->item(r, ui::C_VER)->text(), u"0.9.1+4"_s);
    QCOMPARE(w->table()->item(r, ui::C_SDK)->foreground().color(), QColor(ui::DARK.err));
    // What was typed and not written yet survives the change of theme.
    QCOMPARE(w->panel()->ed_name->text(), u"0.9.2"_s);
    QCOMPARE(w->panel()->whatsnew->lang_tabs.value(1)->text(), u"Новое: быстрее"_s);
    QVERIFY(w->panel()->whatsnew->dirty());
    QVERIFY(w->table()->isRowHidden(row_of(*w, u"apps/alpha"_s)));
    QVERIFY(w->panel()->lbl_ks->styleSheet().contains(ui::DARK.err));
}

void TestMainWindow::rescan_keeps_selection()
{
    auto w = scanned_window();
    select(*w, u"apps/beta"_s);
    w->findChild<QPushButton*>(u"btn_scan"_s)->click();
    wait_scan(*w);
    const int r = row_of(*w, u"apps/beta"_s);
    QCOMPARE(w->table()->selectionModel()->selectedRows().value(0).row(), r);
    QCOMPARE(w->current()->key, u"apps/beta"_s);

    // The write after the rescan reaches the row's cell.
    w->panel()->ed_name->setText(u"0.9.1"_s);
    w->panel()->ed_code->setText(u"4"_s);
    w->panel()->btn_write_ver->click();
    QCOMPARE(w->table()->item(r, ui::C_VER)->text(), u"0.9.1+4"_s);

    // A reload after the rescan keeps what was typed and not saved.
    w->findChild<QPushButton*>(u"btn_scan"_s)->click();
    wait_scan(*w);
    w->panel()->ed_name->setText(u"0.9.2"_s);
    w->panel()->whatsnew->lang_tabs.value(0)->edit->setPlainText(u"Yangi: tezroq"_s);
    w->act_theme()->trigger();
    QCOMPARE(w->table()->selectionModel()->selectedRows().value(0).row(), r);
    QCOMPARE(w->panel()->ed_name->text(), u"0.9.2"_s);
    QCOMPARE(w->panel()->whatsnew->lang_tabs.value(0)->text(), u"Yangi: tezroq"_s);
    QVERIFY(w->panel()->whatsnew->dirty());
}

void TestMainWindow::saved_keystore_shows_everywhere()
{
    // beta has no keystore in its project; the one saved in the Keystore dialog is the one its
    // build signs with, so the table, the panel and the warnings say so, and a rescan keeps it.
    const QString jks = path(u"keys/beta.jks"_s);
    QVERIFY(test::write_file(jks, "not a real keystore"));
    auto w = scanned_window();
    select(*w, u"apps/beta"_s);
    const int row = row_of(*w, u"apps/beta"_s);
    QCOMPARE(w->table()->item(row, ui::C_KS)->text(), u"YO'Q"_s);
    QVERIFY(w->panel()->lbl_warn->text().contains(u"keystore topilmadi"_s));
    m_prompts->on_dialog = [&](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(u"store_file"_s)->setText(jks);
        dialog.findChild<QLineEdit*>(u"alias"_s)->setText(u"upload"_s);
        dialog.findChild<QPushButton*>(u"btn_save"_s)->click();
        return dialog.result();
    };
    w->panel()->btn_keystore->click();
    const auto shows_saved = [&] {
        const int r = row_of(*w, u"apps/beta"_s);
        QCOMPARE(w->table()->item(r, ui::C_KS)->text(), u"bor"_s);
        QCOMPARE(w->panel()->lbl_ks->text(), QDir::toNativeSeparators(jks));
        QVERIFY2(!w->panel()->lbl_warn->text().contains(u"keystore topilmadi"_s), qPrintable(w->panel()->lbl_warn->text()));
        QVERIFY(!w->apps()[size_t(r)].warnings.join(u' ').contains(u"keystore topilmadi"_s));
    };
    shows_saved();
    w->act_scan()->trigger();
    wait_scan(*w);
    select(*w, u"apps/alpha"_s);
    select(*w, u"apps/beta"_s);
    shows_saved();
}

FERROWICK_UI_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
