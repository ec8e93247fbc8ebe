// SPDX-License-Identifier: MIT
#pragma once

#include "core/build/builder.h"
#include "core/play/publisher.h"
#include "core/play/publisher_release.h"
#include "core/project/scanner.h"
#include "core/project/versioning.h"
#include "core/project/whatsnew.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QTemporaryDir;

// The release flows that every front end runs (the window, the command line, the queue): what
// happens between the core calls, with what a front end must ask or show handed back to it.
// A front end only asks, shows and reports.
namespace ferrowick::core {

// The app a user named is not there, or more than one fits; what() is the user-facing text.
class AppLookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The app whose folder key, application id or name (without regard to case) is `query`, looked
// for in that order: the first kind that fits decides. Throws AppLookupError, listing the
// matches when more than one app fits.
const AppInfo& find_app(const std::vector<AppInfo>& apps, const QString& query);

// The texts of the app table's cells, in the order of its columns: name, folder, application
// id, version, target SDK, keystore, git, kind.
QStringList table_cells(const AppInfo& app, const Settings& settings);

// A Yes/No question of a flow; true goes on.
using Ask = std::function<bool(const QString& title, const QString& text)>;

// Why a flow does not start, as a front end shows it: a warning box (heading empty) or the
// error dialog with its heading.
struct Refusal {
    QString title;
    QString text;
    QString heading;
};

// The end of a flow's checks: go on, or stop with a refusal to show; neither means the user
// said no to a question.
struct Gate {
    bool go = false;
    std::optional<Refusal> refusal;
};

// Each line prefixed by "• ", one a line.
QString bullets(const QStringList& lines);
// The first `count` characters (code points) of the text, never half a surrogate pair.
QString first_code_points(const QString& text, qsizetype count);

// --- versions

// The version of the two fields: an empty code is 0. Throws VersionError when the code is no
// whole number.
Version version_from_fields(const QString& name, const QString& code_text);
// "NAME+CODE" (the code after the last "+"; without one the code is 0). Throws VersionError.
Version parse_version_text(const QString& text);
// choice: "patch", "minor", "major", or "code" (the code alone +1; "none" is the same).
Version bump_version(const Version& version, const QString& choice);
// Writes the version into the app's version file after asking about the problems that validate
// finds against the file's present version. The path written, or nothing when the user said no.
// Why the version can never be written (impossible() of core/project/versioning.h, as one text for the
// user), or nothing.
std::optional<QString> version_refusal(const Version& version);
// A version_refusal is refused with VersionError before anything is asked; the front end
// shows that text as it stands. Otherwise throws what write_version throws; the front end shows
// "Yozib bo'lmadi: " and the text.
std::optional<QString> write_version_checked(AppInfo& app, const Version& version, const Ask& ask);
// The log line of a written version.
QString version_written_line(const AppInfo& app, const Version& version, const QString& path);

// --- release notes

// The problems of every locale's text, each "{title}: {problem}", in the order of the texts.
QStringList notes_problems(const LocaleTexts& texts);

using NotesCount = TextCount;
// The character counter of one text against MAX_LEN.
NotesCount notes_count(const QString& text);

// The slot plan under its header, as the notes editor shows it.
QString notes_plan_text(const LocaleTexts& texts, const Settings& settings);
// The release-notes list that goes to Play with these texts and settings.
ReleaseNotes release_notes_for(const LocaleTexts& texts, const Settings& settings);

// --- the build

// The checks before a build: an upload needs a bundle, then the preflight's errors refuse and
// its warnings are asked about. Changes nothing.
Gate gate_build(const AppInfo& app, const Settings& settings, const SecretStore* store, const QString& fmt,
    bool upload_after, const Ask& ask);

// The runner's result; an error that passes out of the runner becomes a failed result whose
// summary names where it arose (`where`: the caller's frame, such as "BuildWorker::run").
BuildResult run_build(BuildRunner& runner, const BuildRequest& request, const LineCallback& on_line,
    const std::atomic<bool>* cancel_event, const QString& where);

// A history entry naming the app and its version; the rest of its fields at their defaults.
Entry entry_for(const AppInfo& app, const QString& action);
// The "build" entry of a finished build of `built` (the app of the build's request).
Entry build_entry(const AppInfo& built, const BuildResult& result);

// --- the upload and the access check

// The key text stored under "sa_json", or nothing.
std::optional<QString> stored_service_account(const SecretStore& store);

// What one upload sends.
struct UploadRequest {
    explicit UploadRequest(AppInfo app)
        : app(std::move(app))
    { }

    AppInfo app;
    QString aab_path;
    QString track;
    LocaleTexts notes;
    bool dry_run = true;
    // A staged rollout to this share of the users (above 0, below 1): the release goes out as
    // "inProgress". Absent: 100 %, "completed".
    std::optional<double> user_fraction;
    // A draft (status "draft", no share), as a draft app takes: created in the Console and
    // published there.
    bool draft = false;
    // The release's name; empty: "VERSION_NAME (CODE)".
    QString release_name;
    std::optional<int> update_priority; // inAppUpdatePriority, 0..5; absent: Play's 0
    // Absent: the settings' changes_not_sent_for_review and upload_deobfuscation.
    std::optional<bool> changes_not_sent_for_review;
    std::optional<bool> deobfuscation;
    // When the build that made the bundle started (BuildResult::started), if this program ran
    // it: a mapping or symbols file older than that is from an earlier build and stays behind.
    std::optional<QDateTime> built_since;
};

// What an upload request comes to once the settings fill in what it leaves open.
bool sends_without_review(const UploadRequest& request, const Settings& settings);
bool sends_deobfuscation(const UploadRequest& request, const Settings& settings);
// The release's name as it will be sent: the request's, or "VERSION_NAME (CODE)" with the
// bundle's version code (the app's when the bundle cannot be read).
QString release_name_of(const UploadRequest& request);
// The deobfuscation files that go with the bundle (an empty list when they are switched off).
std::vector<DeobfuscationFile> deobfuscation_files_of(const UploadRequest& request, const Settings& settings);

// The rollout of an upload as the confirmation shows it: "100% — to'liq (completed)", or the
// share with "bosqichli (inProgress)".
QString rollout_text(std::optional<double> user_fraction);

// The checks before an upload: an application id, a service-account key, then the problems
// of the notes asked about. sa_json is what the front end found (nothing when none).
Gate gate_upload(const UploadRequest& request, const std::optional<QString>& sa_json, const Ask& ask);

struct UploadOutcome {
    enum class Kind { Done, Failed, Unknown };
    Kind kind = Kind::Failed;
    PublishResult result; // Done only
    QString text; // Failed and Unknown: the user-facing text
    QString console_url; // Unknown: where to look whether the release is live
    double duration_s = 0.0; // from the first request to the end
    PlayRefusal refusal = PlayRefusal::Other; // Failed: a refusal the same release may answer
};

// Runs the upload on the calling thread (a worker's, never the GUI thread) and sorts its end:
// done, failed (nothing published), or unknown (the release may be live).
// before_commit gets the bundle's code as Play read it, right before the commit.
UploadOutcome run_upload(const QString& sa_json, const UploadRequest& request, const Settings& settings,
    const std::function<void(const QString&)>& on_log = {}, const std::function<void(int)>& on_progress = {},
    const std::function<void(qint64)>& before_commit = {});

// The "upload" or "dry-run" entry of an ended upload.
Entry upload_entry(const UploadRequest& request, const UploadOutcome& outcome);

// The checks before the access check: an application id and a service-account key.
Gate gate_verify(const AppInfo& app, const std::optional<QString>& sa_json);

struct VerifyOutcome {
    bool ok = false;
    std::vector<TrackReleases> releases; // each track, release by release
    QString text; // the failure's user-facing text
};
// The read-only access check, on the calling thread (a worker's).
VerifyOutcome run_verify(const QString& sa_json, const QString& package);

// The log lines of the tracks, one a track with each of its releases ("[PLAY] internal: [40]
// (completed); [46] (inProgress, 10%)"), or the one line that there are none.
QStringList track_lines(const std::vector<TrackReleases>& tracks);
// The highest version code on any track; 0 when there is none.
qint64 highest_code(const std::vector<TrackReleases>& tracks);
// The next free code to offer: above Play's highest, when the code field is not already above
// it (or is no number); nothing when Play has no code, or its highest is MAX_VERSION_CODE.
std::optional<qint64> next_free_code(const std::vector<TrackReleases>& tracks, const QString& code_field);

// --- changes of a release on Play (rollout, halt, resume, complete, promote)

// What one change sends: the app it is made for, the change, and the mode.
struct ReleaseRequest {
    explicit ReleaseRequest(AppInfo app)
        : app(std::move(app))
    { }

    AppInfo app;
    ReleaseChange change;
    bool dry_run = true;
    // Absent: the settings' changes_not_sent_for_review.
    std::optional<bool> changes_not_sent_for_review;
};

// The heading of an action's confirmation: "Tarqatish foizini o'zgartirish", ...
QString action_title(ReleaseAction action);

// The release of the track that an action is about, for a front end that names only the track
// (the window's user picks the row): the newest release the action is allowed on; else the
// staged one, or else the newest, so that the plan says why the action does not fit it. Throws
// PublishError when the track has no release.
ReleaseInfo release_for_action(const std::vector<TrackReleases>& tracks, const QString& track, ReleaseAction action);

// The change of an action on a release of `track`: the status the action gives and the share.
// A promotion without a share (or with 100 %) is completed, with one it is inProgress; the share
// is kept only where the action takes one (rollout, resume, promotion).
ReleaseChange change_for(const QString& track, const ReleaseInfo& release, ReleaseAction action,
    std::optional<double> user_fraction = std::nullopt, const QString& to_track = {});

// The track that changes, before and after, one line a release ("[production] vc 41 ·
// inProgress · 10% · 1.4.0", or "(reliz yo'q)"); when the change does not fit, the track as it
// stands, no after lines, and the problem's text.
struct ReleasePlanLines {
    QString track;
    QStringList before;
    QStringList after;
    QString problem; // empty when the change may be sent
};
ReleasePlanLines release_plan_lines(const std::vector<TrackReleases>& tracks, const ReleaseChange& change);

// The checks before a change: an application id and a service-account key.
Gate gate_release(const ReleaseRequest& request, const std::optional<QString>& sa_json);

// A change ends like an upload: done, failed (nothing changed), or unknown (it may stand).
using ReleaseOutcome = UploadOutcome;

// Runs the change on the calling thread (a worker's, never the GUI thread) and sorts its end.
ReleaseOutcome run_release_change(const QString& sa_json, const ReleaseRequest& request, const Settings& settings,
    const std::function<void(const QString&)>& on_log = {});

// The history entry of an ended change ("rollout", "halt", ...), with the app's fields.
Entry change_entry(const ReleaseRequest& request, const ReleaseOutcome& outcome);

// --- secrets for runs without a keyring

// The environment variables of a run without the secret store (CI).
inline constexpr const char* ENV_SERVICE_ACCOUNT_FILE = "FERROWICK_SERVICE_ACCOUNT_FILE";
// The key's JSON itself, as CI systems hand secrets.
inline constexpr const char* ENV_SERVICE_ACCOUNT_JSON = "FERROWICK_SERVICE_ACCOUNT_JSON";
inline constexpr const char* ENV_KEYSTORE_PASSWORD = "FERROWICK_KEYSTORE_PASSWORD";
inline constexpr const char* ENV_KEY_PASSWORD = "FERROWICK_KEY_PASSWORD";
inline constexpr const char* ENV_KEY_ALIAS = "FERROWICK_KEY_ALIAS";
inline constexpr const char* ENV_KEYSTORE_FILE = "FERROWICK_KEYSTORE_FILE";

// Removes the private secret folders (see RunSecrets) of runs whose process has ended and the
// temporary signing files that no running build owns. Never throws; every start of either
// program runs it.
void remove_leftovers_of_ended_runs();

// The secrets of one run: the user's store, or, when a key file or keystore values come from
// outside, a store of this run alone that holds those laid over the user's entries (as far as
// the user's store can be opened). That store lives in a private temporary folder, sealed with
// a key that only this process knows, and goes with this object; the build masks every value
// it holds.
class RunSecrets {
public:
    static constexpr qint64 MAX_KEY_FILE_SIZE = 64 * 1024;

    // key_file: named by the user (a path or the key's JSON); else the environment's
    // ENV_SERVICE_ACCOUNT_JSON, else its ENV_SERVICE_ACCOUNT_FILE (a path or the JSON). No
    // error ever shows such a value: it names where the value came from.
    RunSecrets(SecretStore& user_store, std::optional<QString> key_file, QProcessEnvironment env);
    ~RunSecrets();
    RunSecrets(const RunSecrets&) = delete;
    RunSecrets& operator=(const RunSecrets&) = delete;

    // The store to build, mask and read with, for the app of this run; the keystore values of
    // the environment go to app_key. Throws ServiceAccountError for a key that is no
    // service-account key, FileError for a key file that cannot be read (a regular file of at
    // most MAX_KEY_FILE_SIZE), CipherError from the store.
    const SecretStore& store_for(const QString& app_key);
    // The same for a run over several apps (a queue): the keystore values of the environment go
    // to each of them.
    const SecretStore& store_for(const QStringList& app_keys);
    // The service-account key text: the key file's, or the store's.
    std::optional<QString> service_account(const QString& app_key);
    // Some secret comes from outside the store.
    bool overlaid() const;
    // A line for the log when the user's store could not be opened and was passed over.
    const QString& note() const { return m_note; }

    // Where the key comes from when not from the store: "--key-file" or a variable's name.
    struct KeySource {
        QString value;
        QString origin;
        bool content = false; // the value is the key's JSON, whatever it looks like
    };

private:
    QString _key_text() const;

    SecretStore& m_user;
    std::optional<KeySource> m_key;
    QProcessEnvironment m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecretStore> m_overlay;
    QStringList m_overlay_apps;
    QString m_note;
};

} // namespace ferrowick::core
