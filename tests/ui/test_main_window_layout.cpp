// SPDX-License-Identifier: MIT
// The window's proportions as a user meets them, on a 1440 x 900 and a 1366 x 768 screen: the
// splitters' first sizes, a log that can be dragged to any height, a release panel that
// scrolls inside what is left and build buttons that stay in reach, and a settings dialog
// that fits the smaller screen. Each screen size runs in a child process of its own, since
// the offscreen platform takes its screen from a file when the application starts.
#include "ui/main_window.h"

#include "core/runtime.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "ui/dialogs.h"
#include "ui/whatsnew_editor.h"

#include "prompt_recorder.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "ui_fixtures.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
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
    void log_can_take_the_height();
    void panel_scrolls_and_build_row_stays();
    void settings_dialog_fits_the_screen();

private:
    QTemporaryDir m_tmp;
    core::Settings m_settings;
    std::unique_ptr<core::SecretStore> m_store;
    std::unique_ptr<test::PromptRecorder> m_prompts;
    std::unique_ptr<ui::MainWindow> m_window;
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

void TestLayoutOnScreen::first_sizes()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // 1440 x 900 where the screen has room for it with the window's frame, else the screen.
    QVERIFY2(screen.contains(m_window->frameGeometry()),
        qPrintable(u"%1 x %2"_s.arg(m_window->width()).arg(m_window->height())));
    QVERIFY(m_window->width() <= 1440 && m_window->height() <= 900);
    QVERIFY(m_window->width() >= std::min(1440, screen.width()) - 10);

    // 620 | 820 and 560 | 340, in the window's proportions where the screen is smaller.
    const auto* main = m_window->findChild<QSplitter*>(u"mainSplitter"_s);
    const auto* right = m_window->findChild<QSplitter*>(u"rightSplitter"_s);
    const QList<int> across = main->sizes();
    const QList<int> down = right->sizes();
    const double left_share = double(across[0]) / (across[0] + across[1]);
    const double log_share = double(down[1]) / (down[0] + down[1]);
    QVERIFY2(qAbs(left_share - 620.0 / 1440) < 0.01, qPrintable(u"%1 | %2"_s.arg(across[0]).arg(across[1])));
    QVERIFY2(qAbs(log_share - 340.0 / 900) < 0.01, qPrintable(u"%1 | %2"_s.arg(down[0]).arg(down[1])));
    if (m_window->width() >= 1430)
        QVERIFY2(qAbs(across[0] - 620) <= 6, qPrintable(QString::number(across[0])));
    QVERIFY(fully_shown(m_window->btn_build_upload));
}

void TestLayoutOnScreen::log_can_take_the_height()
{
    auto* right = m_window->findChild<QSplitter*>(u"rightSplitter"_s);
    const int total = right->sizes()[0] + right->sizes()[1];
    const int before = right->sizes()[1];
    drag_handle(right, -100);
    QTRY_COMPARE(right->sizes()[1], before + 100);

    // As far as it goes: the panel keeps a few lines and the build row.
    right->setSizes({ 0, total });
    const int top_least = right->widget(0)->minimumSizeHint().height();
    QCOMPARE(right->sizes()[1], total - top_least);
    QVERIFY2(top_least < 400, qPrintable(QString::number(top_least)));
    QVERIFY(fully_shown(m_window->btn_build_upload));
    QVERIFY(fully_shown(m_window->btn_cancel));

    // And back: the log can also be made small.
    drag_handle(right, total);
    QVERIFY(right->sizes()[1] < 150);
    QVERIFY(fully_shown(m_window->btn_build_upload));

    // The table's side can be dragged too.
    auto* main = m_window->findChild<QSplitter*>(u"mainSplitter"_s);
    const int left = main->sizes()[0];
    drag_handle(main, -100);
    QTRY_COMPARE(main->sizes()[0], left - 100);
    QVERIFY(fully_shown(m_window->btn_build_upload));
}

void TestLayoutOnScreen::panel_scrolls_and_build_row_stays()
{
    m_window->start_scan();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->scan_worker().isNull(), 30000);
    m_window->table()->selectRow(0);
    QVERIFY(m_window->current());
    QStringList lines;
    for (int n = 1; n <= 14; ++n)
        lines << u"• O'zgarish %1: hisobotlar tezroq ochiladi"_s.arg(n);
    m_window->whatsnew->lang_tabs.value(0)->edit->setPlainText(lines.join(u'\n'));
    auto* right = m_window->findChild<QSplitter*>(u"rightSplitter"_s);
    const int total = right->sizes()[0] + right->sizes()[1];
    for (const int log_height : { 340, 500 }) {
        right->setSizes({ total - log_height, log_height });
        QCoreApplication::processEvents();
        QVERIFY(fully_shown(m_window->btn_build_upload));
        QVERIFY(fully_shown(m_window->btn_build));
        // Everything of the panel can be scrolled to: it is as tall as its rows need.
        auto* area = m_window->findChild<QScrollArea*>(u"releaseScroll"_s);
        QWidget* panel = area->widget();
        QVERIFY(panel->childrenRect().bottom() < panel->height());
        QCOMPARE(panel->width(), area->viewport()->width());
        QVERIFY(area->verticalScrollBar()->maximum() >= panel->height() - area->viewport()->height());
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
