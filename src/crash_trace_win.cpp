// SPDX-License-Identifier: MIT
#include "crash_trace.h"

#include <QStringList>

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#if defined(__GNUC__)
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

// The function symbols of the program's own file. MinGW writes DWARF, which DbgHelp does not
// read, but its linker also keeps the COFF symbol table of the image (unless stripped): every
// function, static ones included, under its mangled name. Loaded once, before any crash, so
// the crash path only searches.
class FunctionTable {
public:
    void load(HMODULE module)
    {
        m_base = quintptr(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(m_base + quintptr(dos->e_lfanew));
        m_size = nt->OptionalHeader.SizeOfImage;
        const DWORD table = nt->FileHeader.PointerToSymbolTable;
        const DWORD count = nt->FileHeader.NumberOfSymbols;
        if (table == 0 || count == 0)
            return;
        const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
            reinterpret_cast<const char*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
        const WORD section_count = nt->FileHeader.NumberOfSections;

        wchar_t path[4096];
        const DWORD length = GetModuleFileNameW(module, path, DWORD(std::size(path)));
        if (length == 0 || length >= std::size(path))
            return;
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        std::vector<char> raw;
        LARGE_INTEGER file_size {};
        LARGE_INTEGER offset {};
        offset.QuadPart = table;
        if (GetFileSizeEx(file, &file_size) && file_size.QuadPart > table
            && file_size.QuadPart - table < (LONGLONG(1) << 30)
            && SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
            raw.resize(std::size_t(file_size.QuadPart - table));
            DWORD read = 0;
            if (!ReadFile(file, raw.data(), DWORD(raw.size()), &read, nullptr) || read != raw.size())
                raw.clear();
        }
        CloseHandle(file);

        constexpr std::size_t ENTRY = 18; // IMAGE_SIZEOF_SYMBOL
        const std::size_t strings = std::size_t(count) * ENTRY;
        if (raw.size() < strings + 4)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const char* entry = raw.data() + i * ENTRY;
            DWORD value = 0;
            SHORT section = 0;
            WORD type = 0;
            std::memcpy(&value, entry + 8, 4);
            std::memcpy(&section, entry + 12, 2);
            std::memcpy(&type, entry + 14, 2);
            const auto aux = static_cast<unsigned char>(entry[17]);
            const bool function = (type & 0x30) == 0x20; // DTYPE_FUNCTION
            if (function && section > 0 && section <= section_count) {
                const char* name = entry;
                std::size_t name_length = strnlen(entry, 8);
                DWORD zeroes = 0;
                std::memcpy(&zeroes, entry, 4);
                if (zeroes == 0) {
                    DWORD at = 0;
                    std::memcpy(&at, entry + 4, 4);
                    if (strings + at >= raw.size())
                        name_length = 0;
                    else {
                        name = raw.data() + strings + at;
                        name_length = strnlen(name, raw.size() - strings - at);
                    }
                }
                if (name_length > 0) {
                    m_entries.push_back({ sections[section - 1].VirtualAddress + value, DWORD(m_names.size()) });
                    m_names.insert(m_names.end(), name, name + name_length);
                    m_names.push_back('\0');
                }
            }
            i += aux;
        }
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.rva < b.rva; });
        // Room for the readable form of a name, so that the crash path need not allocate.
        m_demangled_size = 4096;
        m_demangled = static_cast<char*>(std::malloc(m_demangled_size));
    }

    // The mangled name of the function that holds address and the offset into it; null when
    // address lies outside the program's file or before its first function.
    const char* find(const void* address, quintptr& displacement) const
    {
        const quintptr at = quintptr(address);
        if (m_entries.empty() || at < m_base || at >= m_base + m_size)
            return nullptr;
        const auto rva = DWORD(at - m_base);
        auto next = std::upper_bound(
            m_entries.begin(), m_entries.end(), rva, [](DWORD value, const Entry& e) { return value < e.rva; });
        if (next == m_entries.begin())
            return nullptr;
        --next;
        displacement = rva - next->rva;
        return m_names.data() + next->name;
    }

    // The readable form of a mangled name, in a buffer made beforehand (valid until the next
    // call); the name itself when it cannot be read.
    const char* demangle(const char* name)
    {
#if defined(__GNUC__)
        if (!m_demangled || std::strncmp(name, "_Z", 2) != 0)
            return name;
        int status = 0;
        std::size_t size = m_demangled_size;
        char* readable = abi::__cxa_demangle(name, m_demangled, &size, &status);
        if (status != 0 || !readable)
            return name;
        m_demangled = readable; // grown when it was too small
        m_demangled_size = std::max(m_demangled_size, size);
        return readable;
#else
        return name;
#endif
    }

private:
    struct Entry {
        DWORD rva;
        DWORD name;
    };
    quintptr m_base = 0;
    quintptr m_size = 0;
    std::vector<Entry> m_entries;
    std::vector<char> m_names;
    char* m_demangled = nullptr;
    std::size_t m_demangled_size = 0;
};

FunctionTable g_functions;
std::once_flag g_functions_loaded;

FunctionTable& _functions()
{
    std::call_once(g_functions_loaded, [] { g_functions.load(GetModuleHandleW(nullptr)); });
    return g_functions;
}

QString _symbol(HANDLE process, bool dbghelp, void* address)
{
    quintptr displacement = 0;
    FunctionTable& functions = _functions();
    if (const char* name = functions.find(address, displacement))
        return QString::fromUtf8(functions.demangle(name)) % u"+0x"_s % QString::number(displacement, 16);
    alignas(SYMBOL_INFOW) char buffer[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 255;
    DWORD64 offset = 0;
    if (dbghelp && SymFromAddrW(process, DWORD64(quintptr(address)), &offset, symbol))
        return QString::fromWCharArray(symbol->Name, int(symbol->NameLen)) % u"+0x"_s % QString::number(offset, 16);
    return u"0x"_s + QString::number(quintptr(address), 16);
}

// From here on only what the crash path may call: no allocation, no symbol look-up.

void _write(HANDLE file, const char* text)
{
    DWORD written = 0;
    WriteFile(file, text, DWORD(std::strlen(text)), &written, nullptr);
}

void _write_frame(HANDLE file, const void* address)
{
    char text[2 + 2 * sizeof(void*) + 1] = "0x";
    auto value = quintptr(address);
    for (int i = 2 * int(sizeof(void*)) - 1; i >= 0; --i) {
        text[2 + i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    }
    text[2 + 2 * sizeof(void*)] = '\0';
    _write(file, text);
    quintptr displacement = 0;
    if (const char* name = g_functions.find(address, displacement)) {
        _write(file, " ");
        _write(file, g_functions.demangle(name));
        char offset[2 + 2 * sizeof(void*) + 2] = "+0x";
        int digits = 0;
        char reversed[2 * sizeof(void*)];
        do {
            reversed[digits++] = "0123456789abcdef"[displacement & 0xf];
            displacement >>= 4;
        } while (displacement != 0 && digits < int(sizeof reversed));
        for (int i = 0; i < digits; ++i)
            offset[3 + i] = reversed[digits - 1 - i];
        offset[3 + digits] = '\0';
        _write(file, offset);
    }
    _write(file, "\r\n");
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

void _report(HANDLE file, const char* message, void* const* frames, int count)
{
    _write(file, g_header);
    _write(file, "Kind: fatal signal\r\nMessage: ");
    _write(file, message);
    _write(file, "\r\n\r\nCall stack:\r\n");
    for (int i = 0; i < count; ++i)
        _write_frame(file, frames[i]);
}

void _report_everywhere(const char* message, DWORD skip)
{
    if (g_reporting.exchange(true))
        return;
    void* frames[MAX_FRAMES];
    const int count = CaptureStackBackTrace(skip + 1, MAX_FRAMES, frames, nullptr);
    if (g_crash_path[0] != L'\0') {
        HANDLE file = CreateFileW(g_tmp_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            _report(file, message, frames, count);
            const bool flushed = FlushFileBuffers(file) != FALSE;
            CloseHandle(file);
            if (!flushed || !MoveFileExW(g_tmp_path, g_crash_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                DeleteFileW(g_tmp_path);
        }
    }
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE)
        _report(error, message, frames, count);
}

// The status a process ends with after such a fault. The C runtime's default action would end
// it with exit code 3, which nobody can tell from an ordinary exit.
DWORD _signal_status(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return DWORD(STATUS_ACCESS_VIOLATION);
    case SIGFPE:
        return DWORD(STATUS_FLOAT_INVALID_OPERATION);
    case SIGILL:
        return DWORD(STATUS_ILLEGAL_INSTRUCTION);
    default:
        // abort(): the fail-fast status that the Universal C runtime's abort ends with
        return DWORD(STATUS_STACK_BUFFER_OVERRUN);
    }
}

[[noreturn]] void _end(DWORD status)
{
    TerminateProcess(GetCurrentProcess(), status);
    std::_Exit(int(status));
}

// abort() and raise() of a fatal signal.
void __cdecl _on_fatal_signal(int signal)
{
    _report_everywhere(_signal_text(signal), 1);
    _end(_signal_status(signal));
}

void __cdecl _on_abort_after_report(int signal)
{
    _end(_signal_status(signal));
}

const char* _exception_text(DWORD code)
{
    switch (code) {
    case DWORD(EXCEPTION_ACCESS_VIOLATION):
    case DWORD(EXCEPTION_IN_PAGE_ERROR):
    case DWORD(EXCEPTION_ARRAY_BOUNDS_EXCEEDED):
    case DWORD(EXCEPTION_DATATYPE_MISALIGNMENT):
        return "SIGSEGV (segmentation fault)";
    case DWORD(EXCEPTION_STACK_OVERFLOW):
        return "SIGSEGV (stack overflow)";
    case DWORD(EXCEPTION_ILLEGAL_INSTRUCTION):
    case DWORD(EXCEPTION_PRIV_INSTRUCTION):
        return "SIGILL (illegal instruction)";
    case DWORD(EXCEPTION_INT_DIVIDE_BY_ZERO):
    case DWORD(EXCEPTION_INT_OVERFLOW):
    case DWORD(EXCEPTION_FLT_DIVIDE_BY_ZERO):
    case DWORD(EXCEPTION_FLT_INVALID_OPERATION):
    case DWORD(EXCEPTION_FLT_OVERFLOW):
    case DWORD(EXCEPTION_FLT_UNDERFLOW):
    case DWORD(EXCEPTION_FLT_INEXACT_RESULT):
    case DWORD(EXCEPTION_FLT_DENORMAL_OPERAND):
    case DWORD(EXCEPTION_FLT_STACK_CHECK):
        return "SIGFPE (arithmetic fault)";
    default:
        return "unhandled Windows exception";
    }
}

// Hardware faults reach this filter, not the signal handlers: the process then ends with the
// exception's own status, as it would without a handler.
LONG WINAPI _on_exception(EXCEPTION_POINTERS* pointers)
{
    const DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
    _report_everywhere(_exception_text(code), 0);
    _end(code ? code : DWORD(STATUS_ACCESS_VIOLATION));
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
    for (int i = 0; i < count; ++i)
        lines << u"#"_s % QString::number(i) % u" "_s % _symbol(process, ready, frames[i]);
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
    _functions();
    for (const int signal : FATAL_SIGNALS)
        std::signal(signal, &_on_fatal_signal);
    SetUnhandledExceptionFilter(&_on_exception);
}

void release_abort_signal()
{
    std::signal(SIGABRT, &_on_abort_after_report);
}

} // namespace ferrowick::app::crash
