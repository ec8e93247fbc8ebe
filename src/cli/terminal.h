// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The few console calls that differ between Windows and the rest.
namespace ferrowick::cli::terminal {

enum class Stream { In, Out, Err };

// The stream is an interactive terminal (not a pipe or a file).
bool is_terminal(Stream stream);
// Makes the console take UTF-8 output where it would not by itself, and the line rewrites
// ("\r\x1b[K") of the progress and status lines.
void prepare();
// Writes the text to the stream (Out or Err) at once and flushes it.
void write(Stream stream, const QString& text);
// Calls handler (from a signal handler or the console's thread: only set a flag in it) when the
// user interrupts with Ctrl+C; nullptr gives the default back (the program ends).
void on_interrupt(void (*handler)());

} // namespace ferrowick::cli::terminal
