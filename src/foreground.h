// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

namespace ferrowick::app {

// Lets the process with this id bring its window to the front: Windows gives that only to the
// process in the foreground, or to one it allows. Elsewhere the window manager decides.
#ifdef Q_OS_WIN
void allow_foreground(qint64 pid);
#else
inline void allow_foreground(qint64) { }
#endif

} // namespace ferrowick::app
