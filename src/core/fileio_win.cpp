// SPDX-License-Identifier: MIT
#include "core/fileio_platform.h"

#include <io.h>

namespace ferrowick::core::platform {

bool sync_to_disk(QFile& file)
{
    return ::_commit(file.handle()) == 0;
}

void restrict_dir_to_owner(const QString&)
{
    // Folders under %LOCALAPPDATA% inherit the user's own access list.
}

} // namespace ferrowick::core::platform
