// SPDX-License-Identifier: MIT
#include "core/childproc.h"

namespace ferrowick::core {

void hide_console_window(QProcess&) { }

} // namespace ferrowick::core
