// SPDX-License-Identifier: MIT
#include "core/base/fileio_platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ferrowick::core::platform {

namespace {

std::atomic<FolderSyncProbe> g_folder_sync_probe { nullptr };

QString _errno_text(int error)
{
    return QString::fromStdString(std::system_category().message(error));
}

} // namespace

bool sync_to_disk(QFile& file)
{
    return ::fsync(file.handle()) == 0;
}

void restrict_dir_to_owner(const QString& dir)
{
    ::chmod(QFile::encodeName(dir).constData(), S_IRWXU);
}

bool replace_file(const QString& from, const QString& to, QString& reason)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    reason = _errno_text(errno);
    return false;
}

qintptr lock_exclusive(const QString& path, QString& reason)
{
    int fd = -1;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = _errno_text(errno);
        return -1;
    }
    // flock, not fcntl: a record lock belongs to the process, so a second thread would take it
    // again, and closing any descriptor of the file would drop it.
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        reason = _errno_text(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void unlock(qintptr handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

bool sync_dir(const QString& dir, QString& reason)
{
    if (const FolderSyncProbe probe = g_folder_sync_probe.load(); probe && !probe(dir)) {
        reason = u"folder sync failed"_s;
        return false;
    }
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = _errno_text(errno);
        return false;
    }
    int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems (network and FUSE mounts among them) cannot sync a folder at all; there
    // the rename is as durable as they make it.
    if (result != 0 && (error == EINVAL || error == ENOTSUP))
        result = 0;
    if (result != 0)
        reason = _errno_text(error);
    return result == 0;
}

void set_folder_sync_probe(FolderSyncProbe probe)
{
    g_folder_sync_probe.store(probe);
}

} // namespace ferrowick::core::platform
