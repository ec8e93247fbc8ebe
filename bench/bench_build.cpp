// SPDX-License-Identifier: MIT
// A stand-in build printing 10, 20 000, 200 000 and 2 000 000 Gradle-like lines as fast as it can, run
// three ways, each in a fresh process: the stand-in alone into /dev/null (the limit), through
// BuildRunner::run in a child of this program with a secret store of 20 values, and through
// `ferrowick-cli build`. Prints the times, lines per second and each process's peak memory
// above its idle figure (the runner: its resident memory just before the build; the command
// line: its peak on the 10-line build). Unix only (the stand-in is a shell script).
#include "core/build/builder.h"
#include "core/store/secrets.h"

#include "bench_support.h"
#include "support/plain_cipher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

constexpr char RUNNER_FLAG[] = "--runner";
constexpr double GOAL_MIB = 40.0;

bool write(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return !executable || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// An Expo project whose android/gradlew prints `lines` lines of typical length (progress lines
// ending in CR among them) with awk, then writes the bundle.
bool project(const QString& root, qint64 lines)
{
    const QByteArray script = "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n" + bench::gradle_like_lines_command(lines)
        + R"(mkdir -p app/build/outputs/bundle/release
head -c 1048576 /dev/zero > app/build/outputs/bundle/release/app-release.aab
)";
    return write(root + u"/app.json"_s,
               R"({"expo": {"name": "Bench", "version": "1.0.0", "android": {"package": "uz.bench.flood", "versionCode": 3}}})")
        && write(root + u"/package.json"_s, R"({"name": "bench"})")
        && write(
            root + u"/android/app/build.gradle"_s, "android {\n  defaultConfig {\n    targetSdkVersion 36\n  }\n}\n")
        && write(root + u"/android/app/upload-keystore.jks"_s, "not a keystore")
        && write(root + u"/android/gradlew"_s, script, true);
}

// The child: one build of `lines` lines through the runner. Prints the resident memory before
// it, the peak after it (MiB), its seconds, the lines the callback saw and whether it succeeded.
int runner_once(qint64 lines)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(tmp.filePath(u"data"_s)));
    const QString root = tmp.filePath(u"proj"_s);
    if (!project(root, lines))
        return 2;
    core::SecretStore store(tmp.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    for (int i = 0; i < 5; ++i) {
        const QString n = QString::number(i);
        store.set_keystore_creds(u"apps/app"_s + n, u"store-password-"_s + n, u"key-password-"_s + n, u"alias-"_s + n,
            u"/keys/upload-"_s + n + u".jks"_s);
    }
    core::AppInfo info(u"apps/bench"_s, u"Bench"_s, u"expo"_s, root);
    info.android_dir = root + u"/android"_s;
    info.version_name = u"1.0.0"_s;
    info.version_code = 1;

    core::Settings settings;
    core::BuildRunner runner(settings, &store);
    qint64 seen = 0;
    const double idle = bench::rss_mib();
    QElapsedTimer clock;
    clock.start();
    const core::BuildResult result = runner.run(core::BuildRequest(info), [&seen](const QString&) { ++seen; });
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("%.2f %.2f %.4f %lld %d\n", idle, bench::peak_rss_mib(), seconds, static_cast<long long>(seen),
        result.ok ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], RUNNER_FLAG) == 0)
        return runner_once(std::atoll(argv[2]));

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    const QString ws = tmp.filePath(u"ws"_s);
    const QString data = tmp.filePath(u"data"_s);
    if (!write(data + u"/settings.json"_s, u"{\"workspace_dir\": \"%1\", \"setup_done\": true}"_s.arg(ws).toUtf8())) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 2;
    }
    const std::vector<std::string> cli_env { "FERROWICK_DATA_DIR=" + data.toStdString(),
        "FERROWICK_KEYSTORE_PASSWORD=bench-store-pass", "FERROWICK_KEY_PASSWORD=bench-key-pass",
        "FERROWICK_KEY_ALIAS=upload" };
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    std::printf("A stand-in build printing Gradle-like lines (one in four a progress line ending in CR);\n"
                "each figure from a fresh process. Peak memory above idle: the runner's peak against its\n"
                "resident memory just before the build; ferrowick-cli's peak against its peak on 10 lines.\n\n");
    std::printf("%10s  %10s  %22s  %14s  %28s\n", "lines", "tool alone", "BuildRunner::run", "runner memory",
        "ferrowick-cli build");
    double cli_idle = 0.0;
    double worst_above = 0.0;
    for (const qint64 lines : { qint64(10), qint64(20000), qint64(200000), qint64(2000000) }) {
        const QString root = ws + u"/apps/bench"_s;
        QDir(ws).removeRecursively();
        if (!project(root, lines)) {
            std::fprintf(stderr, "cannot write the stand-in build\n");
            return 2;
        }
        const bench::ChildRun tool
            = bench::run_child({ "/bin/sh", QString(root + u"/android/gradlew"_s).toStdString() });
        const bench::ChildRun runner = bench::run_child({ self, RUNNER_FLAG, std::to_string(lines) }, {}, true);
        const QList<QByteArray> parts = runner.out.trimmed().split(' ');
        if (runner.code != 0 || parts.size() != 5 || parts[4] != "1") {
            std::printf("the runner's build failed (%s)\n", runner.out.constData());
            return 1;
        }
        const double idle = parts[0].toDouble();
        const double peak = parts[1].toDouble();
        const double run_s = parts[2].toDouble();
        // The command line finds the app by its folder; the bundle must be newer than the build.
        QFile::remove(root + u"/android/app/build/outputs/bundle/release/app-release.aab"_s);
        const bench::ChildRun cli = bench::run_child({ FERROWICK_CLI_PATH, "build", "apps/bench", "--yes" }, cli_env);
        if (cli.code != 0) {
            std::printf("ferrowick-cli build failed with %d\n", cli.code);
            return 1;
        }
        if (lines == 10)
            cli_idle = cli.peak_mib;
        const double cli_above = cli.peak_mib - cli_idle;
        if (lines > 10)
            worst_above = std::max({ worst_above, peak - idle, cli_above });
        std::printf("%10lld  %8.3f s  %7.3f s %8.0f lines/s  %+8.1f MiB  %7.3f s %6.1f MiB peak, %+6.1f MiB\n",
            static_cast<long long>(lines), tool.seconds, run_s, static_cast<double>(lines) / run_s, peak - idle,
            cli.seconds, cli.peak_mib, cli_above);
        if (lines == 2000000)
            std::printf("%10s  runner/tool alone: %.2f, ferrowick-cli/tool alone: %.2f\n", "", run_s / tool.seconds,
                cli.seconds / tool.seconds);
    }
    std::printf("\nlargest figure above idle: %.1f MiB against the limit of %.0f MiB: ratio %.2f\n", worst_above,
        GOAL_MIB, worst_above / GOAL_MIB);
    return 0;
}
