// SPDX-License-Identifier: MIT
#pragma once

// A generated workspace of many apps, every fourth one its own git repository, and the limit a
// git phase is measured against: `git status --porcelain` in every repository, run by
// `xargs -P$(nproc)`. Unix only (the limit is a shell pipeline).
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ferrowick::bench {

inline void put_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// Flutter and Expo apps in turn, each with its Gradle file, manifest, strings, keystore and a
// source file, in 20 team folders; every fourth app is a repository with one commit and one
// untracked file. Returns the repositories' folders.
inline QStringList git_workspace(const QString& ws, int apps)
{
    QStringList repos;
    for (int i = 0; i < apps; ++i) {
        const QString root = ws + QStringLiteral("/team%1/app%2").arg(i % 20).arg(i);
        const QByteArray n = QByteArray::number(i);
        if (i % 2 == 0) {
            put_file(root + QStringLiteral("/pubspec.yaml"),
                "name: app" + n + "\nversion: 1.0." + n + "+" + QByteArray::number(i + 1) + "\n");
            put_file(root + QStringLiteral("/android/app/build.gradle"),
                "android {\n    defaultConfig {\n        applicationId \"uz.bench.app" + n
                    + "\"\n        minSdkVersion 24\n        targetSdkVersion 36\n    }\n}\n");
        } else {
            put_file(root + QStringLiteral("/app.json"),
                "{\"expo\": {\"name\": \"Expo " + n
                    + "\", \"version\": \"2.0.0\", \"android\": {\"package\": "
                      "\"uz.expo.app"
                    + n + "\", \"versionCode\": 3}}}\n");
            put_file(root + QStringLiteral("/package.json"), "{\"name\": \"app" + n + "\"}\n");
            put_file(root + QStringLiteral("/android/app/build.gradle"),
                "android {\n    defaultConfig {\n        applicationId \"uz.expo.app" + n
                    + "\"\n        targetSdkVersion 35\n    }\n}\n");
        }
        put_file(root + QStringLiteral("/android/app/src/main/AndroidManifest.xml"),
            "<manifest><application android:label=\"@string/app_name\"/></manifest>\n");
        put_file(root + QStringLiteral("/android/app/src/main/res/values/strings.xml"),
            "<resources><string name=\"app_name\">Bench " + n + "</string></resources>\n");
        put_file(root + QStringLiteral("/android/key.properties"), "storeFile=../upload.jks\n");
        put_file(root + QStringLiteral("/android/upload.jks"), "not a keystore");
        put_file(root + QStringLiteral("/lib/main.dart"), "void main() {}\n");
        if (i % 4 == 0)
            repos.append(root);
    }
    // git init, add and commit in every repository, many at once.
    const QString list = ws + QStringLiteral("/.repos");
    put_file(list, repos.join(QLatin1Char('\n')).toUtf8() + '\n');
    QProcess make;
    make.setStandardInputFile(list);
    make.setStandardOutputFile(QProcess::nullDevice());
    make.start(QStringLiteral("xargs"),
        { QStringLiteral("-P%1").arg(QThread::idealThreadCount()), QStringLiteral("-I{}"), QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("cd '{}' && git init -q -b main && git add . && git -c user.name=Bench "
                           "-c user.email=bench@example.invalid commit -qm init && echo changed > lib/changed.dart") });
    if (!make.waitForFinished(600000) || make.exitCode() != 0) {
        std::fprintf(stderr, "cannot make the repositories\n");
        std::exit(2);
    }
    QFile::remove(list);
    return repos;
}

// Seconds for `git status --porcelain` in every repository through xargs -P$(nproc), the
// median of `runs` after one run that warms the caches.
inline double xargs_status_seconds(const QStringList& repos, const QString& list_file, int runs)
{
    put_file(list_file, repos.join(QLatin1Char('\0')).toUtf8());
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        QProcess xargs;
        xargs.setStandardInputFile(list_file);
        xargs.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        xargs.start(QStringLiteral("xargs"),
            { QStringLiteral("-0"), QStringLiteral("-P%1").arg(QThread::idealThreadCount()), QStringLiteral("-I{}"),
                QStringLiteral("git"), QStringLiteral("-C"), QStringLiteral("{}"), QStringLiteral("status"),
                QStringLiteral("--porcelain") });
        xargs.waitForFinished(-1);
        if (run > 0)
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline double median_of(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace ferrowick::bench
