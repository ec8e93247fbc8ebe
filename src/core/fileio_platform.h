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

} // namespace ferrowick::core::platform
