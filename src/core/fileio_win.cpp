// SPDX-License-Identifier: MIT
#include "core/fileio_platform.h"

#include <io.h>

namespace ferrowick::core::platform {

bool sync_to_disk(QFile& file)
{
    // handle() gives -1 when the C runtime has no descriptor left for the file; _commit would
    // take that for an invalid parameter and end the program instead of failing.
    const int fd = file.handle();
    return fd >= 0 && ::_commit(fd) == 0;
}

void restrict_dir_to_owner(const QString&)
{
    // Folders under %LOCALAPPDATA% inherit the user's own access list.
}

} // namespace ferrowick::core::platform
