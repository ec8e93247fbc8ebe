// SPDX-License-Identifier: MIT
#pragma once

// Helpers shared by scanner.cpp, scanner_readers.cpp and scanner_git.cpp, reachable by the
// scanner's tests.
#include "core/project/gitinfo.h"
#include "core/project/scanner.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace ferrowick::core::scanner_detail {

// The file as UTF-8 text (U+FFFD for bad bytes, line ends as LF, a byte-order mark kept);
// empty on any failure.
QString _read(const QString& path);

// The pattern compiled with Unicode properties (and multi-line when asked).
QRegularExpression _pattern(const QString& pattern, bool multiline = false);

// A decimal number in digits of any script; absent when it does not fit an int.
std::optional<int> _to_int(QStringView digits);

// Case-insensitive on Windows, exact elsewhere.
bool _same_name_text(QStringView a, QStringView b);
// a < b comparing code points, not UTF-16 units.
bool _less_by_code_point(const QString& a, const QString& b);

std::optional<int> _expo_root_target_sdk(const QString& android_dir);
QString _rel_key(const QString& root, const QString& workspace);
void _add_warnings(AppInfo& app, const Settings& settings);

struct DirEntry {
    QString name;
    bool is_dir = false; // a link to a folder counts as a folder
};

struct WalkItem {
    QString folder;
    std::vector<DirEntry> entries;
};

// Depth-first walk with an explicit stack. Each folder is listed once; entries are tested by
// the type the listing reports, so plain files are never opened or stat-ed.
class _Walk {
public:
    _Walk(const QString& workspace, QSet<QString> excluded, int max_depth);
    // The next folder with its entries, listed only when asked for; absent at the end.
    std::optional<WalkItem> next();

private:
    struct Pending {
        QString folder;
        int depth;
    };
    std::vector<Pending> m_stack;
    QSet<QString> m_excluded;
    int m_max_depth;
};

// Threads for the git phase: twice the machine's cores, at least 2 and at most 32.
int _git_threads();

// The git state of each folder, in the folders' order, read on up to `threads` threads (on the
// calling thread alone when 1); git starts only in folders that lie in a working tree. Both
// callbacks run on the calling thread: `starting` with each index, in order, just before that
// folder's state is read, `ended` with each index and its state as that read ends.
std::vector<GitStatus> _git_states(const QStringList& folders, int threads,
    const std::function<void(std::size_t)>& starting = {},
    const std::function<void(std::size_t, const GitStatus&)>& ended = {});

} // namespace ferrowick::core::scanner_detail
