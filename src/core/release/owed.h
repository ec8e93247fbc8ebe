// SPDX-License-Identifier: MIT
#pragma once

#include "core/play/publisher.h"
#include "core/store/history.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The history entries a run owes when it ends before it could write them: a real upload or
// change of a release is announced in the data folder before its first request to Play, and
// the announcement goes once its entry is written. A run that was killed in between leaves it
// behind; the next start of either program reads the live track and writes the owed entry.
namespace ferrowick::core::owed {

struct Intent {
    QString path; // the announcement's file
    Entry entry; // the entry as it would have been written, without its outcome
    QString track;
    QList<qint64> version_codes; // the release that the run made or changed
    QString status; // the status it was to have on the track
    qint64 pid = 0;
    quint64 started = 0; // the process's start, in the system's units
};

// Announces the run; returns the file to end() with. Never throws: a run that cannot announce
// itself still runs (it loses only this safety net).
QString begin(const Entry& entry, const QString& track, const QList<qint64>& version_codes, const QString& status);
// The entry was written (or the run ended without reaching Play).
void end(const QString& path);

// Announcements of runs whose process is gone.
QList<Intent> left();

// Whether the live track holds the release as the run meant it.
bool applied(const Intent& intent, const std::vector<TrackReleases>& tracks);

// Settles what was left: reads each app's tracks through read (nothing: Play could not be
// read now, and the announcement stays for the next start), writes the owed entry ("nashr
// qilingan" or "nashr qilinmagan") and says one line for each.
using ReadTracks = std::function<std::optional<std::vector<TrackReleases>>(const Intent&)>;
void settle(const ReadTracks& read, const std::function<void(const QString&)>& say);
// settle() reading Play with the key that key_for gives for an app (nothing: not now).
void settle_with(const std::function<std::optional<QString>(const QString& app_key)>& key_for,
    const std::function<void(const QString&)>& say);

} // namespace ferrowick::core::owed
