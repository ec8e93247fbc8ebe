// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ferrowick::core {

// A file name as libzip takes it: UTF-8 on Windows, where libzip converts it to a wide one
// itself; the local 8-bit encoding elsewhere.
inline QByteArray _zip_path(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

} // namespace ferrowick::core
