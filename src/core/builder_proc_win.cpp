// SPDX-License-Identifier: MIT
#include "core/builder_proc.h"

#include "core/childproc.h"

#include <QStringList>

#include <windows.h>

namespace ferrowick::core::buildproc {

void prepare_child(QProcess& process)
{
    hide_console_window(process);
}

namespace {

// A bare "taskkill" would be looked up in the program's own folder and in the current folder
// before the system folder.
QString _taskkill_path()
{
    wchar_t dir[MAX_PATH];
    const UINT size = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return {};
    return QString::fromWCharArray(dir, static_cast<qsizetype>(size)) + QStringLiteral("\\taskkill.exe");
}

} // namespace

void kill_tree(qint64 pid)
{
    if (pid <= 0)
        return;
    const QString program = _taskkill_path();
    if (!program.isEmpty()) {
        QProcess taskkill;
        taskkill.setProgram(program);
        taskkill.setArguments(
            { QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"), QString::number(pid) });
        taskkill.setProcessChannelMode(QProcess::MergedChannels);
        hide_console_window(taskkill);
        taskkill.start();
        if (taskkill.waitForStarted(-1))
            taskkill.waitForFinished(-1);
        taskkill.readAll();
    }
    // Where taskkill is missing or refuses (Wine's knows no /T), the process itself still ends,
    // or the build would wait for it however often it is cancelled.
    HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!handle)
        return;
    if (::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(handle, 1);
    ::CloseHandle(handle);
}

bool process_running(qint64 pid)
{
    if (pid <= 0)
        return false;
    HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!handle)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    // Not the exit code: a process that ended with code 259 would pass for STILL_ACTIVE. The
    // handle is signalled exactly when the process has ended.
    const bool running = ::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    ::CloseHandle(handle);
    return running;
}

bool failed_as_not_found(const QProcess& process, QString& reason)
{
    if (process.error() != QProcess::FailedToStart)
        return false;
    for (const DWORD code : { DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_PATH_NOT_FOUND) }) {
        const QString text = qt_error_string(static_cast<int>(code));
        if (process.errorString().contains(text)) {
            reason = text;
            return true;
        }
    }
    return false;
}

} // namespace ferrowick::core::buildproc
