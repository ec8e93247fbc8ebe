// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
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

// The process's peak resident memory so far, in MiB (0 where it is not known).
inline double peak_rss_mib()
{
#ifdef _WIN32
    return 0.0;
#else
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
#endif
}

// The process's resident memory now, in MiB (0 where it is not known).
inline double rss_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

struct ChildRun {
    int code = -1;
    double seconds = 0.0;
    double peak_mib = 0.0; // the child's own peak resident memory
    QByteArray out; // its standard output, when asked for
};

// Runs a program with the environment of this process plus `extra` ("NAME=value"), standard
// error to /dev/null and standard output captured or dropped; waits for it and reads its own
// peak memory from the kernel. Unix only.
inline ChildRun run_child(
    const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}, bool capture = false)
{
    ChildRun run;
#ifndef _WIN32
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    for (const std::string& e : extra)
        env_text.push_back(e);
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
        int status = 0;
        rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            timespec end {};
            clock_gettime(CLOCK_MONOTONIC, &end);
            run.seconds = static_cast<double>(end.tv_sec - start.tv_sec)
                + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
            run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
        }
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
#endif
    return run;
}

} // namespace ferrowick::bench
