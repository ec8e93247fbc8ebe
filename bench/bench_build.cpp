// SPDX-License-Identifier: MIT
// A stand-in build that prints 200 000 lines as fast as it can, run through BuildRunner::run
// with a secret store of 20 values, against cat of the same output to /dev/null. Prints lines
// per second of both and the peak memory. Unix only (the stand-in is a shell script).
#include "core/builder.h"
#include "core/secrets.h"

#include "bench_support.h"
#include "support/plain_cipher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

constexpr int LINES = 200000;

using bench::peak_rss_mib;
using test::PlainCipher;

bool write(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    return !executable || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Gradle-like lines of typical length, with progress lines ending in CR.
QByteArray build_output()
{
    QByteArray out;
    out.reserve(LINES * 72);
    for (int i = 0; i < LINES; ++i) {
        switch (i % 4) {
        case 0:
            out += "> Task :app:compileReleaseKotlin_" + QByteArray::number(i) + " UP-TO-DATE\n";
            break;
        case 1:
            out += "w: /work/app/src/main/java/com/example/Feature" + QByteArray::number(i)
                + ".kt: (12, 5): Parameter 'x' is never used\n";
            break;
        case 2:
            out += "<=====--------> 42% EXECUTING [1m " + QByteArray::number(i % 60) + "s]\r";
            break;
        default:
            out += "Note: Some input files use unchecked or unsafe operations (" + QByteArray::number(i) + ").\n";
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(tmp.filePath(u"data"_s)));

    const QString output_file = tmp.filePath(u"output.txt"_s);
    const QByteArray output = build_output();
    const QString root = tmp.filePath(u"proj"_s);
    const QString artifact = root + u"/android/app/build/outputs/bundle/release/app-release.aab"_s;
    if (!write(output_file, output)
        || !write(root + u"/android/gradlew"_s,
            "#!/bin/sh\ncat '" + output_file.toUtf8()
                + "'\nmkdir -p app/build/outputs/bundle/release\n"
                  "head -c 1048576 /dev/zero > app/build/outputs/bundle/release/app-release.aab\n",
            true)) {
        std::fprintf(stderr, "cannot write the stand-in build\n");
        return 2;
    }

    core::SecretStore store(tmp.filePath(u"secrets.bin"_s), std::make_shared<PlainCipher>());
    for (int i = 0; i < 5; ++i) {
        const QString n = QString::number(i);
        store.set_keystore_creds(u"apps/app"_s + n, u"store-password-"_s + n, u"key-password-"_s + n, u"alias-"_s + n,
            u"/keys/upload-"_s + n + u".jks"_s);
    }

    core::AppInfo info(u"apps/bench"_s, u"Bench"_s, u"expo"_s, root);
    info.android_dir = root + u"/android"_s;
    info.version_name = u"1.0.0"_s;
    info.version_code = 1;

    // cat of the same output into /dev/null
    QElapsedTimer clock;
    clock.start();
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    cat.start(u"cat"_s, { output_file });
    cat.waitForFinished(-1);
    const double cat_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    const double before_mib = peak_rss_mib();
    core::Settings settings;
    core::BuildRunner runner(settings, &store);
    qint64 seen = 0;
    clock.restart();
    const core::BuildResult result = runner.run(core::BuildRequest(info), [&seen](const QString&) { ++seen; });
    const double run_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    std::printf("stand-in build: %d lines, %.1f MiB of output, store of 20 secret values\n", LINES,
        static_cast<double>(output.size()) / 1048576.0);
    std::printf("BuildRunner::run  %8.3f s  %12.0f lines/s  (%lld callback lines, ok=%s)\n", run_s, LINES / run_s,
        static_cast<long long>(seen), result.ok ? "true" : "false");
    std::printf("cat > /dev/null   %8.3f s  %12.0f lines/s\n", cat_s, LINES / cat_s);
    std::printf("peak memory       %8.1f MiB (%.1f MiB before the build)\n", peak_rss_mib(), before_mib);
    return result.ok ? 0 : 1;
}
