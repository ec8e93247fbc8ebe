// SPDX-License-Identifier: MIT
// Releases after the upload: reading them one by one, planning a change under Play's rules,
// and the edit that makes it.
#include "core/play/publisher_release.h"

#include "core/play/publisher_edit_p.h"
#include "core/play/publisher_release_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

const QString COMPLETED = u"completed"_s;
const QString IN_PROGRESS = u"inProgress"_s;
const QString HALTED = u"halted"_s;
const QString DRAFT = u"draft"_s;

// Two fractions that Play would take as the same.
bool _same_fraction(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return std::abs(*a - *b) < 1e-9;
}

bool _staged(const QString& status)
{
    return status == IN_PROGRESS || status == HALTED;
}

ordered_json _list(const ordered_json& object, const char* member)
{
    if (!object.is_object())
        return ordered_json::array();
    const auto it = object.find(member);
    return it != object.end() && it->is_array() ? *it : ordered_json::array();
}

QString _text(const ordered_json& object, const char* member)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString _codes_text(const QList<qint64>& codes)
{
    QStringList out;
    for (const qint64 code : codes)
        out << QString::number(code);
    return out.join(u", "_s);
}

QList<qint64> _sorted(QList<qint64> codes)
{
    std::sort(codes.begin(), codes.end());
    return codes;
}

QString _fraction_problem(std::optional<double> fraction)
{
    if (!fraction)
        return u"Bosqichli tarqatish uchun foiz tanlanmagan (userFraction yo'q)."_s;
    if (!std::isfinite(*fraction) || *fraction <= 0.0 || *fraction >= 1.0)
        return u"Tarqatish foizi 0 dan katta va 100 dan kichik bo'lishi kerak (berilgan: %1). 100% — bu to'liq "
               u"(completed) reliz, u foizsiz yuboriladi."_s.arg(
                   std::isfinite(*fraction) ? QString::number(*fraction * 100.0, 'g', 6) + u"%"_s : u"son emas"_s);
    return {};
}

// The track's releases as Play listed them: their JSON, to send back what this program does
// not itself read (country targeting, update priority) unchanged.
ordered_json _raw_releases(const ordered_json& response, const QString& track)
{
    for (const auto& entry : _list(response, "tracks"))
        if (_text(entry, "track") == track)
            return _list(entry, "releases");
    return ordered_json::array();
}

const TrackReleases* _find_track(const std::vector<TrackReleases>& tracks, const QString& name)
{
    for (const auto& track : tracks)
        if (track.track == name)
            return &track;
    return nullptr;
}

int _find_release(const TrackReleases* track, const QList<qint64>& codes)
{
    if (!track)
        return -1;
    const QList<qint64> wanted = _sorted(codes);
    for (std::size_t i = 0; i < track->releases.size(); ++i)
        if (track->releases[i].version_codes == wanted)
            return static_cast<int>(i);
    return -1;
}

// The plan, and for each release after the change the index of its release before (-1: the
// promoted one, copied from the source track).
struct Planned {
    ReleasePlan plan;
    std::vector<int> sources;
    ReleaseInfo original; // the release as it stood (on the source track for a promotion)
};

QString _state(const ReleaseInfo& release)
{
    return release.status + u" "_s + percent_text(release);
}

Planned _plan(const std::vector<TrackReleases>& tracks, const ReleaseChange& change)
{
    const TrackReleases* source = _find_track(tracks, change.track);
    const int index = _find_release(source, change.version_codes);
    if (index < 0)
        throw PublishError(u"[%1] track'ida vc %2 relizi topilmadi. Play holatini qayta tekshiring: reliz "
                           u"boshqa track'ga o'tgan yoki almashtirilgan bo'lishi mumkin."_s.arg(
                               change.track, _codes_text(_sorted(change.version_codes))));
    Planned out;
    out.original = source->releases[static_cast<std::size_t>(index)];
    const QString status = out.original.status;
    const QString where = u"[%1] vc %2"_s.arg(change.track, _codes_text(out.original.version_codes));

    switch (change.action) {
    case ReleaseAction::Rollout:
        if (status == HALTED)
            throw PublishError(where
                + u" to'xtatilgan (halted): uning foizini o'zgartirib bo'lmaydi. Avval 'Davom ettirish' bilan "
                  u"qayta boshlang yoki yangi AAB yuklang."_s);
        if (status != IN_PROGRESS)
            throw PublishError(where
                + u" bosqichli tarqatilmayapti (status: %1): foizni faqat inProgress "
                  u"relizda o'zgartirish mumkin."_s.arg(status));
        if (_same_fraction(out.original.user_fraction, change.user_fraction))
            throw PublishError(
                where + u" allaqachon %1 da — o'zgaradigan narsa yo'q."_s.arg(percent_text(change.user_fraction)));
        break;
    case ReleaseAction::Halt:
        if (status != IN_PROGRESS)
            throw PublishError(where
                + (status == HALTED ? u" allaqachon to'xtatilgan (halted)."_s
                                    : u" tarqatilayotgan (inProgress) reliz emas (status: %1): faqat bosqichli "
                                      u"tarqatilayotgan relizni to'xtatish mumkin."_s.arg(status)));
        break;
    case ReleaseAction::Resume:
        if (status != HALTED)
            throw PublishError(where
                + u" to'xtatilmagan (status: %1): faqat to'xtatilgan (halted) relizni "
                  u"davom ettirish mumkin."_s.arg(status));
        break;
    case ReleaseAction::Complete:
        if (status != IN_PROGRESS)
            throw PublishError(where
                + (status == HALTED ? u" to'xtatilgan (halted): avval uni 'Davom ettirish' bilan qayta boshlang, "
                                      u"keyin yakunlang."_s
                                    : u" bosqichli tarqatilmayapti (status: %1): yakunlash faqat inProgress "
                                      u"relizga tegishli."_s.arg(status)));
        break;
    case ReleaseAction::Promote:
        if (status != COMPLETED && status != IN_PROGRESS)
            throw PublishError(where
                + u" — %1 relizni boshqa track'ka o'tkazib bo'lmaydi: faqat completed yoki "
                  u"inProgress reliz o'tkaziladi."_s.arg(status));
        break;
    }

    const bool promote = change.action == ReleaseAction::Promote;
    ReleasePlan& plan = out.plan;
    plan.track = promote ? change.to_track : change.track;
    const TrackReleases* target = promote ? _find_track(tracks, change.to_track) : source;
    if (target)
        plan.before = target->releases;

    ReleaseInfo changed = out.original;
    switch (change.action) {
    case ReleaseAction::Rollout:
    case ReleaseAction::Resume:
        changed.status = IN_PROGRESS;
        changed.user_fraction = change.user_fraction;
        break;
    case ReleaseAction::Halt:
        changed.status = HALTED; // keeps its fraction: Play wants one on a halted release
        break;
    case ReleaseAction::Complete:
        changed.status = COMPLETED;
        changed.user_fraction.reset();
        break;
    case ReleaseAction::Promote:
        changed.status = change.status;
        changed.user_fraction = change.status == IN_PROGRESS ? change.user_fraction : std::nullopt;
        break;
    }
    plan.changed = changed;

    if (!promote) {
        const bool completes = change.action == ReleaseAction::Complete;
        for (std::size_t i = 0; i < plan.before.size(); ++i) {
            const ReleaseInfo& release = plan.before[i];
            if (static_cast<int>(i) == index) {
                plan.after.push_back(changed);
                out.sources.push_back(index);
            } else if (completes && release.status == COMPLETED) {
                continue; // the completed rollout replaces the release that served the others
            } else {
                plan.after.push_back(release);
                out.sources.push_back(static_cast<int>(i));
            }
        }
        return out;
    }

    // A promotion adds the release to the target track; what it replaces there goes.
    const bool staged = changed.status == IN_PROGRESS;
    for (std::size_t i = 0; i < plan.before.size(); ++i) {
        const ReleaseInfo& release = plan.before[i];
        if (release.version_codes == changed.version_codes)
            continue; // the same codes again: the promoted release takes their place
        if (staged && release.status == IN_PROGRESS)
            throw PublishError(u"[%1] track'ida vc %2 hozir %3 da bosqichli tarqatilmoqda: bir track'da faqat "
                               u"bitta bosqichli reliz bo'lishi mumkin. Avval uni yakunlang (100%) yoki "
                               u"to'xtating, yoki relizni to'liq (100%) o'tkazing."_s.arg(change.to_track,
                                   _codes_text(release.version_codes), percent_text(release.user_fraction)));
        if (release.status == DRAFT || (staged && release.status == COMPLETED)) {
            plan.after.push_back(release);
            out.sources.push_back(static_cast<int>(i));
        }
    }
    plan.after.push_back(changed);
    out.sources.push_back(-1);
    return out;
}

// Play's rules on one track update; the program never sends a body that breaks them.
QStringList _body_problems(const std::vector<ReleaseInfo>& releases)
{
    QStringList problems;
    int completed = 0;
    int staged = 0;
    for (const ReleaseInfo& release : releases) {
        if (release.status == COMPLETED)
            ++completed;
        if (_staged(release.status)) {
            ++staged;
            if (const QString problem = _fraction_problem(release.user_fraction); !problem.isEmpty())
                problems << problem;
        } else if (release.user_fraction) {
            problems << u"%1 relizda tarqatish foizi bo'lmaydi (vc %2)."_s.arg(
                release.status, _codes_text(release.version_codes));
        }
    }
    if (completed > 1)
        problems << u"Bir track yangilanishida faqat bitta completed reliz bo'lishi mumkin."_s;
    if (staged > 1)
        problems << u"Bir track yangilanishida faqat bitta bosqichli (inProgress yoki halted) reliz bo'lishi mumkin."_s;
    return problems;
}

ordered_json _body(const ordered_json& response, const Planned& planned)
{
    const ordered_json target_raw = _raw_releases(response, planned.plan.track);
    ordered_json releases = ordered_json::array();
    for (std::size_t i = 0; i < planned.plan.after.size(); ++i) {
        const ReleaseInfo& after = planned.plan.after[i];
        const int source = planned.sources[i];
        ordered_json release = ordered_json::object();
        if (source >= 0 && static_cast<std::size_t>(source) < target_raw.size()
            && target_raw[static_cast<std::size_t>(source)].is_object()) {
            release = target_raw[static_cast<std::size_t>(source)];
        } else {
            if (!after.name.isEmpty())
                release["name"] = after.name.toStdString();
            ordered_json codes = ordered_json::array();
            for (const qint64 code : after.version_codes)
                codes.push_back(std::to_string(code));
            release["versionCodes"] = codes;
            if (!after.release_notes.isEmpty())
                release["releaseNotes"] = to_json(after.release_notes);
            // A promoted release keeps the priority it was uploaded with.
            if (after.in_app_update_priority)
                release["inAppUpdatePriority"] = *after.in_app_update_priority;
        }
        release["status"] = after.status.toStdString();
        if (after.user_fraction)
            release["userFraction"] = *after.user_fraction;
        else
            release.erase("userFraction");
        // Play takes country targeting on staged releases only.
        if (!_staged(after.status))
            release.erase("countryTargeting");
        releases.push_back(release);
    }
    ordered_json body = ordered_json::object();
    body["track"] = planned.plan.track.toStdString();
    body["releases"] = releases;
    return body;
}

// Whether the release stands on the track as planned.
bool _stands(const std::vector<TrackReleases>& tracks, const QString& track, const ReleaseInfo& changed)
{
    const TrackReleases* found = _find_track(tracks, track);
    if (!found)
        return false;
    return std::any_of(found->releases.begin(), found->releases.end(), [&](const ReleaseInfo& release) {
        return release.version_codes == changed.version_codes && release.status == changed.status
            && _same_fraction(release.user_fraction, changed.user_fraction);
    });
}

QString _plan_summary(const ReleaseChange& change, const Planned& planned)
{
    const QString codes = _codes_text(planned.plan.changed.version_codes);
    if (change.action == ReleaseAction::Promote)
        return u"[%1] -> [%2] vc %3: %4"_s.arg(change.track, change.to_track, codes, _state(planned.plan.changed));
    return u"[%1] vc %2: %3 -> %4"_s.arg(change.track, codes, _state(planned.original), _state(planned.plan.changed));
}

} // namespace

std::vector<TrackReleases> track_releases(const ordered_json& response)
{
    std::vector<TrackReleases> tracks;
    for (const auto& entry : _list(response, "tracks")) {
        TrackReleases track;
        const auto name = entry.is_object() ? entry.value("track", ordered_json()) : ordered_json();
        track.track = name.is_string() ? QString::fromStdString(name.get<std::string>()) : u"?"_s;
        for (const auto& raw : _list(entry, "releases")) {
            ReleaseInfo release;
            for (const auto& element : _list(raw, "versionCodes")) {
                const auto code = _version_code(element);
                if (!code)
                    throw std::runtime_error(
                        u"Play bergan versionCode yaroqsiz (1 dan %1 gacha butun son emas): %2"_s.arg(MAX_VERSION_CODE)
                            .arg(QString::fromUtf8(dump_json(element)))
                            .toStdString());
                release.version_codes.append(*code);
            }
            std::sort(release.version_codes.begin(), release.version_codes.end());
            release.status = _text(raw, "status");
            release.name = _text(raw, "name");
            if (raw.is_object()) {
                if (const auto fraction = raw.find("userFraction"); fraction != raw.end() && fraction->is_number())
                    release.user_fraction = fraction->get<double>();
                if (const auto priority = raw.find("inAppUpdatePriority");
                    priority != raw.end() && priority->is_number_integer())
                    release.in_app_update_priority = priority->get<int>();
            }
            for (const auto& note : _list(raw, "releaseNotes")) {
                ReleaseNote item { _text(note, "language"), _text(note, "text") };
                if (!item.language.isEmpty() && !item.text.isEmpty())
                    release.release_notes.append(item);
            }
            track.releases.push_back(std::move(release));
        }
        tracks.push_back(std::move(track));
    }
    return tracks;
}

QString track_summary(const TrackReleases& track)
{
    QStringList parts;
    for (const ReleaseInfo& release : track.releases) {
        QString state = release.status;
        if (release.user_fraction)
            state += u", "_s + percent_text(release.user_fraction);
        parts << u"[%1] (%2)"_s.arg(_codes_text(release.version_codes), state);
    }
    return parts.isEmpty() ? u"reliz yo'q"_s : parts.join(u"; "_s);
}

std::vector<TrackReleases> verify(const QString& sa_json_text, const QString& package)
{
    auto [client, email] = build_service(sa_json_text);
    try {
        return track_releases(_live_tracks(*client, package));
    } catch (const HttpError& error) {
        throw _api_error(error, package);
    }
}

QString action_name(ReleaseAction action)
{
    switch (action) {
    case ReleaseAction::Rollout:
        return u"rollout"_s;
    case ReleaseAction::Halt:
        return u"halt"_s;
    case ReleaseAction::Resume:
        return u"resume"_s;
    case ReleaseAction::Complete:
        return u"complete"_s;
    case ReleaseAction::Promote:
        return u"promote"_s;
    }
    return {};
}

std::optional<ReleaseAction> action_from_name(const QString& name)
{
    for (const ReleaseAction action : RELEASE_ACTIONS)
        if (action_name(action) == name)
            return action;
    return std::nullopt;
}

QStringList release_change_problems(const ReleaseChange& change)
{
    QStringList problems;
    if (const auto problem = track_name_problem(change.track))
        problems << *problem;
    if (change.version_codes.isEmpty())
        problems << u"Reliz tanlanmagan: versionCode'lar ro'yxati bo'sh."_s;
    for (const qint64 code : change.version_codes)
        if (code <= 0) {
            problems << u"Noto'g'ri versionCode: %1"_s.arg(code);
            break;
        }
    const bool takes_fraction = change.action == ReleaseAction::Rollout || change.action == ReleaseAction::Resume
        || (change.action == ReleaseAction::Promote && change.status == IN_PROGRESS);
    if (takes_fraction) {
        if (const QString problem = _fraction_problem(change.user_fraction); !problem.isEmpty())
            problems << problem;
    } else if (change.user_fraction) {
        problems << (change.action == ReleaseAction::Halt
                ? u"To'xtatishda foiz berilmaydi: reliz o'z foizi bilan to'xtatiladi."_s
                : u"To'liq (completed) relizda tarqatish foizi bo'lmaydi: 100% foizsiz yuboriladi (1.0 emas)."_s);
    }
    if (change.action == ReleaseAction::Promote) {
        if (const auto problem = track_name_problem(change.to_track))
            problems << *problem;
        else if (change.to_track == change.track)
            problems << u"Reliz o'sha track'ning o'ziga o'tkazilmaydi: boshqa track tanlang."_s;
        if (change.status != COMPLETED && change.status != IN_PROGRESS)
            problems << u"O'tkazishda status faqat completed yoki inProgress bo'ladi, berilgan: '%1'"_s.arg(
                change.status);
    }
    return problems;
}

QList<ReleaseAction> allowed_actions(const ReleaseInfo& release)
{
    if (release.version_codes.isEmpty())
        return {};
    if (release.status == IN_PROGRESS)
        return { ReleaseAction::Rollout, ReleaseAction::Halt, ReleaseAction::Complete, ReleaseAction::Promote };
    // A halted release was stopped for a reason: it is resumed where it stands, not spread further.
    if (release.status == HALTED)
        return { ReleaseAction::Resume };
    if (release.status == COMPLETED)
        return { ReleaseAction::Promote };
    return {};
}

QString action_refusal(const ReleaseInfo& release, ReleaseAction action)
{
    if (allowed_actions(release).contains(action))
        return {};
    if (release.version_codes.isEmpty())
        return u"Bu relizda versionCode yo'q — Play'da u bilan amal bajarib bo'lmaydi."_s;
    if (release.status == HALTED) {
        switch (action) {
        case ReleaseAction::Halt:
            return u"Reliz allaqachon to'xtatilgan (halted)."_s;
        case ReleaseAction::Rollout:
            return u"Reliz to'xtatilgan (halted): foizni o'zgartirishdan oldin uni «Davom ettirish» bilan qayta "
                   u"yoqing."_s;
        case ReleaseAction::Complete:
            return u"Reliz to'xtatilgan (halted): yakunlashdan oldin uni «Davom ettirish» bilan qayta yoqing."_s;
        default:
            return u"Reliz to'xtatilgan (halted): boshqa track'ka o'tkazishdan oldin uni «Davom ettirish» bilan "
                   u"qayta yoqing."_s;
        }
    }
    if (release.status == COMPLETED) {
        switch (action) {
        case ReleaseAction::Rollout:
            return u"Reliz to'liq tarqatilgan (completed) — o'zgartiradigan foiz yo'q."_s;
        case ReleaseAction::Halt:
            return u"To'liq tarqatilgan (completed) relizni Play to'xtatmaydi — o'rniga yangi reliz chiqaring."_s;
        case ReleaseAction::Resume:
            return u"Reliz to'xtatilmagan — davom ettiradigan narsa yo'q."_s;
        default:
            return u"Reliz allaqachon to'liq tarqatilgan (completed)."_s;
        }
    }
    if (release.status == IN_PROGRESS)
        return u"Reliz to'xtatilmagan (inProgress) — u allaqachon tarqalmoqda."_s;
    return u"Bu holatdagi reliz (%1) bilan Play bu amalga ruxsat bermaydi — Play Console'da qarang."_s.arg(
        release.status.isEmpty() ? u"—"_s : release.status);
}

QString release_state_note(const ReleaseInfo& release)
{
    if (release.version_codes.isEmpty())
        return action_refusal(release, ReleaseAction::Promote);
    if (release.status == HALTED)
        return u"Bu reliz to'xtatilgan (halted): Play faqat «Davom ettirish»ga ruxsat beradi. Foizni o'zgartirish, "
               u"yakunlash va boshqa track'ka o'tkazish u davom ettirilgandan keyin ochiladi."_s;
    if (release.status == COMPLETED)
        return u"Bu reliz to'liq tarqatilgan (completed): uni faqat boshqa track'ka o'tkazish mumkin."_s;
    if (release.status == IN_PROGRESS)
        return {};
    return action_refusal(release, ReleaseAction::Promote);
}

ReleasePlan plan_release_change(const std::vector<TrackReleases>& tracks, const ReleaseChange& change)
{
    if (const QStringList problems = release_change_problems(change); !problems.isEmpty())
        throw PublishError(problems.join(u'\n'));
    Planned planned = _plan(tracks, change);
    if (const QStringList problems = _body_problems(planned.plan.after); !problems.isEmpty())
        throw PublishError(problems.join(u'\n'));
    return planned.plan;
}

PublishResult change_release(const QString& sa_json_text, const PlayChange& request)
{
    const QString& package = request.package;
    const ReleaseChange& change = request.change;
    if (const QStringList problems = release_change_problems(change); !problems.isEmpty())
        throw PublishError(problems.join(u'\n'));
    if (package.isEmpty())
        throw PublishError(u"applicationId bo'sh — Play'dagi relizni o'zgartirib bo'lmaydi."_s);
    auto [client, email] = build_service(sa_json_text);

    const auto log = [&](const QString& line) {
        if (request.on_log)
            request.on_log(line);
    };
    client->set_log(log);
    client->set_retry_seconds(request.retry_seconds);
    log(_line(u"Service account"_s, email));
    log(_line(u"Package"_s, package));
    log(_line(u"Amal"_s, action_name(change.action) + u" — "_s + change_summary(change)));
    log(_line(u"Rejim"_s, request.dry_run ? u"DRY-RUN (commit YO'Q)"_s : u"HAQIQIY O'ZGARTIRISH"_s));
    if (request.changes_not_sent_for_review)
        log(_review_flag_line());
    log(QString(60, u'-'));

    PublishResult result;
    try {
        PlayEdit edit(*client, package, log, u"hech narsa o'zgarmadi"_s);
        edit.open();
        const ordered_json response = edit.tracks();
        for (const QString& named :
            { change.track, change.action == ReleaseAction::Promote ? change.to_track : QString() })
            if (const auto missing = named.isEmpty() ? std::nullopt : track_missing_on_play(named, response))
                throw PublishError(QString(*missing).replace(u"nashr qilinmadi"_s, u"o'zgarmadi"_s));
        const Planned planned = _plan(track_releases(response), change);
        if (const QStringList problems = _body_problems(planned.plan.after); !problems.isEmpty())
            throw PublishError(problems.join(u'\n'));
        const ReleasePlan& plan = planned.plan;
        for (const ReleaseInfo& release : plan.before)
            log(_line(u"Oldin"_s, u"[%1] "_s.arg(plan.track) + release_text(release)));
        if (plan.before.empty())
            log(_line(u"Oldin"_s, u"[%1] (reliz yo'q)"_s.arg(plan.track)));
        for (const ReleaseInfo& release : plan.after)
            log(_line(u"Keyin"_s, u"[%1] "_s.arg(plan.track) + release_text(release)));

        edit.update_track(plan.track, _body(response, planned));
        const QString summary = _plan_summary(change, planned);
        log(_line(u"Track yangilandi"_s, summary));

        result.ok = true;
        result.version_code = plan.changed.version_codes.isEmpty() ? 0 : plan.changed.version_codes.last();
        result.track = plan.track;
        result.edit_id = edit.id();
        if (request.dry_run) {
            edit.validate();
            log(_line(u"Tekshirildi"_s, u"edits.validate — Play o'zgarishni qabul qiladi"_s));
            log(QString());
            log(u"DRY-RUN: commit QILINMADI, edit bekor qilinadi."_s);
            if (request.changes_not_sent_for_review)
                log(_review_flag_note());
            log(u"Haqiqiy o'zgartirish uchun 'Quruq rejim' belgisini olib tashlang."_s);
            result.dry_run = true;
            result.message = u"DRY-RUN muvaffaqiyatli: %1 — Play'da tekshirildi (edits.validate). Play'da hech "
                             u"narsa O'ZGARMADI."_s.arg(summary);
        } else {
            result.console_url = console_url(package, plan.track, request.developer_id);
            edit.set_changes_not_sent_for_review(request.changes_not_sent_for_review);
            const PlayEdit::Commit commit = edit.commit_on_tracks(
                [&](const ordered_json& tracks) { return _stands(track_releases(tracks), plan.track, plan.changed); },
                { u"o'zgarish Play'da turibdi"_s, u"o'zgarish Play'da yo'q — bajarilmadi"_s });
            using Kind = PlayEdit::Commit::Kind;
            if (commit.kind == Kind::NotLive)
                throw PublishError(
                    QStringList { u"Bajarilmadi: edits.commit'ga aniq javob kelmadi, Play'dagi "
                                  u"[%1] track o'qib tekshirildi — o'zgarish unda yo'q."_s.arg(plan.track),
                        u"Commit javobi: "_s + commit.unclear, QString(), u"Amalni qayta urinib ko'ring."_s }
                        .join(u'\n'));
            if (commit.kind == Kind::Unknown)
                throw PublishOutcomeUnknown(
                    QStringList { u"Natija NOMA'LUM: edits.commit'ga aniq javob kelmadi, Play'dagi holatni "
                                  u"tekshirib ham bo'lmadi."_s,
                        summary
                            + u" — bajarilgan bo'lishi ham, bajarilmagan bo'lishi ham mumkin. Play "
                              u"Console'da tekshiring: "_s
                            + result.console_url,
                        QString(), u"Commit javobi: "_s + commit.unclear, u"Tekshiruv: "_s + commit.failure }
                        .join(u'\n'),
                    result.console_url);
            log(QString());
            log(u"COMMIT OK: "_s + summary);
            QStringList message { u"Bajarildi: %1."_s.arg(summary) };
            if (request.changes_not_sent_for_review)
                message << u"O'zgarish ko'rib chiqishga (review) yuborilmadi: Play Console > Publishing overview'dan "
                           u"qo'lda yuboring."_s;
            if (commit.kind == Kind::Live)
                message << u"(Commit'ga aniq javob kelmadi; Play'dagi track o'qib tasdiqlandi.)"_s;
            message << u"Play Console'da ko'rinishi uchun bir necha daqiqa kuting."_s << QString()
                    << u"DIQQAT: agar Play Console'da 'Managed publishing' YOQILGAN bo'lsa, o'zgarish avtomatik "
                       u"chiqmaydi — Console'da qo'lda 'Publish' bosishingiz kerak."_s;
            result.message = message.join(u'\n');
        }
    } catch (...) {
        _rethrow_explained(package);
    }
    return result;
}

QString percent_text(std::optional<double> fraction)
{
    if (!fraction)
        return u"—"_s;
    const double percent = std::round(*fraction * 100.0 * 100.0) / 100.0;
    return QString::number(percent, 'g', 6) + u"%"_s;
}

QString percent_text(const ReleaseInfo& release)
{
    if (release.user_fraction)
        return percent_text(release.user_fraction);
    return release.status == COMPLETED ? u"100%"_s : u"—"_s;
}

QString release_text(const ReleaseInfo& release)
{
    QString text
        = u"vc %1 · %2 · %3"_s.arg(release.version_codes.isEmpty() ? u"—"_s : _codes_text(release.version_codes),
            release.status.isEmpty() ? u"—"_s : release.status, percent_text(release));
    if (!release.name.isEmpty())
        text += u" · "_s + release.name;
    return text;
}

QString change_summary(const ReleaseChange& change)
{
    const QString codes = _codes_text(_sorted(change.version_codes));
    switch (change.action) {
    case ReleaseAction::Rollout:
        return u"[%1] vc %2 -> inProgress %3"_s.arg(change.track, codes, percent_text(change.user_fraction));
    case ReleaseAction::Halt:
        return u"[%1] vc %2 -> halted"_s.arg(change.track, codes);
    case ReleaseAction::Resume:
        return u"[%1] vc %2 -> inProgress %3"_s.arg(change.track, codes, percent_text(change.user_fraction));
    case ReleaseAction::Complete:
        return u"[%1] vc %2 -> completed 100%"_s.arg(change.track, codes);
    case ReleaseAction::Promote:
        return u"[%1] -> [%2] vc %3: %4 %5"_s.arg(change.track, change.to_track, codes, change.status,
            change.status == COMPLETED ? u"100%"_s : percent_text(change.user_fraction));
    }
    return {};
}

Entry release_entry(const ReleaseChange& change, bool ok, const QString& message)
{
    Entry entry;
    entry.action = action_name(change.action);
    entry.track = change.action == ReleaseAction::Promote ? change.to_track : change.track;
    const QList<qint64> codes = _sorted(change.version_codes);
    entry.version_code = codes.isEmpty() ? 0 : static_cast<int>(codes.last());
    entry.ok = ok;
    // A failure's text does not name the release; the history line must.
    QString text = ok ? message : change_summary(change) + u": "_s + message;
    qsizetype end = 0;
    for (qsizetype seen = 0; end < text.size() && seen < 400; ++seen)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    entry.message = text.left(end);
    return entry;
}

std::optional<qint64> _version_code(const ordered_json& value)
{
    std::optional<qint64> code;
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_VERSION_CODE))
            code = static_cast<qint64>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        code = value.get<qint64>();
    } else if (value.is_number_float()) {
        // Compared as a real first: outside qint64 the cast would be undefined.
        const double number = value.get<double>();
        if (std::isfinite(number) && std::abs(number) <= static_cast<double>(MAX_VERSION_CODE)
            && std::floor(number) == number)
            code = static_cast<qint64>(number);
    } else if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            code = parsed;
    }
    if (code && (*code < 1 || *code > MAX_VERSION_CODE))
        return std::nullopt;
    return code;
}

QString _review_flag_line()
{
    return _line(u"Review"_s, u"commit changesNotSentForReview=true bilan — Console'dan qo'lda yuboriladi"_s);
}

QString _review_flag_note()
{
    return u"Eslatma: edits.validate changesNotSentForReview parametrini olmaydi — u tekshiruvsiz; haqiqiy commit "
           u"changesNotSentForReview=true bilan yuboriladi."_s;
}

QString _review_flag_waits()
{
    return u"O'zgarishlar ko'rib chiqishga (review) yuborilmadi: Play Console > Publishing overview'dan qo'lda "
           u"yuboring."_s;
}

PublishError _api_error(const HttpError& error, const QString& package)
{
    const auto [status, message] = humanize_http_error(error);
    return PublishError(_explain(status, message, package), _refusal_kind(status, message.toLower()));
}

void _rethrow_explained(const QString& package)
{
    try {
        throw;
    } catch (const PublishError&) {
        throw;
    } catch (const HttpError& error) {
        throw _api_error(error, package);
    } catch (const std::exception& error) {
        throw PublishError(u"Kutilmagan xato: "_s + QString::fromUtf8(error.what()));
    }
}

std::optional<QString> _upload_fraction_problem(const QString& status, std::optional<double> user_fraction)
{
    if (user_fraction) {
        if (status != IN_PROGRESS)
            return u"Tarqatish foizi faqat inProgress (bosqichli) yuklashda beriladi, status: '%1'. 100% — bu "
                   u"completed, foizsiz."_s.arg(status);
        const QString problem = _fraction_problem(user_fraction);
        return problem.isEmpty() ? std::nullopt : std::optional(problem);
    }
    if (_staged(status))
        return u"'%1' statusli reliz tarqatish foizisiz yuborilmaydi: foizni tanlang (masalan 10%)."_s.arg(status);
    return std::nullopt;
}

void _refuse_second_staged(const ordered_json& response, const QString& track)
{
    for (const TrackReleases& entry : track_releases(response)) {
        if (entry.track != track)
            continue;
        for (const ReleaseInfo& release : entry.releases)
            if (release.status == IN_PROGRESS)
                throw PublishError(u"[%1] track'ida vc %2 hozir %3 da bosqichli tarqatilmoqda: bir track'da faqat "
                                   u"bitta bosqichli reliz bo'lishi mumkin.\nYechim: avval uni yakunlang (100%) "
                                   u"yoki to'xtating, yoki yangi AAB'ni 100% bilan yuklang.\nHech narsa nashr "
                                   u"qilinmadi — edit bekor qilinadi."_s.arg(
                                       track, _codes_text(release.version_codes), percent_text(release.user_fraction)));
    }
}

std::optional<QString> _release_refusal(std::optional<int> status, const QString& lowered)
{
    if (status != 400 && status != 403 && status != 500)
        return std::nullopt;
    const auto has = [&](const char* marker) { return lowered.contains(QString::fromLatin1(marker)); };
    if (has("user fraction must be") || has("rolloutfractionoutofbound") || has("fraction out of bound"))
        return u"Play tarqatish foizini rad etdi: userFraction 0 dan katta va 1 dan kichik bo'lishi kerak. To'liq "
               u"(100%) tarqatish — bu 'completed' status, foizsiz (1.0 emas)."_s;
    if (has("must not have fraction"))
        return u"Play rad etdi: 'completed' (yoki draft) relizda userFraction bo'lmaydi — to'liq tarqatish "
               u"foizsiz yuboriladi."_s;
    if (has("must have fraction"))
        return u"Play rad etdi: bosqichli (inProgress yoki halted) relizda userFraction bo'lishi shart — "
               u"to'xtatilgan reliz ham o'z foizini saqlaydi."_s;
    if (has("only one completed release") || has("toomanycompletedreleases"))
        return u"Play rad etdi: bir track yangilanishida faqat bitta 'completed' reliz bo'ladi. Yangi to'liq reliz "
               u"eskisini almashtiradi — ikkalasini birga yuborib bo'lmaydi."_s;
    if (has("too many staged releases") || has("already in progress"))
        return u"Play rad etdi: bir track'da faqat bitta bosqichli (inProgress yoki halted) reliz bo'lishi mumkin. "
               u"Yangisini boshlashdan oldin hozirgisini yakunlang (100%) yoki to'xtating."_s;
    if (has("cannot halt release") || has("releasetohaltnotfound"))
        return u"Play rad etdi: to'xtatish uchun track'da shu versionCode'lar bilan tarqatilayotgan (inProgress) "
               u"reliz topilmadi. Faqat bosqichli tarqatilayotgan relizni to'xtatish mumkin — Play holatini qayta "
               u"tekshiring."_s;
    if (has("halted release") && (has("cannot") || has("can't")))
        return u"Play rad etdi: to'xtatilgan (halted) relizni yangi AAB'siz o'zgartirib bo'lmaydi. Uni 'Davom "
               u"ettirish' bilan qayta boshlang yoki yangi versionCode bilan AAB yuklang."_s;
    if (has("version code") && (has("not found") || has("could not be found") || has("does not exist")))
        return u"Play rad etdi: reliz ko'rsatgan versionCode bu ilovada yo'q (Play'ga hech qachon yuklanmagan). "
               u"Boshqa track'dagi mavjud relizni tanlang yoki avval shu kod bilan AAB yuklang."_s;
    if (has("does not allow any existing users to upgrade"))
        return u"Play rad etdi: bu reliz track'dagi foydalanuvchilarga yangilanish bermaydi — uning versionCode'i "
               u"track'da hozir turgan relizdagidan katta bo'lishi kerak."_s;
    return std::nullopt;
}

} // namespace ferrowick::core
