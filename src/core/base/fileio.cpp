// SPDX-License-Identifier: MIT
#include "core/base/fileio.h"

#include "core/base/fileio_platform.h"
#include "core/base/wipe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

#include <atomic>
#include <filesystem>
#include <system_error>

namespace ferrowick::core {

namespace {

std::filesystem::path to_fs_path(const QString& path)
{
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

// secrets.bin -> "secrets"; a name without an extension stays whole.
QString _tmp_stem(const QFileInfo& info)
{
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Under the lock no writer of the target is at work: every temporary file of its writers is a
// leftover of one that ended before its rename, the fixed name of older versions included.
void _remove_stale_tmp_files(const QString& target)
{
    const QFileInfo info(target);
    const QRegularExpression own(
        u"\\A"_s + QRegularExpression::escape(_tmp_stem(info)) + u"(\\.[0-9]+-[0-9]+)?\\.tmp\\z"_s);
    const QDir dir = info.absoluteDir();
    for (const QString& name : dir.entryList({ _tmp_stem(info) + u"*.tmp"_s }, QDir::Files | QDir::Hidden))
        if (own.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
}

} // namespace

FileLock::FileLock(const QString& target)
{
    // In a folder of their own: a listing of the data folder shows the user's files only.
    const QFileInfo info(target);
    const QString dir = info.absoluteDir().filePath(u".locks"_s);
    make_dirs(dir, true);
    const QString path = QDir(dir).filePath(info.fileName() + u".lock"_s);
    QString reason;
    m_handle = platform::lock_exclusive(path, reason);
    if (m_handle == -1)
        throw_file_error(u"Fayl qulfini olib bo'lmadi"_s, path, reason);
    _remove_stale_tmp_files(target);
}

FileLock::~FileLock()
{
    platform::unlock(m_handle);
}

QString unique_tmp_path(const QString& target)
{
    static std::atomic<quint64> counter { 0 };
    const QFileInfo info(target);
    const QString name = _tmp_stem(info) + u'.' + QString::number(QCoreApplication::applicationPid()) + u'-'
        + QString::number(++counter) + u".tmp"_s;
    return target.left(target.size() - info.fileName().size()) + name;
}

void throw_file_error(const QString& what, const QString& path, const QString& reason)
{
    const QString text = what + u": "_s + QDir::toNativeSeparators(path) + u" ("_s + reason + u')';
    throw FileError(text.toStdString());
}

QByteArray platform_line_end()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

void make_dirs(const QString& dir, bool owner_only)
{
    QFileInfo info(dir);
    if (info.isDir())
        return;
    std::error_code ec;
    std::filesystem::create_directories(to_fs_path(dir), ec);
    if (ec || !QFileInfo(dir).isDir())
        throw_file_error(
            u"Papkani yaratib bo'lmadi"_s, dir, ec ? QString::fromStdString(ec.message()) : u"not a folder"_s);
    if (owner_only)
        platform::restrict_dir_to_owner(dir);
}

namespace platform {

namespace {
std::atomic<WriteProbe> g_write_probe { nullptr };
} // namespace

void set_write_probe(WriteProbe probe)
{
    g_write_probe.store(probe);
}

} // namespace platform

void atomic_write(const QString& target, const QString& tmp_path, const QByteArray& data, bool owner_only)
{
    if (const platform::WriteProbe probe = platform::g_write_probe.load(); probe && !probe(tmp_path))
        throw_file_error(u"Faylni yozib bo'lmadi"_s, tmp_path, u"write failed"_s);
    QFile tmp(tmp_path);
    if (tmp.exists() && !QFileInfo(tmp_path).isDir())
        QFile::remove(tmp_path);
    const bool opened = owner_only
        ? tmp.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        : tmp.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        throw_file_error(u"Faylni yozib bo'lmadi"_s, tmp_path, tmp.errorString());

    const auto discard = [&](const QString& reason) {
        tmp.close();
        QFile::remove(tmp_path);
        throw_file_error(u"Faylni yozib bo'lmadi"_s, tmp_path, reason);
    };
    if (tmp.write(data) != data.size())
        discard(tmp.errorString());
    if (!tmp.flush())
        discard(tmp.errorString());
    if (!platform::sync_to_disk(tmp))
        discard(u"sync failed"_s);
    tmp.close();
    if (tmp.error() != QFileDevice::NoError)
        discard(tmp.errorString());

    QString reason;
    if (!platform::replace_file(tmp_path, target, reason)) {
        QFile::remove(tmp_path);
        throw_file_error(u"Faylni almashtirib bo'lmadi"_s, target, reason);
    }
#ifndef Q_OS_WIN
    // Without this the rename itself may be lost in a power cut, leaving the old file.
    if (!platform::sync_dir(QFileInfo(target).absolutePath(), reason))
        throw_file_error(u"Faylni yozib bo'lmadi"_s, target, reason);
#endif
}

std::optional<QByteArray> read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

std::optional<QByteArray> read_regular_file(const QString& path, qint64 limit, ReadFault* fault, QString* reason)
{
    const auto fail = [&](ReadFault why, const QString& text = QString()) -> std::optional<QByteArray> {
        if (fault)
            *fault = why;
        if (reason)
            *reason = text;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(ReadFault::Missing);
    if (!info.isFile())
        return fail(ReadFault::NotRegular);
    if (info.size() > limit)
        return fail(ReadFault::TooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ReadFault::Unreadable, file.errorString());
    // The size can change between the look and the read: read one byte past the limit.
    QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(ReadFault::Unreadable, file.errorString());
    if (data.size() > limit) {
        wipe(data);
        return fail(ReadFault::TooLarge);
    }
    if (fault)
        *fault = ReadFault::None;
    return data;
}

} // namespace ferrowick::core
