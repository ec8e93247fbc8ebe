// SPDX-License-Identifier: MIT
#include "core/base/builder_proc.h"

#include "core/base/childproc.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

#include <windows.h>

#include <tlhelp32.h>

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

// A process as it was seen once: its id and when it started, so that an id the system has
// since given to another process is told apart.
struct _Seen {
    DWORD pid;
    ULONGLONG started;
};

std::optional<ULONGLONG> _start_time(HANDLE process)
{
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<ULONGLONG> _start_time(DWORD pid)
{
    HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!handle)
        return std::nullopt;
    const auto started = _start_time(handle);
    ::CloseHandle(handle);
    return started;
}

// Every process below root, from one snapshot of the system's processes. A process counts as
// a child only when it started after its parent: a parent id may name an older process that
// has ended and whose id was given again.
std::vector<_Seen> _descendants(DWORD root)
{
    const auto root_started = _start_time(root);
    if (!root_started)
        return {};
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    std::vector<std::pair<DWORD, DWORD>> all; // process, parent
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        all.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    ::CloseHandle(snapshot);

    std::vector<_Seen> found { { root, *root_started } };
    for (size_t i = 0; i < found.size(); ++i) {
        for (const auto& [process, parent] : all) {
            if (parent != found[i].pid || process == found[i].pid)
                continue;
            if (std::any_of(found.begin(), found.end(), [process](const _Seen& s) { return s.pid == process; }))
                continue;
            const auto started = _start_time(process);
            if (started && *started >= found[i].started)
                found.push_back({ process, *started });
        }
    }
    return found;
}

void _terminate(const _Seen& seen)
{
    HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, seen.pid);
    if (!handle)
        return;
    const auto started = _start_time(handle);
    if (started && *started == seen.started && ::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(handle, 1); // the exit code that taskkill /F gives
    ::CloseHandle(handle);
}

} // namespace

struct ChildTie::Impl {
    HANDLE job = nullptr;
};

ChildTie::ChildTie()
    : m(new Impl)
{
    // Not inheritable: only this program holds the job, so it closes when the program ends.
    m->job = ::CreateJobObjectW(nullptr, nullptr);
    if (!m->job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(m->job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        ::CloseHandle(m->job);
        m->job = nullptr;
    }
}

ChildTie::~ChildTie()
{
    release();
    delete m;
}

void ChildTie::prepare(QProcess& process)
{
    // Suspended until it is in the job: nothing it starts can slip out before.
    const bool suspend = m->job != nullptr;
    process.setCreateProcessArgumentsModifier([suspend](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        if (suspend)
            args->flags |= CREATE_SUSPENDED;
    });
}

namespace {

// Every thread of the process goes on; a thread that runs already is left as it is.
void _resume(DWORD pid)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        if (HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            DWORD count = 0;
            // A count of 1 or less after the call means it was suspended once, by its creation.
            do
                count = ::ResumeThread(thread);
            while (count > 1 && count != DWORD(-1));
            ::CloseHandle(thread);
        }
    }
    ::CloseHandle(snapshot);
}

} // namespace

void ChildTie::started(QProcess& process)
{
    if (!m->job)
        return;
    const auto pid = static_cast<DWORD>(process.processId());
    if (HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid)) {
        // Fails only where jobs do not nest (before Windows 8): the child then runs untied.
        ::AssignProcessToJobObject(m->job, child);
        ::CloseHandle(child);
    }
    _resume(pid);
}

void ChildTie::release()
{
    if (!m->job)
        return;
    // Without the kill-on-close limit, closing the job leaves its processes alone.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    ::SetInformationJobObject(m->job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    ::CloseHandle(m->job);
    m->job = nullptr;
}

std::optional<quint64> process_started(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!handle)
        return std::nullopt;
    std::optional<quint64> started;
    if (::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
        started = _start_time(handle);
    ::CloseHandle(handle);
    return started;
}

bool group_running(qint64 group)
{
    return process_running(group);
}

void kill_tree(qint64 pid)
{
    if (pid <= 0)
        return;
    // The tree is read before anything ends: a child whose parent has gone can no longer be
    // found from it.
    const std::vector<_Seen> tree = _descendants(static_cast<DWORD>(pid));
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
    // Where taskkill is missing or refuses (Wine's knows no /T), what it should have ended is
    // ended here, or the build would wait for its tool however often it is cancelled.
    if (tree.empty()) {
        HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        if (!handle)
            return;
        if (::WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(handle, 1);
        ::CloseHandle(handle);
        return;
    }
    for (const _Seen& seen : tree)
        _terminate(seen);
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
