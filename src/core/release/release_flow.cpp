// SPDX-License-Identifier: MIT
// The one road of a release: check, plan, confirm, run, show the outcome, then the history.
#include "core/release/release_flow.h"

#include "core/play/deobfuscation.h"
#include "core/play/publisher_signing.h"
#include "core/release/owed.h"
#include "core/store/history.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString _size_mb(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return u"0.0"_s;
    return QString::number(static_cast<double>(info.size()) / 1048576.0, 'f', 1);
}

// The track's label; a staged release to production names its share where the label would
// say everybody.
QString _track_text(const QString& track, std::optional<double> share = std::nullopt)
{
    const QString label = track_label(track);
    if (label.isEmpty())
        return track;
    const qsizetype open = label.indexOf(u" ("_s);
    if (share && track == u"production"_s && open > 0)
        return label.left(open) + u" (foydalanuvchilarning %1 qismi)"_s.arg(percent_text(share));
    return label;
}

bool _takes_fraction(ReleaseAction action)
{
    return action == ReleaseAction::Rollout || action == ReleaseAction::Resume || action == ReleaseAction::Promote;
}

// The words around the end of an upload or a change that is not done.
struct _EndWords {
    QString unknown_status;
    QString unknown_heading;
    QString unknown_advice;
    QString failed_status;
    QString failed_heading;
    QString failed_advice;
};

FlowOutcome _publish_outcome(FlowOutcome::Kind kind, const AppInfo& app, const UploadOutcome& end, bool dry_run,
    const QString& track, const QString& done_status, const _EndWords& words)
{
    FlowOutcome shown(kind, app);
    shown.publish = end;
    shown.ok = end.kind == UploadOutcome::Kind::Done;
    shown.unknown = end.kind == UploadOutcome::Kind::Unknown;
    shown.dry_run = dry_run;
    shown.track = track;
    if (shown.ok) {
        shown.status = dry_run ? u"Dry-run tugadi"_s : done_status;
    } else if (shown.unknown) {
        shown.status = words.unknown_status;
        shown.heading = words.unknown_heading;
        shown.advice = words.unknown_advice;
    } else {
        shown.status = words.failed_status;
        shown.heading = words.failed_heading;
        shown.advice = words.failed_advice;
    }
    return shown;
}

FlowEnd _end_of(const FlowOutcome& shown)
{
    return shown.ok ? FlowEnd::Done : shown.unknown ? FlowEnd::Unknown : FlowEnd::Failed;
}

const TrackReleases* _track_of(const std::vector<TrackReleases>& tracks, const QString& name)
{
    for (const TrackReleases& track : tracks)
        if (track.track == name)
            return &track;
    return nullptr;
}

} // namespace

QString reminder_text()
{
    return u"ESLATMA: Play Console'da 'Managed publishing' yoqilgan bo'lsa, yuklangan reliz avtomatik chiqmaydi — "
           u"Console'da qo'lda 'Publish' bosishingiz kerak."_s;
}

QString agreement_text(bool dry_run)
{
    return dry_run ? u"Yuqoridagilarni tekshirdim"_s : u"Yuqoridagilarni tekshirdim va nashr qilishga roziman"_s;
}

QString production_warning(const QStringList& shares)
{
    if (!shares.isEmpty())
        return u"DIQQAT: production — foydalanuvchilarning %1 qismiga chiqadi, qolganlarda avvalgi reliz qoladi. "
               u"Avval internal/alpha'da sinab ko'rishni tavsiya qilamiz."_s.arg(shares.join(u", "_s));
    return u"DIQQAT: production — barcha foydalanuvchilarga chiqadi. Avval internal/alpha'da sinab ko'rishni tavsiya "
           u"qilamiz."_s;
}

namespace {

QString priority_text(std::optional<int> priority)
{
    if (!priority)
        return u"0 — standart (inAppUpdatePriority yuborilmaydi)"_s;
    return u"%1 (inAppUpdatePriority, 0–5)"_s.arg(*priority);
}

} // namespace

PlanField review_field(bool without_review, bool dry_run)
{
    QString value = without_review
        ? u"commit changesNotSentForReview=true bilan — o'zgarishlar Console'dan qo'lda ko'rib chiqishga yuboriladi"_s
        : u"avtomatik — commit changesNotSentForReview'siz"_s;
    if (dry_run && without_review)
        value += u" (quruq rejimdagi edits.validate bu parametrni olmaydi)"_s;
    return { u"Review:"_s, value, without_review ? Tone::Warn : Tone::Plain, false, u"review_value"_s };
}

std::optional<FlowOffer> offer_for(const UploadOutcome& outcome, bool without_review, bool change)
{
    if (outcome.kind != UploadOutcome::Kind::Failed)
        return std::nullopt;
    return offer_for(outcome.refusal, without_review, change);
}

std::optional<FlowOffer> offer_for(PlayRefusal refusal, bool without_review, bool change)
{
    if (refusal == PlayRefusal::ReviewFlagNeeded && !without_review)
        return FlowOffer { FlowOffer::Kind::WithoutReview, u"Review'ga yubormasdan commit"_s,
            u"Play o'zgarishlarni ko'rib chiqishga avtomatik yubora olmadi. Xuddi shu %1 "
            u"changesNotSentForReview=true bilan qayta yuborilsinmi? O'zgarishlarni keyin Play Console'dan "
            u"ko'rib chiqishga o'zingiz yuborasiz."_s.arg(change ? u"o'zgarish"_s : u"reliz"_s),
            u"Review'ga yubormasdan qayta commit qilish"_s };
    if (refusal == PlayRefusal::DraftApp && !change)
        return FlowOffer { FlowOffer::Kind::AsDraft, u"Qoralama (draft) reliz"_s,
            u"Ilova hali nashr qilinmagan: Play faqat qoralama (draft) reliz qabul qiladi. Xuddi shu reliz qoralama "
            u"sifatida (tarqatish foizisiz) yuborilsinmi? U Play Console'da yaratiladi va o'sha yerda qo'lda "
            u"nashr qilinadi."_s,
            u"Qoralama sifatida yuborish"_s };
    return std::nullopt;
}

std::vector<PlanField> upload_extras(const UploadRequest& request, const Settings& settings)
{
    std::vector<PlanField> fields;
    fields.push_back(request.draft
            ? PlanField { u"Tarqatish:"_s,
                  u"qoralama (draft) — Play Console'da yaratiladi, u yerda qo'lda nashr qilinadi"_s, Tone::Warn, true,
                  u"rollout_value"_s }
            : PlanField { u"Tarqatish:"_s, rollout_text(request.user_fraction),
                  request.user_fraction ? Tone::Warn : Tone::Plain, request.user_fraction.has_value(),
                  u"rollout_value"_s });
    fields.push_back({ u"Reliz nomi:"_s, release_name_of(request), Tone::Plain, false, u"release_name_value"_s });
    fields.push_back({ u"Ustuvorlik:"_s, priority_text(request.update_priority), Tone::Plain, false, u"priority_value"_s });
    // Both files in one row: "mapping.txt (3.0 MB) · simvollar: native-debug-symbols.zip (1.2 MB)".
    QString mapping;
    bool found = false;
    if (!sends_deobfuscation(request, settings)) {
        mapping = u"yuborilmaydi (o'chirilgan)"_s;
    } else if (!QFileInfo(request.aab_path).isFile()) {
        // A queue confirms before its builds: the files are looked for beside each new bundle.
        mapping = u"build'dan keyin qidiriladi — shu build'niki bo'lsa yuboriladi"_s;
        found = true;
    } else {
        QStringList sent;
        for (const DeobfuscationFile& file : deobfuscation_files_of(request, settings)) {
            const QString what = file.type == u"proguard"_s ? u"mapping"_s : u"simvollar"_s;
            found = found || !file.path.isEmpty();
            sent << (file.path.isEmpty()
                    ? what + (file.older ? u": eski (avvalgi build'niki) — yuborilmaydi"_s : u": topilmadi"_s)
                    : u"%1: %2 (%3 MB)"_s.arg(what, QFileInfo(file.path).fileName(),
                          QString::number(static_cast<double>(deobfuscation_size(file)) / 1048576.0, 'f', 1)));
        }
        mapping = sent.join(u" · "_s);
    }
    fields.push_back({ u"Mapping:"_s, mapping, found ? Tone::Plain : Tone::Muted, false, u"mapping_value"_s });
    fields.push_back(review_field(sends_without_review(request, settings), request.dry_run));
    return fields;
}

ConfirmPlan upload_plan(const UploadRequest& request, const Settings& settings)
{
    const AppInfo& app = request.app;
    const bool production = is_production_track(request.track);
    ConfirmPlan plan;
    plan.window_title = u"Play'ga yuklashni tasdiqlang"_s;
    plan.heading = u"Yuklashdan oldin tekshiring"_s;
    plan.form_title = u"Reliz"_s;
    plan.dry_run = request.dry_run;
    plan.staged_share = request.user_fraction;
    plan.fields = {
        { u"Ilova:"_s, app.name, Tone::Plain, false, u"app_value"_s },
        { u"applicationId:"_s, app.application_id, Tone::Plain, false, u"package_value"_s },
        { u"Versiya:"_s, u"%1 (versionCode %2)"_s.arg(app.version_name, QString::number(app.version_code)),
            Tone::Plain, false, u"version_value"_s },
        { u"Fayl:"_s, u"%1  (%2 MB)"_s.arg(QFileInfo(request.aab_path).fileName(), _size_mb(request.aab_path)),
            Tone::Plain, false, u"file_label"_s },
        { QString(), QDir::toNativeSeparators(request.aab_path), Tone::Muted, false, u"path_label"_s },
        { u"Track:"_s, _track_text(request.track, request.user_fraction), production ? Tone::Danger : Tone::Plain,
            production,
            u"track_value"_s },
    };
    for (PlanField& field : upload_extras(request, settings))
        plan.fields.push_back(std::move(field));
    plan.fields.push_back({ u"Rejim:"_s, request.dry_run ? u"QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s : u"HAQIQIY NASHR"_s,
        request.dry_run ? Tone::Good : Tone::Warn, true, u"mode_value"_s });
    // The name confirmed is the name sent. Only a bundle whose code cannot be read here is left
    // to be named with the code Play reads from it.
    plan.upload = request;
    if (examine_bundle(request.aab_path).version_code)
        plan.upload->release_name = release_name_of(request);
    plan.slots_title = u"«Nima yangi» — qaysi Play slotiga nima ketadi"_s;
    plan.slot_lines
        = explain_plan(request.notes, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too);
    plan.slot_texts = release_notes_for(request.notes, settings);
    if (settings.managed_publishing_reminder)
        plan.notes.push_back({ PlanNote::Kind::Reminder, reminder_text(), Tone::Warn });
    if (production && !request.dry_run)
        plan.notes.push_back({ PlanNote::Kind::Production, production_warning(request.user_fraction ? QStringList { percent_text(request.user_fraction) } : QStringList()),
            Tone::Danger });
    plan.agreement = agreement_text(request.dry_run);
    plan.ok_text = request.dry_run ? u"Quruq sinov"_s : u"Play'ga yuklash"_s;
    return plan;
}

ConfirmPlan change_plan(const ReleaseRequest& request, const std::vector<TrackReleases>& tracks)
{
    const ReleaseChange& change = request.change;
    ConfirmPlan plan;
    plan.window_title = action_title(change.action) + u" — "_s + request.app.application_id;
    plan.heading = action_title(change.action);
    plan.form_title = u"Reliz"_s;
    plan.dry_run = request.dry_run;
    plan.change = request;
    plan.tracks = tracks;
    if (change.status == u"inProgress"_s)
        plan.staged_share = change.user_fraction;

    ReleaseInfo release;
    release.version_codes = change.version_codes;
    std::sort(release.version_codes.begin(), release.version_codes.end());
    if (const TrackReleases* track = _track_of(tracks, change.track))
        for (const ReleaseInfo& candidate : track->releases)
            if (candidate.version_codes == release.version_codes)
                release = candidate;
    plan.fields.push_back({ u"Ilova:"_s, request.app.name, Tone::Plain, false, u"app_value"_s });
    plan.fields.push_back({ u"applicationId:"_s, request.app.application_id, Tone::Plain, false, u"package_value"_s });
    plan.fields.push_back(
        { u"Reliz:"_s, u"[%1] "_s.arg(change.track) + release_text(release), Tone::Plain, false, u"release_value"_s });
    if (change.action == ReleaseAction::Promote)
        plan.fields.push_back({ u"Qaysi track'ka:"_s, _track_text(change.to_track, change.user_fraction),
            is_production_track(change.to_track) ? Tone::Danger : Tone::Plain, is_production_track(change.to_track),
            u"target_value"_s });
    if (_takes_fraction(change.action))
        plan.fields.push_back({ u"Tarqatish:"_s, rollout_text(change.user_fraction),
            change.user_fraction ? Tone::Warn : Tone::Plain, change.user_fraction.has_value(), u"rollout_value"_s });
    if (!request.dry_run || request.changes_not_sent_for_review.value_or(false))
        plan.fields.push_back(review_field(request.changes_not_sent_for_review.value_or(false), request.dry_run));
    plan.fields.push_back({ u"Rejim:"_s,
        request.dry_run ? u"QURUQ REJIM — edits.validate, Play'da hech narsa O'ZGARMAYDI"_s : u"HAQIQIY O'ZGARTIRISH"_s,
        request.dry_run ? Tone::Good : Tone::Warn, true, u"mode_value"_s });

    const ReleasePlanLines lines = release_plan_lines(tracks, change);
    plan.track_title = u"Track — oldin va keyin"_s;
    plan.before = lines.before;
    plan.after = lines.after;
    plan.problem = lines.problem;
    // A promotion to production goes to its users like an upload there.
    if (!request.dry_run && change.action == ReleaseAction::Promote && is_production_track(change.to_track))
        plan.notes.push_back({ PlanNote::Kind::Production,
            production_warning(change.user_fraction ? QStringList { percent_text(change.user_fraction) } : QStringList()),
            Tone::Danger });
    if (!request.dry_run)
        plan.notes.push_back({ PlanNote::Kind::RealChange,
            u"DIQQAT: bu o'zgarish commit qilinadi va Play'dagi foydalanuvchilarga darhol ta'sir qiladi."_s,
            Tone::Danger });
    plan.agreement = agreement_text(request.dry_run);
    plan.ok_text = request.dry_run ? u"Quruq sinov"_s : u"Play'da o'zgartirish"_s;
    return plan;
}

QStringList plan_lines(const ConfirmPlan& plan)
{
    QStringList out;
    out << plan.heading;
    for (const PlanField& field : plan.fields) {
        const QString head = field.label.isEmpty() ? QString() : field.label + u' ';
        out << head.leftJustified(16) + field.value;
    }
    if (!plan.table_headers.isEmpty()) {
        out << QString() << plan.table_headers.join(u" | "_s);
        for (const auto& row : plan.table_rows) {
            QStringList cells;
            for (const PlanField& cell : row)
                cells << cell.value;
            out << cells.join(u" | "_s);
        }
        if (!plan.table_note.isEmpty())
            out << plan.table_note;
    }
    if (!plan.slots_title.isEmpty()) {
        out << QString() << plan.slots_title;
        for (const QString& line : plan.slot_lines)
            out << u"   "_s + line;
        if (plan.slot_texts.isEmpty()) {
            out << u"(matn yo'q)"_s;
        } else {
            for (const ReleaseNote& note : plan.slot_texts)
                out << QString() << u"[%1]"_s.arg(note.language) << note.text.split(u'\n');
        }
    }
    if (!plan.track_title.isEmpty()) {
        out << QString() << plan.track_title << u"Oldin:"_s;
        for (const QString& line : plan.before)
            out << u"   "_s + line;
        out << u"Keyin:"_s;
        if (plan.after.isEmpty())
            out << u"   —"_s;
        for (const QString& line : plan.after)
            out << u"   "_s + line;
    }
    if (!plan.problem.isEmpty()) {
        // Nothing to agree to: the change cannot be sent.
        out << QString() << plan.problem.split(u'\n');
        return out;
    }
    for (const PlanNote& note : plan.notes)
        out << QString() << note.text;
    out << QString() << plan.agreement;
    return out;
}

// --- the flow

std::shared_ptr<ReleaseFlow> ReleaseFlow::create(FlowHost& host, const Settings& settings, const SecretStore* store)
{
    return std::shared_ptr<ReleaseFlow>(new ReleaseFlow(host, settings, store));
}

ReleaseFlow::ReleaseFlow(FlowHost& host, const Settings& settings, const SecretStore* store)
    : m_host(host)
    , m_settings(settings)
    , m_store(store)
{ }

ReleaseFlow::~ReleaseFlow() = default;

void ReleaseFlow::cancel()
{
    m_cancel = true;
    const std::lock_guard lock(m_mutex);
    if (m_runner)
        m_runner->cancel();
}

bool ReleaseFlow::_refused(const Gate& gate)
{
    if (gate.go)
        return false;
    if (gate.refusal)
        m_host.refuse(*gate.refusal);
    _finish(gate.refusal ? FlowEnd::Refused : FlowEnd::Declined);
    return true;
}

void ReleaseFlow::_finish(FlowEnd end)
{
    m_stage = Stage::Ended;
    m_end = end;
}

QString ReleaseFlow::_announce_upload(const UploadRequest& request, qint64 code) const
{
    if (request.dry_run || m_no_record)
        return {};
    Entry entry = upload_entry(request, UploadOutcome {});
    entry.message.clear();
    entry.version_code = int(code);
    entry.artifact = request.aab_path;
    return owed::begin(entry, request.track, { code }, request.user_fraction ? u"inProgress"_s : u"completed"_s);
}

QString ReleaseFlow::_announce_change(const ReleaseRequest& request) const
{
    if (request.dry_run || m_no_record)
        return {};
    Entry entry = change_entry(request, ReleaseOutcome {});
    entry.message.clear();
    const QString track
        = request.change.action == ReleaseAction::Promote ? request.change.to_track : request.change.track;
    return owed::begin(entry, track, request.change.version_codes, request.change.status);
}

void ReleaseFlow::_record(Entry entry)
{
    if (m_no_record)
        return;
    // After the outcome, never instead of it.
    history::record(std::move(entry), [this](const QString& line) { m_host.log(line); });
}

void ReleaseFlow::build(
    const AppInfo& app, const BuildOptions& options, std::optional<UploadRequest> upload, std::optional<QString> sa_json)
{
    m_app = app;
    const Ask ask = [this](const QString& title, const QString& text) { return m_host.ask(title, text); };
    // The upload's checks first: a build is not worth its time without a key to upload with.
    if (upload) {
        upload->app = app;
        if (_refused(gate_upload(*upload, sa_json, ask)))
            return;
    }
    if (_refused(gate_build(app, m_settings, m_store, options.fmt, upload.has_value(), ask)))
        return;
    m_stage = Stage::Building;
    auto result = std::make_shared<BuildResult>();
    BuildRequest request(app, options.fmt, {}, options.clean);
    request.lock_wait_s = options.lock_wait_s;
    auto self = shared_from_this();
    m_host.off_thread(
        FlowHost::Work::Build,
        [self, result, request, where = options.where](const FlowHost::Reporter& report) {
            BuildRunner runner(self->m_settings, self->m_store);
            {
                const std::lock_guard lock(self->m_mutex);
                self->m_runner = &runner;
            }
            // A cancel that came before the runner existed still stops it at once.
            if (self->m_cancel)
                runner.cancel();
            *result = run_build(runner, request, report.log, &self->m_cancel, where);
            const std::lock_guard lock(self->m_mutex);
            self->m_runner = nullptr;
        },
        [self, result, upload = std::move(upload), sa = sa_json.value_or(QString())]() mutable {
            self->m_stage = Stage::Idle;
            const BuildResult& built = *result;
            const AppInfo& app = *self->m_app;
            FlowOutcome outcome(FlowOutcome::Kind::Built, app);
            outcome.ok = built.ok;
            outcome.build = built;
            outcome.then_upload = upload && built.ok && built.artifact;
            outcome.status = built.ok
                ? u"Build tayyor: %1"_s.arg(built.artifact ? QFileInfo(*built.artifact).fileName() : QString())
                : u"Build muvaffaqiyatsiz"_s;
            outcome.heading = u"Build muvaffaqiyatsiz"_s;
            outcome.advice = u"Gradle log'ining mazmunli qismi:"_s;
            self->m_host.outcome(outcome);
            self->_record(build_entry(app, built));
            if (!outcome.then_upload) {
                self->_finish(built.ok ? FlowEnd::Done : FlowEnd::Failed);
                return;
            }
            upload->aab_path = *built.artifact;
            upload->built_since = built.started;
            self->_upload_confirmed(std::move(*upload), sa);
        });
}

void ReleaseFlow::upload(UploadRequest request, std::optional<QString> sa_json)
{
    m_app = request.app;
    const Ask ask = [this](const QString& title, const QString& text) { return m_host.ask(title, text); };
    if (_refused(gate_upload(request, sa_json, ask)))
        return;
    if (!QFileInfo(request.aab_path).isFile()) {
        m_host.refuse({ u"AAB"_s, u"AAB fayli topilmadi: "_s + QDir::toNativeSeparators(request.aab_path), {} });
        _finish(FlowEnd::Refused);
        return;
    }
    _upload_confirmed(std::move(request), *sa_json);
}

void ReleaseFlow::_upload_confirmed(UploadRequest request, const QString& sa_json, bool confirmed)
{
    if (!m_confirmed && !confirmed) {
        ConfirmPlan plan = upload_plan(request, m_settings);
        const FlowHost::Answer answer = m_host.confirm(plan);
        if (answer != FlowHost::Answer::Yes) {
            if (answer == FlowHost::Answer::No)
                m_host.log(u"[YUKLASH] Foydalanuvchi bekor qildi — hech nima yuborilmadi."_s);
            _finish(FlowEnd::Declined);
            return;
        }
        // The name and priority as the user left them in the confirmation.
        if (plan.upload)
            request = std::move(*plan.upload);
    }
    m_host.log(QString(70, u'='));
    m_stage = Stage::Uploading;
    auto outcome = std::make_shared<UploadOutcome>();
    auto self = shared_from_this();
    // Announced right before the commit, with the code Play read from the bundle.
    const auto announced = std::make_shared<QString>();
    const auto shared_request = std::make_shared<const UploadRequest>(std::move(request));
    m_host.off_thread(
        FlowHost::Work::Upload,
        [self, outcome, shared_request, sa_json, announced](const FlowHost::Reporter& report) {
            *outcome = run_upload(sa_json, *shared_request, self->m_settings, report.log, report.progress,
                [self, shared_request, announced](
                    qint64 code) { *announced = self->_announce_upload(*shared_request, code); });
        },
        [self, outcome, shared_request, sa_json, announced] {
            self->m_stage = Stage::Idle;
            const UploadRequest& request = *shared_request;
            // "Nothing was published" would be false for an unknown end: the release may be live.
            const FlowOutcome shown = _publish_outcome(FlowOutcome::Kind::Uploaded, request.app, *outcome,
                request.dry_run, request.track, u"Nashr qilindi -> "_s + request.track,
                { u"Yuklash natijasi noma'lum — Play Console'da tekshiring"_s, u"Yuklash natijasi noma'lum"_s,
                    u"Reliz Play'ga chiqqan bo'lishi ham mumkin. Play Console'da tekshirmasdan qayta yuklamang."_s,
                    u"Yuklash muvaffaqiyatsiz"_s, u"Yuklash muvaffaqiyatsiz"_s,
                    u"Hech narsa nashr qilinmadi (edit bekor qilindi)."_s });
            self->m_host.outcome(shown);
            self->_record(upload_entry(request, *outcome));
            // An unknown end stays announced: the next start reads the live track and writes
            // the settled entry.
            if (outcome->kind != UploadOutcome::Kind::Unknown)
                owed::end(*announced);
            const std::optional<FlowOffer> offer = self->m_confirmed
                ? std::nullopt
                : offer_for(*outcome, sends_without_review(request, self->m_settings), false);
            if (offer && self->m_host.accept_offer(*offer)) {
                UploadRequest again = request;
                if (offer->kind == FlowOffer::Kind::WithoutReview) {
                    again.changes_not_sent_for_review = true;
                } else {
                    again.draft = true;
                    again.user_fraction.reset();
                }
                self->_upload_confirmed(std::move(again), sa_json, true);
                return;
            }
            self->_finish(_end_of(shown));
        });
}

void ReleaseFlow::change(const AppInfo& app, const ChangeWish& wish, bool dry_run, std::optional<QString> sa_json,
    std::optional<std::vector<TrackReleases>> tracks)
{
    m_app = app;
    ReleaseRequest request(app);
    request.dry_run = dry_run;
    if (_refused(gate_release(request, sa_json)))
        return;
    if (tracks) {
        _change_with(app, wish, dry_run, *sa_json, *tracks);
        return;
    }
    m_host.log(u"[PLAY] %1: Play'dagi relizlar o'qilmoqda (read-only)..."_s.arg(app.application_id));
    m_stage = Stage::Reading;
    auto read = std::make_shared<VerifyOutcome>();
    auto self = shared_from_this();
    const QString sa = *sa_json;
    m_host.off_thread(
        FlowHost::Work::Read,
        [read, sa, package = app.application_id](const FlowHost::Reporter&) { *read = run_verify(sa, package); },
        [self, read, app, wish, dry_run, sa] {
            self->m_stage = Stage::Idle;
            if (!read->ok) {
                FlowOutcome shown(FlowOutcome::Kind::Verified, app);
                shown.verify = *read;
                shown.heading = u"Play tekshiruvi muvaffaqiyatsiz"_s;
                self->m_host.outcome(shown);
                self->_finish(FlowEnd::Failed);
                return;
            }
            self->_change_with(app, wish, dry_run, sa, read->releases);
        });
}

void ReleaseFlow::_change_with(const AppInfo& app, const ChangeWish& wish, bool dry_run, const QString& sa_json,
    const std::vector<TrackReleases>& tracks)
{
    ReleaseRequest request(app);
    request.dry_run = dry_run;
    request.changes_not_sent_for_review
        = wish.changes_not_sent_for_review.value_or(m_settings.changes_not_sent_for_review);
    try {
        const ReleaseInfo release = wish.release ? *wish.release : release_for_action(tracks, wish.track, wish.action);
        request.change = change_for(wish.track, release, wish.action, wish.user_fraction, wish.to_track);
    } catch (const PublishError& e) {
        m_host.refuse({ e.message(), QString(), {} });
        _finish(FlowEnd::Refused);
        return;
    }
    ConfirmPlan plan = change_plan(request, tracks);
    // A release the front end picked comes with choices the user still makes in the confirmation;
    // a change asked for in full that Play cannot take is not put to the user at all.
    if (!plan.problem.isEmpty() && !wish.release) {
        m_host.log(plan_lines(plan).join(u'\n'));
        m_host.refuse(
            { u"Bu o'zgarishni Play'ga yuborib bo'lmaydi — Play'da hech narsa o'zgarmadi."_s, QString(), {} });
        _finish(FlowEnd::Refused);
        return;
    }
    if (!m_confirmed) {
        const FlowHost::Answer answer = m_host.confirm(plan);
        if (answer != FlowHost::Answer::Yes || !plan.problem.isEmpty() || !plan.change) {
            if (answer == FlowHost::Answer::No)
                m_host.log(u"[PLAY] Foydalanuvchi bekor qildi — Play'da hech narsa o'zgarmadi."_s);
            _finish(FlowEnd::Declined);
            return;
        }
        request = *plan.change;
    }
    _change_confirmed(std::move(request), sa_json);
}

void ReleaseFlow::_change_confirmed(ReleaseRequest request, const QString& sa_json)
{
    m_host.log(QString(70, u'='));
    m_host.log(u"[PLAY] %1: %2"_s.arg(action_name(request.change.action), change_summary(request.change)));
    m_stage = Stage::Changing;
    auto outcome = std::make_shared<ReleaseOutcome>();
    auto self = shared_from_this();
    const QString announced = _announce_change(request);
    m_host.off_thread(
        FlowHost::Work::Change,
        [self, outcome, request, sa_json](const FlowHost::Reporter& report) {
            *outcome = run_release_change(sa_json, request, self->m_settings, report.log);
        },
        [self, outcome, request, sa_json, announced] {
            self->m_stage = Stage::Idle;
            const QString track
                = request.change.action == ReleaseAction::Promote ? request.change.to_track : request.change.track;
            const FlowOutcome shown = _publish_outcome(FlowOutcome::Kind::Changed, request.app, *outcome,
                request.dry_run, track, u"Play'da o'zgartirildi -> "_s + outcome->result.track,
                { u"Natija noma'lum — Play Console'da tekshiring"_s, u"Play'dagi o'zgarish natijasi noma'lum"_s,
                    u"O'zgarish Play'da bajarilgan bo'lishi ham mumkin. Play Console'da tekshirmasdan qaytarmang."_s,
                    u"Play'dagi o'zgarish bajarilmadi"_s, u"Play'dagi o'zgarish bajarilmadi"_s,
                    u"Play'da hech narsa o'zgarmadi (edit bekor qilindi)."_s });
            self->m_host.outcome(shown);
            self->_record(change_entry(request, *outcome));
            if (outcome->kind != ReleaseOutcome::Kind::Unknown)
                owed::end(announced);
            const bool without_review
                = request.changes_not_sent_for_review.value_or(self->m_settings.changes_not_sent_for_review);
            const std::optional<FlowOffer> offer
                = self->m_confirmed ? std::nullopt : offer_for(*outcome, without_review, true);
            if (offer && self->m_host.accept_offer(*offer)) {
                ReleaseRequest again = request;
                again.changes_not_sent_for_review = true;
                self->_change_confirmed(std::move(again), sa_json);
                return;
            }
            self->_finish(_end_of(shown));
        });
}

void ReleaseFlow::verify(const AppInfo& app, std::optional<QString> sa_json)
{
    m_app = app;
    if (_refused(gate_verify(app, sa_json)))
        return;
    m_host.log(u"[PLAY] %1 tekshirilmoqda (read-only)..."_s.arg(app.application_id));
    m_stage = Stage::Reading;
    auto read = std::make_shared<VerifyOutcome>();
    auto self = shared_from_this();
    m_host.off_thread(
        FlowHost::Work::Read,
        [read, sa = *sa_json, package = app.application_id](
            const FlowHost::Reporter&) { *read = run_verify(sa, package); },
        [self, read] {
            self->m_stage = Stage::Idle;
            FlowOutcome shown(FlowOutcome::Kind::Verified, *self->m_app);
            shown.verify = *read;
            shown.ok = read->ok;
            shown.heading = u"Play tekshiruvi muvaffaqiyatsiz"_s;
            self->m_host.outcome(shown);
            self->_finish(read->ok ? FlowEnd::Done : FlowEnd::Failed);
        });
}

} // namespace ferrowick::core
