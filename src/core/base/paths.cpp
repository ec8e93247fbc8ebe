// SPDX-License-Identifier: MIT
#include "core/base/paths.h"

#include "core/base/fileio.h"
#include "version.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

QString _base_dir()
{
    const QString own = env("FERROWICK_DATA_DIR");
    if (!own.isEmpty())
        return own;
#ifdef Q_OS_WIN
    QString base = env("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(u"AppData/Local"_s);
#else
    QString base = env("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(u".config"_s);
#endif
    return QDir(base).filePath(QString::fromLatin1(APP_ID));
}

QString in_data_dir(const QString& name)
{
    return QDir(app_data_dir()).filePath(name);
}

} // namespace

QString app_data_dir()
{
    // The folder holds the sealed secrets and the build logs: owner-only where that exists.
    const QString dir = QDir::cleanPath(QDir(_base_dir()).absolutePath());
    make_dirs(dir, true);
    return dir;
}

QString settings_file()
{
    return in_data_dir(u"settings.json"_s);
}

QString secrets_file()
{
    return in_data_dir(u"secrets.bin"_s);
}

QString history_file()
{
    return in_data_dir(u"history.jsonl"_s);
}

QString logs_dir()
{
    const QString dir = in_data_dir(u"logs"_s);
    make_dirs(dir);
    return dir;
}

} // namespace ferrowick::core
