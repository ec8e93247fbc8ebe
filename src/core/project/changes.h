// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// Which apps changed since a git revision: for a pipeline that releases only those.
namespace ferrowick::core {

// The revision is no usable one (unknown in an app's repository, or not a revision at all);
// what() is the user-facing text (UTF-8).
class ChangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChangedApps {
    QSet<QString> keys; // the AppInfo keys of the apps that changed
    // Apps whose change cannot be told (no git repository): counted as changed, with a line.
    QStringList notes;
};

// An app changed when a file in its folder differs between `since` and the working tree (a
// commit after it, a change not committed, a file git does not track yet). One git diff and
// one listing of untracked files per repository. Throws ChangeError.
ChangedApps changed_since(const std::vector<AppInfo>& apps, const QString& since);

} // namespace ferrowick::core
