// SPDX-License-Identifier: MIT
#include "core/base/runtime.h"

#include <QByteArray>

namespace ferrowick::core::runtime {

void prepare()
{
#ifdef __MINGW32__
    // When a thread ends, MinGW can free the emulated storage of a thread_local object before its
    // destructor runs (both are winpthreads key destructors, run in no set order). Qt keeps the
    // regular expression JIT's stack in one, made in every thread that matches a pattern: such a
    // thread can crash in its exit, the crash leaves winpthreads' key lock held, and the process
    // then hangs in its own exit. Qt reads this once, at the first pattern it compiles; without the
    // JIT it matches with the interpreter, which keeps nothing per thread.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

#ifdef __MINGW32__
namespace {

// The core compiles its static patterns before main: this runs before every static object of
// the program (this file is linked wherever main calls prepare()).
[[gnu::constructor(101)]] void _before_static_objects()
{
    prepare();
}

} // namespace
#endif

} // namespace ferrowick::core::runtime
