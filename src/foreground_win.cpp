// SPDX-License-Identifier: MIT
#include "foreground.h"

#include <windows.h>

namespace ferrowick::app {

void allow_foreground(qint64 pid)
{
    if (pid > 0)
        ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

} // namespace ferrowick::app
