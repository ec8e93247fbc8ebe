// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ferrowick::core {
class SecretStore;
}

namespace ferrowick::cli {

// The version of the JSON objects of --json (docs/cli-json.schema.json).
inline constexpr int JSON_SCHEMA_VERSION = 1;

// Standard output holds results only; progress, log lines and questions go to standard error,
// with a progress bar when that is a terminal and plain lines when it is not. Every text that
// is not already masked passes through the secret store's masking when one is set.
class Console {
public:
    Console();

    // A result line (standard output; in JSON mode one of the result object's "lines").
    void result(const QString& text);
    // The command's result. In JSON mode its members (an object's, or the value under member)
    // go into the one object finish() writes; else it is written as it stands.
    void result_json(const core::ordered_json& value, const char* member = nullptr);
    // Members of the JSON object in JSON mode; nothing without it.
    void add_json(const core::ordered_json& members);

    // JSON mode (--json): standard output gets exactly one JSON object at finish(), with
    // "schema_version", "command", "ok" and "exit_code", and "error" when the run failed.
    void set_json(const QString& command);
    bool json() const { return m_json; }
    // A failure: "[XATO] text" on standard error, and the error of the JSON object; kind is one
    // of the stable kinds (usage, not_found, precheck, declined, build_failed, play_refused,
    // outcome_unknown, io, failed, internal). The first failure of a run names it.
    void error(const QString& kind, const QString& text, const core::ordered_json& extra = {});
    // The kind of a failure already said in other words.
    void set_error_kind(const QString& kind);
    // A failure said in other words: its kind and text for the JSON object only.
    void record_error(const QString& kind, const QString& text);
    // Writes the JSON object in JSON mode; returns code.
    int finish(int code);
    // A progress or log line (standard error).
    void info(const QString& text);
    // A line the build runner masked already.
    void masked_info(const QString& text);
    // Upload progress in percent.
    void progress(int percent);
    // A passing status on a terminal (the line is overwritten by the next); nothing elsewhere.
    void status(const QString& text);

    // A Yes/No question. --yes answers it; else it is asked on a terminal; without one it is
    // refused (refused() tells) and counts as No.
    bool ask(const QString& title, const QString& text);
    bool refused() const { return m_refused; }
    // Questions can be asked: standard input and standard error are terminals, and the run
    // is no CI job (CI set), where a question would wait for an answer nobody gives.
    bool interactive() const { return !m_ci && m_in_terminal && m_err_terminal; }

    // Where the text goes instead of the process's streams (a test's capture); err tells
    // standard error from standard output.
    using Sink = std::function<void(bool err, const QString& text)>;
    void set_sink(Sink sink) { m_sink = std::move(sink); }

    void set_assume_yes(bool yes) { m_assume_yes = yes; }
    void set_mask(const core::SecretStore* store) { m_mask = store; }
    // Secrets from outside the store (the environment, the command line), masked in every
    // line whatever store is set; their lines too, so that no part of a key shows.
    void add_secret(const QString& value);

private:
    QString _masked(const QString& text) const;
    void _end_transient();
    void _err(const QString& text);
    void _write(bool err, const QString& text);

    bool m_json = false;
    QString m_command;
    core::ordered_json m_payload = core::ordered_json::object();
    QStringList m_lines; // result lines in JSON mode
    QString m_error_kind;
    QString m_error_text;
    QStringList m_error_details; // standard error's lines after the first failure
    core::ordered_json m_error_extra;
    bool m_ci = false;
    bool m_in_terminal = false;
    bool m_err_terminal = false;
    bool m_assume_yes = false;
    bool m_refused = false;
    const core::SecretStore* m_mask = nullptr;
    QStringList m_secrets; // longest first
    int m_percent = -1;
    bool m_transient = false; // a bar or status stands on the last line of a terminal
    Sink m_sink;
};

} // namespace ferrowick::cli
