// SPDX-License-Identifier: MIT
#include "core/base/builder_proc.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace ferrowick::core::buildproc {

void prepare_child(QProcess& process)
{
    // Gradle and Flutter start JVMs and Dart processes of their own; with the child leading a
    // group of its own, cancelling reaches all of them with one signal.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

struct ChildTie::Impl {
    int read_end = -1; // the watchdog's; it sees the end of input when the program is gone
    int write_end = -1; // the program's only
};

ChildTie::ChildTie()
    : m(new Impl)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        m->read_end = ends[0];
        m->write_end = ends[1];
    }
}

ChildTie::~ChildTie()
{
    release();
    if (m->read_end >= 0)
        ::close(m->read_end);
    delete m;
}

void ChildTie::prepare(QProcess& process)
{
    const int read_end = m->read_end;
    const int write_end = m->write_end;
    const pid_t program = ::getpid();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([read_end, write_end, program] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != program)
            ::_exit(127); // the program died before the signal was set
#else
        (void)program;
#endif
        if (read_end < 0)
            return;
        // The toolchain's own children stay in its group; the signal above reaches only it.
        if (::fork() == 0) {
            // Nothing of the toolchain's is kept open here (its output pipe least of all).
            if (::close_range(0, static_cast<unsigned>(read_end) - 1, 0) != 0
                || ::close_range(static_cast<unsigned>(read_end) + 1, ~0U, 0) != 0) {
                for (int fd = 0; fd < 4096; ++fd)
                    if (fd != read_end)
                        ::close(fd);
            }
            char byte = 0;
            ssize_t got = 0;
            do
                got = ::read(read_end, &byte, 1);
            while (got < 0 && errno == EINTR);
            if (got == 0)
                ::kill(0, SIGKILL); // the program ended without a word: its whole group goes
            ::_exit(0);
        }
        (void)write_end;
    });
}

void ChildTie::started(QProcess&) { }

void ChildTie::release()
{
    if (m->write_end < 0)
        return;
    const char byte = 'x';
    [[maybe_unused]] const ssize_t sent = ::write(m->write_end, &byte, 1);
    ::close(m->write_end);
    m->write_end = -1;
}

std::optional<quint64> process_started(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold anything; the fields after its last ')' are plain.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // starttime is field 22; the state (field 3) comes first here. A zombie runs no more.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 started = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(started) : std::nullopt;
#else
    return process_running(pid) ? std::optional<quint64>(0) : std::nullopt;
#endif
}

bool group_running(qint64 group)
{
    if (group <= 0)
        return false;
    if (::killpg(static_cast<pid_t>(group), 0) != 0 && errno != EPERM)
        return false;
#ifdef Q_OS_LINUX
    // A zombie nobody reaped yet (an orphan where the first process of the system reaps none)
    // still counts for the signal: it runs no more.
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath(name + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // After the name: state, parent, process group.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toLongLong() == group && fields.at(0) != "Z" && fields.at(0) != "X")
            return true;
    }
    return false;
#else
    return true;
#endif
}

void kill_tree(qint64 pid)
{
    if (pid <= 0)
        return;
    const auto group = static_cast<pid_t>(pid);
    if (::killpg(group, SIGTERM) != 0)
        ::kill(group, SIGTERM);
}

bool process_running(qint64 pid)
{
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool failed_as_not_found(const QProcess& process, QString& reason)
{
    // QProcess reports the exec failure as "execve: <strerror text>"; a missing program and a
    // missing script interpreter both end in ENOENT.
    const QString not_found = QString::fromLocal8Bit(std::strerror(ENOENT));
    if (process.error() != QProcess::FailedToStart || !process.errorString().endsWith(not_found))
        return false;
    reason = not_found;
    return true;
}

} // namespace ferrowick::core::buildproc
