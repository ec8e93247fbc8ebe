// SPDX-License-Identifier: MIT
// Started by the tests on a pseudo console of their own (terminal_child_win.cpp):
//
//   ferrowick_console_host OUTPUT_FILE BREAK_EVENT INPUT COMMAND_LINE...
//
// runs COMMAND_LINE with standard error on that console, standard input on it too (INPUT
// "console") or on NUL (INPUT "nul"), and standard output in OUTPUT_FILE; each time the event
// named BREAK_EVENT is set it gives the console a Ctrl+C, as a user at it would. Its exit code is
// the command's.
//
// A process started on a pseudo console by a parent that is not on it gets the parent's standard
// handles under Wine, not the console's; this host opens the console as CONIN$ and CONOUT$ from
// inside and hands it over explicitly, which is the same on Windows. A Ctrl+C typed into a pseudo
// console ends Wine 8's console host itself, and its GenerateConsoleCtrlEvent sends no Ctrl+Break
// and nothing to a single process group: so the Ctrl+C goes to the whole console from here.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The Ctrl+C is the command's; this host waits for the command's end.
BOOL WINAPI _ignore(DWORD)
{
    return TRUE;
}

// The command line split as CommandLineToArgvW splits it, with the place where each argument
// begins in the line.
std::vector<std::pair<std::wstring, size_t>> _arguments(const std::wstring& line)
{
    std::vector<std::pair<std::wstring, size_t>> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        if (i >= line.size())
            break;
        const size_t start = i;
        std::wstring arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            if (line[i] == L'"') {
                quoted = !quoted;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        out.emplace_back(arg, start);
    }
    return out;
}

HANDLE _open(const wchar_t* name, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0, nullptr);
}

} // namespace

int main()
{
    const std::wstring line = ::GetCommandLineW();
    const auto args = _arguments(line);
    if (args.size() < 5)
        return 120;
    ::SetConsoleCtrlHandler(&_ignore, TRUE);

    const HANDLE out = _open(args[1].first.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE in = args[3].first == L"nul" ? _open(L"NUL", GENERIC_READ, OPEN_EXISTING)
                                              : _open(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    const HANDLE err = _open(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    const HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, args[2].first.c_str());
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || !stop)
        return 121;

    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring command = line.substr(args[4].second);
    PROCESS_INFORMATION child {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        return 122;
    ::CloseHandle(child.hThread);

    const HANDLE waits[] = { child.hProcess, stop };
    // The event resets itself: one Ctrl+C each time it is set.
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    DWORD code = 123;
    ::GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
