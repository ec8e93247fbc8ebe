// SPDX-License-Identifier: MIT
#include "ui/main_window.h"

namespace ferrowick::ui { } // namespace ferrowick::ui
