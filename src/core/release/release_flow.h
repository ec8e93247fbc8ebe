// SPDX-License-Identifier: MIT
#pragma once

#include "core/release/release.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A release from request to history, written once for every front end: the checks, the plan the
// user confirms, the build, the upload or the change on Play, the outcome and its history entry.
// The window, the command line, the queue and the tests only ask, draw and report, through a
// FlowHost; none of them puts the steps in order.
namespace ferrowick::core {

// How loud a part of a plan is; a front end picks its colours from it.
enum class Tone { Plain, Muted, Good, Warn, Danger };

// One row of a plan's form: "Track:" and its value. An empty label continues the row above.
struct PlanField {
    QString label;
    QString value;
    Tone tone = Tone::Plain;
    bool strong = false;
    QString name; // what the front end calls the row: "track_value", "rollout_value", ...
};

// A note under a plan: a reminder or a warning.
struct PlanNote {
    enum class Kind { Reminder, Staged, Production, RealChange };
    Kind kind = Kind::Reminder;
    QString text;
    Tone tone = Tone::Warn;
};

// What a user confirms before anything goes to Play, built once here: the window draws it, the
// command line prints it (plan_lines).
struct ConfirmPlan {
    QString window_title; // "Play'ga yuklashni tasdiqlang"
    QString heading; // "Yuklashdan oldin tekshiring"
    QString form_title; // the box around the fields: "Reliz"
    std::vector<PlanField> fields;
    // The release notes: which slot gets what (lines that begin with "!" warn), and the texts.
    QString slots_title; // empty: no release notes in this plan
    QStringList slot_lines;
    ReleaseNotes slot_texts;
    // A change on Play: the track before and after; a problem keeps it from being sent.
    QString track_title; // empty: no change in this plan
    QStringList before;
    QStringList after;
    QString problem;
    // A queue: one row a release.
    QStringList table_headers;
    std::vector<std::vector<PlanField>> table_rows;
    QString table_note; // what a failure does to the queue
    // Below 100 % of the users: the share.
    std::optional<double> staged_share;
    std::vector<PlanNote> notes;
    QString agreement; // the words the user ticks
    QString ok_text; // "Quruq sinov", "Play'ga yuklash", ...
    bool dry_run = true;
    // A change whose share and target the front end may still let the user pick: change_plan
    // again with the new change gives the plan to show.
    std::optional<ReleaseRequest> change;
    // An upload whose release name and update priority the front end may let the user change
    // (the fields "release_name_value" and "priority_value"); the flow sends what it holds.
    std::optional<UploadRequest> upload;
    std::vector<TrackReleases> tracks;
};

// "DIQQAT: production — ..." for a real release to production of these shares ("10%"; none:
// everybody).
QString production_warning(const QStringList& shares);

// The managed-publishing reminder under a plan.
QString reminder_text();
// The words a user ticks before a dry run or a real release.
QString agreement_text(bool dry_run);

// The confirmation of an upload.
ConfirmPlan upload_plan(const UploadRequest& request, const Settings& settings);
// What an upload's edit carries beyond the bundle, as upload_plan lists it and a queue's
// confirmation lists it for each app: "rollout_value" (the share, or a draft), "release_name_value",
// "priority_value", "mapping_value" (the files beside the bundle; a bundle still to be built:
// that they are looked for then) and "review_value".
std::vector<PlanField> upload_extras(const UploadRequest& request, const Settings& settings);
// The confirmation of a change on Play, against the tracks as Play has them.
ConfirmPlan change_plan(const ReleaseRequest& request, const std::vector<TrackReleases>& tracks);
// The plan as text, one line a line, as the command line prints it.
QStringList plan_lines(const ConfirmPlan& plan);

// The end of a flow, for its front end to show.
struct FlowOutcome {
    enum class Kind { Built, Uploaded, Changed, Verified };

    FlowOutcome(Kind kind, AppInfo app)
        : kind(kind)
        , app(std::move(app))
    { }

    Kind kind;
    AppInfo app; // the app the flow was started for, whatever the front end shows meanwhile
    bool ok = false;
    bool unknown = false; // the outcome on Play could not be decided: the release may stand
    bool then_upload = false; // Built: an upload of the bundle follows
    bool dry_run = true;
    QString track;
    BuildResult build; // Built
    UploadOutcome publish; // Uploaded, Changed
    VerifyOutcome verify; // Verified
    // The words around it: the status line, the heading of a failure and what to do about it.
    QString status;
    QString heading;
    QString advice;
};

// The same release sent another way after Play's refusal: the commit again with
// changesNotSentForReview=true, or the release as a draft on a draft app.
struct FlowOffer {
    enum class Kind { WithoutReview, AsDraft };
    Kind kind = Kind::WithoutReview;
    QString title;
    QString text; // what the offer does, as a question
    QString button; // the one button that takes it
};

// The offer that answers a failed upload or change, if Play's refusal has one.
std::optional<FlowOffer> offer_for(const UploadOutcome& outcome, bool without_review, bool change);
// The same for a refusal of any commit; change: the commit is a change (no draft to offer).
std::optional<FlowOffer> offer_for(PlayRefusal refusal, bool without_review, bool change);

// The "Review:" row of a confirmation: whether the commit carries changesNotSentForReview=true,
// and that a dry run validates without it.
PlanField review_field(bool without_review, bool dry_run);

// Why a flow stopped before it started anything: no, a refusal, or a confirmation taken back.
enum class FlowEnd { Running, Done, Failed, Unknown, Declined, Refused };

// How a flow reaches its user. ask, refuse, confirm, outcome and off_thread are called on the
// front end's thread; the reporter handed to a job is called on the job's thread.
class FlowHost {
public:
    virtual ~FlowHost() = default;

    enum class Answer {
        Yes,
        No,
        Withdrawn, // the front end took the confirmation back and said why itself
    };
    struct Reporter {
        std::function<void(const QString&)> log;
        std::function<void(int)> progress;
    };
    enum class Work { Build, Upload, Change, Read, Write };

    // A Yes/No question; true goes on.
    virtual bool ask(const QString& title, const QString& text) = 0;
    virtual void refuse(const Refusal& refusal) = 0;
    // The user confirms the plan; a change's front end may replace it with change_plan of the
    // share and target the user picked.
    virtual Answer confirm(ConfirmPlan& plan) = 0;
    virtual void log(const QString& line) = 0;
    virtual void outcome(const FlowOutcome& outcome) = 0;
    // After a refusal's outcome: whether to send the same release again as offered. A front end
    // that offers nothing (the command line: its option says it beforehand) keeps this.
    virtual bool accept_offer(const FlowOffer& offer)
    {
        (void)offer;
        return false;
    }
    // Runs job where it does not hold up the front end (a worker thread, or in place for a
    // front end that waits anyway), then `then` on the front end's thread. A front end that
    // goes away before the job ends may drop `then`.
    virtual void off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then) = 0;
};

// What a build is asked for.
struct BuildOptions {
    QString fmt = QStringLiteral("aab");
    bool clean = false;
    // The caller's frame for the summary of an error that escapes the runner.
    QString where = QStringLiteral("ReleaseFlow");
    // How long to wait for another build's lock (see BuildRequest).
    int lock_wait_s = 0;
};

// What a change is asked for: the action on a track, and, where the front end picked one, the
// release; else the flow reads Play's tracks and takes the release the action is about.
struct ChangeWish {
    ReleaseAction action = ReleaseAction::Rollout;
    QString track;
    std::optional<ReleaseInfo> release;
    QString to_track;
    std::optional<double> user_fraction;
    std::optional<bool> changes_not_sent_for_review; // absent: the setting
};

class ReleaseFlow : public std::enable_shared_from_this<ReleaseFlow> {
public:
    // Idle: checking, asking or showing on the front end's thread; the others: that long step runs.
    enum class Stage { Idle, Building, Uploading, Changing, Reading, Ended };

    // The store is read for the build's secrets and masks; it must outlive the flow.
    static std::shared_ptr<ReleaseFlow> create(FlowHost& host, const Settings& settings, const SecretStore* store);
    ~ReleaseFlow();
    ReleaseFlow(const ReleaseFlow&) = delete;
    ReleaseFlow& operator=(const ReleaseFlow&) = delete;

    // A build; with upload, then the upload of its bundle (the request's path is the build's).
    // The checks of both come first (the upload's, then the build's), so that a long build is
    // not wasted on a missing key.
    void build(const AppInfo& app, const BuildOptions& options, std::optional<UploadRequest> upload = std::nullopt,
        std::optional<QString> sa_json = std::nullopt);
    // The upload of a bundle that exists.
    void upload(UploadRequest request, std::optional<QString> sa_json);
    // A change of a release on Play; tracks: Play's tracks as the front end read them (else read here).
    void change(const AppInfo& app, const ChangeWish& wish, bool dry_run, std::optional<QString> sa_json,
        std::optional<std::vector<TrackReleases>> tracks = std::nullopt);
    // The read-only access check.
    void verify(const AppInfo& app, std::optional<QString> sa_json);

    // A queue confirmed its releases as a whole: no confirmation of each, and the questions of
    // the checks are answered by the host as it sees fit.
    void set_confirmed(bool confirmed) { m_confirmed = confirmed; }
    // Asks a running build to stop; any thread.
    void cancel();
    // Called from the host's outcome: the front end keeps this step to run again (a queue cut
    // short by closing the program), so it gets no history entry.
    void keep_out_of_history() { m_no_record = true; }

    Stage stage() const { return m_stage; }
    FlowEnd end() const { return m_end; }
    // The app the flow is for (empty before a start).
    const std::optional<AppInfo>& app() const { return m_app; }

private:
    ReleaseFlow(FlowHost& host, const Settings& settings, const SecretStore* store);

    void _upload_confirmed(UploadRequest request, const QString& sa_json, bool confirmed = false);
    void _change_confirmed(ReleaseRequest request, const QString& sa_json);
    void _change_with(const AppInfo& app, const ChangeWish& wish, bool dry_run, const QString& sa_json,
        const std::vector<TrackReleases>& tracks);
    // The owed-history announcements of a real upload or change (empty for a dry run).
    QString _announce_upload(const UploadRequest& request, qint64 code) const;
    QString _announce_change(const ReleaseRequest& request) const;
    void _record(Entry entry);
    void _finish(FlowEnd end);
    bool _refused(const Gate& gate);

    FlowHost& m_host;
    const Settings m_settings;
    const SecretStore* m_store;
    Stage m_stage = Stage::Idle;
    FlowEnd m_end = FlowEnd::Running;
    bool m_confirmed = false;
    bool m_no_record = false;
    std::optional<AppInfo> m_app;
    std::atomic<bool> m_cancel { false };
    std::mutex m_mutex; // guards m_runner
    BuildRunner* m_runner = nullptr;
};

} // namespace ferrowick::core
