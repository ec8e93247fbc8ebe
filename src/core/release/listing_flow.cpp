// SPDX-License-Identifier: MIT
#include "core/release/listing_flow.h"

#include "core/play/publisher.h"
#include "core/store/history.h"

#include <QDir>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

ordered_json _texts_json(const ListingTexts& texts)
{
    ordered_json out = ordered_json::object();
    for (const ListingField field : LISTING_FIELDS)
        out[field_member(field).toStdString()] = texts.get(field).toStdString();
    return out;
}

ordered_json _strings(const QStringList& list)
{
    ordered_json out = ordered_json::array();
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

ordered_json _files_json(const QList<ListingImage>& images)
{
    ordered_json out = ordered_json::array();
    for (const ListingImage& image : images)
        out.push_back({ { "path", image.path.toStdString() }, { "sha256", image.sha256.toStdString() },
            { "width", image.size.width() }, { "height", image.size.height() }, { "bytes", image.bytes } });
    return out;
}

} // namespace

ListingPlan plan_listing(const ProjectListing& listing, const Settings& settings)
{
    ListingPlan plan;
    plan.listing = listing;
    plan.targets = listing_slots(listing, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too);
    plan.plan = listing_plan(listing, plan.targets, settings.uz_into_ru_slot);
    plan.problems = listing_problems(sent_part(listing, plan.targets));
    return plan;
}

ListingPlan plan_listing(const AppInfo& app, const Settings& settings)
{
    return plan_listing(read_listing(app), settings);
}

Gate gate_listing_read(const AppInfo& app, const std::optional<QString>& sa_json)
{
    if (app.application_id.isEmpty())
        return { false,
            Refusal {
                u"applicationId"_s, u"applicationId topilmadi — Play'dagi do'kon sahifasini o'qib bo'lmaydi."_s, {} } };
    return gate_verify(app, sa_json);
}

Gate gate_listing_push(const AppInfo& app, const ListingPlan& plan, const std::optional<QString>& sa_json)
{
    if (plan.targets.isEmpty()) {
        QStringList places;
        for (const QString& root : listing_roots(app))
            places << u"• "_s + QDir::toNativeSeparators(root) + u"/<til>/title.txt"_s;
        return { false,
            Refusal { u"Do'kon sahifasi"_s,
                u"Loyihada do'kon sahifasi matnlari topilmadi. Ular shu joylardan o'qiladi:\n"_s + places.join(u'\n'),
                {} } };
    }
    if (!plan.problems.isEmpty())
        return { false,
            Refusal { u"Do'kon sahifasi"_s,
                bullets(plan.problems) + u"\n\nFayllarni tuzating va qayta o'qing — Play'ga hech narsa yuborilmadi."_s,
                u"Do'kon sahifasini Play'ga yuborib bo'lmaydi"_s } };
    return gate_listing_read(app, sa_json);
}

ListingReading read_listing_on_play(const QString& sa_json, const QString& package, const QList<ListingSlot>& targets)
{
    ListingReading reading;
    try {
        reading.play = read_play_listings(sa_json, package, targets);
        reading.changes = listing_diff(targets, reading.play);
        reading.ok = true;
    } catch (const PublishError& error) {
        reading.text = error.message();
    } catch (const std::exception& error) {
        reading.text = u"Kutilmagan xato: "_s + QString::fromUtf8(error.what());
    }
    return reading;
}

QString listing_agreement(bool dry_run)
{
    return dry_run ? u"Yuqoridagilarni tekshirdim"_s : u"Yuqoridagilarni tekshirdim va sahifani yangilashga roziman"_s;
}

QString listing_public_warning()
{
    return u"DIQQAT: do'kon sahifasi Play'dagi barcha foydalanuvchilarga ko'rinadi — matnlarni yana bir bor "
           u"o'qib chiqing."_s;
}

QStringList listing_confirmation(const AppInfo& app, const ListingPlan& plan, const std::vector<ListingChange>& changes,
    const std::vector<PlayListing>& play, bool dry_run, bool without_review)
{
    QStringList out;
    out << u"Do'kon sahifasini yuborishdan oldin tekshiring"_s;
    out << u"Ilova:          "_s + app.name;
    out << u"applicationId:  "_s + app.application_id;
    out << u"Rejim:          "_s
            + (dry_run ? u"QURUQ REJIM — Play'da hech narsa O'ZGARMAYDI"_s : u"HAQIQIY O'ZGARTIRISH"_s);
    const PlanField review = review_field(without_review, dry_run);
    out << QString(review.label + u' ').leftJustified(16) + review.value;
    out << QString();
    out << u"Qaysi Play tiliga qaysi sahifa ketadi"_s;
    for (const QString& line : plan.plan)
        out << u"   "_s + line;
    out << QString();
    out << u"Play'dagi sahifaga nisbatan o'zgarishlar"_s;
    const QStringList diff = listing_diff_lines(changes, play);
    for (const QString& line : diff)
        out << u"   "_s + line;
    if (!changes_anything(changes))
        out << u"   (o'zgarish yo'q — Play'ga hech narsa yuborilmaydi)"_s;
    int files = 0;
    qint64 bytes = 0;
    for (const ListingChange& change : changes)
        for (const ImageChange& image : change.images)
            for (const ListingImage& file : image.after) {
                ++files;
                bytes += file.bytes;
            }
    if (files > 0)
        out << u"   Rasmlar: %1 ta fayl yuklanadi (%2)"_s.arg(files).arg(image_bytes_text(bytes));
    if (!dry_run) {
        out << QString();
        out << listing_public_warning();
    }
    out << QString();
    out << listing_agreement(dry_run);
    return out;
}

ListingOutcome run_listing_push(const QString& sa_json, const QString& package, const ListingPlan& plan, bool dry_run,
    const std::function<void(const QString&)>& on_log, bool without_review)
{
    ListingOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        outcome.result = push_listing(sa_json, package, plan.targets, dry_run, on_log, without_review);
        outcome.kind = ListingOutcome::Kind::Done;
    } catch (const PublishOutcomeUnknown& error) {
        outcome.kind = ListingOutcome::Kind::Unknown;
        outcome.text = error.message();
        outcome.console_url = error.console_url();
    } catch (const PublishError& error) {
        outcome.text = error.message();
        outcome.refusal = error.refusal();
    } catch (const std::exception& error) {
        outcome.text = u"Kutilmagan xato: "_s + QString::fromUtf8(error.what());
    }
    outcome.duration_s = double(timer.elapsed()) / 1000.0;
    return outcome;
}

std::optional<FlowOffer> listing_offer(const ListingOutcome& outcome, bool without_review)
{
    if (outcome.kind != ListingOutcome::Kind::Failed)
        return std::nullopt;
    return offer_for(outcome.refusal, without_review, true);
}

Entry listing_entry(const AppInfo& app, bool dry_run, const ListingOutcome& outcome)
{
    Entry entry = entry_for(app, u"listing"_s);
    const bool done = outcome.kind == ListingOutcome::Kind::Done;
    entry.ok = done;
    entry.dry_run = dry_run;
    entry.duration_s = outcome.duration_s;
    entry.langs = done ? outcome.result.languages : QStringList();
    QString message = done ? outcome.result.message : outcome.text;
    if (dry_run && !message.startsWith(u"DRY-RUN"_s))
        message = u"DRY-RUN: "_s + message;
    entry.message = first_code_points(message, 400);
    return entry;
}

std::shared_ptr<ListingFlow> ListingFlow::create(ListingHost& host, AppInfo app, ListingPlan plan)
{
    return std::shared_ptr<ListingFlow>(new ListingFlow(host, std::move(app), std::move(plan)));
}

ListingFlow::ListingFlow(ListingHost& host, AppInfo app, ListingPlan plan)
    : m_host(host)
    , m_app(std::move(app))
    , m_plan(std::move(plan))
{ }

void ListingFlow::compare(std::optional<QString> sa_json)
{
    m_pushing = false;
    const Gate gate = gate_listing_read(m_app, sa_json);
    _read(gate, sa_json);
}

void ListingFlow::push(std::optional<QString> sa_json, bool dry_run, bool without_review)
{
    m_pushing = true;
    m_dry_run = dry_run;
    m_without_review = without_review;
    const Gate gate = gate_listing_push(m_app, m_plan, sa_json);
    _read(gate, sa_json);
}

void ListingFlow::_read(const Gate& gate, const std::optional<QString>& sa_json)
{
    if (!gate.go) {
        if (gate.refusal)
            m_host.refuse(*gate.refusal);
        m_end = gate.refusal ? FlowEnd::Refused : FlowEnd::Declined;
        return;
    }
    m_sa_json = *sa_json;
    m_host.log(u"[PLAY] %1: Play'dagi do'kon sahifasi o'qilmoqda (read-only)..."_s.arg(m_app.application_id));
    auto read = std::make_shared<ListingReading>();
    auto self = shared_from_this();
    m_host.off_thread(
        FlowHost::Work::Read,
        [read, sa = m_sa_json, package = m_app.application_id, targets = m_plan.targets](
            const FlowHost::Reporter&) { *read = read_listing_on_play(sa, package, targets); },
        [self, read] {
            self->m_reading = std::move(*read);
            self->_on_read();
        });
}

void ListingFlow::_on_read()
{
    const ListingReading& reading = *m_reading;
    m_host.compared(reading);
    if (!reading.ok) {
        m_end = FlowEnd::Failed;
        return;
    }
    if (!m_pushing) {
        m_end = FlowEnd::Done;
        return;
    }
    if (!changes_anything(reading.changes)) {
        m_host.nothing_to_send();
        m_end = FlowEnd::Done;
        return;
    }
    const ListingConfirmation confirmation { m_app, m_plan, reading, m_dry_run, m_without_review,
        listing_confirmation(m_app, m_plan, reading.changes, reading.play, m_dry_run, m_without_review) };
    if (!m_host.confirm(confirmation)) {
        m_host.log(u"[PLAY] Foydalanuvchi bekor qildi — Play'da hech narsa o'zgarmadi."_s);
        m_end = FlowEnd::Declined;
        return;
    }
    _push();
}

void ListingFlow::_push()
{
    m_host.log(QString(70, u'='));
    m_host.log(u"[PLAY] do'kon sahifasi: %1"_s.arg(m_dry_run ? u"quruq sinov"_s : u"yuborilmoqda"_s));
    auto pushed = std::make_shared<ListingOutcome>();
    auto self = shared_from_this();
    m_host.off_thread(
        FlowHost::Work::Change,
        [pushed, sa = m_sa_json, package = m_app.application_id, plan = m_plan, dry_run = m_dry_run,
            without_review = m_without_review](const FlowHost::Reporter& report) {
            *pushed = run_listing_push(sa, package, plan, dry_run, report.log, without_review);
        },
        [self, pushed] {
            self->m_outcome = std::move(*pushed);
            self->_on_pushed();
        });
}

void ListingFlow::_on_pushed()
{
    const ListingOutcome& outcome = *m_outcome;
    // The outcome first, then its history entry: a journal that cannot be written costs a line.
    m_host.outcome(outcome);
    history::record(listing_entry(m_app, m_dry_run, outcome), [this](const QString& line) { m_host.log(line); });
    if (const auto offer = listing_offer(outcome, m_without_review); offer && m_host.accept_offer(*offer)) {
        m_without_review = true;
        _push();
        return;
    }
    switch (outcome.kind) {
    case ListingOutcome::Kind::Done:
        m_end = FlowEnd::Done;
        break;
    case ListingOutcome::Kind::Unknown:
        m_end = FlowEnd::Unknown;
        break;
    case ListingOutcome::Kind::Failed:
        m_end = FlowEnd::Failed;
        break;
    }
}

ordered_json listing_json(const AppInfo& app, const ListingPlan& plan, const ListingReading* reading,
    const ListingOutcome* outcome, bool dry_run, bool without_review)
{
    ordered_json out = ordered_json::object();
    out["app_key"] = app.key.toStdString();
    out["package"] = app.application_id.toStdString();
    ordered_json locales = ordered_json::array();
    for (const LocaleListing& entry : plan.listing.locales) {
        ordered_json item = { { "locale", entry.locale.toStdString() } };
        item.update(_texts_json(entry.texts));
        ordered_json sources = ordered_json::object();
        for (const ListingField field : LISTING_FIELDS)
            if (entry.sources.contains(field))
                sources[field_member(field).toStdString()] = entry.sources.value(field).toStdString();
        item["sources"] = sources;
        ordered_json images = ordered_json::object();
        for (auto it = entry.images.begin(); it != entry.images.end(); ++it)
            images[image_member(it.key()).toStdString()] = _files_json(it.value());
        item["images"] = images;
        locales.push_back(item);
    }
    out["locales"] = locales;
    ordered_json targets = ordered_json::array();
    for (const ListingSlot& slot : plan.targets)
        targets.push_back({ { "language", slot.language.toStdString() }, { "source", slot.source.toStdString() } });
    out["slots"] = targets;
    out["problems"] = _strings(plan.problems);
    if (reading) {
        ordered_json play = ordered_json::object();
        play["ok"] = reading->ok;
        if (!reading->ok)
            play["error"] = reading->text.toStdString();
        ordered_json changes = ordered_json::array();
        for (const ListingChange& change : reading->changes) {
            QStringList fields;
            for (const ListingField field : change.changed)
                fields << field_member(field);
            ordered_json images = ordered_json::array();
            for (const ImageChange& image : change.images)
                images.push_back({ { "type", image_member(image.type).toStdString() },
                    { "before", _strings(image.before) }, { "after", _files_json(image.after) } });
            changes.push_back({ { "language", change.language.toStdString() },
                { "source", change.source.toStdString() }, { "created", change.created },
                { "changed", _strings(fields) }, { "before", _texts_json(change.before) },
                { "after", _texts_json(change.after) }, { "images", images } });
        }
        play["changes"] = changes;
        QStringList languages;
        for (const PlayListing& listing : reading->play)
            languages << listing.language;
        play["languages"] = _strings(languages);
        out["play"] = play;
    }
    if (outcome) {
        // As an upload's: outcome, message and console_url at the top.
        const bool done = outcome->kind == ListingOutcome::Kind::Done;
        out["outcome"] = done ? "done" : outcome->kind == ListingOutcome::Kind::Unknown ? "unknown" : "failed";
        out["message"] = (done ? outcome->result.message : outcome->text).toStdString();
        out["console_url"]
            = outcome->console_url.isEmpty() ? ordered_json() : ordered_json(outcome->console_url.toStdString());
        out["duration_s"] = outcome->duration_s;
        out["push"] = { { "dry_run", dry_run }, { "changes_not_sent_for_review", without_review },
            { "languages", _strings(outcome->result.languages) }, { "images", outcome->result.images } };
    }
    return out;
}

} // namespace ferrowick::core
