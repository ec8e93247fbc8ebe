// SPDX-License-Identifier: MIT
#include "terminal_child.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace ferrowick::test {

// Runs the program with standard error, and on request standard input, on the slave side of a
// pseudo-terminal, while standard output comes back through QProcess's own pipe. start() has to
// succeed before keys or signals can be sent. Output is gathered only inside wait(), which drains
// both streams into buffers that shown() and standard_output() then read.
struct TerminalChild::Impl {
    int master = -1;
    QProcess process;
    QByteArray shown;
    QByteArray out;
    QString error;
    bool ended = false;

    void drain()
    {
        char buffer[4096];
        // The master does not block, so read() fails once nothing is waiting and the loop ends; a
        // later call appends what has come since.
        for (ssize_t n; master >= 0 && (n = ::read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, n);
        out += process.readAllStandardOutput();
    }
};

TerminalChild::TerminalChild()
    : m(std::make_unique<Impl>())
{ }

TerminalChild::~TerminalChild()
{
    if (m->process.state() != QProcess::NotRunning) {
        m->process.kill();
        m->process.waitForFinished();
    }
    if (m->master >= 0)
        ::close(m->master);
}

bool TerminalChild::start(const QString& program, const QStringList& args, const QProcessEnvironment& env, Input input)
{
    m->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m->master < 0 || grantpt(m->master) != 0 || unlockpt(m->master) != 0) {
        m->error = QStringLiteral("no pseudo-terminal");
        return false;
    }
    // The copy matters: ptsname() returns a static buffer, and the child needs the name later.
    const QByteArray slave = ptsname(m->master);
    fcntl(m->master, F_SETFL, fcntl(m->master, F_GETFL) | O_NONBLOCK);
    m->process.setProcessEnvironment(env);
    m->process.setProgram(program);
    m->process.setArguments(args);
    const bool terminal_input = input == Input::Terminal;
    if (!terminal_input)
        m->process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child after QProcess has set up its channels and before the program starts, so
    // these dup2() calls replace what QProcess put there.
    m->process.setChildProcessModifier([slave, terminal_input] {
        const int fd = ::open(slave.constData(), O_RDWR);
        if (fd >= 0) {
            if (terminal_input)
                ::dup2(fd, STDIN_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    });
    m->process.start();
    if (!m->process.waitForStarted()) {
        m->error = m->process.errorString();
        return false;
    }
    return true;
}

QString TerminalChild::error() const
{
    return m->error;
}

bool TerminalChild::type(const QByteArray& keys)
{
    // The terminal keeps what is typed until the program reads its line.
    return ::write(m->master, keys.constData(), size_t(keys.size())) == keys.size();
}

bool TerminalChild::interrupt()
{
    return ::kill(pid_t(m->process.processId()), SIGINT) == 0;
}

bool TerminalChild::wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Short turns keep the terminal drained; a child blocked on a full terminal buffer would never
    // end.
    while (!m->process.waitForFinished(20)) {
        m->drain();
        if (clock.elapsed() >= ms)
            return false;
    }
    m->drain();
    m->ended = true;
    return true;
}

int TerminalChild::exit_code() const
{
    return m->ended && m->process.exitStatus() == QProcess::NormalExit ? m->process.exitCode() : -1;
}

QByteArray TerminalChild::standard_output() const
{
    return m->out;
}

QString TerminalChild::shown() const
{
    return screen(m->shown);
}

QByteArray TerminalChild::enter()
{
    return "\n";
}

QByteArray TerminalChild::end_of_input()
{
    // Ctrl+D ends the input only at the start of a line; after typed text it just hands that text
    // over.
    return "\x04";
}

} // namespace ferrowick::test
