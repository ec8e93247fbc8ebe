// SPDX-License-Identifier: MIT
// The staged-rollout commands: rollout and promote. Their arguments are checked here; the
// release they are about, the plan, the change and its history entry come from the core, as
// they do for the window.
#include "cli/commands.h"

#include "core/release/release_flow.h"

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

namespace {

// A closed-testing or form-factor track is taken too; whether the app has it, Play's own list
// of its tracks tells before anything is sent.
std::optional<QString> _track_problem(const QString& track)
{
    return core::track_name_problem(track);
}

// The window's release change, with the release on the track read from Play.
int _change(Context& ctx, const Usage& usage, const QCommandLineParser& parser, const core::ChangeWish& wish)
{
    core::ChangeWish asked = wish;
    if (parser.isSet(u"changes-not-sent-for-review"_s))
        asked.changes_not_sent_for_review = true;
    auto opened
        = open_play(ctx, usage, parser, u"terminal yo'q: Play'dagi o'zgarishni tasdiqlash uchun --yes bering"_s);
    if (const int* code = std::get_if<int>(&opened))
        return *code;
    PlayOpening& play = std::get<PlayOpening>(opened);
    ConsoleHost host(ctx);
    const auto flow = core::ReleaseFlow::create(host, ctx.settings, &play.secrets->store_for(play.app->key));
    flow->change(*play.app, asked, parser.isSet(u"dry-run"_s), play.sa_json);
    return host.exit_code(flow->end());
}

} // namespace

int cmd_rollout(Context& ctx)
{
    const QCommandLineOption track(u"track"_s, u"Track: internal, alpha, beta yoki production."_s, u"track"_s);
    const QCommandLineOption percent(u"percent"_s,
        u"Tarqatilayotgan (inProgress) relizning foizini shu qiymatga o'zgartiradi; 100 — --complete bilan "
        u"bir xil."_s,
        u"P"_s);
    const QCommandLineOption halt(u"halt"_s, u"Tarqatilayotgan relizni to'xtatadi (foizi saqlanadi)."_s);
    const QCommandLineOption resume(
        u"resume"_s, u"To'xtatilgan (halted) relizni shu foiz bilan davom ettiradi (100 dan kam)."_s, u"P"_s);
    const QCommandLineOption complete(
        u"complete"_s, u"Tarqatishni yakunlaydi: hamma foydalanuvchiga (completed, foizsiz)."_s);
    const Usage usage { u"rollout"_s,
        u"ILOVA --track T (--percent P | --halt | --resume P | --complete) [--changes-not-sent-for-review] "
        u"[--dry-run] [--yes] [--key-file FAYL]"_s,
        u"Trackdagi bosqichli relizni boshqaradi: foizni o'zgartiradi, to'xtatadi, davom ettiradi yoki yakunlaydi. "
        u"Oldin trackning oldingi va keyingi holati ko'rsatiladi va so'raladi; terminal bo'lmasa --yes shart."_s,
        { track, percent, halt, resume, complete, review_option(), dry_run_option(), yes_option(),
            key_file_option() },
        1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    if (!parser.isSet(track))
        return usage_error(ctx, usage, u"--track kerak"_s);
    const int actions = int(parser.isSet(percent)) + int(parser.isSet(halt)) + int(parser.isSet(resume))
        + int(parser.isSet(complete));
    if (actions != 1)
        return usage_error(ctx, usage, u"--percent, --halt, --resume va --complete dan aynan bittasi kerak"_s);
    core::ChangeWish wanted;
    wanted.track = parser.value(track).trimmed();
    if (const auto problem = _track_problem(wanted.track))
        return usage_error(ctx, usage, *problem);
    if (parser.isSet(percent)) {
        const auto value = percent_value(parser.value(percent));
        if (!value)
            return usage_error(ctx, usage,
                percent_problem(parser.value(percent)).value_or(u"foiz 0 dan katta va 100 dan oshmaydigan son bo'lishi kerak"_s));
        // All of the users is a completed release, never a fraction of 1.
        if (*value < 100.0) {
            wanted.action = core::ReleaseAction::Rollout;
            wanted.user_fraction = *value / 100.0;
        } else {
            wanted.action = core::ReleaseAction::Complete;
        }
    } else if (parser.isSet(resume)) {
        const auto value = percent_value(parser.value(resume));
        if (!value || *value >= 100.0)
            return usage_error(ctx, usage,
                percent_problem(parser.value(resume))
                    .value_or(u"--resume foizi 0 dan katta va 100 dan kichik bo'lishi kerak (hammaga chiqarish uchun "
                              u"avval davom ettiring, keyin --complete)"_s));
        wanted.action = core::ReleaseAction::Resume;
        wanted.user_fraction = *value / 100.0;
    } else {
        wanted.action = parser.isSet(halt) ? core::ReleaseAction::Halt : core::ReleaseAction::Complete;
    }
    return _change(ctx, usage, parser, wanted);
}

int cmd_promote(Context& ctx)
{
    const QCommandLineOption from(u"from"_s, u"Qaysi trackdan."_s, u"T1"_s);
    const QCommandLineOption to(u"to"_s, u"Qaysi trackka."_s, u"T2"_s);
    const QCommandLineOption percent(u"percent"_s,
        u"Yangi trackda shu foizdan boshlaydi: 100 dan kam — bosqichli (inProgress); berilmasa yoki 100 — "
        u"yakunlangan (completed)."_s,
        u"P"_s);
    const Usage usage { u"promote"_s,
        u"ILOVA --from T1 --to T2 [--percent P] [--changes-not-sent-for-review] [--dry-run] [--yes] "
        u"[--key-file FAYL]"_s,
        u"Relizni (versionCode'lari, «Nima yangi» matnlari va nomi bilan) bir trackdan boshqasiga o'tkazadi: build "
        u"ham, yuklash ham yo'q. Birinchi trackdagi eng yangi completed yoki inProgress reliz o'tkaziladi. Oldin "
        u"trackning oldingi va keyingi holati ko'rsatiladi va so'raladi; terminal "
        u"bo'lmasa --yes shart."_s,
        { from, to, percent, review_option(), dry_run_option(), yes_option(), key_file_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    if (!parser.isSet(from) || !parser.isSet(to))
        return usage_error(ctx, usage, u"--from va --to kerak"_s);
    core::ChangeWish wanted;
    wanted.action = core::ReleaseAction::Promote;
    wanted.track = parser.value(from).trimmed();
    wanted.to_track = parser.value(to).trimmed();
    for (const QString& name : { wanted.track, wanted.to_track })
        if (const auto problem = _track_problem(name))
            return usage_error(ctx, usage, *problem);
    if (wanted.track == wanted.to_track)
        return usage_error(ctx, usage, u"--from va --to har xil track bo'lishi kerak"_s);
    if (parser.isSet(percent)) {
        const auto value = percent_value(parser.value(percent));
        if (!value)
            return usage_error(ctx, usage,
                percent_problem(parser.value(percent)).value_or(u"foiz 0 dan katta va 100 dan oshmaydigan son bo'lishi kerak"_s));
        if (*value < 100.0)
            wanted.user_fraction = *value / 100.0;
    }
    return _change(ctx, usage, parser, wanted);
}

} // namespace ferrowick::cli
