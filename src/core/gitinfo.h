// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The git state of a project folder, read with local, read-only git commands.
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

// Never fails: every problem ends in a status value.
GitStatus status(const QString& folder);

} // namespace ferrowick::core
