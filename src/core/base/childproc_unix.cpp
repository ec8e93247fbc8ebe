// SPDX-License-Identifier: MIT
#include "core/base/childproc.h"

namespace ferrowick::core {

void hide_console_window(QProcess&) { }

} // namespace ferrowick::core
