// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

// The few file operations whose calls differ between Windows and Unix
// (fileio_win.cpp, fileio_unix.cpp).
namespace ferrowick::core::platform {

// Flushes the open file's data to the disk.
bool sync_to_disk(QFile& file);

// Permissions 0700 on Unix; on Windows the per-user folder already is the user's.
void restrict_dir_to_owner(const QString& dir);

// Renames from over to in one atomic replace; false with reason when it fails, and then
// nothing has changed. On Windows the rename is on the disk when this returns (write-through);
// on Unix the caller syncs the folder.
bool replace_file(const QString& from, const QString& to, QString& reason);

// Opens (creating it) the file at path and waits until this handle holds the exclusive lock on
// it, against every other handle, in this process or another. The system lets go of the lock
// when the handle is closed or its process ends, however it ends. -1 with reason on failure.
qintptr lock_exclusive(const QString& path, QString& reason);
void unlock(qintptr handle);

// For tests: sees the temporary file of every atomic_write before anything is written; false
// makes the write fail there, as a full disk would. Null (the default) in the program.
using WriteProbe = bool (*)(const QString& tmp_path);
void set_write_probe(WriteProbe probe);

#ifndef Q_OS_WIN
// Flushes the folder's list of entries to the disk: fsync of a file does not make a rename
// inside the folder survive a power cut. False with reason when it fails.
bool sync_dir(const QString& dir, QString& reason);

// For tests: sees every folder that sync_dir is about to flush; false makes the sync fail.
// Null (the default) in the program.
using FolderSyncProbe = bool (*)(const QString& dir);
void set_folder_sync_probe(FolderSyncProbe probe);
#endif

} // namespace ferrowick::core::platform
