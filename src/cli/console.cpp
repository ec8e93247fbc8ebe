// SPDX-License-Identifier: MIT
#include "cli/console.h"

#include "cli/terminal.h"
#include "core/store/secrets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

namespace {

constexpr int BAR_WIDTH = 30;

// CI systems set CI (to "true" mostly); "false" or "0" says it is none.
bool _in_ci()
{
    const QString value = qEnvironmentVariable("CI").trimmed().toLower();
    return !value.isEmpty() && value != u"false"_s && value != u"0"_s;
}

} // namespace

Console::Console()
    : m_ci(_in_ci())
    , m_in_terminal(terminal::is_terminal(terminal::Stream::In))
    , m_err_terminal(terminal::is_terminal(terminal::Stream::Err))
{ }

QString Console::_masked(const QString& text) const
{
    QString out = m_mask ? core::redact(text, *m_mask) : text;
    for (const QString& secret : m_secrets)
        out.replace(secret, u"***"_s);
    return out;
}

void Console::add_secret(const QString& value)
{
    // The store's rule for a whole value; shorter lines of a key would hide ordinary words.
    constexpr qsizetype MIN_VALUE = 4;
    constexpr qsizetype MIN_LINE = 8;
    if (value.size() >= MIN_VALUE && !m_secrets.contains(value))
        m_secrets << value;
    for (const QString& line : QString(value).replace(u"\\n"_s, u"\n"_s).split(u'\n')) {
        const QString piece = line.trimmed();
        if (piece.size() >= MIN_LINE && !m_secrets.contains(piece))
            m_secrets << piece;
    }
    std::sort(
        m_secrets.begin(), m_secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void Console::_write(bool err, const QString& text)
{
    if (m_sink)
        m_sink(err, text);
    else
        terminal::write(err ? terminal::Stream::Err : terminal::Stream::Out, text);
}

void Console::_end_transient()
{
    if (m_transient) {
        _write(true, u"\r\x1b[K"_s);
        m_transient = false;
    }
}

void Console::_err(const QString& text)
{
    _end_transient();
    _write(true, text + u'\n');
}

void Console::result(const QString& text)
{
    if (m_json) {
        m_lines << _masked(text);
        return;
    }
    _end_transient();
    _write(false, _masked(text) + u'\n');
}

void Console::result_json(const core::ordered_json& value, const char* member)
{
    if (!m_json) {
        result(QString::fromUtf8(core::dump_json(value, 2)));
        return;
    }
    if (member)
        m_payload[member] = value;
    else if (value.is_object())
        m_payload.update(value);
    else
        m_payload["result"] = value;
}

void Console::add_json(const core::ordered_json& members)
{
    if (m_json)
        result_json(members);
}

void Console::set_json(const QString& command)
{
    m_json = true;
    m_command = command;
}

void Console::error(const QString& kind, const QString& text, const core::ordered_json& extra)
{
    info(u"[XATO] "_s + text);
    if (m_error_kind.isEmpty() || m_error_kind == u"failed"_s) {
        m_error_kind = kind;
        m_error_text = _masked(text);
        m_error_details.clear();
        m_error_extra = extra;
    }
}

void Console::record_error(const QString& kind, const QString& text)
{
    if (m_error_kind.isEmpty() || m_error_kind == u"failed"_s) {
        m_error_kind = kind;
        m_error_text = _masked(text);
        m_error_details.clear();
    }
}

void Console::set_error_kind(const QString& kind)
{
    if (m_error_kind.isEmpty() || m_error_kind == u"failed"_s)
        m_error_kind = kind;
}

int Console::finish(int code)
{
    if (!m_json)
        return code;
    // The caller's code wins over a kind said on the way, where they disagree in severity.
    QString kind = m_error_kind;
    if (code == 2 && kind != u"usage"_s)
        kind = u"usage"_s;
    else if (code == 3)
        kind = u"outcome_unknown"_s;
    else if (kind.isEmpty())
        kind = u"failed"_s;
    core::ordered_json out = core::ordered_json::object();
    out["schema_version"] = JSON_SCHEMA_VERSION;
    out["command"] = m_command.toStdString();
    out["ok"] = code == 0;
    out["exit_code"] = code;
    for (auto it = m_payload.begin(); it != m_payload.end(); ++it)
        if (!out.contains(it.key()))
            out[it.key()] = it.value();
    if (!m_lines.isEmpty()) {
        core::ordered_json lines = core::ordered_json::array();
        for (const QString& line : std::as_const(m_lines))
            lines.push_back(line.toStdString());
        out["lines"] = lines;
    }
    if (code != 0) {
        core::ordered_json error = { { "kind", kind.toStdString() }, { "message", m_error_text.toStdString() } };
        core::ordered_json details = core::ordered_json::array();
        for (const QString& line : std::as_const(m_error_details))
            details.push_back(line.toStdString());
        error["details"] = details;
        if (m_error_extra.is_object())
            error.update(m_error_extra);
        out["error"] = error;
    }
    _end_transient();
    _write(false, QString::fromUtf8(core::dump_json(out, 2)) + u'\n');
    m_json = false; // once
    return code;
}

void Console::info(const QString& text)
{
    const QString masked = _masked(text);
    if (m_json) {
        // Code that says its failure as a line still names the error of the object.
        if (m_error_text.isEmpty() && masked.startsWith(u"[XATO] "_s)) {
            m_error_text = masked.mid(7);
            if (m_error_kind.isEmpty())
                m_error_kind = u"failed"_s;
        } else if (!m_error_text.isEmpty() && m_error_details.size() < 50) {
            m_error_details << masked;
        }
    }
    _err(masked);
}

void Console::masked_info(const QString& text)
{
    _err(text);
}

void Console::status(const QString& text)
{
    if (!m_err_terminal)
        return;
    _write(true, u"\r\x1b[K"_s + _masked(text).left(100));
    m_transient = true;
}

void Console::progress(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == m_percent)
        return;
    const int before = m_percent;
    m_percent = percent;
    if (m_err_terminal) {
        const int filled = percent * BAR_WIDTH / 100;
        _write(true,
            u"\r\x1b[K["_s + QString(filled, u'#') + QString(BAR_WIDTH - filled, u'.') + u"] "_s
                + QString::number(percent) + u'%');
        m_transient = true;
        // The full bar stays on its line.
        if (percent == 100) {
            _write(true, u"\n"_s);
            m_transient = false;
        }
        return;
    }
    // Plain lines: one every ten percent.
    if (before < 0 || percent / 10 != before / 10)
        _err(u"[YUKLASH] "_s + QString::number(percent) + u'%');
}

bool Console::ask(const QString& title, const QString& text)
{
    _err(u"== "_s + title + u" =="_s);
    _err(_masked(text));
    if (m_assume_yes) {
        _err(u"(--yes: ha)"_s);
        return true;
    }
    if (!interactive()) {
        m_refused = true;
        _err(m_ci ? u"CI muhiti (CI o'rnatilgan) — savol berilmaydi. Tasdiqlash uchun --yes bilan ishga tushiring."_s
                  : u"Terminal yo'q — savolga javob berib bo'lmaydi. Tasdiqlash uchun --yes bilan ishga tushiring."_s);
        return false;
    }
    _write(true, u"Davom etilsinmi? [ha/yo'q]: "_s);
    // stdio's own buffer, shared by every question of the run: a stream object per question
    // could swallow the answer to the next one.
    std::array<char, 256> line {};
    if (!std::fgets(line.data(), int(line.size()), stdin))
        return false;
    const QString answer = QString::fromUtf8(line.data()).trimmed().toLower();
    return answer == u"ha"_s || answer == u"h"_s || answer == u"yes"_s || answer == u"y"_s;
}

} // namespace ferrowick::cli
