// SPDX-License-Identifier: MIT
#include "core/base/fileio_platform.h"

#include <QDir>

#include <io.h>
#include <windows.h>

namespace ferrowick::core::platform {

bool sync_to_disk(QFile& file)
{
    // handle() gives -1 when the C runtime has no descriptor left for the file; _commit would
    // take that for an invalid parameter and end the program instead of failing.
    const int fd = file.handle();
    return fd >= 0 && ::_commit(fd) == 0;
}

void restrict_dir_to_owner(const QString&)
{
    // Folders under %LOCALAPPDATA% inherit the user's own access list.
}

bool replace_file(const QString& from, const QString& to, QString& reason)
{
    // Write-through: the call returns once the rename is on the disk, as a folder fsync gives on Unix.
    const QString native_from = QDir::toNativeSeparators(from);
    const QString native_to = QDir::toNativeSeparators(to);
    // A file that another process has open without delete sharing (a reader of the same file, a
    // virus scanner, an indexer) cannot be replaced for that moment: try again for a short while.
    constexpr int ATTEMPTS = 50;
    constexpr DWORD PAUSE_MS = 20;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(reinterpret_cast<LPCWSTR>(native_from.utf16()),
                reinterpret_cast<LPCWSTR>(native_to.utf16()), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = ::GetLastError();
        const bool busy
            = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        if (!busy || attempt == ATTEMPTS) {
            reason = qt_error_string(static_cast<int>(error));
            return false;
        }
        ::Sleep(PAUSE_MS);
    }
}

qintptr lock_exclusive(const QString& path, QString& reason)
{
    const QString native = QDir::toNativeSeparators(path);
    HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = qt_error_string(static_cast<int>(::GetLastError()));
        return -1;
    }
    // A lock belongs to its handle: a second handle of this process waits as another process would.
    OVERLAPPED whole {};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        reason = qt_error_string(static_cast<int>(::GetLastError()));
        ::CloseHandle(handle);
        return -1;
    }
    return reinterpret_cast<qintptr>(handle);
}

void unlock(qintptr handle)
{
    if (handle == -1)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED whole {};
    ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(h);
}

} // namespace ferrowick::core::platform
