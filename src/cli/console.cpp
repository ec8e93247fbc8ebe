// SPDX-License-Identifier: MIT
#include "cli/console.h"

#include "cli/terminal.h"
#include "core/secrets.h"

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
    std::sort(m_secrets.begin(), m_secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void Console::_end_transient()
{
    if (m_transient) {
        terminal::write(terminal::Stream::Err, u"\r\x1b[K"_s);
        m_transient = false;
    }
}

void Console::_err(const QString& text)
{
    _end_transient();
    terminal::write(terminal::Stream::Err, text + u'\n');
}

void Console::result(const QString& text)
{
    _end_transient();
    terminal::write(terminal::Stream::Out, _masked(text) + u'\n');
}

void Console::result_json(const core::ordered_json& value)
{
    result(QString::fromUtf8(core::dump_json(value, 2)));
}

void Console::info(const QString& text)
{
    _err(_masked(text));
}

void Console::masked_info(const QString& text)
{
    _err(text);
}

void Console::status(const QString& text)
{
    if (!m_err_terminal)
        return;
    terminal::write(terminal::Stream::Err, u"\r\x1b[K"_s + _masked(text).left(100));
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
        terminal::write(terminal::Stream::Err,
            u"\r\x1b[K["_s + QString(filled, u'#') + QString(BAR_WIDTH - filled, u'.') + u"] "_s
                + QString::number(percent) + u'%');
        m_transient = true;
        // The full bar stays on its line.
        if (percent == 100) {
            terminal::write(terminal::Stream::Err, u"\n"_s);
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
    terminal::write(terminal::Stream::Err, u"Davom etilsinmi? [ha/yo'q]: "_s);
    // stdio's own buffer, shared by every question of the run: a stream object per question
    // could swallow the answer to the next one.
    std::array<char, 256> line {};
    if (!std::fgets(line.data(), int(line.size()), stdin))
        return false;
    const QString answer = QString::fromUtf8(line.data()).trimmed().toLower();
    return answer == u"ha"_s || answer == u"h"_s || answer == u"yes"_s || answer == u"y"_s;
}

} // namespace ferrowick::cli
