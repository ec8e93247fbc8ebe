// SPDX-License-Identifier: MIT
#include "core/store/history.h"

#include "core/base/fileio.h"
#include "core/base/json_members_p.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

ordered_json _to_json(const Entry& entry)
{
    // A JSON number cannot hold NaN or infinity; such a duration is no duration.
    const double duration = std::isfinite(entry.duration_s) ? entry.duration_s : 0.0;

    ordered_json object = ordered_json::object();
    object["ts"] = entry.ts.toStdString();
    object["app_key"] = entry.app_key.toStdString();
    object["app_name"] = entry.app_name.toStdString();
    object["package"] = entry.package.toStdString();
    object["version"] = entry.version.toStdString();
    object["version_code"] = entry.version_code;
    object["action"] = entry.action.toStdString();
    object["fmt"] = entry.fmt.toStdString();
    object["track"] = entry.track.toStdString();
    object["ok"] = entry.ok;
    object["message"] = entry.message.toStdString();
    object["artifact"] = entry.artifact.toStdString();
    object["duration_s"] = duration; // a float, so always written with its fraction
    object["langs"] = members::string_array(entry.langs);
    object["dry_run"] = entry.dry_run;
    if (entry.user_fraction && std::isfinite(*entry.user_fraction))
        object["user_fraction"] = *entry.user_fraction;
    else
        object["user_fraction"] = nullptr;
    return object;
}

Entry _from_json(const ordered_json& object)
{
    Entry entry;
    members::read(object, "ts", entry.ts);
    members::read(object, "app_key", entry.app_key);
    members::read(object, "app_name", entry.app_name);
    members::read(object, "package", entry.package);
    members::read(object, "version", entry.version);
    members::read(object, "version_code", entry.version_code);
    members::read(object, "action", entry.action);
    members::read(object, "fmt", entry.fmt);
    members::read(object, "track", entry.track);
    members::read(object, "ok", entry.ok);
    members::read(object, "message", entry.message);
    members::read(object, "artifact", entry.artifact);
    members::read(object, "duration_s", entry.duration_s);
    members::read(object, "langs", entry.langs);
    members::read(object, "dry_run", entry.dry_run);
    // Lines of older versions have neither; an upload's dry run said so in its action.
    if (entry.action == u"dry-run"_s)
        entry.dry_run = true;
    if (const auto it = object.find("user_fraction"); it != object.end() && it->is_number()) {
        const double fraction = it->get<double>();
        if (fraction > 0.0 && fraction < 1.0)
            entry.user_fraction = fraction;
    }
    return entry;
}

// The journal ends without a line end after an interrupted write.
bool _ends_unterminated(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    if (!file.seek(file.size() - 1))
        return false;
    char last = 0;
    if (!file.getChar(&last))
        return false;
    return last != '\n' && last != '\r';
}

} // namespace

QString Entry::when() const
{
    // A date, optionally followed by a time with or without seconds, a fraction and a zone.
    // \z, not $: $ would also accept a line feed after the text.
    static const QRegularExpression iso(
        u"^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        u"(?:[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,][0-9]+)?)?(?:[Zz]|[+-][0-9]{2}(?::?[0-9]{2})?)?)?\\z"_s);
    const QRegularExpressionMatch match = iso.match(ts);
    if (!match.hasMatch())
        return ts;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return ts;
    const bool has_time = match.hasCaptured(4);
    const int hour = has_time ? match.captured(4).toInt() : 0;
    const int minute = has_time ? match.captured(5).toInt() : 0;
    const int second = match.hasCaptured(6) ? match.captured(6).toInt() : 0;
    if (hour > 23 || minute > 59 || second > 59)
        return ts;
    return date.toString(u"yyyy-MM-dd"_s) + u' '
        + QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

QString Entry::status_text() const
{
    return ok ? u"OK"_s : u"XATO"_s;
}

namespace history {

void add(Entry& entry, const std::optional<QString>& path)
{
    if (entry.ts.isEmpty())
        entry.ts = QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    const QString journal = path ? *path : history_file();
    make_dirs(QFileInfo(journal).absolutePath());

    // Another process may append at the same moment: the look at the last line end and the
    // append are one step.
    const FileLock lock(journal);
    QByteArray line;
    if (_ends_unterminated(journal))
        line += platform_line_end();
    line += dump_json(_to_json(entry), -1) + platform_line_end();

    QFile file(journal);
    const auto fail = [&] { throw_file_error(u"Faylni yozib bo'lmadi"_s, journal, file.errorString()); };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        fail();
    if (file.write(line) != line.size() || !file.flush())
        fail();
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail();
}

QList<Entry> load(int limit, const std::optional<QString>& path)
{
    QList<Entry> entries;
    if (limit <= 0)
        return entries;
    const std::optional<QByteArray> data = read_file(path ? *path : history_file());
    if (!data)
        return entries;

    // Only LF, CR LF and CR end a line: U+0085, U+2028 and U+2029 may stand unescaped in a text.
    const QString text = QString::fromUtf8(*data);
    static const QRegularExpression line_break(u"\r\n|\r|\n"_s);
    const QStringList lines = text.split(line_break);
    for (auto it = lines.crbegin(); it != lines.crend() && entries.size() < limit; ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<ordered_json> value = parse_json(line.toUtf8());
        if (!value || !value->is_object())
            continue;
        entries.append(_from_json(*value));
    }
    return entries;
}

void record(Entry entry, const std::function<void(const QString&)>& say)
{
    try {
        add(entry);
    } catch (const std::exception& e) {
        if (say)
            say(u"[XATO] Tarixga yozib bo'lmadi: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        if (say)
            say(u"[XATO] Tarixga yozib bo'lmadi."_s);
    }
}

} // namespace history

} // namespace ferrowick::core
