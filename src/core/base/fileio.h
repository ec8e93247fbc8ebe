// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <optional>
#include <stdexcept>

namespace ferrowick::core {

// A file-system failure; what() is a readable description naming the path.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws FileError with the text every file-system failure has: "{what}: {path} ({reason})",
// the path in the platform's separators.
[[noreturn]] void throw_file_error(const QString& what, const QString& path, const QString& reason);

// "\r\n" on Windows, "\n" elsewhere.
QByteArray platform_line_end();

// Creates the folder with all missing parents. With owner_only, a folder created here gets
// permissions 0700 on Unix. Throws FileError when the folder cannot be created.
void make_dirs(const QString& dir, bool owner_only = false);

// Writes data to tmp_path (replacing any old one), flushes it to disk and renames it over
// target in one atomic replace that is itself on the disk when this returns (the folder is
// synced on Unix; Windows renames write-through). With owner_only the temporary file is
// created 0600 on Unix before any byte is written. Throws FileError; a failure before the
// rename leaves target as it was and removes the temporary file. A failed folder sync is
// reported like a failed write, although target then already holds data.
void atomic_write(const QString& target, const QString& tmp_path, const QByteArray& data, bool owner_only = false);

// The exclusive lock on one data file for one read-modify-write of it, across the threads and
// processes that use the same data folder: take it, read the file again, write, let go. It lives
// in ".locks/{file name}.lock" beside the file, waits while another holder has it, and is let go by the
// system when its holder ends in any way. Once it is held, the temporary files of writers of the
// file that have ended (see unique_tmp_path) are removed. Throws FileError when the lock file
// cannot be opened.
class FileLock {
public:
    explicit FileLock(const QString& target);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    qintptr m_handle = -1;
};

// The temporary file beside target for one write by this process: the target's name with its
// extension replaced by "{pid}-{n}.tmp" (secrets.bin gives secrets.4242-1.tmp), so that two
// writers never share one. Meant for files written under their FileLock.
QString unique_tmp_path(const QString& target);

// The case rule for name patterns such as "*.txt", to add to a listing's filters: the file
// system's own, so that "100.TXT" is no "*.txt" where the two names are different files.
// Qt's patterns ignore case unless told otherwise.
inline QDir::Filters name_pattern_case()
{
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
    return {};
#else
    return QDir::CaseSensitive;
#endif
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<QByteArray> read_file(const QString& path);

// Why read_regular_file gave nothing.
enum class ReadFault { None, Missing, NotRegular, TooLarge, Unreadable };

// The whole of a regular file of at most limit bytes. Anything else (missing, a folder, a
// device, a FIFO, a larger file, a read error) gives nothing and *fault says which; a FIFO or
// a device is never opened, so the call cannot hang or read without end. *reason gets the
// system's text for an unreadable file.
std::optional<QByteArray> read_regular_file(
    const QString& path, qint64 limit, ReadFault* fault = nullptr, QString* reason = nullptr);

} // namespace ferrowick::core
