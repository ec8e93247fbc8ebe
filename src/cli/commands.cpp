// SPDX-License-Identifier: MIT
// What the commands share: parsing, help, finding the app, the opening of a Play command and
// the console's side of a release flow.
#include "cli/commands.h"

#include "cli/terminal.h"
#include "core/release/release_flow.h"

#include <QDir>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

namespace {

QCommandLineOption _help_option()
{
    return QCommandLineOption({ u"h"_s, u"help"_s }, u"Shu yordamni ko'rsatadi."_s);
}

// The parser's own faults, which Qt words in English, said in Uzbek; the option as typed.
QString _parser_error(const QString& english)
{
    static const QRegularExpression missing(u"^Missing value after '(.*)'\\.$"_s);
    static const QRegularExpression unexpected(u"^Unexpected value after '(.*)'\\.$"_s);
    if (const QRegularExpressionMatch match = missing.match(english); match.hasMatch())
        return u"%1 parametrining qiymati berilmagan"_s.arg(match.captured(1));
    if (const QRegularExpressionMatch match = unexpected.match(english); match.hasMatch())
        return u"%1 parametri qiymat olmaydi"_s.arg(match.captured(1));
    return u"buyruq qatori noto'g'ri"_s;
}

// Every command takes --json, whether it names it or not.
bool _takes_json(const Usage& usage)
{
    for (const QCommandLineOption& option : usage.options)
        if (option.names().contains(u"json"_s))
            return true;
    return false;
}

} // namespace

const std::vector<Command>& commands()
{
    static const std::vector<Command> list = {
        { "scan", "Ishchi papkadagi ilovalar jadvali", &cmd_scan },
        { "show", "Bitta ilova: ma'lumotlari, ogohlantirishlari, versiyasi va «Nima yangi» holati", &cmd_show },
        { "version", "Versiyani ko'rsatish yoki yozish", &cmd_version },
        { "notes", "«Nima yangi» matnlarini ko'rsatish yoki yozish", &cmd_notes },
        { "build", "Bitta build (AAB yoki APK)", &cmd_build },
        { "upload", "Build qilib (yoki tayyor AAB'ni) Google Play'ga yuklash", &cmd_upload },
        { "verify", "Play'ga kirishni tekshirish va tracklar (faqat o'qish)", &cmd_verify },
        { "rollout", "Trackdagi relizni bosqichma-bosqich chiqarish, to'xtatish yoki yakunlash", &cmd_rollout },
        { "promote", "Relizni bir trackdan boshqasiga o'tkazish", &cmd_promote },
        { "listing", "Play do'kon sahifasi matnlari: ko'rsatish, Play bilan solishtirish, yuborish", &cmd_listing },
        { "release", "Bir nechta ilovani navbat bilan reliz qilish: versiya, build, yuklash", &cmd_release },
        { "history", "Relizlar tarixi", &cmd_history },
    };
    return list;
}

QCommandLineOption json_option()
{
    return QCommandLineOption(u"json"_s, u"Natijani JSON ko'rinishida chiqaradi."_s);
}

QCommandLineOption yes_option()
{
    return QCommandLineOption(u"yes"_s, u"Savollarga «ha» deb javob beradi (terminal bo'lmaganda shart)."_s);
}

QCommandLineOption key_file_option()
{
    return QCommandLineOption(u"key-file"_s,
        u"Google Play service account kaliti: JSON fayli yoki JSON matnining o'zi; berilmasa "
        u"FERROWICK_SERVICE_ACCOUNT_JSON (JSON matni), FERROWICK_SERVICE_ACCOUNT_FILE (fayl yoki JSON), "
        u"ular ham bo'lmasa sirlar omboridan."_s,
        u"fayl"_s);
}

QCommandLineOption review_option()
{
    return QCommandLineOption(u"changes-not-sent-for-review"_s,
        u"Commit changesNotSentForReview=true bilan: o'zgarishlar ko'rib chiqishga avtomatik yuborilmaydi, ularni "
        u"Play Console'dan qo'lda yuborasiz (Play \"Changes cannot be sent for review automatically\" desa; "
        u"standart: sozlamadagi)."_s);
}

QCommandLineOption dry_run_option()
{
    return QCommandLineOption(
        u"dry-run"_s, u"Quruq rejim: Play'da hammasi tekshiriladi, lekin hech narsa nashr qilinmaydi."_s);
}

QString help_text(const Usage& usage)
{
    QStringList lines;
    QString syntax = usage.syntax;
    QList<QCommandLineOption> options = usage.options;
    if (!_takes_json(usage)) {
        syntax += u" [--json]"_s;
        options.append(json_option());
    }
    lines << u"Foydalanish: ferrowick-cli %1 %2"_s.arg(usage.name, syntax).trimmed();
    lines << QString() << usage.description << QString() << u"Parametrlar:"_s;
    options.append(_help_option());
    QStringList heads;
    qsizetype width = 0;
    for (const QCommandLineOption& option : options) {
        QStringList names;
        for (const QString& name : option.names())
            names << (name.size() == 1 ? u"-"_s : u"--"_s) + name;
        QString head = names.join(u", "_s);
        if (!option.valueName().isEmpty())
            head += u" <"_s + option.valueName() + u'>';
        width = std::max(width, head.size());
        heads << head;
    }
    for (qsizetype i = 0; i < options.size(); ++i)
        lines << u"  "_s + heads.at(i).leftJustified(width) + u"  "_s + options.at(i).description();
    return lines.join(u'\n');
}

int usage_error(Context& ctx, const Usage& usage, const QString& text)
{
    ctx.console.record_error(u"usage"_s, text);
    ctx.console.info(u"Xato: "_s + text);
    ctx.console.info(u"Yordam: ferrowick-cli %1 --help"_s.arg(usage.name));
    return EXIT_USAGE;
}

std::optional<int> parse(Context& ctx, const Usage& usage, QCommandLineParser& parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(usage.options);
    if (!_takes_json(usage))
        parser.addOption(json_option());
    parser.addOption(_help_option());
    QStringList args = ctx.args;
    args.prepend(u"ferrowick-cli"_s);
    args.removeAt(1); // the command's name
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return usage_error(ctx, usage, u"noma'lum parametr: "_s + unknown.join(u", "_s));
        return usage_error(ctx, usage, _parser_error(parser.errorText()));
    }
    // A second value would silently win over the first.
    QStringList seen;
    for (const QString& name : parser.optionNames()) {
        QString first_name = name;
        for (const QCommandLineOption& option : usage.options)
            if (option.names().contains(name))
                first_name = option.names().constFirst();
        if (seen.contains(first_name))
            return usage_error(ctx, usage,
                u"%1%2 parametri bir necha marta berilgan"_s.arg(
                    first_name.size() == 1 ? u"-"_s : u"--"_s, first_name));
        seen << first_name;
    }
    if (parser.isSet(u"help"_s)) {
        ctx.console.result(help_text(usage));
        return EXIT_DONE;
    }
    const qsizetype given = parser.positionalArguments().size();
    if (usage.positional < 0)
        return std::nullopt;
    if (given < usage.positional)
        return usage_error(ctx, usage, u"ilova ko'rsatilmagan (papka kaliti, applicationId yoki nomi)"_s);
    if (given > usage.positional)
        return usage_error(
            ctx, usage, u"ortiqcha argument: "_s + parser.positionalArguments().mid(usage.positional).join(u' '));
    return std::nullopt;
}

std::optional<std::vector<core::AppInfo>> scan_apps(Context& ctx, bool with_git)
{
    try {
        return core::scan_workspace(ctx.settings, with_git, [&ctx](const QString& text) { ctx.console.status(text); });
    } catch (const core::ScanError& e) {
        ctx.console.error(u"not_found"_s, QString::fromUtf8(e.what()));
        ctx.console.info(u"Buyruq qatorida: --workspace PAPKA yoki FERROWICK_WORKSPACE=PAPKA."_s);
    } catch (const std::exception& e) {
        ctx.console.error(u"io"_s, QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

std::optional<core::AppInfo> resolve_app(Context& ctx, const QString& query, bool with_git)
{
    const auto apps = scan_apps(ctx, with_git);
    if (!apps)
        return std::nullopt;
    try {
        return core::find_app(*apps, query);
    } catch (const std::exception& e) {
        ctx.console.error(u"not_found"_s, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

TakenOption take_option(QStringList& args, const QString& name, bool needs_value)
{
    TakenOption taken;
    const QString bare = u"--"_s + name;
    const QString with_value = bare + u'=';
    for (qsizetype i = 1; i < args.size();) {
        const QString& arg = args.at(i);
        if (arg == u"--"_s)
            break;
        const bool is_bare = arg == bare;
        if (!is_bare && !arg.startsWith(with_value)) {
            ++i;
            continue;
        }
        if (taken.given) {
            taken.problem = TakenOption::Problem::Repeated;
            return taken;
        }
        taken.given = true;
        if (!is_bare) {
            taken.value = arg.mid(with_value.size());
            args.removeAt(i);
        } else if (!needs_value) {
            args.removeAt(i);
        } else if (i + 1 < args.size()) {
            taken.value = args.at(i + 1);
            args.remove(i, 2);
        } else {
            taken.problem = TakenOption::Problem::NoValue;
            return taken;
        }
    }
    return taken;
}

QStringList option_values(const QStringList& args, const QString& name)
{
    QStringList values;
    const QStringList spellings { u"--"_s + name, u"-"_s + name };
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--"_s)
            break;
        for (const QString& option : spellings) {
            if (args.at(i) == option && i + 1 < args.size())
                values << args.at(i + 1);
            else if (args.at(i).startsWith(option + u'='))
                values << args.at(i).mid(option.size() + 1);
        }
    }
    return values;
}

std::optional<double> percent_value(const QString& text)
{
    // Plain decimal only: toDouble would take 1e-9, 1e2, "inf" and a hex float as well.
    static const QRegularExpression plain(u"\\A([0-9]{1,3}(?:\\.[0-9]+)?)%?\\z"_s);
    const QRegularExpressionMatch match = plain.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok || !(value > 0.0 && value <= 100.0))
        return std::nullopt;
    if (percent_problem(text))
        return std::nullopt;
    return value;
}

std::optional<QString> percent_problem(const QString& text)
{
    // Other publishing tools take a fraction (0–1): 0.1 written for 10 % would reach a tenth of
    // a percent of the users. Below 1 % the sign says it is meant.
    static const QRegularExpression plain(u"\\A[0-9]{1,3}(?:\\.[0-9]+)?\\z"_s);
    const QString trimmed = text.trimmed();
    if (!plain.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !(value > 0.0 && value < 1.0))
        return std::nullopt;
    return u"«%1» — foydalanuvchilarning %1% qismi. Bu 0–1 oralig'idagi ulush (masalan 0.1 = 10%) bo'lsa, "
           u"foizini yozing (%2); haqiqatan %1% kerak bo'lsa, «%1%» deb yozing"_s.arg(trimmed, QString::number(value * 100.0));
}

std::optional<QString> key_file(const QCommandLineParser& parser)
{
    if (!parser.isSet(u"key-file"_s))
        return std::nullopt;
    return parser.value(u"key-file"_s);
}

bool take_service_account(
    Context& ctx, core::RunSecrets& secrets, const QString& app_key, std::optional<QString>& sa_json)
{
    return take_service_account(ctx, secrets, QStringList { app_key }, sa_json);
}

bool take_service_account(
    Context& ctx, core::RunSecrets& secrets, const QStringList& app_keys, std::optional<QString>& sa_json)
{
    try {
        sa_json = core::stored_service_account(secrets.store_for(app_keys));
    } catch (const core::ServiceAccountError& e) {
        ctx.console.error(u"precheck"_s, QString::fromUtf8(e.what()));
        return false;
    } catch (const std::exception& e) {
        ctx.console.error(u"io"_s, QString::fromUtf8(e.what()));
        return false;
    }
    ctx.console.set_mask(&secrets.store_for(app_keys));
    if (!secrets.note().isEmpty())
        ctx.console.info(secrets.note());
    return true;
}

void show_refusal(Context& ctx, const core::Refusal& refusal)
{
    ctx.console.error(u"precheck"_s, refusal.title);
    if (!refusal.heading.isEmpty())
        ctx.console.info(refusal.heading);
    if (!refusal.text.isEmpty())
        ctx.console.info(refusal.text);
    if (refusal.title == u"Service account"_s)
        ctx.console.info(
            u"CI uchun: --key-file FAYL, FERROWICK_SERVICE_ACCOUNT_JSON yoki FERROWICK_SERVICE_ACCOUNT_FILE."_s);
}

int stopped(Context& ctx)
{
    if (ctx.console.refused())
        return EXIT_USAGE;
    ctx.console.set_error_kind(u"declined"_s);
    return EXIT_FAILED;
}

std::variant<PlayOpening, int> open_play(Context& ctx, const Usage& usage, const QCommandLineParser& parser,
    const QString& no_terminal, std::optional<core::AppInfo> known)
{
    if (const auto end = refuse_without_answer(ctx, usage, parser, no_terminal))
        return *end;
    PlayOpening opening;
    opening.app = known ? std::move(known) : resolve_app(ctx, parser.positionalArguments().first(), false);
    if (!opening.app)
        return EXIT_FAILED;
    if (!open_secrets(ctx, parser, opening, { opening.app->key }))
        return EXIT_FAILED;
    return opening;
}

std::optional<int> refuse_without_answer(
    Context& ctx, const Usage& usage, const QCommandLineParser& parser, const QString& no_terminal)
{
    if (no_terminal.isEmpty())
        return std::nullopt;
    const bool yes = parser.isSet(u"yes"_s);
    ctx.console.set_assume_yes(yes);
    // Refused before any work: the confirmation could never be given.
    if (!yes && !ctx.console.interactive())
        return usage_error(ctx, usage, no_terminal);
    return std::nullopt;
}

bool open_secrets(Context& ctx, const QCommandLineParser& parser, PlayOpening& opening, const QStringList& app_keys)
{
    opening.user_store = std::make_unique<core::SecretStore>();
    opening.secrets = std::make_unique<core::RunSecrets>(
        *opening.user_store, key_file(parser), QProcessEnvironment::systemEnvironment());
    return take_service_account(ctx, *opening.secrets, app_keys, opening.sa_json);
}

namespace {

std::atomic<bool> g_interrupted { false };

void _on_interrupt()
{
    g_interrupted = true;
}

} // namespace

int ConsoleHost::exit_code(core::FlowEnd end) const
{
    switch (end) {
    case core::FlowEnd::Done:
        return EXIT_DONE;
    case core::FlowEnd::Unknown:
        return EXIT_UNKNOWN;
    case core::FlowEnd::Failed:
        return EXIT_FAILED;
    case core::FlowEnd::Running:
    case core::FlowEnd::Declined:
    case core::FlowEnd::Refused:
        break;
    }
    return stopped(m_ctx);
}

bool ConsoleHost::ask(const QString& title, const QString& text)
{
    return m_ctx.console.ask(title, text);
}

void ConsoleHost::refuse(const core::Refusal& refusal)
{
    show_refusal(m_ctx, refusal);
}

core::FlowHost::Answer ConsoleHost::confirm(core::ConfirmPlan& plan)
{
    const QString title = plan.change ? u"Play'dagi o'zgarishni tasdiqlang"_s : plan.window_title;
    return m_ctx.console.ask(title, core::plan_lines(plan).join(u'\n')) ? Answer::Yes : Answer::No;
}

void ConsoleHost::log(const QString& line)
{
    m_ctx.console.info(line);
}

void ConsoleHost::outcome(const core::FlowOutcome& outcome)
{
    Console& console = m_ctx.console;
    switch (outcome.kind) {
    case core::FlowOutcome::Kind::Built:
        if (outcome.ok) {
            m_built = outcome.build;
            return;
        }
        console.error(outcome.build.busy ? u"busy"_s : u"build_failed"_s, outcome.heading);
        console.info(outcome.advice);
        console.masked_info(outcome.build.error_summary);
        if (outcome.build.log_path)
            console.info(u"Log: "_s + QDir::toNativeSeparators(*outcome.build.log_path));
        return;
    case core::FlowOutcome::Kind::Uploaded:
    case core::FlowOutcome::Kind::Changed: {
        const core::UploadOutcome& end = outcome.publish;
        const QString url = outcome.ok ? end.result.console_url : end.console_url;
        console.add_json({ { "outcome", outcome.ok ? "done" : outcome.unknown ? "unknown" : "failed" },
            { "message", (outcome.ok ? end.result.message : end.text).toStdString() },
            { "console_url", url.isEmpty() ? core::ordered_json() : core::ordered_json(url.toStdString()) } });
        if (outcome.ok) {
            console.result(end.result.message);
            if (!url.isEmpty())
                console.result(u"Play Console: "_s + url);
        } else if (outcome.unknown) {
            console.info(u"[XATO] "_s + outcome.heading + u" — Play Console'da tekshiring"_s);
            console.info(end.text);
            console.info(outcome.advice);
            if (!url.isEmpty())
                console.result(u"Play Console: "_s + url);
        } else {
            console.error(u"play_refused"_s, end.text);
            console.info(outcome.advice);
        }
        return;
    }
    case core::FlowOutcome::Kind::Verified:
        m_verified = outcome.verify;
        if (!outcome.ok && m_report_read_failure) {
            console.error(u"play_refused"_s, outcome.heading);
            console.info(outcome.verify.text);
        }
        return;
    }
}

void ConsoleHost::off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then)
{
    Console& console = m_ctx.console;
    Reporter report;
    if (work == Work::Build)
        report.log = [&console](const QString& line) { console.masked_info(line); };
    else
        report.log = [&console](const QString& line) { console.info(line); };
    report.progress = [&console](int percent) { console.progress(percent); };
    if (work != Work::Build) {
        job(report);
        then();
        return;
    }
    // A Ctrl+C ends the toolchain's whole process tree, as the window's cancel button does.
    g_interrupted = false;
    terminal::on_interrupt(&_on_interrupt);
    const std::shared_ptr<core::ReleaseFlow> flow = m_flow;
    run_watched([&] { job(report); }, [] { return g_interrupted.load(); }, [flow] {
        if (flow)
            flow->cancel();
    });
    terminal::on_interrupt(nullptr);
    then();
}

void run_watched(
    const std::function<void()>& job, const std::function<bool()>& interrupted, const std::function<void()>& cancel)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher([&] {
        std::unique_lock lock(mutex);
        while (!finished) {
            if (interrupted())
                cancel();
            wake.wait_for(lock, std::chrono::milliseconds(100));
        }
    });
    job();
    {
        const std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
    watcher.join();
}

} // namespace ferrowick::cli
