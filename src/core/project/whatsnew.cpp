// SPDX-License-Identifier: MIT
#include "core/project/whatsnew.h"

#include "core/base/fileio.h"
#include "core/base/textio_p.h"
#include "core/project/scanner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

const QString UZ = u"uz"_s;
const QString RU = u"ru-RU"_s;
const QString EN = u"en-US"_s;

constexpr qsizetype PLAN_PREVIEW_LEN = 60;

bool _all_ascii_digits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Orders changelog names: every numeric name above every other one, numbers by value
// (of any length), all non-numeric names equal.
int _compare_changelog_stems(QStringView a, QStringView b)
{
    const bool a_num = _all_ascii_digits(a);
    const bool b_num = _all_ascii_digits(b);
    if (a_num != b_num)
        return a_num ? 1 : -1;
    if (!a_num)
        return 0;
    const auto strip = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == u'0')
            ++i;
        return s.mid(i);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The newest fastlane changelog of a locale, when its folder has any "*.txt" entry.
std::optional<QString> _newest_changelog(const QString& dir, const QString& locale)
{
    const QDir changelogs(dir + u'/' + locale + u"/changelogs"_s);
    if (!changelogs.exists())
        return std::nullopt;
    const QStringList names = changelogs.entryList(
        { u"*.txt"_s }, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | name_pattern_case(), QDir::Name);
    std::optional<QString> best;
    for (const QString& name : names) {
        const QStringView stem = QStringView(name).chopped(4);
        // ">=": among names that compare equal the last one listed wins.
        if (!best || _compare_changelog_stems(stem, QStringView(*best).chopped(4)) >= 0)
            best = name;
    }
    if (!best)
        return std::nullopt;
    return changelogs.filePath(*best);
}

QString _preview(const QString& text)
{
    qsizetype pos = 0;
    qsizetype points = 0;
    qsizetype cut = -1;
    while (pos < text.size()) {
        const bool pair = text[pos].isHighSurrogate() && pos + 1 < text.size() && text[pos + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[pos], text[pos + 1]) : text[pos].unicode();
        if (textio::is_line_break(c))
            break;
        if (points == PLAN_PREVIEW_LEN)
            cut = pos;
        ++points;
        pos += pair ? 2 : 1;
    }
    if (cut < 0)
        return text.left(pos);
    return text.left(cut) + u"..."_s;
}

NoteSet _from_texts(const LocaleTexts& texts)
{
    NoteSet notes;
    notes.texts = texts;
    return notes;
}

} // namespace

QStringList order()
{
    QStringList out;
    for (const char* locale : ORDER)
        out << QString::fromLatin1(locale);
    return out;
}

QString locale_title(const QString& locale)
{
    for (const auto& [code, title] : LOCALE_TITLES) {
        if (locale == QLatin1StringView(code))
            return QString::fromUtf8(title);
    }
    return locale;
}

QString NoteSet::get(const QString& locale) const
{
    for (const auto& [code, text] : texts) {
        if (code == locale)
            return text;
    }
    return {};
}

void NoteSet::set(const QString& locale, const QString& text)
{
    for (auto& entry : texts) {
        if (entry.first == locale) {
            entry.second = text;
            return;
        }
    }
    texts.append({ locale, text });
}

LocaleTexts NoteSet::non_empty() const
{
    LocaleTexts out;
    for (const auto& [code, text] : texts) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            out.append({ code, trimmed });
    }
    return out;
}

ordered_json to_json(const ReleaseNotes& notes)
{
    ordered_json out = ordered_json::array();
    for (const ReleaseNote& note : notes)
        out.push_back({ { "language", note.language.toStdString() }, { "text", note.text.toStdString() } });
    return out;
}

QString default_dir(const QString& app_root)
{
    return QDir(app_root).filePath(u"distribution/whatsnew"_s);
}

QString notes_dir(const AppInfo& app)
{
    return app.whatsnew_dir.value_or(default_dir(app.root));
}

NoteSet read_notes(const std::optional<QString>& dir)
{
    NoteSet notes;
    for (const QString& locale : order())
        notes.texts.append({ locale, QString() });
    notes.directory = dir.value_or(QDir::currentPath());
    if (!dir || !QFileInfo(*dir).isDir())
        return notes;

    // A leading byte-order mark stays in a text: it is content, not a signature, for these files.
    const QDir folder(*dir);
    for (auto& [locale, text] : notes.texts) {
        const QString candidates[] = {
            folder.filePath(u"whatsnew-"_s + locale),
            folder.filePath(u"whatsnew-"_s + locale + u".txt"_s),
            folder.filePath(locale + u".txt"_s),
        };
        std::optional<QString> found;
        QString source;
        for (const QString& path : candidates) {
            if ((found = textio::read_trimmed(path))) {
                source = path;
                break;
            }
        }
        if (!found) {
            if (const std::optional<QString> changelog = _newest_changelog(*dir, locale)) {
                if ((found = textio::read_trimmed(*changelog)))
                    source = *changelog;
            }
        }
        if (found) {
            text = *found;
            notes.source_files.insert(locale, source);
        }
    }
    return notes;
}

QStringList write_notes(const QString& dir, const NoteSet& notes)
{
    make_dirs(dir);
    QStringList written;
    for (const QString& locale : order()) {
        const QString text = textio::normalize_line_ends(notes.get(locale)).trimmed();
        if (text.isEmpty())
            continue;
        const QString target = notes.source_files.value(locale, QDir(dir).filePath(u"whatsnew-"_s + locale));
        make_dirs(QFileInfo(target).absolutePath());
        atomic_write(target, target + u".tmp"_s, text.toUtf8() + '\n');
        written << target;
    }
    return written;
}

QStringList write_notes(const QString& dir, const LocaleTexts& texts)
{
    return write_notes(dir, _from_texts(texts));
}

TextCount count_text(const QString& text, int limit)
{
    const int n = char_count(text);
    TextCount out;
    QString suffix;
    if (n > limit) {
        out.level = TextCount::Level::Over;
        suffix = u"  (+"_s + QString::number(n - limit) + u" ortiqcha — Play rad etadi)"_s;
    } else if (n > limit * 9 / 10) {
        out.level = TextCount::Level::Near;
        suffix = u"  (chegaraga yaqin)"_s;
    } else if (n == 0) {
        out.level = TextCount::Level::Empty;
        suffix = u"  (bo'sh)"_s;
    } else {
        out.level = TextCount::Level::Fine;
    }
    out.text = QString::number(n) + u" / "_s + QString::number(limit) + u" belgi"_s + suffix;
    return out;
}

int char_count(const QString& text)
{
    QString s = text;
    s.replace(u"\r\n"_s, u"\n"_s);
    const QString trimmed = s.trimmed();
    qsizetype count = 0;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        // A surrogate pair is one code point.
        if (trimmed[i].isHighSurrogate() && i + 1 < trimmed.size() && trimmed[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return static_cast<int>(count);
}

QStringList validate(const QString& text)
{
    static const QRegularExpression html_tag(u"<[a-zA-Z/]"_s);
    QStringList problems;
    const int count = char_count(text);
    if (count > MAX_LEN) {
        problems << (QString::number(count) + u" belgi — chegara "_s + QString::number(MAX_LEN) + u" ("_s
            + QString::number(count - MAX_LEN) + u" ta ortiqcha)"_s);
    }
    if (html_tag.match(text).hasMatch())
        problems << u"HTML teg bor — Play faqat oddiy matn va <ul>/<li> ni qabul qiladi"_s;
    return problems;
}

ReleaseNotes build_release_notes(
    const NoteSet& notes, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too)
{
    const QString uz = notes.get(UZ).trimmed();
    const QString ru = notes.get(RU).trimmed();
    const QString en = notes.get(EN).trimmed();

    ReleaseNotes entries;
    if (uz_into_ru_slot && !uz.isEmpty())
        entries.append({ primary_slot, uz });
    else if (!ru.isEmpty())
        entries.append({ RU, ru });
    if (send_uz_slot_too && !uz.isEmpty() && primary_slot != UZ)
        entries.append({ UZ, uz });
    if (!en.isEmpty())
        entries.append({ EN, en });

    ReleaseNotes out;
    QStringList seen;
    for (const ReleaseNote& entry : entries) {
        if (seen.contains(entry.language))
            continue;
        seen << entry.language;
        out.append(entry);
    }
    return out;
}

ReleaseNotes build_release_notes(
    const LocaleTexts& texts, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too)
{
    return build_release_notes(_from_texts(texts), uz_into_ru_slot, primary_slot, send_uz_slot_too);
}

QStringList explain_plan(const NoteSet& notes, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too)
{
    const QString uz = notes.get(UZ).trimmed();
    const QString ru = notes.get(RU).trimmed();
    const ReleaseNotes entries = build_release_notes(notes, uz_into_ru_slot, primary_slot, send_uz_slot_too);

    QStringList lines;
    for (const ReleaseNote& entry : entries) {
        const QString source = entry.text == uz ? u"o'zbekcha"_s : entry.text == ru ? u"ruscha"_s : u"inglizcha"_s;
        lines << (entry.language.rightJustified(6, u' ') + u"  <-  "_s + source + u": "_s + _preview(entry.text));
    }
    if (uz_into_ru_slot && !uz.isEmpty() && !ru.isEmpty()) {
        lines << u"!  Asl RUSCHA matn YUBORILMAYDI — ru-RU sloti o'zbekcha bilan band "
                 u"(Sozlamalardan o'chirish mumkin)"_s;
    }
    if (entries.isEmpty())
        lines << u"!  Hech qanday matn yo'q — reliz 'Nima yangi'siz chiqadi"_s;
    return lines;
}

QStringList explain_plan(
    const LocaleTexts& texts, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too)
{
    return explain_plan(_from_texts(texts), uz_into_ru_slot, primary_slot, send_uz_slot_too);
}

} // namespace ferrowick::core
