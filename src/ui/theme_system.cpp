// SPDX-License-Identifier: MIT
#include "ui/theme.h"

namespace ferrowick::ui {

// Only Windows has an app mode that we read.
bool system_is_dark()
{
    return false;
}

} // namespace ferrowick::ui
