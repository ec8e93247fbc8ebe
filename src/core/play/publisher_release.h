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

// Releases after the upload: each track read release by release, and the changes Play allows on
// them (staged rollout, halt, resume, complete, promote), each one edit like the upload. The
// window, the command line and the queue call the same functions; like the upload they block
// their thread and must run on a worker.
namespace ferrowick::core {

// The tracks of a tracks.list response, release by release. Throws std::runtime_error for a
// version code that is not a number, as verify does.
std::vector<TrackReleases> track_releases(const ordered_json& response);
// A track in one line, each release with its status and a staged one with its share:
// "[40] (completed); [46] (inProgress, 10%)", or "reliz yo'q".
QString track_summary(const TrackReleases& track);

enum class ReleaseAction { Rollout, Halt, Resume, Complete, Promote };
inline constexpr std::array<ReleaseAction, 5> RELEASE_ACTIONS = { ReleaseAction::Rollout, ReleaseAction::Halt,
    ReleaseAction::Resume, ReleaseAction::Complete, ReleaseAction::Promote };

// "rollout", "halt", "resume", "complete", "promote": the history's action names, and the
// words a command line takes.
QString action_name(ReleaseAction action);
std::optional<ReleaseAction> action_from_name(const QString& name);

// What to change. Rollout sets the fraction of an inProgress release; Resume turns a halted
// release into inProgress at user_fraction; Halt and Complete need no more than the release;
// Promote copies the release (codes, notes, name) from track to to_track with status
// "completed", or "inProgress" at user_fraction.
struct ReleaseChange {
    ReleaseAction action = ReleaseAction::Rollout;
    QString track;
    QList<qint64> version_codes; // the release, by its codes
    QString to_track;
    QString status;
    std::optional<double> user_fraction;
};

// The rules that need no request: tracks, codes, status and fraction as Play takes them.
// Empty when the change may be sent.
QStringList release_change_problems(const ReleaseChange& change);

// The actions Play allows on a release of this status.
QList<ReleaseAction> allowed_actions(const ReleaseInfo& release);
// Why Play does not allow the action on the release; empty when it does.
QString action_refusal(const ReleaseInfo& release, ReleaseAction action);
// What the release's status leaves open, said once for the release; empty when its status
// closes nothing but the obvious (resuming a release that runs).
QString release_state_note(const ReleaseInfo& release);

// The track that changes, before and after, exactly as its update will be sent. Throws
// PublishError when the change does not fit the tracks (no such release, a release of another
// status, a second staged release on the target track).
struct ReleasePlan {
    QString track; // the track that is updated (the target of a promotion)
    std::vector<ReleaseInfo> before;
    std::vector<ReleaseInfo> after;
    ReleaseInfo changed; // the release as it will stand
};
ReleasePlan plan_release_change(const std::vector<TrackReleases>& tracks, const ReleaseChange& change);

// What one change sends, and where it reports.
struct PlayChange {
    QString package {};
    ReleaseChange change {};
    bool dry_run = true;
    QString developer_id {};
    std::function<void(const QString&)> on_log {};
    int retry_seconds = 0; // PlayClient::set_retry_seconds; 0: the default
    bool changes_not_sent_for_review = false; // see PlayUpload
};

// One edit: insert, tracks.list, tracks.update, then commit, or on a dry run edits.validate and
// delete. Any edit not committed is deleted; the commit is sent once, and one without a clear
// answer is decided by reading the track. Throws PublishError, and PublishOutcomeUnknown when
// even the reading fails. The result's version_code is the release's highest code.
PublishResult change_release(const QString& sa_json_text, const PlayChange& request);

// "10%", "2.5%"; "100%" for a release without fraction that is completed, "—" otherwise.
QString percent_text(std::optional<double> fraction);
QString percent_text(const ReleaseInfo& release);
// "vc 41, 42 · inProgress · 10%".
QString release_text(const ReleaseInfo& release);
// The one-line summary of a change, for logs and the history: "[production] vc 42: 10% -> 50%".
QString change_summary(const ReleaseChange& change);

// The history line of a change that ended (app fields left to the caller): the action's
// name, the track changed, the release's highest code, and the message cut to 400 characters.
Entry release_entry(const ReleaseChange& change, bool ok, const QString& message);

} // namespace ferrowick::core
