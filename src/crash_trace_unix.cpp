// SPDX-License-Identifier: MIT
#include "crash_trace.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ferrowick::app::crash {

namespace {

constexpr int MAX_FRAMES = 64;
constexpr int FATAL_SIGNALS[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };

// Filled once at installation; the handler only reads them.
char g_crash_path[4096];
char g_tmp_path[4096];
char g_header[512];
std::atomic<bool> g_reporting { false };
// A stack overflow leaves no stack to run the handler on.
alignas(16) char g_alt_stack[64 * 1024];

QString _demangle(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !readable)
        return QString::fromLatin1(name);
    QString result = QString::fromLatin1(readable);
    std::free(readable);
    return result;
}

// "module(symbol+0x1f) [0xaddr]" as backtrace_symbols gives it, with the symbol readable.
QString _frame_text(const char* line)
{
    const char* open = std::strchr(line, '(');
    const char* plus = open ? std::strchr(open, '+') : nullptr;
    const char* close = plus ? std::strchr(plus, ')') : nullptr;
    if (!open || !plus || !close || plus == open + 1)
        return QString::fromLocal8Bit(line);
    const QString module = QString::fromLocal8Bit(line, open - line);
    const QString symbol = _demangle(QByteArray(open + 1, plus - open - 1).constData());
    const QString offset = QString::fromLatin1(plus, close - plus);
    return symbol % offset % u" in "_s % module;
}

bool _copy(char* target, std::size_t size, const QByteArray& text)
{
    if (text.isEmpty() || std::size_t(text.size()) >= size) {
        target[0] = '\0';
        return false;
    }
    std::memcpy(target, text.constData(), std::size_t(text.size()) + 1);
    return true;
}

// From here on only what a signal handler may call.

std::size_t _length(const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

void _write(int fd, const char* text)
{
    std::size_t left = _length(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= std::size_t(written);
    }
}

const char* _signal_text(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV (segmentation fault)";
    case SIGABRT:
        return "SIGABRT (abort)";
    case SIGBUS:
        return "SIGBUS (bus error)";
    case SIGFPE:
        return "SIGFPE (arithmetic fault)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    default:
        return "fatal signal";
    }
}

void _report(int fd, int signal, void* const* frames, int count)
{
    _write(fd, g_header);
    _write(fd, "Kind: fatal signal\nMessage: ");
    _write(fd, _signal_text(signal));
    _write(fd, "\n\nCall stack:\n");
    backtrace_symbols_fd(frames, count, fd);
}

void _on_fatal_signal(int signal)
{
    // The first thread to crash writes the report; any other goes straight to the default.
    if (!g_reporting.exchange(true)) {
        const int saved_errno = errno;
        void* frames[MAX_FRAMES];
        const int count = backtrace(frames, MAX_FRAMES);
        if (g_crash_path[0] != '\0') {
            const int fd = ::open(g_tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                _report(fd, signal, frames, count);
                const bool synced = ::fsync(fd) == 0;
                ::close(fd);
                if (!synced || ::rename(g_tmp_path, g_crash_path) != 0)
                    ::unlink(g_tmp_path);
            }
        }
        _report(STDERR_FILENO, signal, frames, count);
        errno = saved_errno;
    }
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Delivered with the default action as soon as this handler returns.
    ::raise(signal);
}

} // namespace

QString stack_trace(int skip)
{
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 1 + skip; i < count; ++i) {
        const QString frame = symbols ? _frame_text(symbols[i]) : u"0x"_s + QString::number(quintptr(frames[i]), 16);
        lines << u"#"_s % QString::number(i - 1 - skip) % u" "_s % frame;
    }
    std::free(symbols);
    return lines.join(u'\n');
}

QString type_name(const std::type_info& type)
{
    return _demangle(type.name());
}

QString current_exception_type()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? type_name(*type) : QString();
}

void install_fatal_signal_report(const QString& crash_path, const QString& tmp_path, const QByteArray& header)
{
    if (!_copy(g_crash_path, sizeof g_crash_path, QFile::encodeName(crash_path))
        || !_copy(g_tmp_path, sizeof g_tmp_path, QFile::encodeName(tmp_path)))
        g_crash_path[0] = '\0';
    _copy(g_header, sizeof g_header, header);

    // The first call loads the unwinder, which may allocate: never let that happen in the handler.
    void* warm_up[1];
    backtrace(warm_up, 1);

    stack_t stack {};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action { };
    action.sa_handler = &_on_fatal_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : FATAL_SIGNALS)
        ::sigaction(signal, &action, nullptr);
}

void release_abort_signal()
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
}

} // namespace ferrowick::app::crash
