// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>

#include <optional>

// The build's process-tree handling, which differs between Windows and Unix
// (builder_proc_win.cpp, builder_proc_unix.cpp).
namespace ferrowick::core::buildproc {

// Prepares the child so that kill_tree can end it together with everything it starts:
// on Unix a process group of its own; on Windows no console window.
void prepare_child(QProcess& process);

// Ties a build's toolchain to the program that runs it: when the program ends in any way
// (killed included) while the toolchain runs, the toolchain ends too, with everything it
// started. On Linux the child gets a parent-death signal and a small watchdog in its process
// group that ends the group once the program is gone; on Windows the child runs in a job
// object that ends its processes when the program's handle to it closes. One tie per process
// started; the thread that starts the process must outlive it (Linux sends the parent-death
// signal when that thread ends).
class ChildTie {
public:
    ChildTie();
    ~ChildTie();
    ChildTie(const ChildTie&) = delete;
    ChildTie& operator=(const ChildTie&) = delete;

    // Before start; replaces prepare_child for a build.
    void prepare(QProcess& process);
    // Right after the process has started.
    void started(QProcess& process);
    // The toolchain's own end came (or was made by a cancel): nothing is ended on its behalf
    // once the program goes.
    void release();

private:
    struct Impl;
    Impl* m;
};

// When the process started, in the system's own units; nothing for a process that does not
// run. Two processes with one id and different start times are two processes.
std::optional<quint64> process_started(qint64 pid);

// A process of the group still runs (Unix); on Windows, the process of that id.
bool group_running(qint64 group);

// Ends the process and all of its descendants; failures are ignored.
void kill_tree(qint64 pid);

// The process exists (a zombie or a process of another user counts as running).
bool process_running(qint64 pid);

// After QProcess::FailedToStart: the program (or its interpreter) does not exist. The
// system's text for that error is given in reason.
bool failed_as_not_found(const QProcess& process, QString& reason);

} // namespace ferrowick::core::buildproc
