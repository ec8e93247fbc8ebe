// SPDX-License-Identifier: MIT
#pragma once

#include "core/gitinfo.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace ferrowick::core {

// One discovered app project.
struct AppInfo {
    AppInfo(QString key, QString name, QString kind, QString root)
        : key(std::move(key)), name(std::move(name)), kind(std::move(kind)), root(std::move(root))
    {
    }

    QString key;  // project folder relative to the workspace, "/" separators; "." for the workspace itself
    QString name;
    QString kind; // "flutter" or "expo"
    QString root;
    std::optional<QString> android_dir;
    QString application_id;
    QString version_name;
    int version_code = 0;
    std::optional<int> target_sdk;
    bool target_sdk_inherited = false;
    std::optional<int> compile_sdk;
    std::optional<int> min_sdk;
    std::optional<QString> keystore_path;
    std::optional<QString> key_properties;
    std::optional<QString> whatsnew_dir;
    GitStatus git;
    QStringList warnings;
    QStringList notes;

    // "{version_name}+{version_code}", or the name alone when the code is 0.
    QString version_full() const;
    // The keystore was found and the file exists now.
    bool has_keystore() const;
    // The project's Gradle wrapper when it exists now (gradlew.bat on Windows).
    std::optional<QString> gradlew() const;
    // Absent when the target SDK is undetermined; else whether it reaches `required`.
    std::optional<bool> target_sdk_ok(int required) const;
};

} // namespace ferrowick::core
