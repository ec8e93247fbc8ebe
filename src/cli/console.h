// SPDX-License-Identifier: MIT
#pragma once

#include "core/jsonio.h"

#include <QString>
#include <QStringList>

namespace ferrowick::core {
class SecretStore;
}

namespace ferrowick::cli {

// Standard output holds results only; progress, log lines and questions go to standard error,
// with a progress bar when that is a terminal and plain lines when it is not. Every text that
// is not already masked passes through the secret store's masking when one is set.
class Console {
public:
    Console();

    // A result line (standard output).
    void result(const QString& text);
    void result_json(const core::ordered_json& value);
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

    void set_assume_yes(bool yes) { m_assume_yes = yes; }
    void set_mask(const core::SecretStore* store) { m_mask = store; }
    // Secrets from outside the store (the environment, the command line), masked in every
    // line whatever store is set; their lines too, so that no part of a key shows.
    void add_secret(const QString& value);

private:
    QString _masked(const QString& text) const;
    void _end_transient();
    void _err(const QString& text);

    bool m_ci = false;
    bool m_in_terminal = false;
    bool m_err_terminal = false;
    bool m_assume_yes = false;
    bool m_refused = false;
    const core::SecretStore* m_mask = nullptr;
    QStringList m_secrets; // longest first
    int m_percent = -1;
    bool m_transient = false; // a bar or status stands on the last line of a terminal
};

} // namespace ferrowick::cli
