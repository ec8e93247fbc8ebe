// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The per-user data folder and the names in it. Every accessor creates the data folder when
// it is missing (throwing FileError when it cannot); logs_dir also creates "logs".
namespace ferrowick::core {

QString app_data_dir();
QString settings_file();
QString secrets_file();
QString history_file();
QString logs_dir();

} // namespace ferrowick::core
