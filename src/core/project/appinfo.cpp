// SPDX-License-Identifier: MIT
// The derived values of AppInfo (declared in scanner.h).
#include "core/project/scanner.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

QString AppInfo::version_full() const
{
    if (version_code == 0)
        return version_name;
    return version_name + u'+' + QString::number(version_code);
}

bool AppInfo::has_keystore() const
{
    return keystore_path && QFileInfo(*keystore_path).isFile();
}

std::optional<QString> AppInfo::gradlew() const
{
    if (!android_dir)
        return std::nullopt;
#ifdef Q_OS_WIN
    const QString wrapper = QDir(*android_dir).filePath(u"gradlew.bat"_s);
#else
    const QString wrapper = QDir(*android_dir).filePath(u"gradlew"_s);
#endif
    if (!QFileInfo(wrapper).isFile())
        return std::nullopt;
    return wrapper;
}

std::optional<bool> AppInfo::target_sdk_ok(int required) const
{
    if (!target_sdk)
        return std::nullopt;
    return *target_sdk >= required;
}

} // namespace ferrowick::core
