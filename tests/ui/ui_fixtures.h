// SPDX-License-Identifier: MIT
#pragma once

#include "support/fixtures.h"

#include <QDir>
#include <QString>

// A small workspace of real project files for the window's tests.
namespace ferrowick::test {

struct WorkspaceApp {
    const char* key;
    const char* name;
};

// apps/alpha  Flutter, uz.test.alpha, 1.2.3+7, targetSdk 36, keystore     -> no warnings
// apps/beta   Flutter, uz.test.beta, 0.9.0+3, targetSdk 34, no keystore   -> ESKIRGAN, YO'Q
// apps/gamma  Expo, uz.test.gamma, 2.0.0+5, targetSdk from a variable     -> undetermined
// apps/delta  Flutter without applicationId, version or notes folder
inline bool make_workspace(const QString& root)
{
    const auto flutter = [&](const QString& dir, const QByteArray& pubspec, const QByteArray& gradle) {
        return write_file(root + QLatin1Char('/') + dir + QStringLiteral("/pubspec.yaml"), pubspec)
            && write_file(root + QLatin1Char('/') + dir + QStringLiteral("/android/app/build.gradle"), gradle);
    };
    bool ok = flutter(QStringLiteral("apps/alpha"), "name: alpha\nversion: 1.2.3+7\n",
        "android {\n  defaultConfig {\n    applicationId \"uz.test.alpha\"\n    targetSdkVersion 36\n  }\n}\n");
    ok = ok && write_file(root + QStringLiteral("/apps/alpha/android/app/upload.jks"), "not a real keystore");
    ok = ok && write_file(root + QStringLiteral("/apps/alpha/distribution/whatsnew/whatsnew-en-US"), "Faster.\n");
    ok = ok
        && flutter(QStringLiteral("apps/beta"), "name: beta\nversion: 0.9.0+3\n",
            "android {\n  defaultConfig {\n    applicationId \"uz.test.beta\"\n    targetSdkVersion 34\n  }\n}\n");
    ok = ok
        && write_file(root + QStringLiteral("/apps/gamma/app.json"),
            R"({"expo": {"name": "Gamma", "version": "2.0.0", "android": {"package": "uz.test.gamma", "versionCode": 5}}})");
    ok = ok && write_file(root + QStringLiteral("/apps/gamma/package.json"), R"({"name": "gamma"})");
    ok = ok
        && write_file(root + QStringLiteral("/apps/gamma/android/app/build.gradle"),
            "android {\n  defaultConfig {\n    targetSdkVersion rootProject.ext.targetSdkVersion\n  }\n}\n");
    ok = ok && flutter(QStringLiteral("apps/delta"), "name: delta\n", "android {\n}\n");
    return ok;
}

} // namespace ferrowick::test
