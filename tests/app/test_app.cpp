// SPDX-License-Identifier: MIT
#include "app.h"

#include "core/base/fileio.h"
#include "core/base/runtime.h"
#include "core/store/settings.h"
#include "support/plain_cipher.h"
#include "ui/dialogs.h"
#include "ui/prompt_recorder.h"
#include "ui/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace ferrowick;
using namespace Qt::StringLiterals;

// Run in a child process by fatal_errors_are_reported; external linkage keeps their names in
// the program's symbol table, so the report can name them. Neither inlined nor left by a tail
// call in an optimised build, so that their frames are on the stack.
Q_NEVER_INLINE void crash_child_segv()
{
    std::raise(SIGSEGV);
    std::fputs("SIGSEGV returned\n", stderr);
}

Q_NEVER_INLINE void crash_child_throw()
{
    throw std::runtime_error("Hech kim ushlamadi");
}

namespace {

const QString BOX_TITLE = u"Kutilmagan xato"_s;
const QString REPORT_HEADER = u"Ferrowick v1.0.1 — unhandled error"_s;

int _crash_child(const QByteArray& mode)
{
    app::install_crash_handler();
    if (mode == "segv")
        crash_child_segv();
    else if (mode == "throw")
        crash_child_throw();
    return 3;
}

// Its own data folder while it lives; the one of the test program comes back afterwards.
class DataDir {
public:
    DataDir()
        : m_saved(qgetenv("FERROWICK_DATA_DIR"))
    {
        use(root() + u"/data"_s);
    }
    ~DataDir() { qputenv("FERROWICK_DATA_DIR", m_saved); }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    void use(const QString& path)
    {
        m_path = path;
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(path));
    }
    QString root() const { return m_root.path(); }
    QString path() const { return m_path; }
    QString logs() const { return m_path + u"/logs"_s; }
    QString crash_log() const { return logs() + u"/crash.log"_s; }

private:
    QTemporaryDir m_root;
    QString m_path;
    QByteArray m_saved;
};

QByteArray _read(const QString& path)
{
    return core::read_file(path).value_or(QByteArray());
}

// What the program writes to the standard error stream while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        if (!m_dir.isValid())
            return;
        const QString path = m_dir.filePath(u"stderr.txt"_s);
#ifdef Q_OS_WIN
        const int file = ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
            _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
        if (file < 0)
            return;
        std::fflush(stderr);
#ifdef Q_OS_WIN
        // The fatal-signal report goes to the Windows handle, everything else through the C
        // runtime's descriptor: both are moved.
        m_saved_handle = ::GetStdHandle(STD_ERROR_HANDLE);
        m_saved = ::_dup(_fileno(stderr));
        m_redirected = ::_dup2(file, _fileno(stderr)) == 0;
        if (m_redirected)
            ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(_fileno(stderr))));
        ::_close(file);
#else
        m_saved = ::dup(STDERR_FILENO);
        m_redirected = ::dup2(file, STDERR_FILENO) >= 0;
        ::close(file);
#endif
        if (!m_redirected && m_saved >= 0) {
#ifdef Q_OS_WIN
            ::_close(m_saved);
#else
            ::close(m_saved);
#endif
            m_saved = -1;
        }
    }
    ~StderrCapture()
    {
        _restore();
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The last crash report written, from its first line to the end.
    QString report()
    {
        _restore();
        const QString text = QString::fromUtf8(_read(m_dir.filePath(u"stderr.txt"_s)));
        const qsizetype at = text.lastIndexOf(REPORT_HEADER);
        return at < 0 ? QString() : text.mid(at);
    }

private:
    void _restore()
    {
        if (!m_redirected)
            return;
        m_redirected = false;
        std::fflush(stderr);
#ifdef Q_OS_WIN
        if (m_saved >= 0) {
            ::_dup2(m_saved, _fileno(stderr));
            ::_close(m_saved);
        } else {
            ::_close(_fileno(stderr));
        }
        ::SetStdHandle(STD_ERROR_HANDLE, m_saved_handle);
#else
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        } else {
            ::close(STDERR_FILENO);
        }
#endif
        m_saved = -1;
    }

    QTemporaryDir m_dir;
    int m_saved = -1;
    bool m_redirected = false;
#ifdef Q_OS_WIN
    HANDLE m_saved_handle = nullptr;
#endif
};

} // namespace

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void start_up_decisions_data();
    void start_up_decisions();
    void start_up_error_is_reported();
    void slot_errors_are_reported_and_the_loop_goes_on();
    void error_under_an_open_box_keeps_its_report();
    void unwritable_logs_show_the_report_tail_data();
    void unwritable_logs_show_the_report_tail();
    void secrets_are_masked();
    void fatal_errors_are_reported_data();
    void fatal_errors_are_reported();
    void icon_file_holds_small_and_large_images();
    void a_second_start_hands_over_to_the_window();
};

void TestApp::start_up_decisions_data()
{
    QTest::addColumn<bool>("settings_file");
    QTest::addColumn<bool>("setup_done");
    QTest::addColumn<QString>("workspace"); // "existing", "empty" or "missing"
    QTest::addColumn<bool>("wizard_sets_folder");
    QTest::addColumn<bool>("wizard_shown");
    QTest::addColumn<bool>("scan_started");

    QTest::addRow("first start, wizard cancelled") << false << false << QString() << false << true << false;
    QTest::addRow("first start, wizard sets a folder") << false << false << QString() << true << true << true;
    QTest::addRow("setup done, folder exists") << true << true << u"existing"_s << false << false << true;
    QTest::addRow("setup done, folder empty, wizard cancelled") << true << true << u"empty"_s << false << true << false;
    QTest::addRow("setup done, folder gone, wizard cancelled")
        << true << true << u"missing"_s << false << true << false;
    QTest::addRow("setup done, folder gone, wizard sets a folder")
        << true << true << u"missing"_s << true << true << true;
    QTest::addRow("setup not done, folder exists, wizard cancelled")
        << true << false << u"existing"_s << false << true << true;
}

void TestApp::start_up_decisions()
{
    QFETCH(bool, settings_file);
    QFETCH(bool, setup_done);
    QFETCH(QString, workspace);
    QFETCH(bool, wizard_sets_folder);
    QFETCH(bool, wizard_shown);
    QFETCH(bool, scan_started);

    DataDir data;
    QTemporaryDir projects;
    if (settings_file) {
        core::Settings settings;
        settings.setup_done = setup_done;
        settings.theme = u"dark"_s;
        if (workspace == u"existing"_s)
            settings.workspace_dir = projects.path();
        else if (workspace == u"missing"_s)
            settings.workspace_dir = projects.path() + u"/gone"_s;
        else
            settings.workspace_dir.clear();
        settings.save();
    }

    test::PromptRecorder prompts;
    app::Session session;
    QString theme_at_wizard;
    bool window_at_wizard = false;
    prompts.on_dialog = [&](QDialog& dialog) {
        theme_at_wizard = ui::T->name;
        window_at_wizard = session.window != nullptr;
        auto* wizard = qobject_cast<ui::SetupWizard*>(&dialog);
        if (!wizard || !wizard_sets_folder)
            return int(QDialog::Rejected);
        // The user picks the folder and presses "Boshlash", which saves the shared record.
        wizard->workspace_edit->setText(projects.path());
        wizard->btn_start->click();
        return dialog.result();
    };
    app::start_up(*qApp, session, std::make_shared<test::PlainCipher>());

    QCOMPARE(session.wizard_shown, wizard_shown);
    QCOMPARE(prompts.shown.size(), wizard_shown ? 1 : 0);
    if (wizard_shown) {
        QCOMPARE(prompts.shown[0].kind, u"ferrowick::ui::SetupWizard"_s);
        QCOMPARE(theme_at_wizard, settings_file ? u"dark"_s : u"light"_s);
        QVERIFY(!window_at_wizard);
    }
    QCOMPARE(session.scan_started, scan_started);
    QVERIFY(session.window && session.window->isVisible());
    QCOMPARE(ui::T->name, settings_file ? u"dark"_s : u"light"_s);
    // assets/ is copied beside the test program as beside the real one
    QVERIFY(!QApplication::windowIcon().isNull());
    if (!settings_file) {
        QVERIFY(QFileInfo(data.path()).isDir());
        // Only the wizard's "Boshlash" writes the settings file.
        QCOMPARE(QFileInfo::exists(data.path() + u"/settings.json"_s), wizard_sets_folder);
    }
    if (wizard_sets_folder) {
        const core::Settings saved = core::Settings::load();
        QVERIFY(saved.setup_done);
        QCOMPARE(saved.workspace_dir, projects.path());
    }
}

void TestApp::start_up_error_is_reported()
{
    DataDir data;
    QFile blocker(data.root() + u"/blocker"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // No data folder can be made below a file: loading the settings fails, and no crash file
    // can be written either.
    data.use(blocker.fileName() + u"/data"_s);

    test::PromptRecorder prompts;
    StderrCapture err;
    QCOMPARE(app::run(*qApp), 1);
    const QString report = err.report();

    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].kind, u"critical"_s);
    QCOMPARE(prompts.shown[0].title, BOX_TITLE);
    const QString text = prompts.shown[0].text;
    const qsizetype gap = text.indexOf(u"\n\n"_s);
    QVERIFY(gap > 0);
    QVERIFY2(text.left(gap).contains(QDir::toNativeSeparators(blocker.fileName())), qPrintable(text));
    QVERIFY2(report.contains(u"ferrowick::core::FileError, during start-up"_s), qPrintable(report));
    QCOMPARE(text.mid(gap + 2), report.right(1500));
}

void TestApp::slot_errors_are_reported_and_the_loop_goes_on()
{
    DataDir data;
    test::PromptRecorder prompts;
    QPushButton button(u"Bosing"_s);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    const QString first = u"Birinchi xato\nikkinchi qatori: o‘zbekcha"_s;
    bool later = false;
    QTimer::singleShot(0, this, [&] { throw std::runtime_error(first.toStdString()); });
    QTimer::singleShot(0, this, [&] { later = true; });
    QTRY_VERIFY(later);

    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].kind, u"critical"_s);
    QCOMPARE(prompts.shown[0].title, BOX_TITLE);
    QCOMPARE(prompts.shown[0].text, first + u"\n\nTafsilot: "_s + QDir::toNativeSeparators(data.crash_log()));
    const QByteArray report = _read(data.crash_log());
    QVERIFY(report.startsWith(REPORT_HEADER.toUtf8()));
    QVERIFY2(report.contains("std::runtime_error, escaped from an event handler"), report.constData());
    QVERIFY(report.contains(first.toUtf8().replace("\n", core::platform_line_end())));
    QVERIFY2(report.contains("ferrowick::app::Application::notify(QObject*, QEvent*)"), report.constData());
    if (core::platform_line_end() == "\n")
        QVERIFY(!report.contains('\r'));

    // the window still answers
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);

    // the next error's report replaces the first one whole
    QTimer::singleShot(0, this, [] { throw std::logic_error("Ikkinchi xato"); });
    QTRY_COMPARE(prompts.shown.size(), 2);
    QCOMPARE(prompts.shown[1].text, u"Ikkinchi xato\n\nTafsilot: "_s + QDir::toNativeSeparators(data.crash_log()));
    const QByteArray second = _read(data.crash_log());
    QVERIFY(second.startsWith(REPORT_HEADER.toUtf8()));
    QVERIFY(second.contains("std::logic_error"));
    QVERIFY(!second.contains("Birinchi xato"));
    QVERIFY(!QFileInfo::exists(data.logs() + u"/crash.tmp"_s));
}

void TestApp::error_under_an_open_box_keeps_its_report()
{
    DataDir data;
    QStringList boxes;
    // The first box stays open while more errors escape in its event loop.
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        boxes << qobject_cast<QMessageBox*>(&dialog)->text();
        if (boxes.size() == 1) {
            for (int n = 2; n <= 7; ++n)
                QTimer::singleShot(0, this, [n] { throw std::runtime_error("Xato " + std::to_string(n)); });
            QTest::qWait(100);
        }
        return int(QMessageBox::Ok);
    });
    const auto restore = qScopeGuard([] { ui::prompt::set_dialog_handler({}); });
    bool later = false;
    QTimer::singleShot(0, this, [] { throw std::runtime_error("Xato 1"); });
    QTimer::singleShot(0, this, [&] { later = true; });
    QTRY_VERIFY(later);

    // One box; what it points to still holds its own report.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0], u"Xato 1\n\nTafsilot: "_s + QDir::toNativeSeparators(data.crash_log()));
    QVERIFY(_read(data.crash_log()).contains("Xato 1"));
    // The errors under it: one numbered report each, a few kept.
    for (int n = 2; n <= 5; ++n)
        QVERIFY(
            _read(data.logs() + u"/crash-%1.log"_s.arg(n)).contains(QByteArray("Xato ").append(QByteArray::number(n))));
    QVERIFY(!QFileInfo::exists(data.logs() + u"/crash-6.log"_s));

    // The next error after the box starts over.
    QTimer::singleShot(0, this, [] { throw std::runtime_error("Xato 8"); });
    QTRY_COMPARE(boxes.size(), 2);
    QVERIFY(_read(data.crash_log()).contains("Xato 8"));
    QVERIFY(!QFileInfo::exists(data.logs() + u"/crash-2.log"_s));
}

void TestApp::unwritable_logs_show_the_report_tail_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<bool>("long_report");
    QTest::addRow("logs is a file, long report") << u"logs file"_s << true;
    QTest::addRow("crash.log is a folder, short report") << u"crash.log folder"_s << false;
    QTest::addRow("logs folder read-only, long report") << u"read-only"_s << true;
}

void TestApp::unwritable_logs_show_the_report_tail()
{
    QFETCH(QString, breakage);
    QFETCH(bool, long_report);
    DataDir data;
    QVERIFY(QDir().mkpath(data.path()));
    if (breakage == u"logs file"_s) {
        QFile file(data.logs());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (breakage == u"crash.log folder"_s) {
        QVERIFY(QDir().mkpath(data.crash_log()));
    } else {
#ifdef Q_OS_WIN
        QSKIP("a read-only folder still takes new files on Windows");
#else
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
#endif
        QVERIFY(QDir().mkpath(data.logs()));
        QVERIFY(QFile::setPermissions(data.logs(), QFile::ReadOwner | QFile::ExeOwner));
    }
    const auto restore = qScopeGuard(
        [&] { QFile::setPermissions(data.logs(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    test::PromptRecorder prompts;
    StderrCapture err;
    const QString message = long_report ? u"Uzun xato: "_s + QString(2000, u'x') + u" oxiri"_s : u"Qisqa xato"_s;
    if (long_report) {
        bool later = false;
        QTimer::singleShot(0, this, [&] { throw std::runtime_error(message.toStdString()); });
        QTimer::singleShot(0, this, [&] { later = true; });
        QTRY_VERIFY(later);
    } else {
        app::_excepthook(u"Sinov"_s, message, u"#0 bir_joy()"_s);
    }
    const QString report = err.report();

    QVERIFY2(report.contains(message), qPrintable(report));
    QCOMPARE(prompts.shown.size(), 1);
    const QString detail = long_report ? report.right(1500) : report;
    QCOMPARE(prompts.shown[0].text, message + u"\n\n"_s + detail);
    if (!long_report)
        QVERIFY(report.size() < 1500);
    QVERIFY(!QFileInfo(data.crash_log()).isFile());
    QVERIFY(!QFileInfo::exists(data.logs() + u"/crash.tmp"_s));
}

void TestApp::secrets_are_masked()
{
    DataDir data;
    test::PromptRecorder prompts;
    app::Session session;
    app::start_up(*qApp, session, std::make_shared<test::PlainCipher>());
    const QString secret = u"SirliParol-2024"_s;
    session.store->set_keystore_creds(u"apps/alpha"_s, secret, u"boshqa-parol"_s, u"upload"_s);
    prompts.shown.clear();

    const QString message = u"Kalit rad etildi: "_s + secret;
    const QString masked = u"Kalit rad etildi: ***"_s;
    {
        StderrCapture err;
        QTimer::singleShot(0, this, [&] { throw std::runtime_error(message.toStdString()); });
        QTRY_COMPARE(prompts.shown.size(), 1);
        const QString report = err.report();
        QVERIFY(report.contains(masked));
        QVERIFY(!report.contains(secret));
    }
    QVERIFY(prompts.shown[0].text.startsWith(masked + u"\n\nTafsilot: "_s));
    const QByteArray file = _read(data.crash_log());
    QVERIFY(file.contains(masked.toUtf8()));
    QVERIFY(!file.contains(secret.toUtf8()));

    // the box with the report's tail instead of the path
    QVERIFY(QFile::remove(data.crash_log()));
    QVERIFY(QDir().mkpath(data.crash_log()));
    app::_excepthook(u"Sinov"_s, message, u"#0 "_s + secret);
    QCOMPARE(prompts.shown.size(), 2);
    QVERIFY(prompts.shown[1].text.startsWith(masked + u"\n\n"_s));
    QVERIFY(prompts.shown[1].text.contains(u"#0 ***"_s));
    QVERIFY(!prompts.shown[1].text.contains(secret));
}

void TestApp::fatal_errors_are_reported_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("segmentation fault") << u"segv"_s
                                        << QStringList { u"Kind: fatal signal"_s, u"SIGSEGV"_s, u"crash_child_segv"_s };
    QTest::addRow("exception nothing caught") << u"throw"_s
                                              << QStringList { u"std::runtime_error, not caught (std::terminate)"_s,
                                                     u"Hech kim ushlamadi"_s, u"crash_child_throw()"_s };
}

void TestApp::fatal_errors_are_reported()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);
    DataDir data;

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FERROWICK_DATA_DIR"_s, data.path());
    // The sanitizer would take the segmentation fault for its own report.
    env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":handle_segv=0:handle_abort=0"_s);
    child.setProcessEnvironment(env);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ u"--crash-child"_s, mode });
    child.start();
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString report = QString::fromUtf8(_read(data.crash_log()));
    QVERIFY2(report.startsWith(REPORT_HEADER), qPrintable(report));
    QVERIFY2(report.contains(u"Call stack:"_s), qPrintable(report));
    for (const QString& text : std::as_const(expected))
        QVERIFY2(report.contains(text), qPrintable(text + u" missing from:\n"_s + report));
    QVERIFY(QString::fromUtf8(child.readAllStandardError()).contains(expected.first()));
    QVERIFY(!QFileInfo::exists(data.logs() + u"/crash.tmp"_s));
}

void TestApp::icon_file_holds_small_and_large_images()
{
    QImageReader reader(QCoreApplication::applicationDirPath() + u"/assets/icon.ico"_s);
    QSet<int> sizes;
    do {
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        sizes << image.width();
    } while (reader.jumpToNextImage());
    QVERIFY(sizes.contains(16));
    QVERIFY(sizes.contains(32));
    QVERIFY(sizes.contains(256));
}

// The real program twice on one data folder: the second start hands over to the first window
// and ends; once that window is killed, a start opens a window again.
void TestApp::a_second_start_hands_over_to_the_window()
{
    DataDir data;
    QVERIFY(QDir().mkpath(data.root() + u"/workspace"_s));
    QVERIFY(QDir().mkpath(data.path()));
    QFile settings(data.path() + u"/settings.json"_s);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(u"{\"workspace_dir\": \"%1\", \"setup_done\": true}"_s.arg(data.root() + u"/workspace"_s).toUtf8());
    settings.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FERROWICK_DATA_DIR"_s, data.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QString name = app::WindowInstance::socket_name(data.path());
    const auto start = [&](QProcess& process) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromUtf8(FERROWICK_GUI_PATH), QStringList());
        return process.waitForStarted(30000);
    };
    const auto listening = [&] {
        QLocalSocket probe;
        probe.connectToServer(name);
        return probe.waitForConnected(200);
    };

    QProcess first;
    QVERIFY(start(first));
    QTRY_VERIFY_WITH_TIMEOUT(listening(), 60000);
    for (int round = 0; round < 2; ++round) {
        QProcess second;
        QVERIFY(start(second));
        QVERIFY2(second.waitForFinished(60000), "the second start did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
    }

    first.kill();
    QVERIFY(first.waitForFinished(30000));
    QProcess again;
    QVERIFY(start(again));
    QTRY_VERIFY_WITH_TIMEOUT(listening(), 60000);
    QCOMPARE(again.state(), QProcess::Running);
    again.kill();
    QVERIFY(again.waitForFinished(30000));
}

int main(int argc, char** argv)
{
    core::runtime::prepare();
    if (argc == 3 && qstrcmp(argv[1], "--crash-child") == 0)
        return _crash_child(argv[2]);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir data_dir;
    if (!data_dir.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data_dir.path() + u"/data"_s));
    app::Application app(argc, argv);
    TestApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_app.moc"
