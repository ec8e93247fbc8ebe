// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace ferrowick::bench {

// A "Vm...:" figure of /proc/<pid>/status in MiB (0 where it is not known).
inline double proc_status_mib(const QString& status_file, const char* field)
{
    QFile status(status_file);
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

// The process's peak resident memory so far, in MiB (0 where it is not known). The kernel's
// figure of the memory map, not getrusage: that one also counts the parent's memory at the
// moment it spawned this process, which a spawn through vfork leaves in it.
inline double peak_rss_mib()
{
    return proc_status_mib(QStringLiteral("/proc/self/status"), "VmHWM");
}

// The process's resident memory now, in MiB (0 where it is not known).
inline double rss_mib()
{
    return proc_status_mib(QStringLiteral("/proc/self/status"), "VmRSS");
}

// A shell command printing `lines` Gradle-like lines of typical length as fast as awk can, one in
// four a progress line ending in CR.
inline QByteArray gradle_like_lines_command(long long lines)
{
    return "awk -v n=" + QByteArray::number(lines) + R"( 'BEGIN { for (i = 0; i < n; i++) { m = i % 4;
  if (m == 0) printf "> Task :app:compileReleaseKotlin_%d UP-TO-DATE\n", i;
  else if (m == 1) printf "w: /work/app/src/main/java/com/example/Feature%d.kt: (12, 5): Parameter x is never used\n", i;
  else if (m == 2) printf "<=====--------> 42%% EXECUTING [1m %ds]\r", i % 60;
  else printf "Note: Some input files use unchecked or unsafe operations (%d).\n", i } }'
)";
}

struct ChildRun {
    int code = -1;
    double seconds = 0.0;
    double peak_mib = 0.0; // the child's own peak resident memory (Linux)
    double cpu_seconds = 0.0; // user and system time of the child, when its memory was not followed
    QByteArray out; // its standard output, when asked for
};

// Runs a program with the environment of this process plus `extra` ("NAME=value"), standard
// error to /dev/null and standard output captured or dropped; waits for it, following its peak
// memory as it runs unless only its time is wanted (following polls every millisecond, which
// blurs a short run's end by as much). Unix only.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {},
    bool capture = false, bool follow_memory = true)
{
    ChildRun run;
#ifndef _WIN32
    // A variable of `extra` takes the place of the inherited one: with both, getenv finds the first.
    std::vector<std::string> env_text = extra;
    for (char** e = environ; *e; ++e) {
        const std::string_view inherited(*e);
        const auto same_name = [&](const std::string& given) {
            const size_t name = given.find('=');
            return inherited.substr(0, inherited.find('=')) == std::string_view(given).substr(0, name);
        };
        if (std::none_of(extra.begin(), extra.end(), same_name))
            env_text.emplace_back(inherited);
    }
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args_text = argv;
    std::vector<char*> args;
    for (std::string& a : args_text)
        args.push_back(a.data());
    args.push_back(nullptr);

    char out_name[] = "/tmp/bench-child-XXXXXX";
    const int out_fd = capture ? mkstemp(out_name) : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        // The child's own peak, read while it runs: the last reading before it ends. Its first
        // readings, before its exec, are of this process; the figure only grows after that.
        const QString status_file = QStringLiteral("/proc/%1/status").arg(pid);
        int status = 0;
        rusage usage {};
        while (!follow_memory && wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
        const auto seconds_of
            = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
        for (; follow_memory;) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || ended < 0)
                break;
            if (const double now = proc_status_mib(status_file, "VmHWM"); now > 0)
                run.peak_mib = now;
            usleep(1000);
        }
        timespec end {};
        clock_gettime(CLOCK_MONOTONIC, &end);
        run.seconds
            = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (capture) {
        QFile out;
        if (out.open(out_fd, QIODevice::ReadOnly)) {
            out.seek(0);
            run.out = out.readAll();
        }
        close(out_fd);
        unlink(out_name);
    }
#else
    (void)argv;
    (void)extra;
    (void)capture;
    (void)follow_memory;
#endif
    return run;
}

} // namespace ferrowick::bench
