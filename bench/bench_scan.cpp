// SPDX-License-Identifier: MIT
// 1. Generates a workspace with dependency trees and compares the scan's walk with find(1) over
// the same tree, then times the git phase on one thread and on the pool, and the whole scan.
// 2. Workspaces of 2 000 and 5 000 apps, every fourth its own repository: the scan up to its
// records (before git) and its git phase, against `git status --porcelain` in every repository
// through `xargs -P$(nproc)` measured in the same run. Prints figures; it checks nothing.
#include "core/project/gitinfo.h"
#include "core/project/scanner.h"
#include "core/project/scanner_p.h"

#include "bench_support.h"
#include "bench_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

constexpr int PROJECTS = 320;
constexpr int GIT_OF_FOUR = 2; // of every four projects, the first two (a Flutter and an Expo one) are in git
constexpr int DEP_PACKAGES = 30;
constexpr int DEP_FILES = 10;
constexpr int SOURCE_FILES = 24;

qint64 g_files = 0;

void put(const QString& path, const QByteArray& data = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    ++g_files;
}

void mkdirs(const QString& path)
{
    if (!QDir().mkpath(path)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A dependency or build tree that the walk must never enter.
void dependency_tree(const QString& root)
{
    for (int p = 0; p < DEP_PACKAGES; ++p) {
        const QString package = root + u"/pkg"_s + QString::number(p) + u"/lib"_s;
        mkdirs(package);
        for (int f = 0; f < DEP_FILES; ++f)
            put(package + u"/f"_s + QString::number(f) + u".js"_s);
    }
}

void sources(const QString& root)
{
    mkdirs(root + u"/lib/src/widgets"_s);
    for (int f = 0; f < SOURCE_FILES; ++f)
        put(root + (f % 2 ? u"/lib/src/w"_s : u"/lib/src/widgets/w"_s) + QString::number(f) + u".dart"_s);
}

void android(const QString& root, int index)
{
    mkdirs(root + u"/android/app/src/main/res/values"_s);
    put(root + u"/android/app/build.gradle"_s,
        "android {\n    namespace \"uz.bench.app" + QByteArray::number(index)
            + "\"\n    compileSdkVersion 35\n    defaultConfig {\n        applicationId \"uz.bench.app"
            + QByteArray::number(index) + "\"\n        minSdkVersion 24\n        targetSdkVersion 35\n    }\n}\n");
    put(root + u"/android/app/src/main/AndroidManifest.xml"_s,
        "<manifest><application android:label=\"@string/app_name\"/></manifest>\n");
    put(root + u"/android/app/src/main/res/values/strings.xml"_s,
        "<resources><string name=\"app_name\">Bench " + QByteArray::number(index) + "</string></resources>\n");
    put(root + u"/android/key.properties"_s, "storeFile=../upload.jks\n");
    put(root + u"/android/upload.jks"_s, "not a keystore");
    mkdirs(root + u"/android/.gradle/caches"_s);
    put(root + u"/android/.gradle/caches/x.bin"_s);
}

bool git(const QString& cwd, const QStringList& args)
{
    QProcess process;
    process.setWorkingDirectory(cwd);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(
        u"git"_s, QStringList { u"-c"_s, u"user.name=Bench"_s, u"-c"_s, u"user.email=bench@example.invalid"_s } + args);
    return process.waitForFinished(60'000) && process.exitCode() == 0;
}

int generate(const QString& ws)
{
    int repos = 0;
    for (int i = 0; i < PROJECTS; ++i) {
        const QString root = ws + u"/team"_s + QString::number(i % 16) + u"/app"_s + QString::number(i);
        mkdirs(root);
        if (i % 2 == 0) {
            put(root + u"/pubspec.yaml"_s,
                "name: app" + QByteArray::number(i) + "\nversion: 1.0." + QByteArray::number(i) + "+"
                    + QByteArray::number(i + 1) + "\n");
            sources(root);
            dependency_tree(root + u"/build"_s);
        } else {
            put(root + u"/app.json"_s,
                "{\"expo\": {\"name\": \"Expo " + QByteArray::number(i)
                    + "\", \"version\": \"2.0.0\", \"android\": {\"package\": \"uz.expo.app" + QByteArray::number(i)
                    + "\", \"versionCode\": 3}}}\n");
            put(root + u"/package.json"_s, "{\"name\": \"app\"}\n");
            sources(root);
            dependency_tree(root + u"/node_modules"_s);
        }
        android(root, i);
        if (i % 4 < GIT_OF_FOUR) {
            put(root + u"/.gitignore"_s, "build/\nnode_modules/\n.gradle/\n");
            if (git(root, { u"init"_s, u"-q"_s, u"-b"_s, u"main"_s }) && git(root, { u"add"_s, u"."_s })
                && git(root, { u"commit"_s, u"-q"_s, u"-m"_s, u"init"_s }))
                ++repos;
            put(root + u"/lib/changed.dart"_s);
        }
    }
    return repos;
}

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// find(1) over the same tree: the same folders listed, the same names pruned. The walk lists
// the entries of folders down to scan_depth, so find goes one level further.
double time_find(const QString& ws, const core::Settings& settings)
{
    QStringList args { ws, u"-mindepth"_s, u"1"_s, u"-maxdepth"_s, QString::number(settings.scan_depth + 1), u"("_s,
        u"-name"_s, u".*"_s };
    for (const QString& name : settings.exclude_dirs)
        args << u"-o"_s << u"-name"_s << name;
    args << u")"_s << u"-prune"_s << u"-o"_s << u"-print"_s;
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    find.start(u"find"_s, args);
    find.waitForFinished(-1);
    return ms(timer);
}

struct LargeFigures {
    double listed_s = 0;
    double git_s = 0;
    double whole_s = 0;
    double xargs_s = 0;
};

LargeFigures bench_large(const QString& tmp, int count)
{
    constexpr int RUNS = 5;
    constexpr double GOAL = 1.3;
    const QString ws = tmp + u"/large"_s + QString::number(count);
    QElapsedTimer timer;
    timer.start();
    const QStringList repos = bench::git_workspace(ws, count);
    std::printf("\n%d apps, %lld of them git repositories (generated in %.0f ms):\n", count,
        static_cast<long long>(repos.size()), ms(timer));
    LargeFigures figures;
    figures.xargs_s = bench::xargs_status_seconds(repos, tmp + u"/repos.list"_s, RUNS);

    core::Settings settings;
    settings.workspace_dir = ws;
    std::vector<double> listed;
    std::vector<double> git;
    std::vector<double> whole;
    std::size_t found = 0;
    int in_git = 0;
    for (int run = 0; run < RUNS; ++run) {
        core::ScanSteps steps;
        qint64 listed_ns = 0;
        steps.listed = [&](const std::vector<core::AppInfo>&) { listed_ns = timer.nsecsElapsed(); };
        timer.restart();
        const std::vector<core::AppInfo> apps = core::scan_workspace(settings, true, steps);
        const qint64 end_ns = timer.nsecsElapsed();
        listed.push_back(static_cast<double>(listed_ns) / 1e9);
        git.push_back(static_cast<double>(end_ns - listed_ns) / 1e9);
        whole.push_back(static_cast<double>(end_ns) / 1e9);
        found = apps.size();
        in_git = static_cast<int>(
            std::count_if(apps.cbegin(), apps.cend(), [](const core::AppInfo& app) { return app.git.is_repo; }));
    }
    figures.listed_s = bench::median_of(listed);
    figures.git_s = bench::median_of(git);
    figures.whole_s = bench::median_of(whole);
    std::printf("   scan_workspace, medians of %d: %zu apps found, %d in git, %d git threads\n", RUNS, found, in_git,
        core::scanner_detail::_git_threads());
    std::printf("   walk and records, up to the list before git: %7.3f s\n", figures.listed_s);
    std::printf("   git phase, the list to the last git state:   %7.3f s\n", figures.git_s);
    std::printf("   whole scan:                                  %7.3f s\n", figures.whole_s);
    std::printf("   xargs -P%d git status --porcelain, every repository: %.3f s (median of %d)\n",
        QThread::idealThreadCount(), figures.xargs_s, RUNS);
    std::printf("   ratio git phase / xargs: %.2f (goal: at most %.1f)\n", figures.git_s / figures.xargs_s, GOAL);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QString ws = tmp.path() + u"/workspace"_s;

    QElapsedTimer timer;
    timer.start();
    const int repos = generate(ws);
    std::printf("generated: %d projects, %lld files, %d git repositories in %.0f ms\n", PROJECTS,
        static_cast<long long>(g_files), repos, ms(timer));

    core::Settings settings;
    settings.workspace_dir = ws;

    constexpr int RUNS = 5;
    std::vector<double> walks;
    std::vector<double> scans;
    std::vector<double> finds;
    std::size_t found = 0;
    for (int run = 0; run < RUNS; ++run) {
        timer.restart();
        core::scanner_detail::_Walk walk(
            ws, QSet<QString>(settings.exclude_dirs.cbegin(), settings.exclude_dirs.cend()), settings.scan_depth);
        while (walk.next()) { }
        walks.push_back(ms(timer));
        timer.restart();
        found = core::scan_workspace(settings, false).size();
        scans.push_back(ms(timer));
        finds.push_back(time_find(ws, settings));
    }
    std::sort(walks.begin(), walks.end());
    std::sort(scans.begin(), scans.end());
    std::sort(finds.begin(), finds.end());
    const double scan_median = scans[RUNS / 2];
    const double find_median = finds[RUNS / 2];
    std::printf("scan without git: %.1f ms (median of %d; best %.1f), %zu apps found\n", scan_median, RUNS,
        scans.front(), found);
    std::printf("find, same depth and exclusions: %.1f ms (median; best %.1f)\n", find_median, finds.front());
    std::printf("walk alone: %.1f ms (median; best %.1f)\n", walks[RUNS / 2], walks.front());
    std::printf("ratio scan/find: %.2f, walk/find: %.2f\n", scan_median / find_median, walks[RUNS / 2] / find_median);

    const std::vector<core::AppInfo> apps = core::scan_workspace(settings, false);
    QStringList roots;
    for (const core::AppInfo& record : apps)
        roots.append(record.root);
    const int threads = core::scanner_detail::_git_threads();
    constexpr int GIT_RUNS = 3;
    std::vector<double> serial;
    std::vector<double> pooled;
    std::vector<double> full;
    int in_git = 0;
    for (int run = 0; run < GIT_RUNS; ++run) {
        timer.restart();
        const std::vector<core::GitStatus> one = core::scanner_detail::_git_states(roots, 1);
        serial.push_back(ms(timer));
        timer.restart();
        const std::vector<core::GitStatus> many = core::scanner_detail::_git_states(roots, threads);
        pooled.push_back(ms(timer));
        if (one != many)
            std::printf("the pool's git states differ from one thread's\n");
        in_git = static_cast<int>(std::count_if(many.cbegin(), many.cend(), [](const auto& s) { return s.is_repo; }));
        timer.restart();
        core::scan_workspace(settings, true);
        full.push_back(ms(timer));
    }
    std::sort(serial.begin(), serial.end());
    std::sort(pooled.begin(), pooled.end());
    std::sort(full.begin(), full.end());
    const double serial_median = serial[GIT_RUNS / 2];
    const double pooled_median = pooled[GIT_RUNS / 2];
    const double full_median = full[GIT_RUNS / 2];
    std::printf("git phase, %zu projects (%d in git), median of %d:\n", apps.size(), in_git, GIT_RUNS);
    std::printf("  one thread: %.1f ms (best %.1f)\n", serial_median, serial.front());
    std::printf("  pool of %d threads: %.1f ms (best %.1f)\n", threads, pooled_median, pooled.front());
    std::printf("  ratio one thread/pool: %.2f\n", serial_median / pooled_median);
    std::printf("whole scan with git: %.1f ms (median of %d; best %.1f), against find %.1f ms: ratio %.1f\n",
        full_median, GIT_RUNS, full.front(), find_median, full_median / find_median);

    std::printf("peak memory: %.1f MiB\n", bench::peak_rss_mib());

    const LargeFigures two = bench_large(tmp.path(), 2000);
    const LargeFigures five = bench_large(tmp.path(), 5000);
    std::printf("\n5 000 against 2 000 apps (2.50 is linear): whole scan %.2f, walk and records %.2f, git phase %.2f, "
                "xargs %.2f\n",
        five.whole_s / two.whole_s, five.listed_s / two.listed_s, five.git_s / two.git_s, five.xargs_s / two.xargs_s);

    timer.restart();
    const bool removed = tmp.remove();
    std::printf("removed the workspace in %.0f ms%s\n", ms(timer), removed ? "" : " (incomplete)");
    return 0;
}
