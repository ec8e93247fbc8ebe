// SPDX-License-Identifier: MIT
// The staged-rollout commands: rollout and promote. Their arguments are checked here; the
// actions themselves come from the core's staged-rollout steps, which take the same checks and
// confirmation plan as the window.
#include "cli/commands.h"

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

namespace {

// A percentage of users: above 0, at most 100.
std::optional<double> _percent(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0.0 && value <= 100.0))
        return std::nullopt;
    return value;
}

int _not_yet(Context& ctx, const Spec& spec)
{
    ctx.console.info(u"[XATO] «%1» buyrug'i bu versiyada hali yo'q."_s.arg(spec.name));
    return EXIT_FAILED;
}

} // namespace

int cmd_rollout(Context& ctx)
{
    const QCommandLineOption track(u"track"_s, u"Track."_s, u"track"_s);
    const QCommandLineOption percent(u"percent"_s, u"Chiqarish foizini shu qiymatga o'zgartiradi."_s, u"P"_s);
    const QCommandLineOption halt(u"halt"_s, u"Chiqarishni to'xtatadi."_s);
    const QCommandLineOption resume(u"resume"_s, u"To'xtatilgan chiqarishni shu foiz bilan davom ettiradi."_s, u"P"_s);
    const QCommandLineOption complete(u"complete"_s, u"Chiqarishni yakunlaydi (hamma foydalanuvchiga)."_s);
    const Spec spec { u"rollout"_s,
        u"ILOVA --track T (--percent P | --halt | --resume P | --complete) [--dry-run] [--yes]"_s,
        u"Trackdagi bosqichli relizni boshqaradi: foizni o'zgartiradi, to'xtatadi, davom ettiradi yoki yakunlaydi."_s,
        { track, percent, halt, resume, complete, dry_run_option(), yes_option(), key_file_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, spec, parser))
        return *end;
    if (!parser.isSet(track))
        return usage_error(ctx, spec, u"--track kerak"_s);
    const int actions = int(parser.isSet(percent)) + int(parser.isSet(halt)) + int(parser.isSet(resume))
        + int(parser.isSet(complete));
    if (actions != 1)
        return usage_error(ctx, spec, u"--percent, --halt, --resume va --complete dan aynan bittasi kerak"_s);
    if ((parser.isSet(percent) && !_percent(parser.value(percent)))
        || (parser.isSet(resume) && !_percent(parser.value(resume))))
        return usage_error(ctx, spec, u"foiz 0 dan katta va 100 dan oshmaydigan son bo'lishi kerak"_s);
    return _not_yet(ctx, spec);
}

int cmd_promote(Context& ctx)
{
    const QCommandLineOption from(u"from"_s, u"Qaysi trackdan."_s, u"T1"_s);
    const QCommandLineOption to(u"to"_s, u"Qaysi trackka."_s, u"T2"_s);
    const QCommandLineOption percent(
        u"percent"_s, u"Yangi trackda shu foizdan boshlaydi (berilmasa yoki 100 — yakunlangan)."_s, u"P"_s);
    const Spec spec { u"promote"_s, u"ILOVA --from T1 --to T2 [--percent P] [--dry-run] [--yes]"_s,
        u"Relizni bir trackdan boshqasiga o'tkazadi."_s,
        { from, to, percent, dry_run_option(), yes_option(), key_file_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, spec, parser))
        return *end;
    if (!parser.isSet(from) || !parser.isSet(to))
        return usage_error(ctx, spec, u"--from va --to kerak"_s);
    if (parser.isSet(percent) && !_percent(parser.value(percent)))
        return usage_error(ctx, spec, u"foiz 0 dan katta va 100 dan oshmaydigan son bo'lishi kerak"_s);
    return _not_yet(ctx, spec);
}

} // namespace ferrowick::cli
