// SPDX-License-Identifier: MIT
#include "core/builder_proc.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

namespace ferrowick::core::buildproc {

void prepare_child(QProcess& process)
{
    // Gradle and Flutter start JVMs and Dart processes of their own; with the child leading a
    // group of its own, cancelling reaches all of them with one signal.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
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
