// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A child process at an interactive terminal of the test's own: standard input and standard
// error on a pseudo-terminal (terminal_child_unix.cpp) or on a pseudo console
// (terminal_child_win.cpp), standard output apart from it.
namespace ferrowick::test {

class TerminalChild {
public:
    // Where standard input comes from: the terminal, or the null device beside a terminal
    // standard error.
    enum class Input { Terminal, Null };

    TerminalChild();
    // A child still running is ended.
    ~TerminalChild();
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    // Starts program; false with the reason in error() when it could not. What is typed
    // before the program reads waits on the terminal.
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        Input input = Input::Terminal);
    QString error() const;
    // Keys as the terminal gets them (see enter() and end_of_input()).
    bool type(const QByteArray& keys);
    // What a user's Ctrl+C at the terminal gives the program: SIGINT, or the console's Ctrl+C.
    bool interrupt();
    // Waits for the end, taking in what the terminal shows meanwhile; false when it did not end
    // in time.
    bool wait(int ms);
    // The exit code; -1 when it crashed or has not ended.
    int exit_code() const;
    QByteArray standard_output() const;
    // What the terminal showed, as lines of text.
    QString shown() const;

    // The key that ends a typed line: Return.
    static QByteArray enter();
    // The keys that end the input: Ctrl+D on Unix, Ctrl+Z and Return on Windows.
    static QByteArray end_of_input();

private:
    // The screen that a terminal's output draws (text, line ends and the few escape sequences
    // that the program and a console host write), as lines without trailing blanks.
    static QString screen(const QByteArray& bytes);

    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace ferrowick::test
