// SPDX-License-Identifier: MIT
#pragma once

#include "cli/console.h"
#include "core/project/scanner.h"
#include "core/release/release_flow.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The commands of ferrowick-cli. Each one parses its own arguments and runs the core's release
// flow through the console; it only asks, shows and reports.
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
    int positional = 0; // how many positional arguments it takes; -1: any number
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
// --changes-not-sent-for-review: the commit leaves the changes for the Console to send for review.
QCommandLineOption review_option();

// An option read from the raw arguments, before the command's own parser sees them (options
// that every command takes, and values needed before parsing).
struct TakenOption {
    enum class Problem { None, NoValue, Repeated };
    bool given = false;
    std::optional<QString> value; // "--name=V", or "--name V" when the option needs a value
    Problem problem = Problem::None;
};
// Takes "--name" out of args (after the command's name, up to a "--"): "--name=V", and "--name V"
// when needs_value; a bare "--name" when not. Given twice, or without its value, is a problem.
TakenOption take_option(QStringList& args, const QString& name, bool needs_value);
// Every value given to the valued option "--name" (or "-name", as the parser accepts it), in order.
QStringList option_values(const QStringList& args, const QString& name);

// Scans the workspace (progress on a terminal only) and finds the app the user named; the
// error is reported and nothing comes back when that fails.
// The workspace's apps; on a failure its text is printed (with how to name the workspace on a
// build machine) and nothing comes back.
std::optional<std::vector<core::AppInfo>> scan_apps(Context& ctx, bool with_git);
std::optional<core::AppInfo> resolve_app(Context& ctx, const QString& query, bool with_git);

// A percentage of users as typed: a plain decimal number with an optional "%" (12, 12.5, 12.5%),
// above 0 and at most 100; nothing for anything else (1e-9, 1e2, 0, 101, -5).
std::optional<double> percent_value(const QString& text);
// Why a share below 1 % written without a "%" is refused: it is most likely a fraction (0–1)
// meant as a percent. Absent for any other text.
std::optional<QString> percent_problem(const QString& text);

// The file named by --key-file, when it is given.
std::optional<QString> key_file(const QCommandLineParser& parser);
// The app's service-account key from the run's secrets (absent when there is none); from here on
// the console masks the app's secrets. False after a failure to read them, told on standard error.
bool take_service_account(
    Context& ctx, core::RunSecrets& secrets, const QString& app_key, std::optional<QString>& sa_json);
// The same for a run over several apps.
bool take_service_account(
    Context& ctx, core::RunSecrets& secrets, const QStringList& app_keys, std::optional<QString>& sa_json);
// A refusal of a flow's checks, on standard error.
void show_refusal(Context& ctx, const core::Refusal& refusal);

// What every command that talks to Play opens first: the app the user named, the run's secrets
// and the service-account key, with the console masking them.
struct PlayOpening {
    std::optional<core::AppInfo> app;
    std::unique_ptr<core::SecretStore> user_store;
    std::unique_ptr<core::RunSecrets> secrets;
    std::optional<QString> sa_json;
};
// no_terminal: the usage error when a confirmation is needed and could never be given (neither
// --yes nor a terminal); empty for a command that asks nothing. The exit status when the
// command ends here.
// known: the app when the command has found it already.
std::variant<PlayOpening, int> open_play(Context& ctx, const Usage& usage, const QCommandLineParser& parser,
    const QString& no_terminal, std::optional<core::AppInfo> known = std::nullopt);
// The two halves of open_play, for a command over several apps. The first is the usage error
// when no_terminal is not empty and the confirmation could never be given (it also takes --yes).
std::optional<int> refuse_without_answer(
    Context& ctx, const Usage& usage, const QCommandLineParser& parser, const QString& no_terminal);
// The run's secrets and the service-account key of the apps into the opening; false after a
// failure, told on standard error.
bool open_secrets(Context& ctx, const QCommandLineParser& parser, PlayOpening& opening, const QStringList& app_keys);

// The console's side of a release flow: questions and the plan on standard error, results on
// standard output, the long steps in place (a build stops on Ctrl+C).
class ConsoleHost : public core::FlowHost {
public:
    explicit ConsoleHost(Context& ctx)
        : m_ctx(ctx)
    { }

    // The flow that Ctrl+C cancels during its build.
    void set_flow(std::shared_ptr<core::ReleaseFlow> flow) { m_flow = std::move(flow); }
    // The exit status of the flow's end.
    int exit_code(core::FlowEnd end) const;
    // The last outcome of an access check, for the command to print.
    const std::optional<core::VerifyOutcome>& verified() const { return m_verified; }
    // The last build that succeeded.
    const std::optional<core::BuildResult>& built() const { return m_built; }
    // Whether a failed reading of Play is reported here (else the command says it its own way).
    void report_read_failure(bool on) { m_report_read_failure = on; }

    bool ask(const QString& title, const QString& text) override;
    void refuse(const core::Refusal& refusal) override;
    Answer confirm(core::ConfirmPlan& plan) override;
    void log(const QString& line) override;
    void outcome(const core::FlowOutcome& outcome) override;
    void off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then) override;

private:
    Context& m_ctx;
    std::shared_ptr<core::ReleaseFlow> m_flow;
    std::optional<core::VerifyOutcome> m_verified;
    std::optional<core::BuildResult> m_built;
    bool m_report_read_failure = true;
};

// Runs job in place while a watcher thread calls cancel (on that thread) whenever interrupted()
// holds: a Ctrl+C during a build ends the toolchain.
void run_watched(
    const std::function<void()>& job, const std::function<bool()>& interrupted, const std::function<void()>& cancel);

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
int cmd_release(Context& ctx);

struct Command {
    const char* name;
    const char* summary; // UTF-8
    int (*run)(Context&);
};

// Every command, in the order the general help lists them.
const std::vector<Command>& commands();

} // namespace ferrowick::cli
