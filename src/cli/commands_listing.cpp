// SPDX-License-Identifier: MIT
// The store listing command: the project's texts, what would change on Play, and the push. The
// listing and its slots come from the core, and the core's listing flow runs the rest, as it
// does for the window.
#include "cli/commands.h"

#include "core/release/listing_flow.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

namespace {

QStringList _listing_lines(const core::ListingPlan& plan)
{
    QStringList lines;
    for (const core::LocaleListing& entry : plan.listing.locales) {
        lines << u"[%1] %2"_s.arg(entry.locale, core::locale_title(entry.locale));
        for (const core::ListingField field : core::LISTING_FIELDS) {
            const QString text = entry.texts.get(field);
            const QString count = core::listing_count(field, text).text;
            const QString head = u"    "_s + QString(core::field_title(field) + u':').leftJustified(15);
            if (field == core::ListingField::FullDescription || text.isEmpty())
                lines << head + count;
            else
                lines << head + text + u"   ("_s + count + u')';
            if (entry.sources.contains(field))
                lines << u"        "_s + QDir::toNativeSeparators(entry.sources.value(field));
        }
        for (const core::ImageType type : core::IMAGE_TYPES) {
            const QList<core::ListingImage> images = entry.images.value(type);
            if (images.isEmpty())
                continue;
            qint64 bytes = 0;
            for (const core::ListingImage& image : images)
                bytes += image.bytes;
            lines << u"    "_s + QString(core::image_title(type) + u':').leftJustified(15)
                    + u"%1 ta fayl (%2)"_s.arg(images.size()).arg(core::image_bytes_text(bytes));
            lines << u"        "_s + QDir::toNativeSeparators(QFileInfo(images.first().path).absolutePath());
        }
    }
    if (plan.listing.locales.isEmpty())
        lines << u"Loyihada do'kon sahifasi matnlari yo'q."_s;
    lines << QString() << u"Play'ga aynan shunday yuboriladi:"_s;
    for (const QString& line : plan.plan)
        lines << u"   "_s + line;
    return lines;
}

// The console's side of the listing's flow: the reading (for --diff), the confirmation as
// lines on standard error, the push's end; the steps in place.
class ListingConsole : public core::ListingHost {
public:
    ListingConsole(Context& ctx, bool pushing)
        : m_ctx(ctx)
        , m_pushing(pushing)
    { }

    void refuse(const core::Refusal& refusal) override { show_refusal(m_ctx, refusal); }
    void log(const QString& line) override { m_ctx.console.info(line); }

    void compared(const core::ListingReading& reading) override
    {
        Console& console = m_ctx.console;
        if (!reading.ok) {
            console.error(u"play_refused"_s, u"Play'dagi do'kon sahifasini o'qib bo'lmadi"_s);
            console.info(reading.text);
            return;
        }
        // A push shows the changes in its confirmation.
        if (m_pushing)
            return;
        console.result(QString());
        console.result(u"Play'dagi sahifaga nisbatan o'zgarishlar:"_s);
        for (const QString& line : core::listing_diff_lines(reading.changes, reading.play))
            console.result(u"   "_s + line);
        if (!core::changes_anything(reading.changes))
            console.result(u"   (o'zgarish yo'q)"_s);
    }

    void nothing_to_send() override
    {
        m_ctx.console.info(u"[PLAY] Play'dagi do'kon sahifasi loyihadagi bilan bir xil — hech narsa yuborilmadi."_s);
    }

    bool confirm(const core::ListingConfirmation& confirmation) override
    {
        return m_ctx.console.ask(u"Do'kon sahifasini yuborishni tasdiqlang"_s, confirmation.lines.join(u'\n'));
    }

    void outcome(const core::ListingOutcome& outcome) override
    {
        Console& console = m_ctx.console;
        switch (outcome.kind) {
        case core::ListingOutcome::Kind::Done:
            console.result(outcome.result.message);
            return;
        case core::ListingOutcome::Kind::Unknown:
            console.error(u"outcome_unknown"_s, u"Do'kon sahifasi natijasi noma'lum — Play Console'da tekshiring"_s);
            console.info(outcome.text);
            if (!outcome.console_url.isEmpty())
                console.result(u"Play Console: "_s + outcome.console_url);
            return;
        case core::ListingOutcome::Kind::Failed:
            console.error(u"play_refused"_s, outcome.text);
            console.info(u"Play'da hech narsa o'zgarmadi (edit bekor qilindi)."_s);
            return;
        }
    }

    void off_thread(core::FlowHost::Work, std::function<void(const core::FlowHost::Reporter&)> job,
        std::function<void()> then) override
    {
        Console& console = m_ctx.console;
        job({ [&console](const QString& line) { console.info(line); }, [](int) {} });
        then();
    }

private:
    Context& m_ctx;
    const bool m_pushing;
};

} // namespace

int cmd_listing(Context& ctx)
{
    const QCommandLineOption diff(u"diff"_s, u"Play'dagi sahifani o'qib, nima o'zgarishini ko'rsatadi (faqat o'qish)."_s);
    const QCommandLineOption push(u"push"_s,
        u"Sahifani Play'ga yuboradi: o'zgargan tillar bitta edit'da yangilanadi. Oldin o'zgarishlar ko'rsatiladi va "
        u"so'raladi; terminal bo'lmasa --yes shart."_s);
    const Usage usage { u"listing"_s,
        u"ILOVA [--diff] [--push] [--changes-not-sent-for-review] [--dry-run] [--yes] [--json] [--key-file FAYL]"_s,
        u"Play do'kon sahifasining matnlari (sarlavha 30, qisqa tavsif 80, to'liq tavsif 4000 belgigacha): "
        u"fastlane/metadata/android/<til>/ yoki android/app/src/main/play/listings/<til>/ dan o'qiladi, o'zbek, "
        u"rus va ingliz tillari «Nima yangi» kabi slotlarga joylanadi. --dry-run — --push'ning quruq sinovi: Play "
        u"tekshiradi, hech narsa o'zgarmaydi."_s,
        { diff, push, review_option(), dry_run_option(), yes_option(), json_option(), key_file_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    const bool dry_run = parser.isSet(u"dry-run"_s);
    const bool pushing = parser.isSet(push) || dry_run;
    const bool reading = pushing || parser.isSet(diff);
    // As for an upload: the option asks for the flag, else the setting decides.
    const bool without_review
        = parser.isSet(u"changes-not-sent-for-review"_s) || ctx.settings.changes_not_sent_for_review;
    const bool yes = parser.isSet(u"yes"_s);
    ctx.console.set_assume_yes(yes);
    // Refused before any work: the confirmation could never be given.
    if (pushing && !yes && !ctx.console.interactive())
        return usage_error(ctx, usage, u"terminal yo'q: do'kon sahifasini yuborishni tasdiqlash uchun --yes bering"_s);

    const auto app = resolve_app(ctx, parser.positionalArguments().first(), false);
    if (!app)
        return EXIT_FAILED;
    ListingConsole host(ctx, pushing);
    const auto flow = core::ListingFlow::create(host, *app, core::plan_listing(*app, ctx.settings));
    const core::ListingPlan& plan = flow->plan();
    // The JSON object holds what was learnt up to the end, whatever the end.
    const auto end = [&](int status) {
        const auto& read = flow->reading();
        const auto& outcome = flow->outcome();
        ctx.console.result_json(core::listing_json(*app, plan, read ? &*read : nullptr,
            outcome ? &*outcome : nullptr, dry_run, flow->without_review()));
        return status;
    };

    for (const QString& line : _listing_lines(plan))
        ctx.console.result(line);
    for (const QString& problem : plan.problems)
        ctx.console.info(u"[!] "_s + problem);
    if (!reading)
        return end(EXIT_DONE);

    core::SecretStore user_store;
    core::RunSecrets secrets(user_store, key_file(parser), QProcessEnvironment::systemEnvironment());
    std::optional<QString> sa_json;
    if (!take_service_account(ctx, secrets, app->key, sa_json))
        return end(EXIT_FAILED);
    if (pushing)
        flow->push(sa_json, dry_run, without_review);
    else
        flow->compare(sa_json);
    switch (flow->end()) {
    case core::FlowEnd::Done:
        return end(EXIT_DONE);
    case core::FlowEnd::Unknown:
        return end(EXIT_UNKNOWN);
    case core::FlowEnd::Declined:
        return end(stopped(ctx));
    case core::FlowEnd::Running:
    case core::FlowEnd::Failed:
    case core::FlowEnd::Refused:
        break;
    }
    return end(EXIT_FAILED);
}

} // namespace ferrowick::cli
