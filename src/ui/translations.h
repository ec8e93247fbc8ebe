// SPDX-License-Identifier: MIT
#pragma once

// Qt's own visible texts (message box buttons, file dialogs, the context menus of text fields)
// in Uzbek, like the rest of the program.
namespace ferrowick::ui {

// Installs the Uzbek translation of Qt's texts into the running application; false when it
// could not be loaded. Calling it again does nothing.
bool install_qt_translation();

} // namespace ferrowick::ui
