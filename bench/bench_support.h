// SPDX-License-Identifier: MIT
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace ferrowick::bench {

// The process's peak resident memory so far, in MiB (0 where it is not known).
inline double peak_rss_mib()
{
#ifdef _WIN32
    return 0.0;
#else
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
#endif
}

} // namespace ferrowick::bench
