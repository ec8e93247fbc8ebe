// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// A stand-in for the Flutter tool or a project's Gradle wrapper, described as a few steps.
// On Unix it is written as a "#!/bin/sh" script of ordinary shell commands; on Windows as a
// batch file (path + ".bat") that cmd.exe runs and that hands its steps and arguments to a
// small test program, as gradlew.bat hands them to java. Relative file names are relative to
// the folder the tool runs in.
namespace ferrowick::test {

class ToolScript {
public:
    // Bytes on standard output as they are (no line end added).
    ToolScript& out(const QByteArray& bytes);
    // A line on standard output.
    ToolScript& say(const QByteArray& line) { return out(line + '\n'); }
    // A line on standard error.
    ToolScript& err(const QByteArray& line);
    // "before" followed by the value of an environment variable (empty when unset), as a line.
    ToolScript& say_env(const QByteArray& before, const QByteArray& name, const QByteArray& after = {});
    // "before" followed by the lines of file that contain text (joined by line ends), as a line.
    ToolScript& say_grep(const QByteArray& before, const QString& file, const QByteArray& text);
    // "before" followed by the name of the folder the tool runs in, as a line.
    ToolScript& say_folder(const QByteArray& before);
    // A file's content on standard output.
    ToolScript& cat(const QString& file);
    ToolScript& pause(int ms);
    // Writes size zero bytes to file, creating its folders.
    ToolScript& make_file(const QString& file, qint64 size = 150000);
    // Copies from to to, creating to's folders.
    ToolScript& copy(const QString& from, const QString& to);
    // Waits until file exists.
    ToolScript& wait_for(const QString& file);
    // Starts a child process that sleeps for the given seconds; its process id goes to
    // pid_file when one is named.
    ToolScript& spawn_sleeper(int seconds, const QString& pid_file = {});
    // Waits for every child started by spawn_sleeper.
    ToolScript& wait_children();
    ToolScript& exit(int code);

    // The steps of then run only when the condition holds.
    ToolScript& when_arg(const QByteArray& first_arg, const ToolScript& then);
    ToolScript& when_file(const QString& file, const ToolScript& then);
    ToolScript& unless_file(const QString& file, const ToolScript& then);
    // The file's content, without surrounding white space, is text.
    ToolScript& when_content(const QString& file, const QByteArray& text, const ToolScript& then);
    // The name of the folder the tool runs in is the file's content (without surrounding white space).
    ToolScript& when_folder_named_in(const QString& file, const ToolScript& then);

    // A step; public for the writers of the two forms.
    struct Step {
        QByteArray op;
        QByteArray a;
        QByteArray b;
        QByteArray c;
        qint64 n = 0;
        std::shared_ptr<const ToolScript> then;
    };
    const std::vector<Step>& steps() const { return m_steps; }

    // The script as /bin/sh text (without the "#!" line).
    QByteArray to_shell() const;
    // The steps as the step runner reads them (JSON).
    QByteArray to_steps() const;

private:
    ToolScript& _add(Step step);

    std::vector<Step> m_steps;
};

// Writes the stand-in for path: path itself on Unix, path + ".bat" on Windows (with its steps
// beside it). Returns false when a file cannot be written.
bool write_tool(const QString& path, const ToolScript& script);

// The file that write_tool writes for path: path on Unix, path + ".bat" on Windows.
QString tool_path(const QString& path);

// The step runner (the program ferrowick_test_tool, run as "runner STEPS_FILE ARG..."), as a
// Windows path on Windows.
QString tool_runner();

} // namespace ferrowick::test
