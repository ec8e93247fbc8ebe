// SPDX-License-Identifier: MIT
#include "core/base/childproc.h"

#include <windows.h>

namespace ferrowick::core {

void hide_console_window(QProcess& process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

} // namespace ferrowick::core
