// SPDX-License-Identifier: MIT
#include "crash_trace.h"

#include <QStringList>

#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>

#if defined(__GNUC__)
#include <cstdlib>
#include <cxxabi.h>
#endif

using namespace Qt::StringLiterals;

namespace ferrowick::app::crash {

namespace {

constexpr int MAX_FRAMES = 62;
constexpr int FATAL_SIGNALS[] = { SIGSEGV, SIGABRT, SIGFPE, SIGILL };

wchar_t g_crash_path[4096];
wchar_t g_tmp_path[4096];
char g_header[512];
std::atomic<bool> g_reporting { false };

bool _copy(wchar_t* target, std::size_t size, const QString& text)
{
    if (text.isEmpty() || std::size_t(text.size()) >= size) {
        target[0] = L'\0';
        return false;
    }
    target[text.toWCharArray(target)] = L'\0';
    return true;
}

QString _symbol(HANDLE process, void* address)
{
    alignas(SYMBOL_INFOW) char buffer[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    if (SymFromAddrW(process, DWORD64(quintptr(address)), &displacement, symbol))
        return QString::fromWCharArray(symbol->Name, int(symbol->NameLen)) % u"+0x"_s
            % QString::number(displacement, 16);
    return u"0x"_s + QString::number(quintptr(address), 16);
}

// From here on only what the crash path may call: no allocation, no symbol look-up.

void _write(HANDLE file, const char* text)
{
    DWORD written = 0;
    WriteFile(file, text, DWORD(std::strlen(text)), &written, nullptr);
}

void _write_address(HANDLE file, const void* address)
{
    char text[2 + 2 * sizeof(void*) + 3] = "0x";
    auto value = quintptr(address);
    for (int i = 2 * int(sizeof(void*)) - 1; i >= 0; --i) {
        text[2 + i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    }
    std::memcpy(text + 2 + 2 * sizeof(void*), "\r\n", 3);
    _write(file, text);
}

const char* _signal_text(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV (segmentation fault)";
    case SIGABRT:
        return "SIGABRT (abort)";
    case SIGFPE:
        return "SIGFPE (arithmetic fault)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    default:
        return "fatal signal";
    }
}

void _report(HANDLE file, int signal, void* const* frames, int count)
{
    _write(file, g_header);
    _write(file, "Kind: fatal signal\r\nMessage: ");
    _write(file, _signal_text(signal));
    _write(file, "\r\n\r\nCall stack:\r\n");
    for (int i = 0; i < count; ++i)
        _write_address(file, frames[i]);
}

void __cdecl _on_fatal_signal(int signal)
{
    if (!g_reporting.exchange(true)) {
        void* frames[MAX_FRAMES];
        const int count = CaptureStackBackTrace(1, MAX_FRAMES, frames, nullptr);
        if (g_crash_path[0] != L'\0') {
            HANDLE file
                = CreateFileW(g_tmp_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                _report(file, signal, frames, count);
                const bool flushed = FlushFileBuffers(file) != FALSE;
                CloseHandle(file);
                if (!flushed
                    || !MoveFileExW(g_tmp_path, g_crash_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    DeleteFileW(g_tmp_path);
            }
        }
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error && error != INVALID_HANDLE_VALUE)
            _report(error, signal, frames, count);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

QString stack_trace(int skip)
{
    void* frames[MAX_FRAMES];
    const int count = CaptureStackBackTrace(DWORD(1 + skip), MAX_FRAMES, frames, nullptr);
    // DbgHelp is single-threaded.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    HANDLE process = GetCurrentProcess();
    static const bool ready = [process] {
        SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return SymInitializeW(process, nullptr, TRUE) != FALSE;
    }();
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        const QString frame = ready ? _symbol(process, frames[i]) : u"0x"_s + QString::number(quintptr(frames[i]), 16);
        lines << u"#"_s % QString::number(i) % u" "_s % frame;
    }
    return lines.join(u'\n');
}

QString type_name(const std::type_info& type)
{
#if defined(__GNUC__)
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromLatin1(readable);
        std::free(readable);
        return result;
    }
    return QString::fromLatin1(type.name());
#else
    QString name = QString::fromLatin1(type.name());
    for (const auto prefix : { u"class "_s, u"struct "_s }) {
        if (name.startsWith(prefix))
            return name.mid(prefix.size());
    }
    return name;
#endif
}

QString current_exception_type()
{
#if defined(__GNUC__)
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? type_name(*type) : QString();
#else
    return {};
#endif
}

void install_fatal_signal_report(const QString& crash_path, const QString& tmp_path, const QByteArray& header)
{
    if (!_copy(g_crash_path, std::size(g_crash_path), crash_path)
        || !_copy(g_tmp_path, std::size(g_tmp_path), tmp_path))
        g_crash_path[0] = L'\0';
    QByteArray text = header;
    text.replace("\n", "\r\n");
    if (text.size() < int(sizeof g_header))
        std::memcpy(g_header, text.constData(), std::size_t(text.size()) + 1);
    for (const int signal : FATAL_SIGNALS)
        std::signal(signal, &_on_fatal_signal);
}

void release_abort_signal()
{
    std::signal(SIGABRT, SIG_DFL);
}

} // namespace ferrowick::app::crash
