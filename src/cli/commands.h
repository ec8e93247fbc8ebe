// SPDX-License-Identifier: MIT
#pragma once

#include "cli/console.h"
#include "core/history.h"
#include "core/release.h"
#include "core/scanner.h"
#include "core/settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The commands of ferrowick-cli. Each one parses its own arguments, calls the core's release
// functions and only asks, shows and reports.
namespace ferrowick::cli {

// Exit statuses.
enum Exit : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_UNKNOWN = 3, // the outcome on Play could not be decided: the Play Console link is printed
};

struct Context {
    QStringList args; // the command's name, then its arguments
    core::Settings settings;
    Console console;
};

// One command's parser, with the syntax and description of its help.
struct Usage {
    QString name;
    QString syntax; // after the command's name
    QString description;
    QList<QCommandLineOption> options;
    int positional = 0; // how many positional arguments it takes
};

// Parses ctx.args against the usage; the help option and usage errors end here with the exit
// status to return; nothing when the command goes on.
std::optional<int> parse(Context& ctx, const Usage& usage, QCommandLineParser& parser);
// The help text of a command.
QString help_text(const Usage& usage);
// A usage error: the text and a pointer to the help, on standard error.
int usage_error(Context& ctx, const Usage& usage, const QString& text);

// The options that several commands share.
QCommandLineOption json_option();
QCommandLineOption yes_option();
QCommandLineOption key_file_option();
QCommandLineOption dry_run_option();

// Scans the workspace (progress on a terminal only) and finds the app the user named; the
// error is reported and nothing comes back when that fails.
// The workspace's apps; on a failure its text is printed (with how to name the workspace on a
// build machine) and nothing comes back.
std::optional<std::vector<core::AppInfo>> scan_apps(Context& ctx, bool with_git);
std::optional<core::AppInfo> resolve_app(Context& ctx, const QString& query, bool with_git);

// A percentage of users as typed: a plain decimal number with an optional "%" (12, 12.5, 12.5%),
// above 0 and at most 100; nothing for anything else (1e-9, 1e2, 0, 101, -5).
std::optional<double> percent_value(const QString& text);

// The file named by --key-file, when it is given.
std::optional<QString> key_file(const QCommandLineParser& parser);
// The app's service-account key from the run's secrets (absent when there is none); from here on
// the console masks the app's secrets. False after a failure to read them, told on standard error.
bool take_service_account(
    Context& ctx, core::RunSecrets& secrets, const QString& app_key, std::optional<QString>& sa_json);
// A refusal of a flow's checks, on standard error.
void show_refusal(Context& ctx, const core::Refusal& refusal);
// Appends the entry to the history; a failure to write it is told, not fatal.
void record(Context& ctx, core::Entry entry);
// The flows' questions, asked through the console.
core::Ask asker(Context& ctx);

// The words around the end of a change on Play that a front end reports.
struct OutcomeTexts {
    QString unknown_heading; // the outcome could not be decided
    QString unknown_advice;
    QString failed_tail; // after the failure's own text
};
// Prints the end of an upload or a release change (the result on standard output, the rest on
// standard error) and gives its exit status: done, failed or unknown.
int report_outcome(Context& ctx, const core::UploadOutcome& outcome, const OutcomeTexts& texts);

// The exit status of a flow that stopped: a question refused for lack of a terminal is bad
// usage, a No or a refusal a failure.
int stopped(Context& ctx);

int cmd_scan(Context& ctx);
int cmd_show(Context& ctx);
int cmd_version(Context& ctx);
int cmd_notes(Context& ctx);
int cmd_history(Context& ctx);
int cmd_build(Context& ctx);
int cmd_upload(Context& ctx);
int cmd_verify(Context& ctx);
int cmd_rollout(Context& ctx);
int cmd_promote(Context& ctx);
int cmd_listing(Context& ctx);

struct Command {
    const char* name;
    const char* summary; // UTF-8
    int (*run)(Context&);
};

// Every command, in the order the general help lists them.
const std::vector<Command>& commands();

} // namespace ferrowick::cli
