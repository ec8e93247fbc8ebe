// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The git state of a project folder, read with one local, read-only git command.
namespace ferrowick::core {

struct GitStatus {
    bool is_repo = false;
    QString branch;
    int ahead = 0;
    int behind = 0;
    bool dirty = false;
    int dirty_files = 0;
    QString error;

    // "git yo'q", or "{branch}  ↑{ahead}↓{behind}  toza" / "● {n} o'zgargan".
    QString summary() const;

    bool operator==(const GitStatus&) const = default;
};

// Whether git, started in a folder, could find a working tree: a `.git` folder or file in it or
// in a parent folder, looked for as git does (the real path, GIT_CEILING_DIRECTORIES, GIT_DIR).
// A "no" is certain, so no git needs to start; a "yes" is for git to confirm. What it learns of
// each parent folder is kept, so the projects of one workspace share their parents' lookups.
// One instance is for one thread.
class GitLookup {
public:
    GitLookup();
    bool may_be_repo(const QString& folder);

private:
    bool _above(const QString& folder);

    bool m_git_dir_set = false;
    QStringList m_ceilings;
    QHash<QString, bool> m_known; // a folder, as a parent: a .git in it or above it
};

// One git command in cwd, run directly (no shell) with no optional locks and standard error
// dropped, ended with everything it started at the time limit. code is git's exit code, 127
// when there is no git on the search path, 124 at the limit, 1 when it crashed; output is its
// standard output as it came.
struct GitRun {
    int code = 1;
    QByteArray output;
};
GitRun run_git(const QStringList& args, const QString& cwd, int timeout_ms = 10'000);

// Never fails: every problem ends in a status value.
GitStatus status(const QString& folder);

// The state of an existing folder that the lookup let through, read by git alone.
GitStatus read_status(const QString& folder);

} // namespace ferrowick::core
