// SPDX-License-Identifier: MIT
// The commands that build and talk to Play: build, upload, verify.
#include "cli/commands.h"

#include "core/release/release_flow.h"
#include "core/store/secrets.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

using core::ordered_json;

namespace {

// --wait or --wait=SECONDS, taken out of the arguments (the parser knows no optional values):
// nullopt when absent, -1 for no limit; an error text for a bad value.
std::optional<int> _take_wait(QStringList& args, QString& problem)
{
    const TakenOption taken = take_option(args, u"wait"_s, false);
    if (taken.problem == TakenOption::Problem::Repeated) {
        problem = u"--wait bir martadan ortiq berilgan"_s;
        return std::nullopt;
    }
    if (!taken.given)
        return std::nullopt;
    if (!taken.value)
        return -1;
    bool ok = false;
    const int seconds = taken.value->toInt(&ok);
    if (!ok || seconds <= 0) {
        problem = u"--wait=SONIYA musbat butun son bo'lishi kerak"_s;
        return std::nullopt;
    }
    return seconds;
}

} // namespace

int cmd_build(Context& ctx)
{
    const QCommandLineOption apk(u"apk"_s, u"AAB o'rniga APK (faqat lokal sinov uchun)."_s);
    const QCommandLineOption clean(u"clean"_s, u"Avval flutter clean (faqat Flutter ilovalari)."_s);
    // Shown in the help only: taken out of the arguments before they are parsed.
    const QCommandLineOption wait_help(u"wait"_s,
        u"Boshqa build ketayotgan bo'lsa, darhol rad etish o'rniga u tugashini kutadi (--wait=SONIYA: "
        u"ko'pi bilan shuncha)."_s);
    QString wait_problem;
    const std::optional<int> wait = _take_wait(ctx.args, wait_problem);
    const Usage usage { u"build"_s, u"ILOVA [--apk] [--clean] [--wait[=SONIYA]] [--yes]"_s,
        u"Bitta build: qatorlar kelishi bilan (sirlar yashirilgan holda) standart xato oqimiga chiqadi, natija "
        u"fayli standart chiqishga. Keystore parollari sirlar omboridan yoki FERROWICK_KEYSTORE_PASSWORD, "
        u"FERROWICK_KEY_PASSWORD, FERROWICK_KEY_ALIAS, FERROWICK_KEYSTORE_FILE o'zgaruvchilaridan olinadi."_s,
        { apk, clean, wait_help, yes_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    if (!wait_problem.isEmpty())
        return usage_error(ctx, usage, wait_problem);
    ctx.console.set_assume_yes(parser.isSet(u"yes"_s));
    const auto app = resolve_app(ctx, parser.positionalArguments().first(), false);
    if (!app)
        return EXIT_FAILED;
    core::SecretStore user_store;
    core::RunSecrets secrets(user_store, std::nullopt, QProcessEnvironment::systemEnvironment());
    const core::SecretStore& store = secrets.store_for(app->key);
    ctx.console.set_mask(&store);
    if (!secrets.note().isEmpty())
        ctx.console.info(secrets.note());
    ConsoleHost host(ctx);
    const auto flow = core::ReleaseFlow::create(host, ctx.settings, &store);
    host.set_flow(flow);
    core::BuildOptions options;
    options.fmt = parser.isSet(apk) ? u"apk"_s : u"aab"_s;
    options.clean = parser.isSet(clean);
    options.where = u"ferrowick-cli build"_s;
    options.lock_wait_s = wait.value_or(0);
    flow->build(*app, options);
    if (flow->end() != core::FlowEnd::Done || !host.built())
        return host.exit_code(flow->end());
    const core::BuildResult& result = *host.built();
    ctx.console.result(QDir::toNativeSeparators(*result.artifact));
    ctx.console.add_json({ { "artifact", QDir::toNativeSeparators(*result.artifact).toStdString() },
        { "format", result.fmt.toStdString() }, { "duration_s", result.duration_s } });
    return EXIT_DONE;
}

int cmd_upload(Context& ctx)
{
    const QCommandLineOption aab(u"aab"_s, u"Build qilmasdan shu AAB faylini yuklaydi."_s, u"fayl"_s);
    const QCommandLineOption track(
        u"track"_s, u"Track: internal, alpha, beta yoki production (standart: sozlamalardagi)."_s, u"track"_s);
    const QCommandLineOption rollout(u"rollout"_s,
        u"Foydalanuvchilarning shuncha foiziga chiqaradi: 100 dan kam — bosqichli (inProgress), 100 — "
        u"hammasiga (completed, standart)."_s,
        u"foiz"_s);
    const QCommandLineOption draft(u"draft"_s,
        u"Relizni qoralama (draft) sifatida yaratadi, foizsiz: hali nashr qilinmagan ilova faqat shuni qabul "
        u"qiladi. Reliz Play Console'dan qo'lda nashr qilinadi."_s);
    const QCommandLineOption release_name(
        u"release-name"_s, u"Relizning nomi (standart: «VERSIYA (KOD)», masalan «1.2.3 (42)»)."_s, u"nom"_s);
    const QCommandLineOption priority(u"update-priority"_s,
        u"Ilova ichidagi yangilanish ustuvorligi (inAppUpdatePriority), 0 dan 5 gacha (standart: yuborilmaydi, "
        u"Play'da 0)."_s,
        u"N"_s);
    const QCommandLineOption no_mapping(u"no-mapping"_s,
        u"R8/ProGuard mapping.txt va native debug simvollarni yuklamaydi (standart: topilsa, AAB bilan bir edit'da "
        u"yuklanadi)."_s);
    const Usage usage { u"upload"_s,
        u"ILOVA [--aab FAYL] [--track T] [--rollout FOIZ | --draft] [--release-name NOM] [--update-priority N] "
        u"[--no-mapping] [--changes-not-sent-for-review] [--dry-run] [--yes] [--key-file FAYL]"_s,
        u"AAB build qilinadi (--aab berilmasa) va Google Play'ga yuklanadi; mapping.txt va native simvollar "
        u"topilsa, shu edit'da birga yuklanadi. Oldin tasdiqlash oynasidagi reja ko'rsatiladi va so'raladi; "
        u"terminal bo'lmasa --yes shart."_s,
        { aab, track, rollout, draft, release_name, priority, no_mapping, review_option(), dry_run_option(),
            yes_option(), key_file_option() },
        1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;

    const QString track_name = parser.isSet(track) ? parser.value(track).trimmed() : ctx.settings.default_track;
    // A closed-testing or form-factor track is taken too; Play's list of the app's tracks is
    // checked before anything is sent.
    if (const auto problem = core::track_name_problem(track_name))
        return usage_error(ctx, usage, *problem);
    std::optional<double> user_fraction;
    if (parser.isSet(rollout)) {
        const std::optional<double> percent = percent_value(parser.value(rollout));
        if (!percent)
            return usage_error(ctx, usage, percent_problem(parser.value(rollout)).value_or(u"--rollout 0 dan katta va 100 dan oshmaydigan son bo'lishi kerak"_s));
        // 100 is a completed release, which carries no fraction.
        if (*percent < 100.0)
            user_fraction = *percent / 100.0;
    }
    if (parser.isSet(draft) && user_fraction)
        return usage_error(ctx, usage, u"--draft foizsiz bo'ladi: --rollout bilan birga berilmaydi"_s);
    std::optional<int> update_priority;
    if (parser.isSet(priority)) {
        bool number = false;
        const int value = parser.value(priority).trimmed().toInt(&number);
        if (!number || value < core::MIN_UPDATE_PRIORITY || value > core::MAX_UPDATE_PRIORITY)
            return usage_error(ctx, usage, u"--update-priority 0 dan 5 gacha butun son bo'lishi kerak"_s);
        update_priority = value;
    }
    if (parser.isSet(release_name) && parser.value(release_name).trimmed().isEmpty())
        return usage_error(ctx, usage, u"--release-name bo'sh bo'lmasligi kerak"_s);
    std::optional<QString> aab_path;
    if (parser.isSet(aab)) {
        aab_path = QFileInfo(parser.value(aab)).absoluteFilePath();
        if (!QFileInfo(*aab_path).isFile())
            return usage_error(ctx, usage, u"AAB fayli topilmadi: "_s + QDir::toNativeSeparators(*aab_path));
    }
    auto opened = open_play(ctx, usage, parser, u"terminal yo'q: yuklashni tasdiqlash uchun --yes bering"_s);
    if (const int* code = std::get_if<int>(&opened))
        return *code;
    PlayOpening& play = std::get<PlayOpening>(opened);
    const core::AppInfo& app = *play.app;

    core::UploadRequest request(app);
    request.track = track_name;
    request.notes = core::read_notes(core::notes_dir(app)).texts;
    request.dry_run = parser.isSet(u"dry-run"_s);
    request.user_fraction = user_fraction;
    request.draft = parser.isSet(draft);
    request.release_name = parser.value(release_name).trimmed();
    request.update_priority = update_priority;
    if (parser.isSet(u"changes-not-sent-for-review"_s))
        request.changes_not_sent_for_review = true;
    if (parser.isSet(no_mapping))
        request.deobfuscation = false;
    ConsoleHost host(ctx);
    const auto flow = core::ReleaseFlow::create(host, ctx.settings, &play.secrets->store_for(app.key));
    host.set_flow(flow);
    if (aab_path) {
        request.aab_path = *aab_path;
        flow->upload(request, play.sa_json);
    } else {
        core::BuildOptions options;
        options.where = u"ferrowick-cli build"_s;
        flow->build(app, options, request, play.sa_json);
    }
    return host.exit_code(flow->end());
}

int cmd_verify(Context& ctx)
{
    const Usage usage { u"verify"_s, u"ILOVA [--json] [--key-file FAYL]"_s,
        u"Play'ga kirishni tekshiradi va ilovaning tracklarini ko'rsatadi. Faqat o'qiydi — hech narsa o'zgarmaydi."_s,
        { json_option(), key_file_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    auto opened = open_play(ctx, usage, parser, QString());
    if (const int* code = std::get_if<int>(&opened))
        return *code;
    PlayOpening& play = std::get<PlayOpening>(opened);
    const auto app = play.app;
    ConsoleHost host(ctx);
    const auto flow = core::ReleaseFlow::create(host, ctx.settings, &play.secrets->store_for(app->key));
    flow->verify(*app, play.sa_json);
    if (flow->end() != core::FlowEnd::Done || !host.verified())
        return host.exit_code(flow->end());
    const core::VerifyOutcome& outcome = *host.verified();
    const auto next = core::next_free_code(outcome.releases, QString::number(app->version_code));
    if (parser.isSet(u"json"_s)) {
        // Each track with its releases one by one: a staged release beside a completed one.
        ordered_json tracks = ordered_json::array();
        for (const core::TrackReleases& track : outcome.releases) {
            ordered_json releases = ordered_json::array();
            for (const core::ReleaseInfo& release : track.releases) {
                ordered_json codes = ordered_json::array();
                for (qint64 code : release.version_codes)
                    codes.push_back(code);
                releases.push_back({ { "version_codes", codes }, { "status", release.status.toStdString() },
                    { "user_fraction", release.user_fraction ? ordered_json(*release.user_fraction) : ordered_json() },
                    { "name", release.name.toStdString() } });
            }
            tracks.push_back({ { "track", track.track.toStdString() }, { "releases", releases } });
        }
        ctx.console.result_json({ { "package", app->application_id.toStdString() }, { "tracks", tracks },
            { "highest_code", core::highest_code(outcome.releases) },
            { "next_code", next ? ordered_json(*next) : ordered_json() } });
        return EXIT_DONE;
    }
    for (const QString& line : core::track_lines(outcome.releases))
        ctx.console.result(line);
    if (next)
        ctx.console.result(u"[PLAY] Keyingi bo'sh versionCode: %1 (ferrowick-cli version %2 --next-from-play)"_s.arg(
            QString::number(*next), app->key));
    return EXIT_DONE;
}

} // namespace ferrowick::cli
