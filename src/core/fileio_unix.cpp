// SPDX-License-Identifier: MIT
#include "core/fileio_platform.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ferrowick::core::platform {

bool sync_to_disk(QFile& file)
{
    return ::fsync(file.handle()) == 0;
}

void restrict_dir_to_owner(const QString& dir)
{
    ::chmod(QFile::encodeName(dir).constData(), S_IRWXU);
}

} // namespace ferrowick::core::platform
