// SPDX-License-Identifier: MIT
#include "ui/theme.h"

#include <windows.h>

namespace ferrowick::ui {

// HKCU\...\Themes\Personalize\AppsUseLightTheme: 0 means the user chose dark apps. A missing key,
// a missing value or any access error counts as light.
bool system_is_dark()
{
    DWORD value = 1;
    DWORD size = sizeof(value);
    const LSTATUS rc
        = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return rc == ERROR_SUCCESS && value == 0;
}

} // namespace ferrowick::ui
