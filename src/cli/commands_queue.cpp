// SPDX-License-Identifier: MIT
// release: the window's queue on the command line, run by the core's queue runner.
#include "cli/commands.h"

#include "cli/terminal.h"
#include "core/release/release_queue.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

using core::ordered_json;

namespace {

std::atomic<int> g_interrupts { 0 };

void _on_interrupt()
{
    // The first asks the queue to end after its running step; a second one ends the program at
    // once, which the kept state takes as a cut-short step.
    if (g_interrupts.fetch_add(1) > 0)
        std::_Exit(130);
}

// The console's side of a queue run: every step in place, one after the other, with the log on
// standard error. Ctrl+C stops the queue after its running step (a build is cancelled).
class ConsoleQueue : public core::QueueHost {
public:
    ConsoleQueue(Context& ctx, std::vector<core::AppInfo> apps, std::optional<QString> sa_json)
        : m_ctx(ctx)
        , m_apps(std::move(apps))
        , m_sa_json(std::move(sa_json))
    { }

    void run(core::QueueRunner& runner, core::ReleaseQueue queue, core::QueueLock lock)
    {
        g_interrupts = 0;
        terminal::on_interrupt(&_on_interrupt);
        m_runner = &runner;
        runner.start(std::move(queue), std::move(lock));
        while (!m_later.empty()) {
            if (g_interrupts.load() > 0 && runner.running() && !runner.stopping())
                runner.stop();
            auto next = std::move(m_later.front());
            m_later.pop_front();
            next();
        }
        terminal::on_interrupt(nullptr);
        m_runner = nullptr;
    }

    void log(const QString& line) override { m_ctx.console.info(line); }

    void off_thread(core::FlowHost::Work work, std::function<void(const core::FlowHost::Reporter&)> job,
        std::function<void()> then) override
    {
        Console& console = m_ctx.console;
        core::FlowHost::Reporter report;
        if (work == core::FlowHost::Work::Build)
            report.log = [&console](const QString& line) { console.masked_info(line); };
        else
            report.log = [&console](const QString& line) { console.info(line); };
        report.progress = [&console](int percent) { console.progress(percent); };
        if (work != core::FlowHost::Work::Build || !m_runner) {
            job(report);
            then();
            return;
        }
        // The build's flow is cancelled from here, as ConsoleHost does for a single build.
        const std::shared_ptr<core::ReleaseFlow> flow = m_runner->flow();
        run_watched([&] { job(report); }, [] { return g_interrupts.load() > 0; }, [flow] {
            if (flow)
                flow->cancel();
        });
        then();
    }

    void later(std::function<void()> next) override { m_later.push_back(std::move(next)); }

    std::optional<core::AppInfo> app_of(const QString& key) override
    {
        for (const core::AppInfo& app : m_apps)
            if (app.key == key)
                return app;
        return std::nullopt;
    }

    std::optional<QString> service_account() override { return m_sa_json; }

    void step(int row, const QString& what) override
    {
        const core::ReleaseQueue& queue = m_runner->queue();
        m_ctx.console.status(u"Navbat %1 / %2: %3 — %4"_s.arg(row + 1)
                .arg(queue.rows.size())
                .arg(queue.rows[size_t(row)].app_name, what));
    }

    void version_written(const core::AppInfo& written) override
    {
        for (core::AppInfo& app : m_apps)
            if (app.key == written.key)
                app = written;
    }

    bool closing() const override { return false; }
    void finished() override { }

private:
    Context& m_ctx;
    std::vector<core::AppInfo> m_apps;
    std::optional<QString> m_sa_json;
    core::QueueRunner* m_runner = nullptr;
    std::deque<std::function<void()>> m_later;
};

const char* _outcome_name(core::RowState state)
{
    switch (state) {
    case core::RowState::Published:
        return "published";
    case core::RowState::DryRun:
        return "dry_run";
    case core::RowState::Failed:
        return "failed";
    case core::RowState::Unknown:
        return "unknown";
    case core::RowState::Skipped:
        return "skipped";
    default:
        return "not_finished";
    }
}

// The summary at the end: a table on standard output, one entry a row in the JSON object, and
// the exit status (3 when any outcome is unknown, else 1 when any row did not succeed).
int _report(Context& ctx, const core::ReleaseQueue& queue)
{
    Console& console = ctx.console;
    ordered_json releases = ordered_json::array();
    bool unknown = false;
    bool bad = false;
    for (const core::QueueRow& row : queue.rows) {
        unknown = unknown || row.state == core::RowState::Unknown;
        bad = bad || (row.state != core::RowState::Published && row.state != core::RowState::DryRun);
        releases.push_back({ { "app_key", row.app_key.toStdString() }, { "name", row.app_name.toStdString() },
            { "package", row.package.toStdString() }, { "outcome", _outcome_name(row.state) },
            { "version", row.target.text().toStdString() }, { "version_code", row.target.code },
            { "track", row.track.toStdString() },
            { "user_fraction", row.rollout < 100 ? ordered_json(row.rollout / 100.0) : ordered_json() },
            { "message", row.reason.toStdString() },
            { "console_url", row.console_url.isEmpty() ? ordered_json() : ordered_json(row.console_url.toStdString()) },
            { "duration_s", row.duration_s } });
    }
    console.add_json({ { "releases", releases }, { "dry_run", queue.dry_run } });

    // The summary's columns, aligned for a reader; a failure's reason stays on its row.
    std::vector<QStringList> cells;
    for (const QString& line : queue.summary_text().split(u'\n'))
        cells.push_back(line.split(u'\t'));
    std::vector<qsizetype> widths;
    for (const QStringList& row : cells)
        for (qsizetype c = 0; c + 1 < row.size(); ++c) {
            if (size_t(c) >= widths.size())
                widths.push_back(0);
            widths[size_t(c)] = std::max(widths[size_t(c)], row.at(c).size());
        }
    for (const QStringList& row : cells) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row.at(c).leftJustified(widths[size_t(c)] + 2) : row.at(c);
        console.result(line.trimmed());
    }
    const QString counted = u"Navbat: "_s + queue.count_text() + u'.';
    if (unknown) {
        console.error(u"outcome_unknown"_s, counted + u" Noma'lum natijani Play Console'da tekshiring — u qayta yuborilmaydi."_s);
        for (const core::QueueRow& row : queue.rows)
            if (row.state == core::RowState::Unknown && !row.console_url.isEmpty())
                console.result(u"Play Console (%1): %2"_s.arg(row.app_name, row.console_url));
        return EXIT_UNKNOWN;
    }
    if (bad) {
        console.error(u"failed"_s, counted);
        return EXIT_FAILED;
    }
    console.result(counted);
    return EXIT_DONE;
}

std::optional<core::QueueBump> _bump_of(const QString& text)
{
    if (text == u"patch"_s)
        return core::QueueBump::Patch;
    if (text == u"minor"_s)
        return core::QueueBump::Minor;
    if (text == u"code"_s)
        return core::QueueBump::CodeOnly;
    return std::nullopt;
}

// The rows still waiting are checked again: the projects may have changed since the queue was
// cut short. A row with a problem fails without a step.
void _recheck_waiting(Context& ctx, core::ReleaseQueue& queue, const std::vector<core::AppInfo>& apps,
    const core::SecretStore* store, core::QueueKeeper& keeper)
{
    for (int i = 0; i < int(queue.rows.size()); ++i) {
        const core::QueueRow& row = queue.rows[size_t(i)];
        if (row.state != core::RowState::Waiting)
            continue;
        const auto app = std::find_if(apps.begin(), apps.end(), [&](const core::AppInfo& a) { return a.key == row.app_key; });
        const QStringList problems = app != apps.end()
            ? core::check_row(row, *app, std::nullopt, ctx.settings, store)
            : QStringList { u"Ilova skanerda topilmadi: "_s + row.app_key };
        if (problems.isEmpty())
            continue;
        ctx.console.info(u"[NAVBAT] %1: "_s.arg(row.app_name) + problems.first());
        for (const QString& error : core::keep_errors(&keeper, [&] { queue.fail(i, problems.first()); }))
            ctx.console.info(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
    }
}

} // namespace

int cmd_release(Context& ctx)
{
    const QCommandLineOption all(u"all"_s, u"Ish-makondagi hamma ilovalar."_s);
    const QCommandLineOption bump(u"bump"_s,
        u"Versiya qanday oshiriladi: patch (1.2.3 → 1.2.4, standart), minor (1.2.3 → 1.3.0) yoki code (faqat kod +1)."_s,
        u"tur"_s);
    const QCommandLineOption next_from_play(u"next-from-play"_s,
        u"Versiya nomi o'zgarmaydi, kod Play'dagi eng kattasidan bitta ortiq (Play'dan o'qiladi)."_s);
    const QCommandLineOption track(
        u"track"_s, u"Track: internal, alpha, beta yoki production (standart: sozlamalardagi)."_s, u"track"_s);
    const QCommandLineOption rollout(u"rollout"_s,
        u"Har bir ilova foydalanuvchilarning shuncha foiziga chiqadi (butun son): 100 dan kam — bosqichli, 100 — "
        u"hammasiga (standart)."_s,
        u"foiz"_s);
    const QCommandLineOption stop_on_failure(
        u"stop-on-failure"_s, u"Bitta ilovada xato bo'lsa navbat to'xtaydi (standart: keyingisiga o'tadi)."_s);
    const QCommandLineOption fresh(u"new"_s,
        u"Oxiriga yetmagan saqlangan navbatni yopib, yangisini boshlaydi (standart: u davom ettiriladi)."_s);
    const Usage usage { u"release"_s,
        u"ILOVA... | --all [--bump patch|minor|code | --next-from-play] [--track T] [--rollout FOIZ] [--dry-run] "
        u"[--stop-on-failure] [--new] [--yes] [--json] [--key-file FAYL]"_s,
        u"Oynadagi navbat: har bir ilova boshlanishdan oldin tekshiriladi, bitta reja ko'rsatilib bir marta "
        u"tasdiqlanadi, keyin ilovalar birin-ketin versiya yoziladi, build qilinadi va yuklanadi. Holat har "
        u"qadamdan keyin saqlanadi: to'xtab qolgan navbat shu buyruq qayta berilganda davom etadi, oxiri "
        u"noma'lum yuklash esa qayta yuborilmaydi. Chiqish kodi: 1 — biror ilovada xato, 3 — biror natija "
        u"noma'lum."_s,
        { all, bump, next_from_play, track, rollout, dry_run_option(), stop_on_failure, fresh, yes_option(),
            json_option(), key_file_option() },
        -1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;

    const QStringList named = parser.positionalArguments();
    if (named.isEmpty() == !parser.isSet(all))
        return usage_error(ctx, usage,
            named.isEmpty() ? u"ilovalar ko'rsatilmagan: ILOVA... yoki --all"_s
                            : u"--all bilan ilovalar alohida ko'rsatilmaydi"_s);
    if (parser.isSet(bump) && parser.isSet(next_from_play))
        return usage_error(ctx, usage, u"--bump va --next-from-play birga berilmaydi"_s);
    core::QueueBump bump_kind = parser.isSet(next_from_play) ? core::QueueBump::AbovePlay : core::QueueBump::Patch;
    if (parser.isSet(bump)) {
        const auto chosen = _bump_of(parser.value(bump).trimmed());
        if (!chosen)
            return usage_error(ctx, usage, u"--bump: patch, minor yoki code"_s);
        bump_kind = *chosen;
    }
    const QString track_name = parser.isSet(track) ? parser.value(track).trimmed() : ctx.settings.default_track;
    // A closed-testing or form-factor track is taken too; each upload checks Play's list of the
    // app's tracks before anything is sent.
    if (const auto problem = core::track_name_problem(track_name))
        return usage_error(ctx, usage, *problem);
    int percent = 100;
    if (parser.isSet(rollout)) {
        const std::optional<double> value = percent_value(parser.value(rollout));
        // The queue's rows take whole percents, as the window's choosers do.
        if (!value || *value != std::floor(*value))
            return usage_error(ctx, usage, percent_problem(parser.value(rollout)).value_or(u"--rollout 1 dan 100 gacha butun son bo'lishi kerak"_s));
        percent = int(*value);
    }
    const bool dry_run = parser.isSet(u"dry-run"_s);
    if (const auto end = refuse_without_answer(
            ctx, usage, parser, u"terminal yo'q: navbatni tasdiqlash uchun --yes bering"_s))
        return *end;

    // One queue at a time on the data folder, from before its kept state is first read to the
    // end of its run: another one (the window's, another command line's) is refused at once.
    // Held past the keeper below, which lets go of it only after its last write.
    std::optional<core::QueueLock> lock;
    try {
        lock.emplace();
    } catch (const core::QueueBusy& e) {
        const QStringList lines = QString::fromUtf8(e.what()).split(u'\n');
        ctx.console.error(u"busy"_s, lines.first());
        for (const QString& line : lines.mid(1))
            ctx.console.info(line);
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        ctx.console.error(u"io"_s, QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }

    // The apps, as named or all of them, each once and in the order given.
    const auto scanned = scan_apps(ctx, false);
    if (!scanned)
        return EXIT_FAILED;
    std::vector<core::AppInfo> apps;
    QSet<QString> keys;
    if (parser.isSet(all)) {
        apps = *scanned;
    } else {
        for (const QString& query : named) {
            try {
                core::AppInfo app = core::find_app(*scanned, query);
                if (keys.contains(app.key))
                    continue;
                keys.insert(app.key);
                apps.push_back(std::move(app));
            } catch (const std::exception& e) {
                ctx.console.error(u"not_found"_s, QString::fromUtf8(e.what()));
                return EXIT_FAILED;
            }
        }
    }
    if (apps.empty()) {
        ctx.console.error(u"not_found"_s, u"Ish-makonda reliz qilinadigan ilova yo'q."_s);
        return EXIT_FAILED;
    }
    QStringList app_keys;
    for (const core::AppInfo& app : apps)
        app_keys << app.key;

    PlayOpening play;
    if (!open_secrets(ctx, parser, play, app_keys))
        return EXIT_FAILED;
    const core::SecretStore* store = &play.secrets->store_for(app_keys);
    core::QueueKeeper keeper;

    // A queue cut short is gone on with, and only that: a new one would release its apps again.
    const QString kept_path = core::ReleaseQueue::default_path();
    std::optional<core::ReleaseQueue> queue;
    bool fresh_queue = true;
    {
        QString problem;
        std::optional<core::ReleaseQueue> kept;
        try {
            kept = core::ReleaseQueue::load(kept_path, &problem);
        } catch (const std::exception& e) {
            problem = QString::fromUtf8(e.what());
        }
        if (!problem.isEmpty())
            ctx.console.info(u"[NAVBAT] "_s + problem);
        if (kept && parser.isSet(fresh)) {
            for (const QString& error : core::keep_errors(&keeper, [&] { core::ReleaseQueue::forget(kept_path); }))
                ctx.console.info(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
            ctx.console.info(u"[NAVBAT] Yakunlanmagan navbat yopildi; qolgan ilovalari reliz qilinmadi."_s);
            kept.reset();
        }
        if (kept) {
            QStringList kept_keys;
            for (const core::QueueRow& row : kept->rows)
                kept_keys << row.app_key;
            if (QSet<QString>(kept_keys.begin(), kept_keys.end()) != QSet<QString>(app_keys.begin(), app_keys.end())
                || kept->dry_run != dry_run) {
                ctx.console.error(u"precheck"_s,
                    u"Oldingi navbat oxiriga yetmagan (%1, %2): %3."_s.arg(kept->started,
                        kept->dry_run ? u"quruq rejim"_s : u"haqiqiy nashr"_s, kept_keys.join(u", "_s)));
                ctx.console.info(u"Uni davom ettirish uchun buyruqni o'sha ilovalar va rejim bilan qayta bering; "
                                 u"yopib, yangisini boshlash uchun --new."_s);
                return EXIT_FAILED;
            }
            kept->keep_through(&keeper);
            QStringList changes;
            for (const QString& error : core::keep_errors(&keeper, [&] {
                     changes = kept->resume([&](const QString& key) -> std::optional<core::Version> {
                         for (const core::AppInfo& app : apps)
                             if (app.key == key) {
                                 try {
                                     return core::read_version(app);
                                 } catch (const std::exception&) {
                                     return std::nullopt;
                                 }
                             }
                         return std::nullopt;
                     });
                 }))
                ctx.console.info(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
            ctx.console.info(u"[NAVBAT] Oldingi navbat (%1) davom ettiriladi: %2."_s.arg(kept->started, kept->count_text()));
            for (const QString& change : std::as_const(changes))
                ctx.console.info(u"[NAVBAT] "_s + change);
            _recheck_waiting(ctx, *kept, apps, store, keeper);
            if (!kept->next()) {
                // Nothing is left to do: what it ended with is the answer, and it is kept no longer.
                for (const QString& error : core::keep_errors(&keeper, [&] { keeper.remove(kept_path); }))
                    ctx.console.info(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
                keeper.flush();
                return _report(ctx, *kept);
            }
            queue = std::move(*kept);
            fresh_queue = false;
        }
    }

    if (fresh_queue) {
        std::map<QString, qint64> highest;
        if (bump_kind == core::QueueBump::AbovePlay && play.sa_json) {
            QStringList packages;
            for (const core::AppInfo& app : apps)
                if (!app.application_id.isEmpty())
                    packages << app.application_id;
            ctx.console.status(u"Play'dan versionCode'lar o'qilmoqda..."_s);
            const core::PlayCodes codes = core::read_play_codes(*play.sa_json, packages);
            if (!codes.failures.isEmpty()) {
                ctx.console.error(u"play_refused"_s, u"Play'dagi versionCode'larni o'qib bo'lmadi."_s);
                for (const QString& failure : codes.failures)
                    ctx.console.info(u"  • "_s + failure);
                return EXIT_FAILED;
            }
            for (auto it = codes.highest.cbegin(); it != codes.highest.cend(); ++it)
                highest[it.key()] = it.value();
        }
        core::ReleaseQueue made;
        made.dry_run = dry_run;
        made.stop_on_failure = parser.isSet(stop_on_failure);
        for (const core::AppInfo& app : apps) {
            const auto found = highest.find(app.application_id);
            made.rows.push_back(core::make_row(app, bump_kind, u"aab"_s, track_name, percent,
                found != highest.end() ? std::optional<qint64>(found->second) : std::nullopt, ctx.settings, store));
        }
        if (const QStringList problems = made.problems(); !problems.isEmpty()) {
            ctx.console.error(u"precheck"_s, u"Navbat boshlanmadi — tekshiruvda muammo bor:"_s);
            for (const QString& problem : problems)
                ctx.console.info(u"  • "_s + problem);
            ctx.console.add_json({ { "problems", [&] {
                                        ordered_json list = ordered_json::array();
                                        for (const QString& problem : problems)
                                            list.push_back(problem.toStdString());
                                        return list;
                                    }() } });
            return EXIT_FAILED;
        }
        queue = std::move(made);
    }

    // One plan, confirmed once, for every release still to do.
    if (!ctx.console.ask(u"Navbatni tasdiqlang"_s, core::plan_lines(core::queue_plan(*queue, ctx.settings)).join(u'\n')))
        return stopped(ctx);
    if (fresh_queue) {
        queue->started = QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
        queue->developer_id = ctx.settings.developer_id;
        queue->keep_at(kept_path);
    }

    ConsoleQueue host(ctx, apps, play.sa_json);
    core::QueueRunner runner(host, ctx.settings, store, &keeper);
    host.run(runner, std::move(*queue), std::move(*lock));
    keeper.flush();
    for (const QString& error : keeper.take_errors())
        ctx.console.info(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
    return _report(ctx, runner.queue());
}

} // namespace ferrowick::cli
