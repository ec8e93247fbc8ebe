// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "support/tool_script.h"

#include <QByteArray>
#include <QString>

// The projects that the stand-ins for the Flutter tool and a project's Gradle wrapper
// (tool_script.h) build.
namespace ferrowick::test {

// A Flutter project at root (pubspec.yaml, android/), version 1.4.1+18.
core::AppInfo flutter_project(const QString& root, const QString& key = QStringLiteral("apps/flutter_demo"));

// An Expo project at root whose Gradle wrapper (android/gradlew, gradlew.bat on Windows) is
// the stand-in gradlew, version 2.0.0+7.
core::AppInfo expo_project(
    const QString& root, const ToolScript& gradlew, const QString& key = QStringLiteral("apps/expo_demo"));

// Typical Gradle output of a failed signing step, ending in the standard failure block.
QByteArray gradle_failure_output();

} // namespace ferrowick::test
