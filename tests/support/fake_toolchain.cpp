// SPDX-License-Identifier: MIT
#include "support/fake_toolchain.h"

#include "support/fixtures.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace ferrowick::test {

core::AppInfo flutter_project(const QString& root, const QString& key)
{
    write_file(root + u"/pubspec.yaml"_s, "name: flutter_demo\nversion: 1.4.1+18\n");
    QDir().mkpath(root + u"/android/app"_s);
    core::AppInfo app(key, u"Flutter Demo"_s, u"flutter"_s, root);
    app.android_dir = root + u"/android"_s;
    app.version_name = u"1.4.1"_s;
    app.version_code = 18;
    return app;
}

core::AppInfo expo_project(const QString& root, const ToolScript& gradlew, const QString& key)
{
    write_file(root + u"/app.json"_s, R"({"expo": {"name": "Expo Demo", "version": "2.0.0"}})");
    write_tool(root + u"/android/gradlew"_s, gradlew);
    core::AppInfo app(key, u"Expo Demo"_s, u"expo"_s, root);
    app.android_dir = root + u"/android"_s;
    app.version_name = u"2.0.0"_s;
    app.version_code = 7;
    return app;
}

QByteArray gradle_failure_output()
{
    return "> Task :app:preBuild UP-TO-DATE\n"
           "> Task :app:compileReleaseKotlin\n"
           "Note: Some input files use unchecked or unsafe operations.\n"
           "> Task :app:packageRelease FAILED\n"
           "\n"
           "FAILURE: Build failed with an exception.\n"
           "\n"
           "* What went wrong:\n"
           "Execution failed for task ':app:packageRelease'.\n"
           "> A failure occurred while executing "
           "com.android.build.gradle.tasks.PackageAndroidArtifact$IncrementalSplitterRunnable\n"
           "   > com.android.ide.common.signing.KeytoolException: Failed to read key upload from store "
           "\"/keys/upload.jks\": Keystore was tampered with, or password was incorrect\n"
           "\n"
           "* Try:\n"
           "> Run with --stacktrace option to get the stack trace.\n"
           "\n"
           "* Get more help at https://help.gradle.org\n"
           "\n"
           "BUILD FAILED in 12s\n";
}

} // namespace ferrowick::test
