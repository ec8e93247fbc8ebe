// SPDX-License-Identifier: MIT
#include "terminal_child.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

namespace ferrowick::test {

namespace {

// Wide enough that no line of the program wraps, tall enough that the screen never scrolls.
constexpr SHORT COLUMNS = 400;
constexpr SHORT ROWS = 2000;

// PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, which MinGW's headers give only to builds for Windows 10
// 1809 and later, like the two functions below.
constexpr DWORD_PTR PSEUDOCONSOLE_ATTRIBUTE = 0x00020016;

using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFn = void(WINAPI*)(void*);

// A path of the Unix host that Wine runs on, as its drive Z: shows it.
QString _windows_path(QString path)
{
    // "/tmp/a" becomes "Z:\tmp\a"; a path that already has a drive only gets its separators
    // changed.
    if (path.startsWith(u'/'))
        path.prepend(QStringLiteral("Z:"));
    return QDir::toNativeSeparators(path);
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring _quoted(const QString& arg)
{
    // An empty argument needs its quotes, or it would vanish from the line.
    if (!arg.isEmpty() && !arg.contains(u' ') && !arg.contains(u'\t') && !arg.contains(u'"'))
        return arg.toStdWString();
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (const QChar c : arg) {
        // Backslashes are counted first because their meaning depends on what follows: n stay n
        // before an ordinary character, become 2n+1 before a quote and 2n before the closing
        // quote. So a\"b is written "a\\\"b".
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        out.append(c == u'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += static_cast<wchar_t>(c.unicode());
    }
    out.append(slashes * 2, L'\\');
    return out + L'"';
}

} // namespace

// Keys go through the input pipe to the pseudo console, and what the console draws comes back
// through the output pipe. The reader thread appends it to screen under the mutex, as raw bytes
// that shown() turns into text. The command's standard output bypasses all this and lands in a
// file in folder. The reader uses these members through a plain pointer, so close() has to join it
// before they go.
struct TerminalChild::Impl {
    void* console = nullptr;
    ClosePseudoConsoleFn close_console = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE host = nullptr;
    HANDLE stop = nullptr;
    std::thread reader;
    std::atomic<bool> reading { false };
    std::mutex mutex;
    QByteArray screen;
    QTemporaryDir folder;
    QString error;
    int code = -1;

    void read_all()
    {
        char buffer[4096];
        DWORD available = 0;
        // ReadFile on an empty pipe would block and the reader could not notice that reading was
        // cleared, so only bytes known to be there are read.
        while (::PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD got = 0;
            if (!::ReadFile(output, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0)
                return;
            const std::lock_guard lock(mutex);
            screen.append(buffer, static_cast<qsizetype>(got));
        }
    }

    // Ends the console and with it the reading of what it shows.
    void close()
    {
        // The order matters: closing the console can write a last frame and wait for it to be
        // taken, so the reader must still be running. Only after the join does this thread read
        // the rest. The null console and the join make a second call, from the destructor after
        // wait(), harmless.
        if (console) {
            close_console(console);
            console = nullptr;
        }
        if (reader.joinable()) {
            reading = false;
            reader.join();
        }
        if (output)
            read_all();
    }

    ~Impl()
    {
        // A timeout of 0 only asks whether the host still runs.
        if (host && ::WaitForSingleObject(host, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(host, 1);
        close();
        for (HANDLE handle : { input, output, host, stop })
            if (handle)
                ::CloseHandle(handle);
    }
};

TerminalChild::TerminalChild()
    : m(std::make_unique<Impl>())
{ }

TerminalChild::~TerminalChild() = default;

bool TerminalChild::start(const QString& program, const QStringList& args, const QProcessEnvironment& env, Input input)
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // Looked up at run time, so that a system without these functions gets an error message from
    // start().
    const auto create_console
        = reinterpret_cast<CreatePseudoConsoleFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "CreatePseudoConsole")));
    m->close_console
        = reinterpret_cast<ClosePseudoConsoleFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "ClosePseudoConsole")));
    if (!create_console || !m->close_console) {
        m->error = QStringLiteral("no pseudo console (CreatePseudoConsole) on this system");
        return false;
    }
    if (!m->folder.isValid()) {
        m->error = QStringLiteral("no temporary folder");
        return false;
    }
    HANDLE console_in = nullptr;
    HANDLE console_out = nullptr;
    if (!::CreatePipe(&console_in, &m->input, nullptr, 0) || !::CreatePipe(&m->output, &console_out, nullptr, 0)) {
        m->error = QStringLiteral("no pipe");
        return false;
    }
    const HRESULT made = create_console(COORD { COLUMNS, ROWS }, console_in, console_out, 0, &m->console);
    // The console keeps its own ends.
    ::CloseHandle(console_in);
    ::CloseHandle(console_out);
    if (FAILED(made)) {
        m->console = nullptr;
        m->error = QStringLiteral("CreatePseudoConsole failed: 0x%1").arg(ulong(made), 0, 16);
        return false;
    }
    // Set before the thread starts, or its loop could end at once.
    m->reading = true;
    m->reader = std::thread([impl = m.get()] {
        while (impl->reading) {
            impl->read_all();
            ::Sleep(10);
        }
    });

    // The process id and the counter keep event names apart between test processes and between
    // children of one process.
    static std::atomic<int> serial { 0 };
    const QString stop_name
        = QStringLiteral("Local\\ferrowick-console-break-%1-%2").arg(::GetCurrentProcessId()).arg(++serial);
    // Auto-reset and initially unset: each set releases one wait of the host, and two sets before
    // it wakes count as one.
    m->stop = ::CreateEventW(nullptr, FALSE, FALSE, reinterpret_cast<const wchar_t*>(stop_name.utf16()));
    if (!m->stop) {
        m->error = QStringLiteral("no event");
        return false;
    }

    // The host passes on everything from its fourth argument unchanged, so the quoting of the
    // program and its arguments must already be right for the program itself.
    std::wstring line = _quoted(_windows_path(QStringLiteral(FERROWICK_CONSOLE_HOST))) + L' '
        + _quoted(QDir::toNativeSeparators(m->folder.filePath(QStringLiteral("stdout")))) + L' '
        + _quoted(stop_name) + (input == Input::Terminal ? L" console " : L" nul ") + _quoted(_windows_path(program));
    for (const QString& arg : args)
        line += L' ' + _quoted(arg);
    // The block is each entry with a null after it, then one more null: A=1 and B=2 give
    // "A=1\0B=2\0\0".
    std::wstring environment;
    for (const QString& entry : env.toStringList())
        environment += entry.toStdWString() + L'\0';
    environment += L'\0';

    // The first call is expected to fail; it only reports the size needed.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributes(size, '\0');
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    // The attribute's value is the console handle itself, not its address. The list lives in
    // attributes, which must outlast CreateProcessW.
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)
        || !::UpdateProcThreadAttribute(
            list, 0, PSEUDOCONSOLE_ATTRIBUTE, m->console, sizeof(m->console), nullptr, nullptr)) {
        m->error = QStringLiteral("no pseudo console attribute");
        return false;
    }
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info {};
    // No handles are inherited: the attribute puts the host on the console, and it opens the file
    // and the event by name. The flags are needed for the attribute list and the wide environment
    // block to be read as such.
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup.StartupInfo,
        &info);
    ::DeleteProcThreadAttributeList(list);
    if (!started) {
        m->error = QStringLiteral("the console host did not start: error %1").arg(::GetLastError());
        return false;
    }
    ::CloseHandle(info.hThread);
    m->host = info.hProcess;
    return true;
}

QString TerminalChild::error() const
{
    return m->error;
}

bool TerminalChild::type(const QByteArray& keys)
{
    DWORD written = 0;
    return ::WriteFile(m->input, keys.constData(), static_cast<DWORD>(keys.size()), &written, nullptr)
        && written == static_cast<DWORD>(keys.size());
}

bool TerminalChild::interrupt()
{
    // Only wakes the host, which sends the Ctrl+C; this may return before the program gets it.
    return m->stop && ::SetEvent(m->stop);
}

bool TerminalChild::wait(int ms)
{
    // A timeout changes nothing, so wait() can be called again; the reader goes on collecting
    // meanwhile.
    if (!m->host || ::WaitForSingleObject(m->host, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    m->code = ::GetExitCodeProcess(m->host, &code) ? static_cast<int>(code) : -1;
    // Takes in the last output, so shown() is complete after a successful wait().
    m->close();
    return true;
}

int TerminalChild::exit_code() const
{
    return m->code;
}

QByteArray TerminalChild::standard_output() const
{
    // Read afresh on each call; a file that cannot be opened gives an empty result.
    QFile file(m->folder.filePath(QStringLiteral("stdout")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TerminalChild::shown() const
{
    // The reader may still be appending if the child has not ended.
    const std::lock_guard lock(m->mutex);
    return screen(m->screen);
}

QByteArray TerminalChild::enter()
{
    return "\r";
}

QByteArray TerminalChild::end_of_input()
{
    // The console hands a line over only at Return, so Ctrl+Z alone would not reach the program's
    // read.
    return "\x1a\r";
}

} // namespace ferrowick::test
