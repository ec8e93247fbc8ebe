// SPDX-License-Identifier: MIT
#include "cli/terminal.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace ferrowick::cli::terminal {

namespace {

void (*g_handler)() = nullptr;

extern "C" void _on_signal(int)
{
    if (g_handler)
        g_handler();
}

} // namespace

bool is_terminal(Stream stream)
{
    const int fd = stream == Stream::In ? STDIN_FILENO : stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
    return isatty(fd) == 1;
}

void prepare() { }

void write(Stream stream, const QString& text)
{
    FILE* file = stream == Stream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

void on_interrupt(void (*handler)())
{
    g_handler = handler;
    struct sigaction action = {};
    action.sa_handler = handler ? _on_signal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace ferrowick::cli::terminal
