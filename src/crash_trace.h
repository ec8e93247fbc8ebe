// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <typeinfo>

// What the crash handler needs of the platform: call stacks, readable type names and a report
// written from inside a fatal signal. One implementation file per platform.
namespace ferrowick::app::crash {

// The calling thread's call stack, innermost frame first, one frame a line, without the skip
// innermost frames (this function's own is never shown). Function names as far as the
// program's symbols give them.
QString stack_trace(int skip = 0);

// The type's name as written in the source ("std::runtime_error").
QString type_name(const std::type_info& type);

// The type of the exception being handled in the current catch block; empty when unknown.
QString current_exception_type();

// Makes the fatal signals (segmentation fault, abort, bus error, arithmetic fault, illegal
// instruction) write a short report with the call stack to the standard error stream and, when
// crash_path is not empty, to crash_path through tmp_path and a rename; then the signal's default
// action ends the process. header opens the report. Everything the handler needs is copied here,
// because a signal handler may not allocate.
void install_fatal_signal_report(const QString& crash_path, const QString& tmp_path, const QByteArray& header);

// Stops the fatal-signal report for SIGABRT, for an abort that follows a report already written.
void release_abort_signal();

} // namespace ferrowick::app::crash
