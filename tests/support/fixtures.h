// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small helpers for building fixture files in temporary folders.
namespace ferrowick::test {

// Writes data to path, creating missing parent folders. Fails the calling test on error
// (returns false so that callers can QVERIFY it).
bool write_file(const QString& path, const QByteArray& data);

// The file's whole content, or an empty array when it cannot be read.
QByteArray read_file(const QString& path);

// Runs the real git in cwd with a fixed committer identity; on failure prints git's error
// output and returns false.
bool run_git(const QString& cwd, const QStringList& args);

// A git program is on PATH (there is none for Windows in Debian, so none under Wine).
bool git_available();

// Skips the calling test when no git program is on PATH.
#define FERROWICK_REQUIRE_GIT()                                                                                        \
    do {                                                                                                               \
        if (!::ferrowick::test::git_available())                                                                       \
            QSKIP("no git program on PATH");                                                                           \
    } while (false)

// The program runs under Wine (whose ntdll names itself), not on Windows itself.
bool under_wine();

// Unix permission bits of a file or folder (0 on Windows).
int unix_mode(const QString& path);

// The process has ended: it no longer exists, or (on Linux) it is a zombie nobody reaped yet.
bool process_gone(qint64 pid);

// While it lives, every atomic_write whose temporary file's name matches fail_name (a regular
// expression; empty: none) fails before writing; the temporary names of all writes are kept.
class FailingWrites {
public:
    explicit FailingWrites(const QString& fail_name = QString());
    ~FailingWrites();
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;
    // File names only, in the order written.
    QStringList seen() const;
};

} // namespace ferrowick::test
