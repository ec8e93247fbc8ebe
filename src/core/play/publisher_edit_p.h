// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

// One Play edit, the transaction that the upload, every release change and the access check
// are made of: opened, its tracks read, validated or committed, and deleted on every other way
// out. An unclear commit is decided here, once, by reading the live track.
namespace ferrowick::core {

class HttpError;
class PlayClient;

// "HTTP 400: message" for an API error, the error's own text otherwise.
QString _brief(const std::exception& error);
// "Label           : value" — labels padded to 16.
QString _line(const QString& label, const QString& value);

class PlayEdit {
public:
    using Log = std::function<void(const QString&)>;

    // What the log says of the edit: `untouched` ends the clean-up line ("nashr qilinmadi");
    // without a log nothing is said (a reading of its own, the access check).
    PlayEdit(PlayClient& client, QString package, Log log = {}, QString untouched = {});
    // Deletes the edit when it was opened and is not committed; a failed delete is ignored.
    ~PlayEdit();
    PlayEdit(const PlayEdit&) = delete;
    PlayEdit& operator=(const PlayEdit&) = delete;

    // edits.insert; logs "Edit ochildi".
    void open();
    const QString& id() const { return m_id; }
    PlayClient& client() { return m_client; }

    ordered_json tracks();
    ordered_json bundles();
    ordered_json listings();
    void update_listing(const QString& language, const ordered_json& body);
    void update_track(const QString& track, const ordered_json& body);
    // Play's checks of everything the edit holds, without committing it.
    void validate();

    // How a commit ended. Done: Play answered it. Live and NotLive: the answer told nothing
    // (lost, timed out, "already committed", an HTTP 5xx) and the live track, read in an
    // edit of its own, decided; Unknown: even that reading failed.
    struct Commit {
        enum class Kind { Done, Live, NotLive, Unknown };
        Kind kind = Kind::Done;
        QString unclear; // why the answer told nothing
        QString failure; // Unknown: why the track could not be read
    };
    // What the log says after reading Play: "vc 5 [internal] da turibdi …" and the like.
    struct Verdicts {
        QString live;
        QString not_live;
        // After a reading that finds nothing, the clean-up line that says nothing changed.
        bool cleaned_when_not_live = true;
    };
    // The commit, sent once and never again: a commit whose answer was lost may have been
    // applied. `stands` reads Play in an edit of its own (opened, deleted afterwards) and tells
    // whether the change is live; `stands_on_tracks` does so from its tracks.list. Throws
    // HttpError for Play's refusal of the commit (the edit stays open and is deleted later).
    Commit commit(const std::function<bool(PlayEdit& reading)>& stands, const Verdicts& verdicts);
    Commit commit_on_tracks(const std::function<bool(const ordered_json&)>& stands_on_tracks, const Verdicts& verdicts)
    {
        return commit([&](PlayEdit& reading) { return stands_on_tracks(reading.tracks()); }, verdicts);
    }

    // The commit carries changesNotSentForReview=true: its changes wait in the Console to be
    // sent for review by hand.
    void set_changes_not_sent_for_review(bool on) { m_changes_not_sent_for_review = on; }

    // Deletes the edit now, as the destructor would.
    void discard();

private:
    void say(const QString& line) const;

    PlayClient& m_client;
    QString m_package;
    Log m_log;
    QString m_untouched;
    QString m_id;
    bool m_closed = false; // committed, or dealt with while deciding a commit
    bool m_changes_not_sent_for_review = false;
};

// The live tracks, listed in an edit of its own that is deleted again whatever happens.
ordered_json _live_tracks(PlayClient& client, const QString& package);

} // namespace ferrowick::core
