// SPDX-License-Identifier: MIT
#pragma once

// Settings of the whole process that have to be made before anything else runs, so main calls
// this first; on Windows it also runs before the static objects, which main cannot precede
// (runtime_win.cpp, runtime_unix.cpp).
namespace ferrowick::core::runtime {

void prepare();

} // namespace ferrowick::core::runtime
