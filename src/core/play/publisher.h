// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"
#include "core/project/versioning.h" // MAX_VERSION_CODE
#include "core/project/whatsnew.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Google Play through the Android Publisher API v3, as a service account: the REST client, the
// read-only access check, the explanations of API errors and the upload transaction.
// Every call blocks its thread for its network requests: call these from a worker thread, never
// from the GUI thread.
namespace ferrowick::core {

// The only OAuth 2.0 scope requested.
inline constexpr const char* SCOPE = "https://www.googleapis.com/auth/androidpublisher";
// The order matters: the message of a refused track lists them like this.
inline constexpr std::array<const char*, 4> VALID_TRACKS = { "internal", "alpha", "beta", "production" };
inline constexpr std::array<const char*, 4> VALID_STATUSES = { "completed", "draft", "inProgress", "halted" };
inline constexpr const char* PLAY_CONSOLE_BASE = "https://play.google.com";
// Resumable-upload chunk size.
inline constexpr qint64 UPLOAD_CHUNK_SIZE = 8 * 1024 * 1024;

// Play refusals that a front end can answer with the same release sent another way: the commit
// again with changesNotSentForReview, or without it; the release as a draft.
enum class PlayRefusal {
    Other,
    ReviewFlagNeeded, // "Changes cannot be sent for review automatically. ..."
    ReviewFlagRefused, // "Changes are sent for review automatically. ... must not be set."
    DraftApp, // "Only releases with status draft may be created on draft app."
};

// A failure of the publishing layer; what() is the complete user-facing text.
class PublishError : public std::runtime_error {
public:
    explicit PublishError(const QString& message, PlayRefusal refusal = PlayRefusal::Other);
    QString message() const { return QString::fromUtf8(what()); }
    PlayRefusal refusal() const { return m_refusal; }

private:
    PlayRefusal m_refusal = PlayRefusal::Other;
};

// A real upload whose commit got no clear answer and whose outcome could not be read back from
// Play either: the release may or may not be live. The text says so and names the console
// address, which console_url() gives too.
class PublishOutcomeUnknown : public PublishError {
public:
    PublishOutcomeUnknown(const QString& message, QString console_url);
    const QString& console_url() const { return m_console_url; }

private:
    QString m_console_url;
};

// An error response of a Play API method (or the token endpoint), or a request that got no
// response at all (status absent). what() names the method and the status, never a secret.
class HttpError : public std::runtime_error {
public:
    HttpError(const QString& text, std::optional<int> status, QByteArray body);
    std::optional<int> status() const { return m_status; }
    const QByteArray& body() const { return m_body; }

private:
    std::optional<int> m_status;
    QByteArray m_body;
};

// The request reached no answer: connection refused or dropped, TLS failure, the time limit, or
// an answer refused as malformed. unanswered(): the connection closed before a byte of an answer,
// so the request may or may not have reached the server.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const std::string& text, bool unanswered = false, bool lasting = false)
        : std::runtime_error(text)
        , m_unanswered(unanswered)
        , m_lasting(lasting)
    { }
    bool unanswered() const { return m_unanswered; }
    // Sending again cannot mend it (the server's certificate is not trusted, say): no retry.
    bool lasting() const { return m_lasting; }

private:
    bool m_unanswered = false;
    bool m_lasting = false;
};

// One release of a track as Play lists it.
struct ReleaseInfo {
    QList<qint64> version_codes; // ascending
    QString status;
    std::optional<double> user_fraction;
    QString name;
    ReleaseNotes release_notes;
    std::optional<int> in_app_update_priority;

    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// A track with its releases, one by one: a track holds a completed release and a staged one
// beside it, never one merged status.
struct TrackReleases {
    QString track; // "?" when Play gives none
    std::vector<ReleaseInfo> releases; // in Play's order
};

struct PublishResult {
    bool ok = false;
    qint64 version_code = 0;
    QString track;
    bool dry_run = false;
    QString message;
    QString console_url; // only for a committed upload
    QString edit_id;
};

// A small authorised REST client for the Android Publisher API. The access token is fetched
// by the first method and reused. Use it from one thread only.
class PlayClient {
public:
    ~PlayClient();
    PlayClient(const PlayClient&) = delete;
    PlayClient& operator=(const PlayClient&) = delete;

    ordered_json edits_insert(const QString& package);
    ordered_json edits_tracks_list(const QString& package, const QString& edit_id);
    // Every bundle the app has on Play ("bundles", each with "versionCode").
    ordered_json edits_bundles_list(const QString& package, const QString& edit_id);
    // Resumable upload in UPLOAD_CHUNK_SIZE pieces; on_progress gets the fraction done after
    // each step that reports progress. Returns the bundle resource (with "versionCode").
    ordered_json edits_bundles_upload(const QString& package, const QString& edit_id, const QString& aab_path,
        const std::function<void(double)>& on_progress = {});
    ordered_json edits_tracks_update(
        const QString& package, const QString& edit_id, const QString& track, const ordered_json& body);
    // changes_not_sent_for_review: the commit carries changesNotSentForReview=true.
    ordered_json edits_commit(const QString& package, const QString& edit_id, bool changes_not_sent_for_review = false);
    // The deobfuscation file of a bundle's version code, in one media upload: type "proguard"
    // (R8/ProGuard mapping.txt) or "nativeCode" (a ZIP of native debug symbols).
    ordered_json edits_deobfuscationfiles_upload(
        const QString& package, const QString& edit_id, qint64 version_code, const QString& type, const QString& path);
    // Play's checks of everything the edit holds, without committing it.
    ordered_json edits_validate(const QString& package, const QString& edit_id);
    void edits_delete(const QString& package, const QString& edit_id);
    // The store listings of the edit, and one language's listing replaced.
    ordered_json edits_listings_list(const QString& package, const QString& edit_id);
    ordered_json edits_listings_update(
        const QString& package, const QString& edit_id, const QString& language, const ordered_json& body);
    // One language's images of a type ("icon", "featureGraphic", "phoneScreenshots"): listed
    // ("images", each with "sha256"), all deleted, and one uploaded from a file (appended to
    // the screenshots, replacing an icon or a feature graphic). The upload is not sent again
    // after a lost answer: a second copy would be a second screenshot.
    ordered_json edits_images_list(
        const QString& package, const QString& edit_id, const QString& language, const QString& image_type);
    void edits_images_deleteall(
        const QString& package, const QString& edit_id, const QString& language, const QString& image_type);
    ordered_json edits_images_upload(const QString& package, const QString& edit_id, const QString& language,
        const QString& image_type, const QString& path, const QByteArray& content_type);

    // Time limits in milliseconds: a request that receives and sends nothing for idle_ms ends
    // with NetworkError; the answer to the last chunk of an upload may take final_answer_ms; a
    // whole request may take five idle limits, plus its body's time at 16 KiB/s.
    // Defaults 60 s and 5 min; FERROWICK_PLAY_IDLE_TIMEOUT_MS and
    // FERROWICK_PLAY_FINAL_TIMEOUT_MS override them (for tests).
    void set_timeouts(int idle_ms, int final_answer_ms);
    // How long one request may wait out Play's transient errors (429, 5xx, a lost answer where
    // sending again is safe), in seconds; default 180. FERROWICK_PLAY_RETRY_SECONDS, when set,
    // wins over this. The commit is never sent again.
    void set_retry_seconds(int seconds);
    // Receives a line for every request the client sends again of its own accord (a resume
    // after a lost answer, a renewed token), never a secret.
    void set_log(std::function<void(const QString&)> on_log);

private:
    struct Impl;
    explicit PlayClient(std::unique_ptr<Impl> impl);
    friend std::pair<std::unique_ptr<PlayClient>, QString> build_service(const QString& sa_json_text);
    std::unique_ptr<Impl> m;
};

// The client for the key text, and the key's service-account e-mail ("noma'lum" when missing).
// Makes no request. Throws PublishError.
std::pair<std::unique_ptr<PlayClient>, QString> build_service(const QString& sa_json_text);

// Whether a track name may be sent: one of VALID_TRACKS, a form-factor track ("wear:production",
// "automotive:beta", "tv:internal", "android_xr:internal") or a closed-testing track of the
// app's own name. Whether the app has it only Play's track list tells (the upload and the
// release changes check it there). Absent when the name may be sent; otherwise the refusal.
std::optional<QString> track_name_problem(const QString& track);
// The refusal of a track the app's tracks on Play (a tracks.list response) do not hold; absent
// when it is there or is one of VALID_TRACKS, which every app has.
std::optional<QString> track_missing_on_play(const QString& track, const ordered_json& listed);
// Whether a release on the track reaches every user of its devices: "production" and the
// form-factor production tracks ("wear:production", "tv:production", ...).
bool is_production_track(const QString& track);

// (status, message) of an API error: the status is absent when there was no response; the
// message is the body's error.message, or else the error's own text.
std::pair<std::optional<int>, QString> humanize_http_error(const HttpError& error);

// The user-facing explanation of an API error for the package.
QString _explain(std::optional<int> status, const QString& message, const QString& package);

// Lists the package's tracks, release by release, inside an edit that is always deleted again.
// Nothing changes on Play. Throws PublishError for the key and for API error responses; other
// failures (a version code that is no number) pass unchanged.
std::vector<TrackReleases> verify(const QString& sa_json_text, const QString& package);

// The Play Console address of the track; the console's start page without a developer id.
QString console_url(const QString& package, const QString& track, const QString& developer_id = {});

// The priorities Play takes for in-app updates.
inline constexpr int MIN_UPDATE_PRIORITY = 0;
inline constexpr int MAX_UPDATE_PRIORITY = 5;

// A release's name unless the user gives one: "1.2.3 (42)"; empty without a version name
// (Play then names it itself).
QString default_release_name(const QString& version_name, qint64 version_code);

// One deobfuscation file to send with a bundle. path: the file; for "nativeCode" it may be a
// folder of Flutter's split debug info (*.symbols), packed into a ZIP before it is sent; empty
// when none was found, which the log says (`looked`: where it was looked for), or when the one
// found is older than the build of the bundle (`older`, and `looked` is that file).
struct DeobfuscationFile {
    QString type; // "proguard" or "nativeCode"
    QString path;
    QString looked;
    bool older = false;
};

// What one upload puts on Play, and where it reports.
struct PlayUpload {
    QString package {};
    QString aab_path {};
    QString track {};
    std::optional<ReleaseNotes> release_notes {};
    QString status = QStringLiteral("completed");
    // A staged rollout (status "inProgress", 0 < fraction < 1); absent: the plain one-release
    // update.
    std::optional<double> user_fraction {};
    bool dry_run = true;
    QString developer_id {};
    int retry_seconds = 0; // PlayClient::set_retry_seconds; 0: the default
    std::function<void(const QString&)> on_log {};
    std::function<void(int)> on_progress {}; // percent
    // The release's name: release_name, or else default_release_name of version_name and the
    // code Play read; neither: no name (Play's own).
    QString version_name {};
    QString release_name {};
    std::optional<int> in_app_update_priority {}; // MIN_UPDATE_PRIORITY..MAX_UPDATE_PRIORITY
    // The commit carries changesNotSentForReview=true (edits.validate takes no such parameter).
    bool changes_not_sent_for_review = false;
    // Sent after the bundle, in the same edit, before the track update; one that fails leaves the
    // edit uncommitted.
    std::vector<DeobfuscationFile> deobfuscation_files {};
    // Called with the bundle's code as Play read it, right before the commit is sent.
    std::function<void(qint64)> before_commit {};
};

// Why an upload must not be sent for its name, priority or deobfuscation files; absent when it
// may. Checked by upload before anything is sent.
std::optional<QString> upload_extras_problem(const PlayUpload& request);

// Puts the bundle on the track in one edit: commits it, or in a dry run validates and deletes
// it after the track update. Any edit that was opened and not committed is deleted. The commit
// is sent once; when it gets no clear answer (lost, timed out, or "already committed"), the
// track is read back in an edit of its own to decide. Throws PublishError, and
// PublishOutcomeUnknown when even that fails.
PublishResult upload(const QString& sa_json_text, const PlayUpload& request);

} // namespace ferrowick::core
