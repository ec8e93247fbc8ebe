// SPDX-License-Identifier: MIT
#pragma once

#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// Start-up and the handler of last resort for errors that nothing else handled.
class QThread;

namespace ferrowick::app {

// The program's application object. Every event passes notify, so an exception that escapes
// an event handler, a slot or a dialog's routine is caught there and reported by _excepthook;
// only that routine ends, and the event loop goes on.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// What start-up made. The settings record and the store live until the program ends and are
// shared by the wizard, the window and its workers; the crash handler masks the store's
// values in its reports while the session lives.
struct Session {
    core::Settings settings;
    std::unique_ptr<core::SecretStore> store;
    std::unique_ptr<ui::MainWindow> window;
    // Settles the history entries that killed runs owed, off the GUI thread.
    std::unique_ptr<QThread> settler;
    bool wizard_shown = false;
    bool scan_started = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

// One window per data folder. The first start listens on a local socket named after the
// folder; a later start finds it, asks it to come to the front and ends.
class WindowInstance {
public:
    WindowInstance();
    ~WindowInstance();
    WindowInstance(const WindowInstance&) = delete;
    WindowInstance& operator=(const WindowInstance&) = delete;

    // True: this start opens the window (and now answers later starts). False: a window of the
    // folder runs and was asked to come to the front. Throws FileError without a data folder.
    bool claim(const QString& data_dir);
    // Called on the GUI thread when a later start asks for the window.
    void on_raise(std::function<void()> handler);
    // The local socket's name for the folder.
    static QString socket_name(const QString& data_dir);

private:
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_on_raise;
};

// Installs the crash handler, creates the application, runs the setup wizard when needed,
// shows the main window, starts the first scan and runs the event loop; returns its exit code.
// argv goes unchanged to Qt. Not named main: Qt's Windows entry point defines main as a macro.
int run_program(int argc, char** argv);

// Makes _excepthook the handler of errors that nothing handled: std::terminate and the fatal
// signals. The first step of start-up, before the application object exists.
void install_crash_handler();

// Everything of start-up between the application object and the event loop: loads the settings,
// creates the store (with cipher, or the platform's own when null), applies the theme and the
// icon, runs the setup wizard when setup is not done or the workspace folder is missing, shows
// the main window and starts a scan when the workspace folder exists.
void start_up(QApplication& app, Session& session, std::shared_ptr<core::Cipher> cipher = nullptr);

// Names the application, starts up and runs the event loop, returning its exit code; an error
// during start-up is reported and gives 1.
int run(QApplication& app);

// The crash handler: writes the report (kind, message, call stack) to crash.log in the logs
// folder, shows "Kutilmagan xato" when a QApplication exists, and writes the report to the
// standard error stream. Never throws.
void _excepthook(const QString& kind, const QString& message, const QString& trace);

// Hands the exception of the enclosing catch block to _excepthook; where tells how it escaped
// and ends up in the kind.
void report_current_exception(const QString& where);

} // namespace ferrowick::app
