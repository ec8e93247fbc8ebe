// SPDX-License-Identifier: MIT
// The main window, offscreen: start-up to the rows and the git states of 2 000 and 5 000 apps,
// a flood of lines through MainWindow::log, the search filter over 2 000 apps, a 200 000-line
// build through the window against the runner alone, the window's memory over builds of 20 000,
// 200 000 and 2 000 000 lines, and a queue of 50 apps. The GUI thread's stalls are measured by a 5 ms
// timer that records how late it fires. Prints figures; it checks nothing. Unix only (the stand-in
// toolchain is a shell script).
#include "app.h"
#include "core/base/paths.h"
#include "core/build/builder.h"
#include "core/play/publisher.h"
#include "core/release/release_queue.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/main_window.h"
#include "ui/main_window_queue.h"
#include "ui/prompt.h"
#include "ui/queue_dialogs.h"
#include "ui/release_panel.h"
#include "ui/theme.h"
#include "version.h"

#include "bench_support.h"
#include "bench_workspace.h"
#include "support/fake_play_server.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/signed_archive.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

constexpr int STARTUP_RUNS = 5;
constexpr int FILTER_PROJECTS = 2000;
constexpr int LOG_LINES = 200000;
constexpr int BUILD_LINES = 200000;
constexpr int BUILD_RUNS = 3;
constexpr int QUEUE_APPS = 50;
constexpr int QUEUE_LINES = 20000;
constexpr int STALL_TICK_MS = 5;
constexpr double STALL_GOAL_MS = 100.0;

// "line 1" to "line N", each with its line end: the flood of output a long build prints.
QByteArray _numbered_lines(int count)
{
    QByteArray lines;
    for (int i = 1; i <= count; ++i)
        lines += "line " + QByteArray::number(i) + '\n';
    return lines;
}

qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ms_since(qint64 start_ns)
{
    return static_cast<double>(steady_ns() - start_ns) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void put(const QString& path, const QByteArray& data)
{
    if (!test::write_file(path, data)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// Records how late a 5 ms timer fires on the GUI thread: its worst lateness is the longest
// time the thread did not get back to its event loop.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(STALL_TICK_MS);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { _tick(); });
    }

    void start()
    {
        m_worst_ns = 0;
        m_over_goal = 0;
        m_clock.start();
        m_last_ns = 0;
        m_timer.start();
    }

    void stop()
    {
        _tick(); // a block that ends the measured work counts as well
        m_timer.stop();
    }

    double worst_ms() const { return static_cast<double>(m_worst_ns) / 1e6; }
    // steady_ns() at the end of the worst stall.
    qint64 worst_end_ns() const { return m_worst_end_ns; }
    int over_goal() const { return m_over_goal; }

private:
    void _tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 late = now - m_last_ns - qint64(STALL_TICK_MS) * 1000000;
        m_last_ns = now;
        if (late > m_worst_ns) {
            m_worst_ns = late;
            m_worst_end_ns = steady_ns();
        }
        if (static_cast<double>(late) / 1e6 > STALL_GOAL_MS)
            ++m_over_goal;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last_ns = 0;
    qint64 m_worst_ns = 0;
    qint64 m_worst_end_ns = 0;
    int m_over_goal = 0;
};

// Runs the event loop until done() holds or timeout_ms pass; false on the time-out. The check
// runs every millisecond; figures are taken where the awaited event happens, not here.
bool wait_for(const std::function<bool()>& done, int timeout_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        ok = done();
        if (ok || clock.elapsed() > timeout_ms)
            loop.quit();
    });
    check.start();
    loop.exec();
    return ok;
}

// Calls a function on the first event of the given type that reaches a widget of a main window.
class FirstEvent : public QObject {
public:
    FirstEvent(QEvent::Type type, std::function<void()> then)
        : m_type(type)
        , m_then(std::move(then))
    {
        qApp->installEventFilter(this);
    }
    ~FirstEvent() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_then && event->type() == m_type) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && qobject_cast<ui::MainWindow*>(widget->window())) {
                auto then = std::move(m_then);
                m_then = nullptr;
                then();
            }
        }
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_then;
};

// ---------------------------------------------------------------------------------------------
// Generated workspaces

void flutter_app(const QString& root, int index, int target_sdk = 36)
{
    const QByteArray n = QByteArray::number(index);
    put(root + u"/pubspec.yaml"_s,
        "name: app" + n + "\nversion: 1.0." + n + "+" + QByteArray::number(index + 1) + "\n");
    put(root + u"/android/app/build.gradle"_s,
        "android {\n    namespace \"uz.bench.app" + n + "\"\n    defaultConfig {\n        applicationId \"uz.bench.app"
            + n + "\"\n        minSdkVersion 24\n        targetSdkVersion " + QByteArray::number(target_sdk)
            + "\n    }\n}\n");
}

// ---------------------------------------------------------------------------------------------
// 1. Start-up, one run per child process

constexpr char STARTUP_FLAG[] = "--startup-once";

// argv: --startup-once <steady clock at spawn, ns> <rows the first scan finds>. The program's
// own start-up with the data folder of the environment (its settings name the workspace); the
// store seals nothing. Prints, in ms from spawn: the window shown, the rows in the table (the
// status line's first git count), every git state in (the scan's end); then the longest GUI
// stall between the last two.
int startup_once(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const qint64 spawn_ns = std::strtoll(argv[2], nullptr, 10);
    const int rows = std::atoi(argv[3]);

    // as app::run_program and app::run do
    app::install_crash_handler();
    int qt_argc = 1;
    app::Application application(qt_argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    QGuiApplication::setDesktopFileName(u"ferrowick"_s);

    qint64 shown_ns = 0;
    qint64 rows_ns = 0;
    qint64 filled_ns = 0;
    StallMeter stalls;
    const auto maybe_quit = [&] {
        if (shown_ns && filled_ns)
            QCoreApplication::quit();
    };
    // The first paint of a widget of the window; the rest of that paint pass happens in the
    // same event, so the moment after it is the first frame shown.
    FirstEvent first_paint(QEvent::Paint, [&] {
        QTimer::singleShot(0, &application, [&] {
            shown_ns = steady_ns();
            maybe_quit();
        });
    });
    app::Session session;
    app::start_up(application, session, std::make_shared<test::PlainCipher>());
    if (!session.window || !session.scan_started || session.wizard_shown) {
        std::fprintf(stderr, "start-up did not go straight to the window and a scan\n");
        return 1;
    }
    // The scan's steps arrive through the event loop, which has not run yet.
    const QString rows_text = u"Git holati: 0 / %1"_s.arg(rows);
    const QString done_text = u"%1 ta loyiha topildi"_s.arg(rows);
    QObject::connect(session.window->statusBar(), &QStatusBar::messageChanged, &application, [&](const QString& text) {
        if (text == rows_text && !rows_ns) {
            rows_ns = steady_ns();
            stalls.start();
        }
        if (text == done_text && !filled_ns) {
            filled_ns = steady_ns();
            if (rows_ns)
                stalls.stop();
            maybe_quit();
        }
    });
    QTimer::singleShot(120000, &application, &QCoreApplication::quit);
    QApplication::exec();
    if (!shown_ns || !filled_ns || session.window->table()->rowCount() != rows || (rows > 0 && !rows_ns)) {
        std::fprintf(stderr, "start-up run incomplete (%d rows)\n", session.window->table()->rowCount());
        return 1;
    }
    const auto ms = [](qint64 from, qint64 to) { return static_cast<double>(to - from) / 1e6; };
    std::printf("%.2f %.2f %.2f %.2f\n", ms(spawn_ns, shown_ns), rows_ns ? ms(spawn_ns, rows_ns) : 0.0,
        ms(spawn_ns, filled_ns), rows_ns ? stalls.worst_ms() : 0.0);
    return 0;
}

struct StartupFigures {
    std::vector<double> shown, rows, filled, git, stall;
};

bool startup_run(const QString& data_dir, int rows, StartupFigures& figures)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FERROWICK_DATA_DIR"_s, data_dir);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 spawn = steady_ns();
    child.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(STARTUP_FLAG), QString::number(spawn), QString::number(rows) });
    if (!child.waitForFinished(180000) || child.exitCode() != 0)
        return false;
    const QStringList parts = QString::fromLatin1(child.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return false;
    figures.shown.push_back(parts[0].toDouble());
    figures.rows.push_back(parts[1].toDouble());
    figures.filled.push_back(parts[2].toDouble());
    figures.git.push_back(parts[2].toDouble() - parts[1].toDouble());
    figures.stall.push_back(parts[3].toDouble());
    return true;
}

// A data folder whose settings name the workspace, setup done.
QString startup_data(const QString& dir, const QString& workspace)
{
    QDir().mkpath(dir);
    core::Settings settings;
    settings.workspace_dir = workspace;
    settings.setup_done = true;
    settings.save(dir + u"/settings.json"_s);
    return dir;
}

void bench_startup(const QString& tmp)
{
    constexpr double ROWS_GOAL_MS = 350.0;
    constexpr double GIT_GOAL = 1.3;
    QDir().mkpath(tmp + u"/ws-empty"_s);
    const QString empty_data = startup_data(tmp + u"/startup-empty-data"_s, tmp + u"/ws-empty"_s);
    std::printf("1. start-up, the program's own start-up order in a fresh process a run (%d runs each), from\n"
                "   spawn (the parent's clock just before QProcess::start): the window shown, the rows in the\n"
                "   table, every git state in; the git phase (rows to the last state) against xargs -P%d\n"
                "   git status --porcelain over the same repositories, measured here. Medians (best):\n",
        STARTUP_RUNS, QThread::idealThreadCount());
    StartupFigures empty;
    std::map<int, double> filled_at;
    for (const int count : { 2000, 5000 }) {
        const QString ws = tmp + u"/ws"_s + QString::number(count);
        QElapsedTimer clock;
        clock.start();
        const QStringList repos = bench::git_workspace(ws, count);
        const double xargs_s = bench::xargs_status_seconds(repos, tmp + u"/repos.list"_s, STARTUP_RUNS);
        const QString data = startup_data(tmp + u"/startup-data"_s + QString::number(count), ws);
        StartupFigures full;
        for (int run = 0; run < STARTUP_RUNS; ++run) {
            if (!startup_run(data, count, full) || (count == 2000 && !startup_run(empty_data, 0, empty))) {
                std::printf("   a start-up run failed\n");
                return;
            }
        }
        const auto row = [](const char* what, const std::vector<double>& values) {
            std::printf("   %-44s %8.1f ms  (best %.1f)\n", what, median(values),
                *std::min_element(values.begin(), values.end()));
        };
        std::printf("   %d apps, %lld of them git repositories (generated and measured in %.0f ms):\n", count,
            static_cast<long long>(repos.size()), static_cast<double>(clock.elapsed()));
        if (count == 2000)
            row("an empty workspace: window shown", empty.shown);
        row("window shown", full.shown);
        row("rows in the table", full.rows);
        row("every git state in", full.filled);
        row("git phase (rows to the last state)", full.git);
        std::printf("   %-44s %8.1f ms\n", "xargs git status --porcelain, every repository", xargs_s * 1000.0);
        std::printf("   rows against %.0f ms: ratio %.2f; git phase against xargs: ratio %.2f (goal: at most %.1f)\n",
            ROWS_GOAL_MS, median(full.rows) / ROWS_GOAL_MS, median(full.git) / (xargs_s * 1000.0), GIT_GOAL);
        std::printf("   longest GUI stall while the git states came in: %.1f ms (worst of the runs %.1f)\n",
            median(full.stall), *std::max_element(full.stall.begin(), full.stall.end()));
        filled_at[count] = median(full.filled);
    }
    std::printf(
        "   5 000 against 2 000 apps, every git state in (2.50 is linear): %.2f\n", filled_at[5000] / filled_at[2000]);
}

// ---------------------------------------------------------------------------------------------
// 2. The log panel

// Produces lines on its own thread as fast as it can. batched: like the build worker, lines
// gather under a mutex and one queued signal announces a batch; otherwise one queued signal a
// line, as the upload worker's line signal does.
class LineFeeder : public QThread {
    Q_OBJECT
public:
    LineFeeder(int count, bool batched)
        : m_count(count)
        , m_batched(batched)
    { }

    QStringList take()
    {
        const QMutexLocker lock(&m_mutex);
        QStringList out;
        out.swap(m_lines);
        return out;
    }

    static QString text(int i)
    {
        switch (i % 4) {
        case 0:
            return u"> Task :app:compileReleaseKotlin_"_s + QString::number(i) + u" UP-TO-DATE"_s;
        case 1:
            return u"w: /work/app/src/main/java/com/example/Feature"_s + QString::number(i)
                + u".kt: (12, 5): Parameter 'x' is never used"_s;
        case 2:
            return u"<=====--------> 42% EXECUTING [1m "_s + QString::number(i % 60) + u"s] #"_s + QString::number(i);
        default:
            return u"Note: Some input files use unchecked or unsafe operations ("_s + QString::number(i) + u")."_s;
        }
    }

signals:
    void lines_ready();
    void line(const QString& text);

protected:
    void run() override
    {
        for (int i = 0; i < m_count; ++i) {
            const QString t = text(i);
            if (!m_batched) {
                emit line(t);
                continue;
            }
            bool first = false;
            {
                const QMutexLocker lock(&m_mutex);
                first = m_lines.isEmpty();
                m_lines.append(t);
            }
            if (first)
                emit lines_ready();
        }
    }

private:
    const int m_count;
    const bool m_batched;
    QMutex m_mutex;
    QStringList m_lines;
};

QString last_block(const QPlainTextEdit* view)
{
    return view->document()->lastBlock().text();
}

void bench_log_once(ui::MainWindow& window, bool batched)
{
    window.log_view()->clear();
    QCoreApplication::processEvents();
    const QString last = LineFeeder::text(LOG_LINES - 1);
    LineFeeder feeder(LOG_LINES, batched);
    if (batched) {
        QObject::connect(&feeder, &LineFeeder::lines_ready, &window, [&] {
            for (const QString& text : feeder.take())
                window.log(text);
        });
    } else {
        QObject::connect(&feeder, &LineFeeder::line, &window, &ui::MainWindow::log);
    }
    qint64 done_ns = 0;
    qint64 produced_ns = 0;
    QObject::connect(window.log_view(), &QPlainTextEdit::textChanged, &window, [&] {
        if (!done_ns && last_block(window.log_view()) == last)
            done_ns = steady_ns();
    });
    QObject::connect(&feeder, &QThread::finished, &window, [&] { produced_ns = steady_ns(); });

    StallMeter stalls;
    stalls.start();
    const qint64 start = steady_ns();
    feeder.start();
    const bool ok = wait_for([&] { return done_ns != 0; }, 120000);
    stalls.stop();
    feeder.wait();
    QObject::disconnect(window.log_view(), nullptr, &window, nullptr);
    if (!ok) {
        std::printf("   the last line never reached the view\n");
        return;
    }
    const double total_s = static_cast<double>(done_ns - start) / 1e9;
    std::printf("   %-34s %8.3f s  %10.0f lines/s  producer done after %.3f s\n",
        batched ? "batched (as the build worker)" : "one queued signal a line", total_s, LOG_LINES / total_s,
        static_cast<double>(produced_ns - start) / 1e9);
    // exactly the newest lines, in order, without a gap
    bool newest = window.log_view()->blockCount() == ui::LOG_MAX_LINES;
    int i = LOG_LINES - ui::LOG_MAX_LINES;
    for (QTextBlock block = window.log_view()->document()->firstBlock(); newest && block.isValid(); block = block.next())
        newest = block.text() == LineFeeder::text(i++);
    std::printf("   %-34s longest GUI stall %.1f ms%s; view holds the newest %d lines in order: %s\n", "",
        stalls.worst_ms(), stalls.worst_ms() > STALL_GOAL_MS ? " (OVER 100 ms)" : "", window.log_view()->blockCount(),
        newest ? "yes" : "NO");
}

void bench_log(const QString& tmp, core::SecretStore& store)
{
    core::Settings settings;
    settings.workspace_dir = tmp + u"/no-workspace"_s;
    ui::MainWindow window(settings, store);
    window.show();
    QCoreApplication::processEvents();
    std::printf("2. log panel: %d lines through MainWindow::log from a producer thread as fast as it can,\n"
                "   the view capped at %d lines, window shown offscreen\n",
        LOG_LINES, ui::LOG_MAX_LINES);
    bench_log_once(window, true);
    bench_log_once(window, false);
}

// ---------------------------------------------------------------------------------------------
// 3. The search filter over 2 000 apps

void bench_filter(const QString& tmp, core::SecretStore& store)
{
    const QString ws = tmp + u"/ws2000"_s;
    for (int i = 0; i < FILTER_PROJECTS; ++i)
        flutter_app(ws + u"/team"_s + QString::number(i % 20) + u"/app"_s + QString::number(i), i);

    core::Settings settings;
    settings.workspace_dir = ws;
    ui::MainWindow window(settings, store);
    window.show();
    QElapsedTimer clock;
    clock.start();
    window.start_scan();
    if (!wait_for([&] { return window.scan_worker().isNull(); }, 300000) || window.table()->rowCount() != FILTER_PROJECTS) {
        std::printf("3. filter: the scan did not fill %d rows\n", FILTER_PROJECTS);
        return;
    }
    std::printf("3. filter: %d Flutter projects scanned through the window in %.0f ms (git on)\n", FILTER_PROJECTS,
        static_cast<double>(clock.elapsed()));
    QCoreApplication::processEvents();

    // the time of the first paint of the table's rows after a change
    qint64 painted_ns = 0;
    struct ViewportPaints : QObject {
        qint64* at;
        explicit ViewportPaints(qint64* at)
            : at(at)
        { }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && !*at)
                *at = steady_ns();
            return false;
        }
    } counter(&painted_ns);
    window.table()->viewport()->installEventFilter(&counter);

    // Every change alters which rows show, so each one repaints the table.
    const QStringList texts = { u"app1"_s, u"app19"_s, u"uz.bench.app1999"_s, u"zzz"_s, u"team7/"_s, u" APP12 "_s,
        QString(), u"bench.app5"_s, u"app"_s, u"nothing here"_s };
    std::vector<double> filter_ms;
    std::vector<double> painted_ms;
    int unpainted = 0;
    for (int round = 0; round < 3; ++round) {
        for (const QString& text : texts) {
            painted_ns = 0;
            const qint64 start = steady_ns();
            window.search()->setText(text);
            filter_ms.push_back(ms_since(start));
            if (wait_for([&] { return painted_ns != 0; }, 2000))
                painted_ms.push_back(static_cast<double>(painted_ns - start) / 1e6);
            else
                ++unpainted;
            QCoreApplication::processEvents();
        }
    }
    window.table()->viewport()->removeEventFilter(&counter);
    int shown = 0;
    window.search()->setText(u"app19"_s);
    for (int r = 0; r < window.table()->rowCount(); ++r)
        shown += window.table()->isRowHidden(r) ? 0 : 1;
    std::printf("   %lld changes of the search text (%lld texts, 3 rounds); \"app19\" leaves %d rows\n",
        static_cast<long long>(filter_ms.size()), static_cast<long long>(texts.size()), shown);
    std::printf("   setText to filtered rows (the filter itself): median %.2f ms, worst %.2f ms\n", median(filter_ms),
        *std::max_element(filter_ms.begin(), filter_ms.end()));
    if (!painted_ms.empty())
        std::printf("   setText to the table's first repaint:        median %.2f ms, worst %.2f ms%s\n",
            median(painted_ms), *std::max_element(painted_ms.begin(), painted_ms.end()),
            unpainted ? " (some changes never repainted)" : "");
}

// ---------------------------------------------------------------------------------------------
// 4. A build flood through the window

// Shows the window and scans its workspace, which holds one app.
bool show_and_scan_one(ui::MainWindow& window)
{
    window.show();
    window.start_scan();
    return wait_for([&] { return window.scan_worker().isNull(); }, 60000) && window.apps().size() == 1;
}

// Yes to a question, OK to a message, and no other dialog.
int answer_build_questions(QDialog& dialog)
{
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (box && box->standardButtons().testFlag(QMessageBox::Yes))
        return int(QMessageBox::Yes);
    return box ? int(QMessageBox::Ok) : int(QDialog::Rejected);
}

QString newest_build_log()
{
    QDirIterator it(core::logs_dir(), { u"build-*.log"_s }, QDir::Files);
    QString best;
    QDateTime best_time;
    while (it.hasNext()) {
        it.next();
        if (best.isEmpty() || it.fileInfo().lastModified() > best_time) {
            best = it.filePath();
            best_time = it.fileInfo().lastModified();
        }
    }
    return best;
}

void bench_build(const QString& tmp, core::SecretStore& store)
{
    const QString ws = tmp + u"/ws-build"_s;
    const core::AppInfo app = test::flutter_project(ws + u"/apps/flood"_s, u"apps/flood"_s);
    put(ws + u"/apps/flood/android/app/build.gradle"_s,
        "android {\n  defaultConfig {\n    applicationId \"uz.bench.flood\"\n    targetSdkVersion 36\n  }\n}\n");
    const QString sdk = tmp + u"/sdk/flutter"_s;
    if (!test::write_tool(sdk + u"/bin/flutter"_s,
            test::ToolScript()
                .when_arg("clean", test::ToolScript().exit(0))
                .out(_numbered_lines(BUILD_LINES))
                .make_file(u"build/app/outputs/bundle/release/app-release.aab"_s))) {
        std::printf("4. build: cannot write the stand-in tool\n");
        return;
    }

    core::Settings settings;
    settings.workspace_dir = ws;
    settings.flutter_bin = sdk;
    ui::MainWindow window(settings, store);
    if (!show_and_scan_one(window)) {
        std::printf("4. build: the scan did not find the project\n");
        return;
    }
    window.table()->selectRow(0);
    window.panel()->cb_clean->setChecked(false);

    QStringList asked;
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        asked << (box ? box->windowTitle() : QString::fromLatin1(dialog.metaObject()->className()));
        return answer_build_questions(dialog);
    });

    std::printf("4. build flood: a stand-in flutter printing %d lines, one Flutter app\n", BUILD_LINES);
    const QString tail = u"line %1"_s.arg(BUILD_LINES);
    std::vector<double> window_s;
    std::vector<double> window_done_s;
    std::vector<double> runner_s;
    std::vector<double> worst_stall;
    for (int run = 0; run < BUILD_RUNS; ++run) {
        // the runner alone, on this thread, lines counted
        {
            core::BuildRunner runner(settings, &store);
            qint64 seen = 0;
            const qint64 start = steady_ns();
            const core::BuildResult result = runner.run(core::BuildRequest(app), [&seen](const QString&) { ++seen; });
            runner_s.push_back(ms_since(start) / 1000.0);
            if (!result.ok)
                std::printf("   the runner's build failed: %s\n", qPrintable(result.error_summary));
        }
        // Build log names have a one-second stamp: the window's build gets a second of its own.
        QThread::msleep(1100);

        asked.clear();
        const QString done_prefix = u"Build tayyor"_s;
        qint64 finished_ns = 0;
        const auto conn
            = QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &window, [&](const QString& text) {
                  if (!finished_ns && (text.startsWith(done_prefix) || text == u"Build muvaffaqiyatsiz"_s))
                      finished_ns = steady_ns();
              });
        StallMeter stalls;
        stalls.start();
        const qint64 start = steady_ns();
        window.panel()->btn_build->click();
        const bool ended = wait_for([&] { return finished_ns != 0; }, 300000);
        // the last batch of lines reaches the view at most one batch interval later
        const bool shown
            = ended && wait_for([&] { return last_block(window.log_view()).startsWith(u"[OK] Yo'l:"_s); }, 5000);
        const double total = ms_since(start) / 1000.0;
        stalls.stop();
        QObject::disconnect(conn);
        if (!ended) {
            std::printf("   the window's build did not end\n");
            return;
        }
        window_done_s.push_back(static_cast<double>(finished_ns - start) / 1e9);
        window_s.push_back(total);
        worst_stall.push_back(stalls.worst_ms());

        // The tool's lines in order without a gap up to its last, then the runner's closing lines.
        bool in_order = shown;
        int expected = -1;
        QTextBlock block = window.log_view()->document()->firstBlock();
        for (; in_order && block.isValid(); block = block.next()) {
            const QString text = block.text();
            if (expected < 0 && text.startsWith(u"line "_s))
                expected = text.mid(5).toInt();
            if (expected < 0)
                continue;
            in_order = text == u"line %1"_s.arg(expected);
            if (expected++ == BUILD_LINES)
                break;
        }
        const bool tail_in_view
            = in_order && block.isValid() && block.blockNumber() == window.log_view()->blockCount() - 4;
        const QString log_path = newest_build_log();
        const QByteArray log = test::read_file(log_path);
        const qsizetype log_lines = log.isEmpty() ? 0 : log.count('\n') + (log.endsWith('\n') ? 0 : 1);
        const bool log_ends = log.startsWith("line 1\n") && log.endsWith(QByteArray("\n" + tail.toUtf8()));
        std::printf(
            "   window run %d: %.3f s to \"Build tayyor\", %.3f s to the last line shown; longest stall %.1f ms%s\n",
            run + 1, window_done_s.back(), total, stalls.worst_ms(),
            stalls.worst_ms() > STALL_GOAL_MS ? " (OVER)" : "");
        std::printf("      view: %d lines, the tool's in order up to \"%s\" and the runner's 3 closing lines after it: "
                    "%s\n      build log: %lld lines, from \"line 1\" to \"%s\": %s\n",
            window.log_view()->blockCount(), qPrintable(tail), tail_in_view ? "yes" : "NO",
            static_cast<long long>(log_lines), qPrintable(tail), log_ends ? "yes" : "NO");
        if (!asked.isEmpty())
            std::printf("      boxes answered: %s\n", qPrintable(asked.join(u", "_s)));
        QThread::msleep(1100);
    }
    ui::prompt::set_dialog_handler({});
    const double window_median = median(window_s);
    const double runner_median = median(runner_s);
    std::printf("   medians of %d: window %.3f s (to \"Build tayyor\" %.3f s), runner alone %.3f s, ratio %.2f\n",
        BUILD_RUNS, window_median, median(window_done_s), runner_median, window_median / runner_median);
    std::printf("   longest GUI stall over all runs: %.1f ms (goal: none over %.0f ms)\n",
        *std::max_element(worst_stall.begin(), worst_stall.end()), STALL_GOAL_MS);
}

// ---------------------------------------------------------------------------------------------
// 5. The window's memory over a long build, one child process a size

constexpr char MEMORY_FLAG[] = "--build-memory-once";

// A paced build pauses 10 ms after every PACED_EVERY lines: slower than the window takes them, so
// that the full view drops a few lines from its top at each batch instead of being replaced.
constexpr int PACED_EVERY = 1000;

// argv: --build-memory-once <lines> [paced]. One Flutter app whose stand-in flutter prints the
// lines with awk; the build runs through the window's button. Prints the resident memory just
// before the click and the peak after the build (MiB), the seconds to the last line shown, and
// the view's line count.
int build_memory_once(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const long long lines = std::atoll(argv[2]);
    const bool paced = argc > 3 && std::strcmp(argv[3], "paced") == 0;
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(tmp.filePath(u"data"_s)));
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    ui::apply_theme(&application, u"light"_s);
    core::SecretStore store(tmp.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());

    const QString ws = tmp.filePath(u"ws"_s);
    test::flutter_project(ws + u"/apps/flood"_s, u"apps/flood"_s);
    put(ws + u"/apps/flood/android/app/build.gradle"_s,
        "android {\n  defaultConfig {\n    applicationId \"uz.bench.flood\"\n    targetSdkVersion 36\n  }\n}\n");
    const QString sdk = tmp.filePath(u"sdk/flutter"_s);
    QByteArray print = bench::gradle_like_lines_command(lines);
    if (paced)
        print = "{ " + print + "} | awk '{ print; if (NR % " + QByteArray::number(PACED_EVERY)
            + " == 0) { fflush(); system(\"sleep 0.01\") } }'\n";
    put(sdk + u"/bin/flutter"_s,
        "#!/bin/sh\n[ \"$1\" = clean ] && exit 0\n" + print + R"(mkdir -p build/app/outputs/bundle/release
head -c 150000 /dev/zero > build/app/outputs/bundle/release/app-release.aab
)");
    QFile::setPermissions(
        sdk + u"/bin/flutter"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    core::Settings settings;
    settings.workspace_dir = ws;
    settings.flutter_bin = sdk;
    ui::MainWindow window(settings, store);
    if (!show_and_scan_one(window))
        return 1;
    window.table()->selectRow(0);
    window.panel()->cb_clean->setChecked(false);
    ui::prompt::set_dialog_handler([](QDialog& dialog) { return answer_build_questions(dialog); });
    wait_for([] { return false; }, 200);
    const double idle = bench::rss_mib();
    bool ended = false;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &window, [&](const QString& text) {
        if (text.startsWith(u"Build tayyor"_s) || text == u"Build muvaffaqiyatsiz"_s)
            ended = true;
    });
    const qint64 start = steady_ns();
    window.panel()->btn_build->click();
    if (!wait_for([&] { return ended; }, 600000)
        || !wait_for([&] { return last_block(window.log_view()).startsWith(u"[OK] Yo'l:"_s); }, 10000))
        return 1;
    std::printf(
        "%.2f %.2f %.3f %d\n", idle, bench::peak_rss_mib(), ms_since(start) / 1000.0, window.log_view()->blockCount());
    ui::prompt::set_dialog_handler({});
    return 0;
}

void bench_build_memory()
{
    constexpr double GOAL_MIB = 40.0;
    std::printf("5. the window's memory over a build, a fresh window process a size: its peak against its\n"
                "   resident memory just before the build button is clicked (one Flutter app, stand-in flutter;\n"
                "   paced: 10 ms of pause after every %d lines)\n",
        PACED_EVERY);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    double worst = 0.0;
    struct Size {
        long long lines;
        bool paced;
    };
    for (const Size size :
        { Size { 20000, false }, Size { 200000, false }, Size { 2000000, false }, Size { 200000, true } }) {
        std::vector<std::string> args = { self, MEMORY_FLAG, std::to_string(size.lines) };
        if (size.paced)
            args.emplace_back("paced");
        const bench::ChildRun run = bench::run_child(args, {}, true);
        const QList<QByteArray> parts = run.out.trimmed().split(' ');
        if (run.code != 0 || parts.size() != 4) {
            std::printf("   the window's build of %lld lines did not complete\n", size.lines);
            return;
        }
        const double above = parts[1].toDouble() - parts[0].toDouble();
        worst = std::max(worst, above);
        std::printf("   %9lld lines%s: %.3f s to the last line shown, idle %.1f MiB, peak %.1f MiB: %+.1f MiB; view "
                    "%d lines\n",
            size.lines, size.paced ? ", paced" : "", parts[2].toDouble(), parts[0].toDouble(), parts[1].toDouble(),
            above, parts[3].toInt());
    }
    std::printf("   largest figure above idle: %.1f MiB against the limit of %.0f MiB: ratio %.2f\n", worst, GOAL_MIB,
        worst / GOAL_MIB);
}

// A queue of QUEUE_APPS apps, each a stand-in build printing QUEUE_LINES lines and a dry run to
// the Play stand-in: the longest GUI stall while it runs, and the queue's own time per app
// beyond the builds (their runner durations) and the uploads (the same dry run timed alone).
void bench_queue(const QString& tmp, core::SecretStore& store)
{
    const QString ws = tmp + u"/ws-queue"_s;
    test::TestKey key;
    test::FakePlayServer server(key);
    if (!key.is_valid() || !server.start()) {
        std::printf("6. queue: the Play stand-in did not start\n");
        return;
    }
    qputenv("FERROWICK_PLAY_API_ROOT", server.root().toUtf8());
    server.set_tracks({ { "tracks", nlohmann::ordered_json::array() } });
    server.set_version_code(100000);
    store.set_service_account(server.key_json(key));

    const QString bundle = tmp + u"/queue-release.aab"_s;
    const test::SignatureBlock block = test::make_signature_block({ { "C", u"UZ"_s }, { "CN", u"Bench Upload"_s } });
    if (block.pkcs7.isEmpty()
        || !test::write_zip(bundle,
            { { u"base/manifest/AndroidManifest.xml"_s, "manifest" }, { u"META-INF/UPLOAD.RSA"_s, block.pkcs7 } })) {
        std::printf("6. queue: cannot write the bundle\n");
        return;
    }
    for (int i = 0; i < QUEUE_APPS; ++i) {
        const QString root = ws + u"/q%1"_s.arg(i, 2, 10, QChar(u'0'));
        flutter_app(root, i);
        put(root + u"/android/app/upload.jks"_s, "keystore");
        put(root + u"/distribution/whatsnew/whatsnew-uz"_s, "Tezroq.\n");
        store.set_keystore_creds(QFileInfo(root).fileName(), u"Bench-Store-Pass"_s, u"Bench-Key-Pass"_s, u"upload"_s,
            root + u"/android/app/upload.jks"_s);
    }
    const QString sdk = tmp + u"/sdk-queue/flutter"_s;
    if (!test::write_tool(sdk + u"/bin/flutter"_s,
            test::ToolScript()
                .when_arg("clean", test::ToolScript().exit(0))
                .out(_numbered_lines(QUEUE_LINES))
                .copy(bundle, u"build/app/outputs/bundle/release/app-release.aab"_s))) {
        std::printf("6. queue: cannot write the stand-in tool\n");
        return;
    }

    core::Settings settings;
    settings.workspace_dir = ws;
    settings.flutter_bin = sdk;
    // The upload alone, as the queue runs it, for the baseline.
    std::vector<double> upload_s;
    {
        const core::AppInfo one = [&] {
            core::AppInfo app(u"q00"_s, u"App0"_s, u"flutter"_s, ws + u"/q00"_s);
            app.application_id = u"uz.bench.app0"_s;
            return app;
        }();
        const QString sa = QString::fromStdString(store.get(u"sa_json"_s)->get<std::string>());
        core::QueueRow row;
        row.artifact = bundle;
        const core::UploadRequest request = core::queue_upload_request(row, one, true);
        for (int run = 0; run < 9; ++run) {
            double seconds = 0;
            QThread* thread = QThread::create([&] {
                const qint64 start = steady_ns();
                core::run_upload(sa, request, settings);
                seconds = ms_since(start) / 1000.0;
            });
            thread->start();
            wait_for([&] { return thread->isFinished(); }, 60000);
            delete thread;
            upload_s.push_back(seconds);
        }
    }

    ui::MainWindow window(settings, store);
    window.show();
    window.start_scan();
    if (!wait_for([&] { return window.scan_worker().isNull(); }, 60000) || int(window.apps().size()) != QUEUE_APPS) {
        std::printf("6. queue: the scan did not find the %d projects\n", QUEUE_APPS);
        return;
    }
    window.queue_run()->select_all_shown();
    double dialog_ms = 0;
    double check_stall_ms = 0;
    qint64 opened_ns = 0;
    bool summary = false;
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        if (auto* queue = qobject_cast<ui::QueueDialog*>(&dialog)) {
            // The rows are checked on a thread of their own while the dialog stays live.
            StallMeter check_stalls;
            check_stalls.start();
            wait_for([&] { return !queue->checking(); }, 120000);
            check_stalls.stop();
            check_stall_ms = check_stalls.worst_ms();
            dialog_ms = ms_since(opened_ns);
            queue->dry_check->setChecked(true);
            queue->stop_check->setChecked(false);
            if (!queue->btn_start->isEnabled())
                std::printf("   the queue dialog found problems: %s\n", qPrintable(queue->status_label->text()));
            return queue->btn_start->isEnabled() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        }
        if (auto* confirm = qobject_cast<ui::QueueConfirmDialog*>(&dialog)) {
            confirm->ack->setChecked(true);
            return int(QDialog::Accepted);
        }
        summary = true;
        return int(QDialog::Rejected);
    });

    std::printf("6. queue: %d Flutter apps, each a stand-in build of %d lines and a dry run to the Play stand-in\n",
        QUEUE_APPS, QUEUE_LINES);
    // What the window was doing when the worst stall ended: the status line of the step.
    std::vector<std::pair<qint64, QString>> steps;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, &window,
        [&](const QString& text) { steps.emplace_back(steady_ns(), text); });
    opened_ns = steady_ns();
    StallMeter stalls;
    qint64 start = 0;
    // The dialog's check of every row runs before the stall meter starts.
    QTimer::singleShot(0, &window, [&] { window.queue_run()->act_queue->trigger(); });
    wait_for([&] { return window.queue_run()->running(); }, 60000);
    start = steady_ns();
    stalls.start();
    const bool ended = wait_for([&] { return summary && !window.queue_run()->running(); }, 900000);
    const double total_s = ms_since(start) / 1000.0;
    stalls.stop();
    ui::prompt::set_dialog_handler({});
    if (!ended) {
        std::printf("   the queue did not end\n");
        return;
    }
    int good = 0;
    for (const core::QueueRow& row : window.queue_run()->queue().rows)
        good += row.state == core::RowState::DryRun ? 1 : 0;
    double builds_s = 0;
    int builds = 0;
    for (const core::Entry& entry : core::history::load(10000))
        if (entry.action == u"build"_s && entry.app_key.startsWith(u"q"_s)) {
            builds_s += entry.duration_s;
            ++builds;
        }
    const double upload_median = median(upload_s);
    const double overhead_ms = (total_s - builds_s - QUEUE_APPS * upload_median) * 1000.0 / QUEUE_APPS;
    std::printf("   check of %d rows in the queue dialog, before the run: %.0f ms to the rows shown, longest GUI stall "
                "meanwhile %.1f ms\n",
        QUEUE_APPS, dialog_ms, check_stall_ms);
    std::printf(
        "   %d / %d dry runs passed; %d builds, %.2f s in the runner; one dry run alone: %.3f s (median of %zu)\n",
        good, QUEUE_APPS, builds, builds_s, upload_median, upload_s.size());
    std::printf("   queue: %.2f s in all, %.0f ms per app; the queue's own time per app: %.1f ms (goal: under 50 ms)\n",
        total_s, total_s * 1000.0 / QUEUE_APPS, overhead_ms);
    QString during;
    for (const auto& [at, text] : steps)
        if (at <= stalls.worst_end_ns())
            during = text;
    std::printf("   longest GUI stall during the queue: %.1f ms (goal: under 50 ms), in \"%s\"\n", stalls.worst_ms(),
        qPrintable(during));
    {
        // What one change of the kept state costs: the whole file through a temporary and a sync.
        core::ReleaseQueue copy = window.queue_run()->queue();
        copy.keep_at(tmp + u"/queue-keep.json"_s);
        std::vector<double> keep_ms;
        for (int n = 0; n < 100; ++n) {
            const qint64 at = steady_ns();
            copy.keep();
            keep_ms.push_back(ms_since(at));
        }
        std::printf("   keeping the state of %d rows: median %.2f ms, worst %.2f ms (100 writes)\n", QUEUE_APPS,
            median(keep_ms), *std::max_element(keep_ms.begin(), keep_ms.end()));
    }
    qunsetenv("FERROWICK_PLAY_API_ROOT");
}

// The offscreen platform and a bare environment repeat two harmless warnings in every window
// and process; everything else goes through.
void quiet_known_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(u"propagateSizeHints"_s) || message.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR"_s))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quiet_known_warnings);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], STARTUP_FLAG) == 0)
        return startup_once(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], MEMORY_FLAG) == 0)
        return build_memory_once(argc, argv);

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(tmp.filePath(u"data"_s)));
    QApplication app(argc, argv);
    ui::apply_theme(&app, u"light"_s);
    core::SecretStore store(tmp.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());

    // A part's name as the argument runs that part alone: startup, log, filter, build, memory, queue.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto wanted = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };
    if (wanted("startup"))
        bench_startup(tmp.path());
    if (wanted("log"))
        bench_log(tmp.path(), store);
    if (wanted("filter"))
        bench_filter(tmp.path(), store);
    if (wanted("build"))
        bench_build(tmp.path(), store);
    if (wanted("memory"))
        bench_build_memory();
    if (wanted("queue"))
        bench_queue(tmp.path(), store);
    std::printf("peak memory: %.1f MiB\n", bench::peak_rss_mib());
    return 0;
}

#include "bench_window.moc"
