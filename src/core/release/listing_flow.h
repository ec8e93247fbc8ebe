// SPDX-License-Identifier: MIT
#pragma once

#include "core/play/publisher_listing.h"
#include "core/project/listing.h"
#include "core/project/scanner.h"
#include "core/release/release.h"
#include "core/release/release_flow.h"
#include "core/store/history.h"
#include "core/store/settings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The store listing's flow, which the window and the command line both draw: the project's
// listing as the settings send it, Play's listing and what would change, the confirmation, the
// push and its history entry.
namespace ferrowick::core {

// The project's listing and where each language goes.
struct ListingPlan {
    ProjectListing listing;
    QList<ListingSlot> targets;
    QStringList plan; // listing_plan's lines
    QStringList problems; // of the locales that are sent
};
ListingPlan plan_listing(const AppInfo& app, const Settings& settings);
// The same for texts the user has in hand (the window's editor), over the files' sources.
ListingPlan plan_listing(const ProjectListing& listing, const Settings& settings);

// The checks before Play is read: an application id and a service-account key.
Gate gate_listing_read(const AppInfo& app, const std::optional<QString>& sa_json);
// Before a push, also: something to send, and no problem in it.
Gate gate_listing_push(const AppInfo& app, const ListingPlan& plan, const std::optional<QString>& sa_json);

// Play's listing and the changes against it, or the failure's user-facing text.
struct ListingReading {
    bool ok = false;
    std::vector<PlayListing> play;
    std::vector<ListingChange> changes;
    QString text;
};
// On the calling thread (a worker's, never the GUI thread); changes nothing on Play.
ListingReading read_listing_on_play(const QString& sa_json, const QString& package, const QList<ListingSlot>& targets);

// The confirmation of a push as lines: the app, the mode, the review flag (as an upload's
// confirmation says it), the slots, the changes (as read just before), the warning of a real
// change and the words the user agrees to.
QStringList listing_confirmation(const AppInfo& app, const ListingPlan& plan,
    const std::vector<ListingChange>& changes, const std::vector<PlayListing>& play, bool dry_run,
    bool without_review = false);
// The words the confirmation's tick box agrees to.
QString listing_agreement(bool dry_run);
// The warning of a real push.
QString listing_public_warning();

// A push ends like an upload: done, failed (nothing changed), or unknown (it may stand).
struct ListingOutcome {
    enum class Kind { Done, Failed, Unknown };
    Kind kind = Kind::Failed;
    ListingResult result; // Done only
    QString text; // Failed and Unknown
    QString console_url; // Unknown
    double duration_s = 0.0;
    PlayRefusal refusal = PlayRefusal::Other; // Failed: a refusal the same push may answer
};
// The push on the calling thread (a worker's), sorted by its end. without_review: the commit
// carries changesNotSentForReview=true.
ListingOutcome run_listing_push(const QString& sa_json, const QString& package, const ListingPlan& plan,
    bool dry_run, const std::function<void(const QString&)>& on_log = {}, bool without_review = false);
// The same push sent another way after Play's refusal, as an upload's: the commit again with
// changesNotSentForReview=true.
std::optional<FlowOffer> listing_offer(const ListingOutcome& outcome, bool without_review);

// The "listing" entry of an ended push, dry_run set for a dry run, whose message also begins
// with "DRY-RUN".
Entry listing_entry(const AppInfo& app, bool dry_run, const ListingOutcome& outcome);

// The listing, Play's reading and a push as one JSON object (the command line's --json).
ordered_json listing_json(const AppInfo& app, const ListingPlan& plan, const ListingReading* reading,
    const ListingOutcome* outcome, bool dry_run, bool without_review = false);

} // namespace ferrowick::core
