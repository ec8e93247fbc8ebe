// SPDX-License-Identifier: MIT
// The window's proportions as a user meets them, on a 1440 x 900 and a 1366 x 768 screen: the
// splitters' first sizes, a log that can be dragged to any height and keeps it, a release panel
// that shows the notes editor, the version and the build row without scrolling (and scrolls
// when the window is made short), table columns that fit, and dialogs that fit the screen. Each screen size runs in a
// child process of its own, since the offscreen platform takes its screen from a file when the application starts.
#include "ui/main_window.h"

#include "core/base/runtime.h"
#include "core/release/release_queue.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/dialogs.h"
#include "ui/queue_dialogs.h"
#include "ui/release_panel.h"
#include "ui/whatsnew_editor.h"

#include "prompt_recorder.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "ui_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// The whole widget is on the window, neither cut off nor scrolled away.
bool fully_shown(const QWidget* widget)
{
    if (!widget->isVisible())
        return false;
    const QRect on_window(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    return widget->visibleRegion().boundingRect() == widget->rect() && widget->window()->rect().contains(on_window);
}

// Drags the splitter's handle by delta pixels, as a hand on the mouse would, in two moves.
// Each move is given from where the handle is then: it moves with the mouse.
void drag_handle(QSplitter* splitter, int delta)
{
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    const QPoint half = splitter->orientation() == Qt::Vertical ? QPoint(0, delta / 2) : QPoint(delta / 2, 0);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(handle, grip + half);
    QTest::mouseMove(handle, grip + half);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip);
}

} // namespace

// Runs in the child, on the screen that the parent chose.
class TestLayoutOnScreen : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void first_sizes();
    void log_can_take_the_height_and_keeps_it();
    void panel_shows_notes_version_and_build_row();
    void panel_scrolls_when_short_and_build_row_stays();
    void table_columns_fit();
    void settings_dialog_fits_the_screen();
    void queue_dialog_shows_its_ticks_whole();
    void queue_confirmation_shows_every_column();

private:
    QTemporaryDir m_tmp;
    core::Settings m_settings;
    std::unique_ptr<core::SecretStore> m_store;
    std::unique_ptr<test::PromptRecorder> m_prompts;
    std::unique_ptr<ui::MainWindow> m_window;

    void _scan_and_select();
};

void TestLayoutOnScreen::init()
{
    QVERIFY(test::make_workspace(m_tmp.filePath(u"ws"_s)));
    m_settings = core::Settings();
    m_settings.workspace_dir = m_tmp.filePath(u"ws"_s);
    m_store
        = std::make_unique<core::SecretStore>(m_tmp.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    m_prompts = std::make_unique<test::PromptRecorder>();
    m_window = std::make_unique<ui::MainWindow>(m_settings, *m_store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestLayoutOnScreen::cleanup()
{
    m_window.reset();
    m_prompts.reset();
    m_store.reset();
}

void TestLayoutOnScreen::_scan_and_select()
{
    m_window->start_scan();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->scan_worker().isNull(), 30000);
    m_window->table()->selectRow(0);
    QVERIFY(m_window->current());
}

void TestLayoutOnScreen::first_sizes()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // 1440 x 900 where the screen has room for it with the window's frame, else the screen.
    QVERIFY2(screen.contains(m_window->frameGeometry()),
        qPrintable(u"%1 x %2"_s.arg(m_window->width()).arg(m_window->height())));
    QVERIFY(m_window->width() <= 1440 && m_window->height() <= 900);
    QVERIFY(m_window->width() >= std::min(1440, screen.width()) - 10);

    // The table's side and the panel in the window's proportions; the log under the table,
    // smaller than the list above it.
    const auto* main = m_window->findChild<QSplitter*>(u"mainSplitter"_s);
    const auto* left = m_window->findChild<QSplitter*>(u"logSplitter"_s);
    const QList<int> across = main->sizes();
    const QList<int> down = left->sizes();
    const double left_share = double(across[0]) / (across[0] + across[1]);
    const double log_share = double(down[1]) / (down[0] + down[1]);
    // Or as much as the panel leaves at its least width.
    const bool panel_least = across[1] <= m_window->panel()->minimumSizeHint().width() + 2;
    QVERIFY2(
        qAbs(left_share - 780.0 / 1440) < 0.01 || panel_least, qPrintable(u"%1 | %2"_s.arg(across[0]).arg(across[1])));
    QVERIFY2(qAbs(log_share - 0.32) < 0.02, qPrintable(u"%1 | %2"_s.arg(down[0]).arg(down[1])));
    QVERIFY(fully_shown(m_window->panel()->btn_build_upload));
}

void TestLayoutOnScreen::log_can_take_the_height_and_keeps_it()
{
    auto* split = m_window->findChild<QSplitter*>(u"logSplitter"_s);
    const int total = split->sizes()[0] + split->sizes()[1];
    const int before = split->sizes()[1];
    drag_handle(split, -100);
    QTRY_COMPARE(split->sizes()[1], before + 100);
    // Kept once the dragging stopped, in the settings file too.
    QTRY_COMPARE(m_settings.log_height, before + 100);
    QCOMPARE(core::Settings::load().log_height, before + 100);

    // A new window starts with it.
    m_window.reset();
    m_window = std::make_unique<ui::MainWindow>(m_settings, *m_store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    split = m_window->findChild<QSplitter*>(u"logSplitter"_s);
    QCOMPARE(split->sizes()[1], before + 100);

    // As far as it goes: the table keeps a few rows.
    split->setSizes({ 0, total });
    QVERIFY(split->sizes()[0] > 0);
    QVERIFY(fully_shown(m_window->panel()->btn_build_upload));
    // And back: the log can also be made small.
    drag_handle(split, total);
    QVERIFY(split->sizes()[1] < 150);

    // The table's side can be dragged too.
    auto* main = m_window->findChild<QSplitter*>(u"mainSplitter"_s);
    const int left = main->sizes()[0];
    drag_handle(main, -100);
    QTRY_COMPARE(main->sizes()[0], left - 100);
    QVERIFY(fully_shown(m_window->panel()->btn_build_upload));
}

void TestLayoutOnScreen::panel_shows_notes_version_and_build_row()
{
    _scan_and_select();
    ui::ReleasePanel* panel = m_window->panel();
    QStringList lines;
    for (int n = 1; n <= 8; ++n)
        lines << u"• O'zgarish %1: hisobotlar tezroq ochiladi"_s.arg(n);
    QPlainTextEdit* edit = panel->whatsnew->lang_tabs.value(0)->edit;
    edit->setPlainText(lines.join(u'\n'));
    QCoreApplication::processEvents();

    // Nothing of the panel needs scrolling.
    QCOMPARE(panel->scroll->verticalScrollBar()->maximum(), 0);
    // At least six lines of the notes are in sight.
    const int line = edit->fontMetrics().lineSpacing();
    QVERIFY2(edit->viewport()->height() >= 6 * line,
        qPrintable(u"%1 px for lines of %2 px"_s.arg(edit->viewport()->height()).arg(line)));
    QVERIFY(fully_shown(edit));
    for (QWidget* widget : std::initializer_list<QWidget*> { panel->ed_name, panel->ed_code, panel->btn_write_ver,
             panel->btn_bumps[0], panel->btn_bumps[3], panel->btn_build, panel->btn_build_upload, panel->btn_cancel,
             panel->btn_upload_existing, panel->btn_verify, panel->btn_keystore, panel->cb_dry, panel->cb_track })
        QVERIFY2(fully_shown(widget), qPrintable(widget->objectName()));
    // The dry-run tick's whole text, never cut.
    QVERIFY(panel->cb_dry->width() >= panel->cb_dry->sizeHint().width());
}

void TestLayoutOnScreen::panel_scrolls_when_short_and_build_row_stays()
{
    _scan_and_select();
    m_window->resize(m_window->width(), 560);
    QCoreApplication::processEvents();
    ui::ReleasePanel* panel = m_window->panel();
    QVERIFY(fully_shown(panel->btn_build_upload));
    QVERIFY(fully_shown(panel->btn_build));
    // Everything of the panel can be scrolled to: it is as tall as its rows need.
    QWidget* content = panel->scroll->widget();
    QVERIFY(panel->scroll->verticalScrollBar()->maximum() > 0);
    QVERIFY(content->childrenRect().bottom() < content->height());
    QCOMPARE(content->width(), panel->scroll->viewport()->width());
    QVERIFY(panel->scroll->verticalScrollBar()->maximum() >= content->height() - panel->scroll->viewport()->height());
}

void TestLayoutOnScreen::table_columns_fit()
{
    _scan_and_select();
    QTableWidget* table = m_window->table();
    // No sideways scrolling at the first split.
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    QVERIFY(table->horizontalHeader()->length() <= table->viewport()->width());
    QCOMPARE(table->textElideMode(), Qt::ElideMiddle);
    // Where there is room, every text is whole: the short columns always, the names here.
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c : { ui::C_NAME, ui::C_VER, ui::C_SDK, ui::C_KS, ui::C_KIND }) {
            const QTableWidgetItem* item = table->item(r, c);
            QVERIFY(item);
            QVERIFY2(table->columnWidth(c) >= table->fontMetrics().horizontalAdvance(item->text()),
                qPrintable(u"%1: %2 px"_s.arg(item->text()).arg(table->columnWidth(c))));
        }
    }

    // A narrower side cuts the long texts, not the short columns, and still does not scroll.
    auto* main = m_window->findChild<QSplitter*>(u"mainSplitter"_s);
    const QList<int> across = main->sizes();
    main->setSizes({ across[0] - 30, across[1] + 30 });
    QCoreApplication::processEvents();
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    for (int c : { ui::C_VER, ui::C_SDK, ui::C_KS, ui::C_KIND }) {
        for (int r = 0; r < table->rowCount(); ++r)
            QVERIFY(table->columnWidth(c) >= table->fontMetrics().horizontalAdvance(table->item(r, c)->text()));
    }
}

void TestLayoutOnScreen::settings_dialog_fits_the_screen()
{
    ui::SettingsDialog dialog(m_settings, *m_store, m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY2(dialog.frameGeometry().height() <= screen.height(), qPrintable(QString::number(dialog.height())));
    QVERIFY(screen.contains(dialog.frameGeometry()));
    QVERIFY(fully_shown(dialog.btn_save));
    QVERIFY(fully_shown(dialog.btn_cancel));
    dialog.reject();
}

void TestLayoutOnScreen::queue_dialog_shows_its_ticks_whole()
{
    _scan_and_select();
    ui::QueueDialog dialog(m_window->apps(), m_settings, *m_store, ui::QueueDefaults(), m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.checking(), 30000);
    QVERIFY(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
    for (QCheckBox* tick : { dialog.dry_check, dialog.stop_check }) {
        QVERIFY2(fully_shown(tick), qPrintable(tick->text()));
        QVERIFY2(tick->width() >= tick->sizeHint().width(), qPrintable(tick->text()));
    }
    dialog.reject();
}

void TestLayoutOnScreen::queue_confirmation_shows_every_column()
{
    // The longest cells a queue has: staged production rows, whose bundles are still to be built.
    _scan_and_select();
    core::ReleaseQueue queue;
    queue.dry_run = false;
    for (const core::AppInfo& app : m_window->apps()) {
        core::QueueRow row;
        row.app_key = app.key;
        row.app_name = app.name;
        row.package = app.application_id;
        row.target = { app.version_name, app.version_code + 1 };
        row.track = u"production"_s;
        row.rollout = 10;
        row.slot_summary = u"uz -> ru-RU (o'zbekcha matn), en-US -> en-US"_s;
        queue.rows.push_back(row);
    }
    ui::QueueConfirmDialog dialog(core::queue_plan(queue, m_settings), m_window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
    auto* table = dialog.findChild<QTableWidget*>(u"confirm_table"_s);
    QVERIFY(table);
    QTRY_VERIFY(!table->horizontalScrollBar()->isVisible());
    // The slots, the last column, keep a readable width beside the rest.
    QVERIFY2(table->columnWidth(table->columnCount() - 1) >= 160,
        qPrintable(QString::number(table->columnWidth(table->columnCount() - 1))));
    QVERIFY(fully_shown(dialog.ack));
    QVERIFY(fully_shown(dialog.ok_btn));
    dialog.reject();
}

// Runs in the test process: one child for each screen.
class TestMainWindowLayout : public QObject {
    Q_OBJECT

private slots:
    void on_screen_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addRow("1440 x 900") << 1440 << 900;
        QTest::addRow("1366 x 768") << 1366 << 768;
    }
    void on_screen()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QTemporaryDir dir;
        const QString report = dir.filePath(u"report.txt"_s);
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ u"--screen"_s, QString::number(width), QString::number(height), report });
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start();
        const auto reported = [&] { return test::read_file(report).contains("********* Finished testing of"); };
        QVERIFY(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning || reported(); }, 300000));
        // Wine can keep a window process that has written its whole report from ending.
        if (!child.waitForFinished(test::under_wine() ? 5000 : 60000)) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray output = test::read_file(report) + child.readAll();
        QVERIFY2(output.contains(" passed, 0 failed, "), output.constData());
        if (!test::under_wine())
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

int main(int argc, char** argv)
{
    core::runtime::prepare();
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir data_dir;
    if (!data_dir.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data_dir.path() + u"/data"_s));
    if (argc == 5 && qstrcmp(argv[1], "--screen") == 0) {
        const QString config = data_dir.filePath(u"screen.json"_s);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": )" + QByteArray(argv[2])
            + R"(, "height": )" + QByteArray(argv[3]) + R"(, "logicalDpi": 96}]})");
        file.close();
        // The platform's options are split at colons, and a Windows path has one after its drive.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(data_dir.path());
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
        int child_argc = 1;
        QApplication app(child_argc, argv);
        TestLayoutOnScreen test;
        // The report goes to a file: a pipe does not carry it under Wine.
        const QStringList args { QCoreApplication::applicationFilePath(), u"-o"_s,
            QString::fromLocal8Bit(argv[4]) + u",txt"_s };
        const int status = QTest::qExec(&test, args);
        QDir::setCurrent(saved);
        return status;
    }
    QApplication app(argc, argv);
    TestMainWindowLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window_layout.moc"
