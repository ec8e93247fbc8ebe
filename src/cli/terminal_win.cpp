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

FILE* _file(Stream stream)
{
    return stream == Stream::In ? stdin : stream == Stream::Out ? stdout : stderr;
}

HANDLE _handle(Stream stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(_file(stream))));
}

// A console, not merely a character device: the C runtime's _isatty holds for NUL as well.
bool _console(HANDLE handle, DWORD* mode)
{
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, mode) != 0;
}

} // namespace

bool is_terminal(Stream stream)
{
    DWORD mode = 0;
    return _console(_handle(stream), &mode);
}

void prepare()
{
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // Without it a console shows the escape sequence as text.
    for (const Stream stream : { Stream::Out, Stream::Err }) {
        const HANDLE handle = _handle(stream);
        DWORD mode = 0;
        if (_console(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void write(Stream stream, const QString& text)
{
    FILE* file = _file(stream);
    const HANDLE handle = _handle(stream);
    DWORD mode = 0;
    if (_console(handle, &mode)) {
        // A console takes the text as UTF-16. Through the C runtime it would get bytes that
        // Wine's reads back in the C locale, one at a time, showing every letter beyond ASCII
        // and every dash wrongly.
        std::fflush(file);
        const auto* data = reinterpret_cast<const wchar_t*>(text.utf16());
        auto left = static_cast<DWORD>(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, data, left, &written, nullptr) || written == 0)
                return;
            data += written;
            left -= written;
        }
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

void on_interrupt(void (*handler)())
{
    g_handler = handler;
    SetConsoleCtrlHandler(_on_control, handler ? TRUE : FALSE);
}

} // namespace ferrowick::cli::terminal
