// SPDX-License-Identifier: MIT
#include "app.h"

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/runtime.h"
#include "core/build/builder.h"
#include "core/release/owed.h"
#include "core/release/release.h"
#include "crash_trace.h"
#include "foreground.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/prompt.h"
#include "ui/text_p.h"
#include "ui/theme.h"
#include "ui/translations.h"
#include "version.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

using namespace Qt::StringLiterals;

namespace ferrowick::app {

namespace {

constexpr qsizetype BOX_TAIL_CHARS = 1500;
// crash.log and at most this many numbered reports beside it.
constexpr int KEPT_REPORTS = 4;

// The store of the running session; its values never reach a report.
std::atomic<const core::SecretStore*> g_store { nullptr };
// A box whose own event loop meets another error (a repeating timer that throws) must not
// stack a second box on it, and a third, until the stack runs out.
std::atomic<int> g_box_depth { 0 };
// Reports written while a box is open; guarded by the crash file's mutex.
int g_reports_under_box = 0;

bool _workspace_exists(const core::Settings& settings)
{
    return !settings.workspace_dir.isEmpty() && QFileInfo(settings.workspace_dir).isDir();
}

QString _report_header()
{
    return QString::fromLatin1(APP_NAME) % u" v"_s % QString::fromLatin1(APP_VERSION) % u" — unhandled error\n"_s;
}

QString _report_text(const QString& kind, const QString& message, const QString& trace)
{
    QString text = _report_header() % u"Time: "_s % QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
        % u"\nKind: "_s % kind % u"\nMessage:\n"_s % message % u"\n\nCall stack:\n"_s
        % (trace.isEmpty() ? u"(unknown)"_s : trace) % u"\n"_s;
    text.replace(u"\r\n"_s, u"\n"_s);
    return text;
}

QString _mask(const QString& text)
{
    const core::SecretStore* store = g_store.load();
    return store ? core::redact(text, *store) : text;
}

// The path of the crash file written, or nothing when it could not be written. While a box
// names crash.log, a further error must not replace what the box points to: its report gets a
// numbered file of its own (crash-2.log, ...), a few kept, and the next error after the box
// starts over with crash.log.
QString _write_crash_file(const QString& report)
{
    static std::mutex mutex;
    try {
        const std::lock_guard lock(mutex);
        const QDir logs(core::logs_dir());
        QString name = u"crash.log"_s;
        if (g_box_depth.load() > 0) {
            if (g_reports_under_box >= KEPT_REPORTS)
                return {};
            name = u"crash-%1.log"_s.arg(++g_reports_under_box + 1);
        } else {
            g_reports_under_box = 0;
            for (int n = 2; n <= KEPT_REPORTS + 1; ++n)
                QFile::remove(logs.filePath(u"crash-%1.log"_s.arg(n)));
        }
        const QString path = logs.filePath(name);
        QByteArray data = report.toUtf8();
        data.replace("\n", core::platform_line_end());
        core::atomic_write(path, logs.filePath(u"crash.tmp"_s), data);
        return path;
    } catch (...) {
        return {};
    }
}

void _show_box(const QString& text)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread() || g_box_depth.load() > 0)
        return;
    ++g_box_depth;
    try {
        ui::prompt::critical(nullptr, u"Kutilmagan xato"_s, text);
    } catch (...) { }
    --g_box_depth;
}

void _kind_and_message(const std::exception_ptr& error, QString& kind, QString& message)
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        kind = crash::type_name(typeid(e));
        message = QString::fromUtf8(e.what());
    } catch (...) {
        kind = crash::current_exception_type();
    }
    if (kind.isEmpty())
        kind = u"unknown exception"_s;
}

[[noreturn]] void _on_terminate()
{
    static std::atomic<bool> entered { false };
    if (!entered.exchange(true)) {
        try {
            QString kind = u"std::terminate"_s;
            QString message;
            if (const std::exception_ptr error = std::current_exception()) {
                _kind_and_message(error, kind, message);
                kind += u", not caught (std::terminate)"_s;
            }
            // Here the stack is still that of the throw: no handler unwound it.
            _excepthook(kind, message, crash::stack_trace(1));
        } catch (...) { }
    }
    // Reported already: the abort must not write a second, poorer report over this one.
    crash::release_abort_signal();
    std::abort();
}

void _report_slot_error(const QString& where)
{
    report_current_exception(u"escaped from a slot ("_s % where % u")"_s);
}

// --- one window per data folder --------------------------------------------------------------

constexpr int HAND_OVER_WAIT_MS = 3000;

// The local socket of the window that uses this data folder: the folder's own, so that a
// second data folder (FERROWICK_DATA_DIR) has a window of its own.
QString _instance_name(const QString& data_dir)
{
    const QByteArray folder = QDir(data_dir).canonicalPath().toUtf8();
    return u"ferrowick-"_s
        % QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(32));
}

QByteArray _read_line(QLocalSocket& socket)
{
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(HAND_OVER_WAIT_MS))
            return {};
    }
    return socket.readLine().trimmed();
}

// The modal dialog on top (the setup wizard at start-up), else the main window.
void _bring_to_front(Session& session)
{
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = session.window.get();
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->show();
    target->raise();
    target->activateWindow();
}

// A run killed between Play and its history entry left an announcement; the live track says
// what became of it. Play is read off the GUI thread; the lines go to the window's log.
void _settle_owed_history(Session& session)
{
    if (core::owed::left().isEmpty())
        return;
    QPointer<ui::MainWindow> window = session.window.get();
    core::SecretStore* store = session.store.get();
    session.settler.reset(QThread::create([window, store] {
        core::owed::settle_with(
            [store](const QString&) -> std::optional<QString> {
                try {
                    return core::stored_service_account(*store);
                } catch (...) {
                    return std::nullopt;
                }
            },
            [window](const QString& line) {
                QMetaObject::invokeMethod(
                    qApp, [window, line] { if (window) window->log(line); }, Qt::QueuedConnection);
            });
    }));
    session.settler->start();
}

} // namespace

WindowInstance::WindowInstance() = default;
WindowInstance::~WindowInstance() = default;

QString WindowInstance::socket_name(const QString& data_dir)
{
    return _instance_name(data_dir);
}

bool WindowInstance::claim(const QString& data_dir)
{
    const QString name = _instance_name(data_dir);
    // Two starts at once must not both find no window and both open one.
    const core::FileLock lock(QDir(data_dir).filePath(u"window"_s));
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(HAND_OVER_WAIT_MS)) {
            socket.write("hello\n");
            socket.flush();
            // This start is in the foreground; the running window may take it only when let.
            allow_foreground(_read_line(socket).toLongLong());
            socket.write("raise\n");
            socket.flush();
            _read_line(socket);
            return false;
        }
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A window that was killed leaves its socket file on Unix; nobody answers on it.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        m_server.reset();
        return true; // no guard, but no reason to refuse the window either
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine().trimmed();
                    if (line == "hello") {
                        peer->write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
                    } else if (line == "raise") {
                        if (m_on_raise)
                            m_on_raise();
                        peer->write("ok\n");
                    }
                    peer->flush();
                }
            });
        }
    });
    return true;
}

void WindowInstance::on_raise(std::function<void()> handler)
{
    m_on_raise = std::move(handler);
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The window's slots catch their own errors and hand them here, so that none unwinds
    // through Qt; notify stays the last net for anything else.
    ui::set_error_reporter(&_report_slot_error);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Static text of the class: still readable if the handler deleted the receiver.
    const char* receiver_class = receiver ? receiver->metaObject()->className() : "";
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_current_exception(u"escaped from an event handler (event "_s % QString::number(int(event->type()))
            % u" to "_s % QString::fromLatin1(receiver_class) % u")"_s);
        return false;
    }
}

Session::~Session()
{
    if (settler)
        settler->wait();
    // The window goes first, while the crash handler still masks the store's values.
    window.reset();
    const core::SecretStore* ours = store.get();
    g_store.compare_exchange_strong(ours, nullptr);
}

void install_crash_handler()
{
    std::set_terminate(&_on_terminate);
    QString crash_path;
    QString tmp_path;
    try {
        const QDir logs(core::logs_dir());
        crash_path = logs.filePath(u"crash.log"_s);
        tmp_path = logs.filePath(u"crash.tmp"_s);
    } catch (...) {
        // no crash file for a fatal signal then; the standard error stream still gets it
    }
    crash::install_fatal_signal_report(crash_path, tmp_path, _report_header().toUtf8());
}

void start_up(QApplication& app, Session& session, std::shared_ptr<core::Cipher> cipher)
{
    // Before any window: Qt's own buttons, menus and file dialogs speak Uzbek too.
    ui::install_qt_translation();
    QString settings_problem;
    session.settings = core::Settings::load(std::nullopt, &settings_problem);
    session.store = std::make_unique<core::SecretStore>(std::nullopt, std::move(cipher));
    g_store.store(session.store.get());
    // Before any window, the wizard included, so that every widget is built in its theme.
    ui::apply_theme(&app, session.settings.theme);
    const QString icon = QDir(QCoreApplication::applicationDirPath()).filePath(u"assets/icon.ico"_s);
    if (QFileInfo(icon).isFile())
        QApplication::setWindowIcon(QIcon(icon));
    // A build that a killed program left behind may still have its key.properties in a project,
    // and a killed run its sealed folder in the temporary folder.
    core::remove_leftovers_of_ended_runs();

    std::optional<QString> moved_aside;
    if (!session.settings.setup_done || !_workspace_exists(session.settings)) {
        ui::SetupWizard wizard(session.settings, *session.store);
        session.wizard_shown = true;
        ui::prompt::exec(wizard);
        moved_aside = wizard.moved_aside;
    }

    session.window = std::make_unique<ui::MainWindow>(session.settings, *session.store);
    session.window->show();
    if (!settings_problem.isEmpty() && moved_aside)
        session.window->log(u"[SOZLAMA] Sozlamalar fayli o'qilmadi (%1) — yangi sozlamalar saqlandi, eski fayl "
                            u"saqlab qo'yildi: %2"_s.arg(settings_problem, QDir::toNativeSeparators(*moved_aside)));
    else if (!settings_problem.isEmpty())
        session.window->log(
            u"[SOZLAMA] Sozlamalar fayli o'qilmadi (%1) — standart sozlamalar ishlatilmoqda. Eski fayl "
            u"o'chirilmaydi: saqlashda yoniga \".bad\" nomi bilan olib qo'yiladi."_s.arg(settings_problem));
    // The wizard may have set the folder, or left it missing.
    if (_workspace_exists(session.settings)) {
        session.window->start_scan();
        session.scan_started = true;
    }
    _settle_owed_history(session);
}

int run(QApplication& app)
{
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    // Lets a Wayland desktop match the window to the installed ferrowick.desktop and its icon.
    QGuiApplication::setDesktopFileName(u"ferrowick"_s);
    WindowInstance instance;
    try {
        if (!instance.claim(core::app_data_dir()))
            return 0; // the window of this data folder is in front now
    } catch (const std::exception&) {
        // No data folder or no lock in it: start-up meets the same fault and reports it.
    }
    Session session;
    instance.on_raise([&session] { _bring_to_front(session); });
    try {
        start_up(app, session);
    } catch (...) {
        report_current_exception(u"during start-up"_s);
        return 1;
    }
    return QApplication::exec();
}

int run_program(int argc, char** argv)
{
    core::runtime::prepare();
    install_crash_handler();
    Application app(argc, argv);
    return run(app);
}

void _excepthook(const QString& kind, const QString& message, const QString& trace)
{
    try {
        const QString report = _mask(_report_text(kind, message, trace));
        const QString path = _write_crash_file(report);
        const QString detail = path.isEmpty() ? ui::text::last_code_points(report, BOX_TAIL_CHARS)
                                              : u"Tafsilot: "_s + QDir::toNativeSeparators(path);
        _show_box(_mask(message % u"\n\n"_s % detail));
        const QByteArray bytes = report.toUtf8();
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        std::fflush(stderr);
    } catch (...) {
        // the handler of last resort has no one to hand a failure to
    }
}

void report_current_exception(const QString& where)
{
    QString kind;
    QString message;
    _kind_and_message(std::current_exception(), kind, message);
    if (kind.isEmpty())
        kind = u"unknown exception"_s;
    // The stack of the catch site: the handler that threw is unwound by now, the event or
    // start-up step that ran it is not.
    _excepthook(kind % u", "_s % where, message, crash::stack_trace(1));
}

} // namespace ferrowick::app
