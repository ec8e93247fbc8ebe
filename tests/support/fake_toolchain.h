// SPDX-License-Identifier: MIT
#pragma once

#include "core/scanner.h"

#include <QByteArray>
#include <QString>

// Small executable shell scripts standing in for the Flutter tool and a project's Gradle
// wrapper, and the projects they build. Unix only: the scripts run under /bin/sh.
namespace ferrowick::test {

// Writes an executable "#!/bin/sh" script with the given body (creating parent folders).
bool write_script(const QString& path, const QByteArray& body);

// A Flutter project at root (pubspec.yaml, android/), version 1.4.1+18.
core::AppInfo flutter_project(const QString& root, const QString& key = QStringLiteral("apps/flutter_demo"));

// An Expo project at root whose android/gradlew runs gradlew_body, version 2.0.0+7.
core::AppInfo expo_project(
    const QString& root, const QByteArray& gradlew_body, const QString& key = QStringLiteral("apps/expo_demo"));

// Shell text that writes a small file at path (relative to the script's working folder).
QByteArray write_artifact(const QString& relative_path);

// Typical Gradle output of a failed signing step, ending in the standard failure block.
QByteArray gradle_failure_output();

} // namespace ferrowick::test
