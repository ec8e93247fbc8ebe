// SPDX-License-Identifier: MIT
// The release flows between the core calls, for every front end.
#include "core/release/release.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include "core/base/error_text.h"
#include "core/play/deobfuscation.h"
#include "core/play/publisher_signing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString _what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString _describe(const AppInfo& app)
{
    return u"  %1  (%2, %3)"_s.arg(
        app.key, app.name, app.application_id.isEmpty() ? u"applicationId yo'q"_s : app.application_id);
}

const QString IN_PROGRESS = u"inProgress"_s;

// Sorts the end of a call to Play: done, failed (nothing published or changed), or unknown.
template <typename Call> UploadOutcome _outcome_of(const Call& call)
{
    UploadOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        outcome.result = call();
        outcome.kind = UploadOutcome::Kind::Done;
    } catch (const PublishOutcomeUnknown& e) {
        outcome.kind = UploadOutcome::Kind::Unknown;
        outcome.text = e.message();
        outcome.console_url = e.console_url();
    } catch (const PublishError& e) {
        outcome.kind = UploadOutcome::Kind::Failed;
        outcome.text = e.message();
        outcome.refusal = e.refusal();
    } catch (...) {
        outcome.kind = UploadOutcome::Kind::Failed;
        outcome.text = unexpected_error_text();
    }
    outcome.duration_s = double(timer.elapsed()) / 1000.0;
    return outcome;
}

const QString NO_SERVICE_ACCOUNT = u"Google Play service account kaliti sozlanmagan.\n\nSozlamalar > Google Play > "
                                   u"'JSON almashtirish...' orqali kalitni qo'shing."_s;

} // namespace

const AppInfo& find_app(const std::vector<AppInfo>& apps, const QString& query)
{
    const QString wanted = query.trimmed();
    const std::array<std::function<bool(const AppInfo&)>, 3> kinds = {
        [&](const AppInfo& app) { return app.key == wanted; },
        [&](const AppInfo& app) { return !app.application_id.isEmpty() && app.application_id == wanted; },
        [&](const AppInfo& app) { return app.name.compare(wanted, Qt::CaseInsensitive) == 0; },
    };
    for (const auto& fits : kinds) {
        std::vector<const AppInfo*> found;
        for (const AppInfo& app : apps)
            if (fits(app))
                found.push_back(&app);
        if (found.size() == 1)
            return *found.front();
        if (found.size() > 1) {
            QStringList lines;
            for (const AppInfo* app : found)
                lines << _describe(*app);
            throw AppLookupError(QString(
                u"«%1» bir nechta ilovaga mos keladi — papka kalitini ko'rsating:\n"_s.arg(wanted) + lines.join(u'\n'))
                                     .toStdString());
        }
    }
    throw AppLookupError(QString(u"Ilova topilmadi: «%1». Papka kaliti, applicationId yoki nomini ko'rsating "
                                 u"(ro'yxat: ferrowick-cli scan)."_s.arg(wanted))
                             .toStdString());
}

QStringList table_cells(const AppInfo& app, const Settings& settings)
{
    const std::optional<bool> ok = app.target_sdk_ok(settings.required_target_sdk);
    QString sdk;
    if (!ok)
        sdk = u"?  (aniqlanmadi)"_s;
    else if (*ok)
        sdk = QString::number(*app.target_sdk);
    else
        sdk = QString::number(*app.target_sdk) + u"  ESKIRGAN"_s;
    const QString version = app.version_full();
    return { app.name, app.key, app.application_id.isEmpty() ? u"—"_s : app.application_id,
        version.isEmpty() ? u"—"_s : version, sdk, app.has_keystore() ? u"bor"_s : u"YO'Q"_s, app.git.summary(),
        app.kind };
}

QString bullets(const QStringList& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines)
        out << u"• "_s + line;
    return out.join(u'\n');
}

QString first_code_points(const QString& text, qsizetype count)
{
    qsizetype end = 0;
    for (qsizetype seen = 0; end < text.size() && seen < count; ++seen)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

// --- versions

Version version_from_fields(const QString& name, const QString& code_text)
{
    const QString code_trimmed = code_text.trimmed();
    int code = 0;
    if (!code_trimmed.isEmpty()) {
        bool ok = false;
        code = code_trimmed.toInt(&ok, 10);
        if (!ok)
            throw VersionError(u"versionCode butun son bo'lishi kerak."_s);
    }
    return { name.trimmed(), code };
}

Version parse_version_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype plus = trimmed.lastIndexOf(u'+');
    if (plus < 0)
        return version_from_fields(trimmed, QString());
    return version_from_fields(trimmed.left(plus), trimmed.mid(plus + 1));
}

Version bump_version(const Version& version, const QString& choice)
{
    return bump(version, choice == u"code"_s ? u"none"_s : choice);
}

std::optional<QString> version_refusal(const Version& version)
{
    const QStringList faults = impossible(version);
    if (faults.isEmpty())
        return std::nullopt;
    return u"Bu versiyani yozib bo'lmaydi:\n"_s + bullets(faults);
}

std::optional<QString> write_version_checked(AppInfo& app, const Version& version, const Ask& ask)
{
    std::optional<Version> previous;
    try {
        previous = read_version(app);
    } catch (const std::exception&) {
        // An unreadable file only means there is nothing to compare with.
    }
    // A yes to the question cannot make these possible: they are refused before it.
    if (const std::optional<QString> refusal = version_refusal(version))
        throw VersionError(*refusal);
    const QStringList problems = validate(version, previous);
    if (!problems.isEmpty() && !(ask && ask(u"Versiya tekshiruvi"_s, bullets(problems) + u"\n\nBaribir yozilsinmi?"_s)))
        return std::nullopt;
    return write_version(app, version);
}

QString version_written_line(const AppInfo& app, const Version& version, const QString& path)
{
    return u"[VERSIYA] %1: %2 -> %3"_s.arg(app.name, version.text(), QDir::toNativeSeparators(path));
}

// --- release notes

QStringList notes_problems(const LocaleTexts& texts)
{
    QStringList out;
    for (const auto& [locale, text] : texts) {
        const QString title = locale_title(locale);
        for (const QString& problem : validate(text))
            out << (title + u": "_s + problem);
    }
    return out;
}

NotesCount notes_count(const QString& text)
{
    return count_text(text, MAX_LEN);
}

QString notes_plan_text(const LocaleTexts& texts, const Settings& settings)
{
    QString text = u"Play'ga aynan shunday yuboriladi (o'zbek tili Play'da listing tili sifatida yo'q):"_s;
    for (const QString& line :
        explain_plan(texts, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too))
        text += u"\n   "_s + line;
    return text;
}

ReleaseNotes release_notes_for(const LocaleTexts& texts, const Settings& settings)
{
    return build_release_notes(texts, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too);
}

// --- the build

Gate gate_build(const AppInfo& app, const Settings& settings, const SecretStore* store, const QString& fmt,
    bool upload_after, const Ask& ask)
{
    if (upload_after && fmt == u"apk"_s)
        return { false,
            Refusal { u"Format"_s, u"Play Console faqat AAB qabul qiladi. Yuklash uchun AAB tanlang."_s, {} } };
    const PreflightResult checks = preflight(app, settings, store);
    if (!checks.errors.isEmpty())
        return { false,
            Refusal { u"Build boshlanmadi"_s, checks.errors.join(u"\n\n"_s),
                u"Quyidagilarni hal qilib qayta urinib ko'ring:"_s } };
    if (!checks.warnings.isEmpty()
        && !(ask && ask(u"Ogohlantirish"_s, bullets(checks.warnings) + u"\n\nDavom etilsinmi?"_s)))
        return { false, std::nullopt };
    return { true, std::nullopt };
}

BuildResult run_build(BuildRunner& runner, const BuildRequest& request, const LineCallback& on_line,
    const std::atomic<bool>* cancel_event, const QString& where)
{
    const auto failed = [&](const QString& message, const QString& type) {
        if (on_line)
            on_line(u"[XATO] "_s + message);
        BuildResult result;
        result.ok = false;
        result.fmt = request.fmt;
        // Where it arose, at most three levels deep: the caller, the runner and the error's type.
        result.error_summary = message
            + u"\n\nQayerda: %1 > BuildRunner::run (%2, %3) > %4"_s.arg(where, request.app.key, request.fmt, type);
        return result;
    };
    const QDateTime started = QDateTime::currentDateTimeUtc();
    try {
        BuildResult result = runner.run(request, on_line, cancel_event);
        result.started = started;
        return result;
    } catch (const BuildBusy& e) {
        BuildResult result = failed(_what(e), type_name(typeid(e)));
        result.busy = true;
        return result;
    } catch (const std::exception& e) {
        return failed(_what(e), type_name(typeid(e)));
    } catch (...) {
        return failed(unexpected_error_text(), u"?"_s);
    }
}

Entry entry_for(const AppInfo& app, const QString& action)
{
    Entry entry;
    entry.app_key = app.key;
    entry.app_name = app.name;
    entry.package = app.application_id;
    entry.version = app.version_name;
    entry.version_code = app.version_code;
    entry.action = action;
    return entry;
}

Entry build_entry(const AppInfo& built, const BuildResult& result)
{
    Entry entry = entry_for(built, u"build"_s);
    entry.fmt = result.fmt;
    entry.ok = result.ok;
    entry.message = result.ok ? QString() : first_code_points(result.error_summary, 400);
    entry.artifact = result.artifact.value_or(QString());
    entry.duration_s = result.duration_s;
    return entry;
}

// --- the upload and the access check

std::optional<QString> stored_service_account(const SecretStore& store)
{
    const auto value = store.get(u"sa_json"_s);
    if (!value || !value->is_string())
        return std::nullopt;
    QString text = QString::fromStdString(value->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

Gate gate_upload(const UploadRequest& request, const std::optional<QString>& sa_json, const Ask& ask)
{
    if (request.app.application_id.isEmpty())
        return { false, Refusal { u"applicationId"_s, u"applicationId topilmadi — yuklab bo'lmaydi."_s, {} } };
    if (!sa_json || sa_json->isEmpty())
        return { false, Refusal { u"Service account"_s, NO_SERVICE_ACCOUNT, {} } };
    const QStringList problems = notes_problems(request.notes);
    if (!problems.isEmpty()
        && !(ask && ask(u"«Nima yangi» tekshiruvi"_s, bullets(problems) + u"\n\nBaribir davom etilsinmi?"_s)))
        return { false, std::nullopt };
    return { true, std::nullopt };
}

QString rollout_text(std::optional<double> user_fraction)
{
    if (!user_fraction)
        return u"100% — to'liq (completed)"_s;
    return u"%1 — bosqichli (inProgress); qolganlarda avvalgi reliz qoladi"_s.arg(percent_text(user_fraction));
}

UploadOutcome run_upload(const QString& sa_json, const UploadRequest& request, const Settings& settings,
    const std::function<void(const QString&)>& on_log, const std::function<void(int)>& on_progress,
    const std::function<void(qint64)>& before_commit)
{
    return _outcome_of([&] {
        PlayUpload play;
        play.package = request.app.application_id;
        play.aab_path = request.aab_path;
        play.track = request.track;
        play.release_notes = release_notes_for(request.notes, settings);
        play.status = request.draft ? u"draft"_s : request.user_fraction ? IN_PROGRESS : u"completed"_s;
        if (!request.draft)
            play.user_fraction = request.user_fraction;
        play.dry_run = request.dry_run;
        play.developer_id = settings.developer_id;
        play.retry_seconds = settings.play_retry_seconds;
        play.on_log = on_log;
        play.on_progress = on_progress;
        play.version_name = request.app.version_name;
        play.release_name = request.release_name;
        play.in_app_update_priority = request.update_priority;
        play.changes_not_sent_for_review = sends_without_review(request, settings);
        play.deobfuscation_files = deobfuscation_files_of(request, settings);
        play.before_commit = before_commit;
        return upload(sa_json, play);
    });
}

bool sends_without_review(const UploadRequest& request, const Settings& settings)
{
    return request.changes_not_sent_for_review.value_or(settings.changes_not_sent_for_review);
}

bool sends_deobfuscation(const UploadRequest& request, const Settings& settings)
{
    return request.deobfuscation.value_or(settings.upload_deobfuscation);
}

QString release_name_of(const UploadRequest& request)
{
    if (!request.release_name.trimmed().isEmpty())
        return request.release_name.trimmed();
    const BundleFacts facts = examine_bundle(request.aab_path);
    return default_release_name(request.app.version_name, facts.version_code.value_or(request.app.version_code));
}

std::vector<DeobfuscationFile> deobfuscation_files_of(const UploadRequest& request, const Settings& settings)
{
    if (!sends_deobfuscation(request, settings))
        return {};
    return find_deobfuscation_files(request.aab_path, request.built_since);
}

Entry upload_entry(const UploadRequest& request, const UploadOutcome& outcome)
{
    Entry entry = entry_for(request.app, request.dry_run ? u"dry-run"_s : u"upload"_s);
    entry.fmt = u"aab"_s;
    entry.track = request.track;
    // A staged upload says so whatever its end: the share is what a later rollout starts from.
    const QString staged
        = request.user_fraction ? u"Bosqichli (inProgress %1): "_s.arg(percent_text(request.user_fraction)) : QString();
    entry.dry_run = request.dry_run;
    entry.user_fraction = request.user_fraction;
    entry.duration_s = outcome.duration_s;
    if (outcome.kind == UploadOutcome::Kind::Done) {
        // The code of the bundle as Play read it.
        entry.version_code = int(outcome.result.version_code);
        entry.ok = true;
        entry.message = first_code_points(staged + outcome.result.message, 400);
        entry.artifact = request.aab_path;
    } else {
        entry.ok = false;
        entry.message = first_code_points(staged + outcome.text, 400);
    }
    return entry;
}

Gate gate_verify(const AppInfo& app, const std::optional<QString>& sa_json)
{
    if (app.application_id.isEmpty())
        return { false, Refusal { u"applicationId"_s, u"applicationId topilmadi — tekshirib bo'lmaydi."_s, {} } };
    if (!sa_json || sa_json->isEmpty())
        return { false, Refusal { u"Service account"_s, NO_SERVICE_ACCOUNT, {} } };
    return { true, std::nullopt };
}

VerifyOutcome run_verify(const QString& sa_json, const QString& package)
{
    VerifyOutcome outcome;
    try {
        outcome.releases = verify(sa_json, package);
        outcome.ok = true;
    } catch (const PublishError& e) {
        outcome.text = e.message();
    } catch (...) {
        outcome.text = unexpected_error_text();
    }
    return outcome;
}

QStringList track_lines(const std::vector<TrackReleases>& tracks)
{
    QStringList out;
    for (const TrackReleases& track : tracks)
        out << u"[PLAY] %1: %2"_s.arg(track.track, track_summary(track));
    if (tracks.empty())
        out << u"[PLAY] Hech qanday track topilmadi (hali reliz yo'q)."_s;
    return out;
}

qint64 highest_code(const std::vector<TrackReleases>& tracks)
{
    qint64 highest = 0;
    for (const TrackReleases& track : tracks)
        for (const ReleaseInfo& release : track.releases)
            for (qint64 code : release.version_codes)
                highest = std::max(highest, code);
    return highest;
}

std::optional<qint64> next_free_code(const std::vector<TrackReleases>& tracks, const QString& code_field)
{
    const qint64 highest = highest_code(tracks);
    // Play's codes are read up to its maximum, and no code follows that one.
    if (highest <= 0 || highest >= MAX_VERSION_CODE)
        return std::nullopt;
    bool ok = false;
    const qint64 field = code_field.trimmed().toLongLong(&ok);
    if (ok && field > highest)
        return std::nullopt;
    return highest + 1;
}

// --- changes of a release on Play

namespace {

qint64 _top_code(const ReleaseInfo& release)
{
    return release.version_codes.isEmpty() ? 0 : release.version_codes.last();
}

const TrackReleases* _track_of(const std::vector<TrackReleases>& tracks, const QString& name)
{
    for (const TrackReleases& track : tracks)
        if (track.track == name)
            return &track;
    return nullptr;
}

QStringList _release_lines(const QString& track, const std::vector<ReleaseInfo>& releases)
{
    QStringList lines;
    for (const ReleaseInfo& release : releases)
        lines << u"[%1] "_s.arg(track) + release_text(release);
    if (lines.isEmpty())
        lines << u"[%1] (reliz yo'q)"_s.arg(track);
    return lines;
}


} // namespace

QString action_title(ReleaseAction action)
{
    switch (action) {
    case ReleaseAction::Rollout:
        return u"Tarqatish foizini o'zgartirish"_s;
    case ReleaseAction::Halt:
        return u"Tarqatishni to'xtatish"_s;
    case ReleaseAction::Resume:
        return u"Tarqatishni davom ettirish"_s;
    case ReleaseAction::Complete:
        return u"Tarqatishni yakunlash (100%)"_s;
    case ReleaseAction::Promote:
        return u"Relizni boshqa track'ka o'tkazish"_s;
    }
    return {};
}

ReleaseInfo release_for_action(const std::vector<TrackReleases>& tracks, const QString& track, ReleaseAction action)
{
    const TrackReleases* found = _track_of(tracks, track);
    if (!found || found->releases.empty())
        throw PublishError(
            u"[%1] track'ida Play'da reliz yo'q — o'zgartiradigan narsa yo'q. Play holatini tekshiring."_s.arg(track));
    const auto newest = [&](const std::function<bool(const ReleaseInfo&)>& fits) -> const ReleaseInfo* {
        const ReleaseInfo* best = nullptr;
        for (const ReleaseInfo& release : found->releases)
            if (fits(release) && (!best || _top_code(release) > _top_code(*best)))
                best = &release;
        return best;
    };
    if (const ReleaseInfo* allowed
        = newest([&](const ReleaseInfo& release) { return allowed_actions(release).contains(action); }))
        return *allowed;
    if (const ReleaseInfo* staged = newest(
            [](const ReleaseInfo& release) { return release.status == IN_PROGRESS || release.status == u"halted"_s; }))
        return *staged;
    return *newest([](const ReleaseInfo&) { return true; });
}

ReleaseChange change_for(const QString& track, const ReleaseInfo& release, ReleaseAction action,
    std::optional<double> user_fraction, const QString& to_track)
{
    ReleaseChange change;
    change.action = action;
    change.track = track;
    change.version_codes = release.version_codes;
    switch (action) {
    case ReleaseAction::Rollout:
    case ReleaseAction::Resume:
        change.status = IN_PROGRESS;
        change.user_fraction = user_fraction;
        break;
    case ReleaseAction::Halt:
        change.status = u"halted"_s;
        break;
    case ReleaseAction::Complete:
        change.status = u"completed"_s;
        break;
    case ReleaseAction::Promote:
        change.to_track = to_track;
        // 100 % is a completed release, which carries no fraction.
        if (user_fraction && std::abs(*user_fraction - 1.0) > 1e-12)
            change.user_fraction = user_fraction;
        change.status = change.user_fraction ? IN_PROGRESS : u"completed"_s;
        break;
    }
    return change;
}

ReleasePlanLines release_plan_lines(const std::vector<TrackReleases>& tracks, const ReleaseChange& change)
{
    ReleasePlanLines out;
    out.track = change.action == ReleaseAction::Promote ? change.to_track : change.track;
    try {
        const ReleasePlan plan = plan_release_change(tracks, change);
        out.track = plan.track;
        out.before = _release_lines(plan.track, plan.before);
        out.after = _release_lines(plan.track, plan.after);
    } catch (const PublishError& error) {
        const TrackReleases* current = _track_of(tracks, out.track);
        out.before = _release_lines(out.track, current ? current->releases : std::vector<ReleaseInfo>());
        out.problem = error.message();
    }
    return out;
}

Gate gate_release(const ReleaseRequest& request, const std::optional<QString>& sa_json)
{
    if (request.app.application_id.isEmpty())
        return { false,
            Refusal {
                u"applicationId"_s, u"applicationId topilmadi — Play'dagi relizni o'zgartirib bo'lmaydi."_s, {} } };
    if (!sa_json || sa_json->isEmpty())
        return { false, Refusal { u"Service account"_s, NO_SERVICE_ACCOUNT, {} } };
    return { true, std::nullopt };
}

ReleaseOutcome run_release_change(const QString& sa_json, const ReleaseRequest& request, const Settings& settings,
    const std::function<void(const QString&)>& on_log)
{
    return _outcome_of([&] {
        return change_release(sa_json,
            PlayChange { request.app.application_id, request.change, request.dry_run, settings.developer_id, on_log,
                settings.play_retry_seconds,
                request.changes_not_sent_for_review.value_or(settings.changes_not_sent_for_review) });
    });
}

Entry change_entry(const ReleaseRequest& request, const ReleaseOutcome& outcome)
{
    const bool done = outcome.kind == ReleaseOutcome::Kind::Done;
    Entry entry = release_entry(request.change, done, done ? outcome.result.message : outcome.text);
    entry.app_key = request.app.key;
    entry.app_name = request.app.name;
    entry.package = request.app.application_id;
    entry.version = request.app.version_name;
    entry.dry_run = request.dry_run;
    entry.duration_s = outcome.duration_s;
    // The share the release has after the change; a halted one keeps its own.
    if (request.change.action != ReleaseAction::Complete)
        entry.user_fraction = request.change.user_fraction;
    return entry;
}

} // namespace ferrowick::core
