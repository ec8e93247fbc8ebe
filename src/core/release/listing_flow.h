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
#include <memory>
#include <optional>
#include <vector>

// The store listing's flow, which the window and the command line both draw: the project's
// listing as the settings send it, Play's listing and what would change, the confirmation, the
// push and its history entry: the pieces first, then ListingFlow, which puts them in order.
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

// What a user confirms before a push: the window draws it, the command line prints its lines.
struct ListingConfirmation {
    const AppInfo& app;
    const ListingPlan& plan;
    const ListingReading& reading;
    bool dry_run = true;
    bool without_review = false;
    QStringList lines; // listing_confirmation's
};

// How a listing's flow reaches its user; every call on the front end's thread, but the
// reporter handed to a job, which is called on the job's thread.
class ListingHost {
public:
    virtual ~ListingHost() = default;

    virtual void refuse(const Refusal& refusal) = 0;
    virtual void log(const QString& line) = 0;
    // Play's listing as read and the changes, or why it could not be read (reading.ok false).
    virtual void compared(const ListingReading& reading) = 0;
    // A push whose texts Play has already: nothing is sent, nothing asked.
    virtual void nothing_to_send() = 0;
    // true: the push goes.
    virtual bool confirm(const ListingConfirmation& confirmation) = 0;
    // A push's end, before its history entry is written.
    virtual void outcome(const ListingOutcome& outcome) = 0;
    // After a refusal's outcome: whether to push once more as offered. A front end that offers
    // nothing (the command line: its option says it beforehand) keeps this.
    virtual bool accept_offer(const FlowOffer& offer)
    {
        (void)offer;
        return false;
    }
    // As FlowHost's: Work::Read for Play's listing, Work::Change for a push.
    virtual void off_thread(FlowHost::Work work, std::function<void(const FlowHost::Reporter&)> job,
        std::function<void()> then)
        = 0;
};

// The listing's road from the plan to history: the checks, Play's reading and the changes,
// then for a push the confirmation, the push, its outcome, its history entry and, after Play's
// refusal for review, the same push with the flag when the host takes the offer.
class ListingFlow : public std::enable_shared_from_this<ListingFlow> {
public:
    static std::shared_ptr<ListingFlow> create(ListingHost& host, AppInfo app, ListingPlan plan);
    ListingFlow(const ListingFlow&) = delete;
    ListingFlow& operator=(const ListingFlow&) = delete;

    // Play's listing against the plan; nothing changes on Play.
    void compare(std::optional<QString> sa_json);
    // The same reading, then, when something would change, the confirmation and the push.
    // without_review: the commit carries changesNotSentForReview=true.
    void push(std::optional<QString> sa_json, bool dry_run, bool without_review);

    FlowEnd end() const { return m_end; }
    const AppInfo& app() const { return m_app; }
    const ListingPlan& plan() const { return m_plan; }
    bool dry_run() const { return m_dry_run; }
    // After a retry with the flag, true whatever the push began with.
    bool without_review() const { return m_without_review; }
    const std::optional<ListingReading>& reading() const { return m_reading; }
    const std::optional<ListingOutcome>& outcome() const { return m_outcome; }

private:
    ListingFlow(ListingHost& host, AppInfo app, ListingPlan plan);

    void _read(const Gate& gate, const std::optional<QString>& sa_json);
    void _on_read();
    void _push();
    void _on_pushed();

    ListingHost& m_host;
    const AppInfo m_app;
    const ListingPlan m_plan;
    QString m_sa_json;
    bool m_pushing = false;
    bool m_dry_run = true;
    bool m_without_review = false;
    FlowEnd m_end = FlowEnd::Running;
    std::optional<ListingReading> m_reading;
    std::optional<ListingOutcome> m_outcome;
};

} // namespace ferrowick::core
