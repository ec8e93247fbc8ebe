// SPDX-License-Identifier: MIT
// ferrowick-cli: the release flows of the window for scripts and build machines, on the same
// data folder, settings, secret store and history.
#include "cli/commands.h"
#include "cli/terminal.h"
#include "core/base/runtime.h"
#include "core/release/owed.h"
#include "core/release/release.h"
#include "version.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <exception>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

QString _general_help()
{
    QStringList lines;
    lines << u"Foydalanish: ferrowick-cli <buyruq> [parametrlar]"_s << QString()
          << u"Ferrowick'ning buyruq qatori: oynadagi reliz jarayonlari skriptlar va CI uchun."_s << QString()
          << u"Buyruqlar:"_s;
    for (const cli::Command& command : cli::commands())
        lines << u"  "_s + QString::fromLatin1(command.name).leftJustified(9) + u' '
                + QString::fromUtf8(command.summary);
    lines << QString() << u"Har bir buyruq uchun:"_s
          << u"  --workspace PAPKA  ish-makon papkasi (sozlamalardagi o'rniga; yoki FERROWICK_WORKSPACE)"_s;
    lines << QString() << u"Har bir buyruqning yordami: ferrowick-cli <buyruq> --help"_s
          << u"Chiqish kodlari: 0 bajarildi, 1 muvaffaqiyatsiz, 2 noto'g'ri foydalanish, 3 natija noma'lum."_s;
    return lines.join(u'\n');
}

// --workspace DIR (or --workspace=DIR) anywhere after the command, taken out of the arguments;
// else FERROWICK_WORKSPACE. A build machine needs no settings file for it.
std::optional<QString> _take_workspace(QStringList& args, QString& problem)
{
    const cli::TakenOption taken = cli::take_option(args, u"workspace"_s, true);
    if (taken.problem == cli::TakenOption::Problem::NoValue)
        problem = u"--workspace uchun papka ko'rsatilmagan"_s;
    else if (taken.problem == cli::TakenOption::Problem::Repeated)
        problem = u"--workspace bir martadan ortiq berilgan"_s;
    if (taken.problem != cli::TakenOption::Problem::None)
        return std::nullopt;
    if (taken.value)
        return taken.value;
    const QString from_env = qEnvironmentVariable("FERROWICK_WORKSPACE");
    if (!from_env.isEmpty())
        return from_env;
    return std::nullopt;
}

// A run killed between Play and its history entry left an announcement: the live track, read
// with this run's key (the key file or variable, else the store), says what became of it.
void _settle_owed_history(cli::Context& ctx, const QStringList& key_files)
{
    if (core::owed::left().isEmpty())
        return;
    const std::optional<QString> key_file
        = key_files.isEmpty() ? std::nullopt : std::optional<QString>(key_files.last());
    core::SecretStore store;
    core::RunSecrets secrets(store, key_file, QProcessEnvironment::systemEnvironment());
    core::owed::settle_with([&secrets](const QString& app_key) { return secrets.service_account(app_key); },
        [&ctx](const QString& line) { ctx.console.info(line); });
}

// Every secret the run was handed from outside, masked before anything is printed: a key's
// JSON in a variable or after --key-file, the keystore passwords.
void _mask_outside_secrets(cli::Console& console, const QStringList& key_files)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { core::ENV_SERVICE_ACCOUNT_JSON, core::ENV_KEYSTORE_PASSWORD, core::ENV_KEY_PASSWORD })
        console.add_secret(env.value(QString::fromLatin1(name)));
    QStringList key_values = key_files;
    key_values << env.value(QString::fromLatin1(core::ENV_SERVICE_ACCOUNT_FILE));
    // A path stays readable; a value with a brace is a key's content.
    for (const QString& value : key_values)
        if (value.contains(u'{'))
            console.add_secret(value);
}

} // namespace

int main(int argc, char** argv)
{
    core::runtime::prepare();
    cli::terminal::prepare();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"ferrowick-cli"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));

    QStringList args = QCoreApplication::arguments().mid(1);
    cli::Context ctx;
    const QStringList key_files = cli::option_values(args, u"key-file"_s);
    _mask_outside_secrets(ctx.console, key_files);
    // What a killed run left: signing files in projects, sealed folders in the temporary folder.
    core::remove_leftovers_of_ended_runs();
    if (args.isEmpty()) {
        ctx.console.info(_general_help());
        return cli::EXIT_USAGE;
    }
    const QString name = args.first();
    if (name == u"--help"_s || name == u"-h"_s || name == u"help"_s) {
        ctx.console.result(_general_help());
        return cli::EXIT_DONE;
    }
    if (name == u"--version"_s) {
        ctx.console.result(u"ferrowick-cli "_s + QString::fromLatin1(APP_VERSION));
        return cli::EXIT_DONE;
    }
    // --json before a "--" asks for the one JSON object of the run, whatever its end.
    const qsizetype end_of_options = args.indexOf(u"--"_s);
    if (args.mid(0, end_of_options < 0 ? args.size() : end_of_options).contains(u"--json"_s))
        ctx.console.set_json(name);
    for (const cli::Command& command : cli::commands()) {
        if (name != QLatin1String(command.name))
            continue;
        QString bad_workspace;
        const std::optional<QString> workspace = _take_workspace(args, bad_workspace);
        if (!bad_workspace.isEmpty()) {
            ctx.console.record_error(u"usage"_s, bad_workspace);
            ctx.console.info(u"Xato: "_s + bad_workspace);
            return ctx.console.finish(cli::EXIT_USAGE);
        }
        ctx.args = args;
        QString problem;
        ctx.settings = core::Settings::load(std::nullopt, &problem);
        if (!problem.isEmpty())
            ctx.console.info(u"[SOZLAMALAR] Sozlamalar fayli o'qilmadi, standart qiymatlar ishlatiladi: "_s + problem);
        if (workspace)
            ctx.settings.workspace_dir = *workspace;
        _settle_owed_history(ctx, key_files);
        try {
            return ctx.console.finish(command.run(ctx));
        } catch (const std::exception& e) {
            ctx.console.error(u"internal"_s, u"Kutilmagan xato: "_s + QString::fromUtf8(e.what()));
            return ctx.console.finish(cli::EXIT_FAILED);
        }
    }
    ctx.console.record_error(u"usage"_s, u"Noma'lum buyruq: "_s + name);
    ctx.console.info(u"Noma'lum buyruq: "_s + name + u"\n\n"_s + _general_help());
    return ctx.console.finish(cli::EXIT_USAGE);
}
