// SPDX-License-Identifier: MIT
#include "app.h"

// Passes the arguments to run_program, whose result becomes the exit status.
int main(int argc, char** argv)
{
    return ferrowick::app::run_program(argc, argv);
}
