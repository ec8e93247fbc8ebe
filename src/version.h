// SPDX-License-Identifier: MIT
#pragma once

namespace ferrowick {

// The program's identity: the data folder's name, window titles, the setup wizard and the about box.
inline constexpr char APP_NAME[] = "Ferrowick";
inline constexpr char APP_ID[] = "FerrowickGUI";
inline constexpr char APP_VERSION[] = "1.0.1";

} // namespace ferrowick
