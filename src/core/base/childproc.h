// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>

// Child-process settings that differ between platforms (childproc_win.cpp, childproc_unix.cpp).
namespace ferrowick::core {

// On Windows the child gets no console window (CREATE_NO_WINDOW); elsewhere nothing changes.
void hide_console_window(QProcess& process);

} // namespace ferrowick::core
