// SPDX-License-Identifier: MIT
#include "cli/terminal.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace ferrowick::cli::terminal {

namespace {

void (*g_handler)() = nullptr;

BOOL WINAPI _on_control(DWORD type)
{
    if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) && g_handler) {
        g_handler();
        return TRUE;
    }
    return FALSE;
}

} // namespace

bool is_terminal(Stream stream)
{
    FILE* file = stream == Stream::In ? stdin : stream == Stream::Out ? stdout : stderr;
    return _isatty(_fileno(file)) != 0;
}

void prepare()
{
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

void on_interrupt(void (*handler)())
{
    g_handler = handler;
    SetConsoleCtrlHandler(_on_control, handler ? TRUE : FALSE);
}

} // namespace ferrowick::cli::terminal
