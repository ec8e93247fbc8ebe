// SPDX-License-Identifier: MIT
#pragma once

// Start-up and the handler of last resort for errors that nothing else handled.
namespace ferrowick::app {

// Creates the application, runs the setup wizard when needed, shows the main window, starts the
// first scan and runs the event loop; returns its exit code. argv goes unchanged to Qt.
int main(int argc, char** argv);

} // namespace ferrowick::app
