// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>

// The build's process-tree handling, which differs between Windows and Unix
// (builder_proc_win.cpp, builder_proc_unix.cpp).
namespace ferrowick::core::buildproc {

// Prepares the child so that kill_tree can end it together with everything it starts:
// on Unix a process group of its own; on Windows no console window.
void prepare_child(QProcess& process);

// Ends the process and all of its descendants; failures are ignored.
void kill_tree(qint64 pid);

// The process exists (a zombie or a process of another user counts as running).
bool process_running(qint64 pid);

// After QProcess::FailedToStart: the program (or its interpreter) does not exist. The
// system's text for that error is given in reason.
bool failed_as_not_found(const QProcess& process, QString& reason);

} // namespace ferrowick::core::buildproc
