// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The release history: an append-only journal of builds and uploads, one JSON object a line.
namespace ferrowick::core {

// One line of the journal. Member order is the order of each written line.
struct Entry {
    QString ts; // local time, YYYY-MM-DDTHH:MM:SS
    QString app_key;
    QString app_name;
    QString package;
    QString version;
    int version_code = 0;
    QString action; // "build", "upload", "dry-run", or a release change ("rollout", "halt", ...)
    QString fmt;
    QString track;
    bool ok = false;
    QString message;
    QString artifact;
    double duration_s = 0.0;
    QStringList langs;
    // Checked on Play and then discarded (an upload's "dry-run" action, or a release change
    // validated only).
    bool dry_run = false;
    // The share of a staged release (0 < f < 1); none for a completed one.
    std::optional<double> user_fraction;

    // "YYYY-MM-DD HH:MM" in the clock time written in ts; ts unchanged when it is no date.
    QString when() const;
    // "OK" or "XATO".
    QString status_text() const;
};

namespace history {

inline constexpr int DEFAULT_LIMIT = 200;

// Appends the entry's line (default path: history_file()); fills in entry.ts when it is
// empty. Throws FileError.
void add(Entry& entry, const std::optional<QString>& path = std::nullopt);

// The one policy of every flow's end: the outcome is shown first, then this appends the entry;
// a journal that cannot be written costs one line ("[XATO] Tarixga yozib bo'lmadi: …"), said
// through `say`, never an error that would take the outcome's place.
void record(Entry entry, const std::function<void(const QString&)>& say);

// At most limit entries, newest first. A missing or unreadable journal gives an empty list;
// blank, broken and non-object lines are skipped.
QList<Entry> load(int limit = DEFAULT_LIMIT, const std::optional<QString>& path = std::nullopt);

} // namespace history

} // namespace ferrowick::core
