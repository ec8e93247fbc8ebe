// SPDX-License-Identifier: MIT
#pragma once

// Settings of the whole process that have to be made before anything else runs, so main calls
// this first (runtime_win.cpp, runtime_unix.cpp).
namespace ferrowick::core::runtime {

void prepare();

} // namespace ferrowick::core::runtime
