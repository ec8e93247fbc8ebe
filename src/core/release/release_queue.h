// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"
#include "core/base/run_lock.h"
#include "core/build/builder.h"
#include "core/play/publisher.h"
#include "core/project/scanner.h"
#include "core/project/versioning.h"
#include "core/project/whatsnew.h"
#include "core/release/release.h"
#include "core/release/release_flow.h"
#include "core/store/history.h"
#include "core/store/settings.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A queue of releases: many apps, one after the other, each written, built and uploaded the way
// a single release is. The queue holds the rows and their state and says what to do next; the
// front end runs each step with its own workers and reports the outcome back. Its state is kept
// in the data folder after every change, so that a queue cut short can go on after a restart.
namespace ferrowick::core {

class SecretStore;

// How the queue raises every version.
enum class QueueBump {
    Patch, // 1.4.1+18 -> 1.4.2+19
    Minor, // 1.4.1+18 -> 1.5.0+19
    CodeOnly, // 1.4.1+18 -> 1.4.1+19
    AbovePlay, // the name kept, the code one above the highest code on Play
};

enum class NotesState { Saved, Empty, OverLimit };

enum class QueueStep { WriteVersion, Build, Upload };

enum class RowState {
    Waiting, // nothing done yet
    Written, // the new version is in the version file
    Building, // a build was started and has not reported
    Built, // the bundle is there
    Uploading, // an upload was started and has not reported
    Published,
    DryRun,
    Failed,
    Unknown, // a real upload whose outcome could not be decided
    Skipped, // not started: the queue was stopped first
};

// The text of a state in the kept file ("waiting", "written", ...).
QString state_name(RowState state);

struct QueueRow {
    QString app_key;
    QString app_name;
    QString package;
    Version current; // in the version file before the queue
    Version target; // what the queue writes
    NotesState notes = NotesState::Empty;
    QString fmt = QStringLiteral("aab");
    QString track = QStringLiteral("internal");
    int rollout = 100; // percent of users; 100 is a completed release
    QString slot_summary; // which Play slot gets which text, in one line
    QStringList problems; // a row with problems cannot start

    RowState state = RowState::Waiting;
    QString reason; // the short reason of a failure, or the outcome's message
    QString console_url; // after a publication, or where to look after an unknown outcome
    QString artifact;
    double duration_s = 0.0; // all of its steps together

    bool finished() const;
};

// The row of an app for the queue's settings, with the problems that keep it from starting:
// preflight's blocking errors, a missing keystore or passwords, no service-account key, notes
// over the limit, a version that the writer refuses or that would not read back, a code that is
// not above the current one or the one on Play. play_highest: the highest code on Play when it
// has been read. An error of the secret store becomes a problem of the row.
QueueRow make_row(const AppInfo& app, QueueBump bump, const QString& fmt, const QString& track, int rollout,
    std::optional<qint64> play_highest, const Settings& settings, const SecretStore* store);

// The checks of make_row again, for a row whose track, rollout or target was changed.
QStringList check_row(const QueueRow& row, const AppInfo& app, std::optional<qint64> play_highest,
    const Settings& settings, const SecretStore* store);

// What a queue upload of the row sends for the app (its version as written): the bundle the
// row's build made, the row's track and rollout (below 100 % a staged release) and the app's
// saved notes. Its history entry is core/release/release.h's upload_entry, as for a single release.
UploadRequest queue_upload_request(const QueueRow& row, const AppInfo& app, bool dry_run);

// The highest version code on Play of each package, read-only, one package after the other;
// stop, when it says so, ends the reading early. A package that cannot be read is a failure
// ("{package}: {first line of the reason}").
struct PlayCodes {
    QMap<QString, qint64> highest;
    QStringList failures;
};
PlayCodes read_play_codes(
    const QString& sa_json, const QStringList& packages, const std::function<bool()>& stop = {});

class ReleaseQueue;

// The one confirmation of a whole queue: every release still to do with its id, version, track,
// rollout and slots, the mode as loud as a single release's and the same notes.
ConfirmPlan queue_plan(const ReleaseQueue& queue, const Settings& settings);

// A queue refused because another one runs; what() names the program and process that hold
// the queue's lock.
class QueueBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One queue at a time across the processes on a data folder: queue.lock beside the kept state,
// held by a queue from before its state is first read or written (a resume, a forget, a new
// queue) to the end of its run. A lock whose process has ended is taken over.
class QueueLock {
public:
    // Takes the lock beside ReleaseQueue::default_path().
    QueueLock();
    // Takes the lock beside the kept state at kept_path. Throws QueueBusy while another
    // process holds it ("Boshqa navbat ketmoqda (ferrowick-cli, jarayon 4242). ..."), FileError
    // when it cannot be taken.
    explicit QueueLock(const QString& kept_path);
    QueueLock(QueueLock&&) noexcept = default;
    QueueLock& operator=(QueueLock&&) noexcept = default;
    // Lets go.
    ~QueueLock() = default;

    // queue.lock in the folder of the kept state at kept_path.
    static QString path_for(const QString& kept_path);

private:
    RunLock m_lock;
};

// Writes kept states on a thread of its own, one after the other in the order they were given,
// so that a slow disk (every write is synced) never holds up the caller. A write that is still
// waiting when a newer one for the same file comes is dropped for it. The destructor waits for
// everything given.
class QueueKeeper {
public:
    QueueKeeper();
    ~QueueKeeper();
    QueueKeeper(const QueueKeeper&) = delete;
    QueueKeeper& operator=(const QueueKeeper&) = delete;

    // Under the file's lock, through a temporary file of this writer beside it and one atomic
    // rename.
    void write(const QString& path, const QByteArray& data);
    void remove(const QString& path);
    // Lets go of the lock once everything given so far is done: no other process reads the
    // kept state before its last write.
    void let_go(QueueLock lock);
    // Waits until everything given so far is done.
    void flush();
    // The failures since the last call, one text each.
    QStringList take_errors();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Runs a change whose keeping may fail; the failures (its own and the keeper's since the last
// call), one text each. The queue goes on in memory: only going on after a restart is at risk.
QStringList keep_errors(QueueKeeper* keeper, const std::function<void()>& change);

class ReleaseQueue {
public:
    struct Next {
        int row = -1;
        QueueStep step = QueueStep::WriteVersion;
    };

    std::vector<QueueRow> rows;
    bool dry_run = true;
    bool stop_on_failure = true;
    QString developer_id; // for the console address of an outcome found unknown on resume
    QString started; // local time the queue started, YYYY-MM-DDTHH:MM:SS

    // Rows with problems; the queue starts only when there are none.
    QStringList problems() const;
    // The step to run now; nothing once every row is finished.
    std::optional<Next> next() const;
    bool finished() const;
    int finished_count() const;
    // stop() was called, or a failure stopped the queue.
    bool stopped() const { return m_stopped; }

    // Transitions, each kept at once when a path is set (see keep_at).
    void begin(int row, QueueStep step);
    void version_written(int row);
    void version_failed(int row, const QString& reason);
    void build_done(int row, const BuildResult& result);
    void upload_done(int row, const PublishResult& result);
    // With unknown_console_url the real upload's outcome could not be decided.
    void upload_failed(int row, const QString& text, const std::optional<QString>& unknown_console_url = std::nullopt);
    // A row whose app is not there any more, or that failed before any step.
    void fail(int row, const QString& reason);
    // Ends the queue after the running step: every row that has not started is skipped.
    void stop();

    // Makes what an interrupted program left consistent for going on: a build that did not
    // report is run again, a dry run that did not report is uploaded again, a real upload that
    // did not report is an unknown outcome (Play may have it), which the history records with
    // the Console link. version_now reads an app's
    // version file; a row still waiting whose file already holds the target counts as written,
    // and one whose file holds neither version fails. Returns what changed, one line a row.
    QStringList resume(const std::function<std::optional<Version>(const QString& app_key)>& version_now);

    // How the rows ended, each kind counted apart: "2 nashr qilindi, 1 noma'lum, 1 qolgan".
    QString count_text() const;
    // The summary as text: one line a row, tab-separated columns, with a header line.
    QString summary_text() const;
    // "Nashr qilindi", "Xato: ...", ... for the summary table.
    static QString outcome_text(const QueueRow& row);

    ordered_json to_json() const;
    // Nothing when the value is not a queue.
    static std::optional<ReleaseQueue> from_json(const ordered_json& value);

    // Where every change is kept (empty: nowhere). Keeping throws FileError; the change itself
    // stands in memory.
    void keep_at(const QString& path) { m_path = path; }
    const QString& kept_path() const { return m_path; }
    // With a keeper, keeping hands the text to it and returns at once (its failures are the
    // keeper's to report); the keeper must outlive the queue's changes.
    void keep_through(QueueKeeper* keeper) { m_keeper = keeper; }
    void keep() const;

    // The kept queue at path, or nothing. A file that does not read as a queue is moved aside
    // ("{name}.bad", never over another file) and *problem, when given, says so for the log.
    static std::optional<ReleaseQueue> load(const QString& path, QString* problem = nullptr);
    // Removes the kept file; nothing when it is not there.
    static void forget(const QString& path);
    // queue.json in the data folder.
    static QString default_path();

private:
    void _finish_step(int row);
    void _after_failure();

    QString m_path;
    QueueKeeper* m_keeper = nullptr;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_step_start {};
};

// What a queue run needs of its front end. Like FlowHost's, every call but a job's reporter is
// on the front end's thread.
class QueueHost {
public:
    virtual ~QueueHost() = default;

    virtual void log(const QString& line) = 0;
    // A long step (the version write, a build, an upload) where it does not hold up the front end.
    virtual void off_thread(FlowHost::Work work, std::function<void(const FlowHost::Reporter&)> job,
        std::function<void()> then) = 0;
    // Runs next after what the front end has waiting (a turn of its event loop), or in place.
    virtual void later(std::function<void()> next) = 0;
    // The app of a row as the front end has it now; nothing when a rescan lost it.
    virtual std::optional<AppInfo> app_of(const QString& key) = 0;
    virtual std::optional<QString> service_account() = 0;
    // The row's step begins or moves on: "versiya", "build", "yuklash 40%", ...
    virtual void step(int row, const QString& what) = 0;
    // The queue wrote the app's new version into its file: the front end's apps follow.
    virtual void version_written(const AppInfo& app) = 0;
    // A build was cut short by the front end going away: it is kept to run again, not recorded.
    virtual bool closing() const = 0;
    // Every row is done, or the queue was stopped.
    virtual void finished() = 0;
};

// Runs a confirmed queue app after app: the version write, then each build and upload as the
// release flow does it for one release (the same checks and texts, the same history), with the
// queue's state kept after every change. The front end shows it and says when to stop.
class QueueRunner : private FlowHost {
public:
    // The keeper writes the kept state off the caller's thread; it must outlive the runner.
    QueueRunner(QueueHost& host, const Settings& settings, const SecretStore* store, QueueKeeper* keeper);
    ~QueueRunner() override;
    QueueRunner(const QueueRunner&) = delete;
    QueueRunner& operator=(const QueueRunner&) = delete;

    // Starts the queue, which holds the lock until it ends or the runner goes (let go of
    // through the keeper): its first step runs at the host's next turn.
    void start(ReleaseQueue queue, QueueLock lock);
    // The running build is cancelled and the queue ends after the running step.
    void stop();
    // The front end goes away: nothing more is started.
    void abandon() { m_abandoned = true; }
    bool running() const { return m_running; }
    bool stopping() const { return m_stop_requested; }
    const ReleaseQueue& queue() const { return m_queue; }
    // The flow of the running step, if one runs, and the row it is for.
    const std::shared_ptr<ReleaseFlow>& flow() const { return m_flow; }
    int row() const { return m_row; }

private:
    void _schedule();
    void _step();
    void _write(int row, const AppInfo& app);
    void _build(int row, const AppInfo& app);
    void _upload(int row, const AppInfo& app);
    void _refused(int row, const AppInfo& app);
    void _finish();
    void _keep(const std::function<void()>& change);
    void _let_go();

    // FlowHost: the flows of a queue ask nothing of the user, whose one confirmation covered
    // every release; their questions go to the log and count as yes.
    bool ask(const QString& title, const QString& text) override;
    void refuse(const Refusal& refusal) override;
    Answer confirm(ConfirmPlan& plan) override;
    void log(const QString& line) override;
    void outcome(const FlowOutcome& outcome) override;
    void off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then) override;

    QueueHost& m_host;
    const Settings& m_settings;
    const SecretStore* m_store;
    QueueKeeper* m_keeper;
    ReleaseQueue m_queue;
    std::optional<QueueLock> m_lock; // while the queue runs
    std::shared_ptr<ReleaseFlow> m_flow;
    std::shared_ptr<bool> m_alive; // what the host's later calls check
    int m_row = -1;
    int m_header_row = -1;
    std::map<int, QDateTime> m_built_since; // BuildResult::started of the rows built in this run
    QString m_refusal;
    bool m_running = false;
    bool m_stop_requested = false;
    bool m_abandoned = false;
};

} // namespace ferrowick::core
