// SPDX-License-Identifier: MIT
#include "core/base/runtime.h"

namespace ferrowick::core::runtime {

void prepare()
{
    // Nothing here needs setting before the start.
}

} // namespace ferrowick::core::runtime
