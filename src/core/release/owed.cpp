// SPDX-License-Identifier: MIT
#include "core/release/owed.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/release/release.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace ferrowick::core::owed {

namespace {

QString _dir()
{
    return QDir(app_data_dir()).filePath(u"owed"_s);
}

std::string _s(const QString& text)
{
    return text.toStdString();
}

QString _q(const ordered_json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromUtf8(it->get_ref<const std::string&>()) : QString();
}

} // namespace

QString begin(const Entry& entry, const QString& track, const QList<qint64>& version_codes, const QString& status)
{
    try {
        make_dirs(_dir(), true);
        const QString path = QDir(_dir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + u".json"_s);
        const qint64 pid = QCoreApplication::applicationPid();
        ordered_json codes = ordered_json::array();
        for (const qint64 code : version_codes)
            codes.push_back(code);
        const ordered_json object = { { "format", 1 }, { "pid", pid },
            { "started", buildproc::process_started(pid).value_or(0) }, { "app_key", _s(entry.app_key) },
            { "app_name", _s(entry.app_name) }, { "package", _s(entry.package) }, { "version", _s(entry.version) },
            { "version_code", entry.version_code }, { "action", _s(entry.action) }, { "fmt", _s(entry.fmt) },
            { "track", _s(track) }, { "version_codes", codes }, { "status", _s(status) },
            { "user_fraction", entry.user_fraction ? ordered_json(*entry.user_fraction) : ordered_json() },
            { "artifact", _s(entry.artifact) } };
        atomic_write(path, path + u".tmp"_s, dump_json(object, 2), true);
        return path;
    } catch (const std::exception&) {
        return {};
    }
}

void end(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

QList<Intent> left()
{
    QList<Intent> out;
    const QDir dir(_dir());
    for (const QString& name : dir.entryList({ u"*.json"_s }, QDir::Files | name_pattern_case())) {
        const QString path = dir.filePath(name);
        const std::optional<QByteArray> bytes = read_regular_file(path, 64 * 1024);
        const std::optional<ordered_json> object = bytes ? parse_json(*bytes) : std::nullopt;
        if (!object || !object->is_object()) {
            // A half-written announcement tells nothing to settle.
            QFile::remove(path);
            continue;
        }
        Intent intent;
        intent.path = path;
        intent.pid = object->value("pid", qint64(0));
        intent.started = object->value("started", quint64(0));
        if (intent.pid > 0 && buildproc::process_running(intent.pid)) {
            const auto started = buildproc::process_started(intent.pid);
            if (!started || intent.started == 0 || *started == intent.started)
                continue; // its run goes on
        }
        intent.entry.app_key = _q(*object, "app_key");
        intent.entry.app_name = _q(*object, "app_name");
        intent.entry.package = _q(*object, "package");
        intent.entry.version = _q(*object, "version");
        intent.entry.version_code = object->value("version_code", 0);
        intent.entry.action = _q(*object, "action");
        intent.entry.fmt = _q(*object, "fmt");
        intent.entry.track = _q(*object, "track");
        intent.entry.artifact = _q(*object, "artifact");
        if (const auto it = object->find("user_fraction"); it != object->end() && it->is_number())
            intent.entry.user_fraction = it->get<double>();
        intent.track = intent.entry.track;
        intent.status = _q(*object, "status");
        for (const auto& code : object->value("version_codes", ordered_json::array()))
            if (code.is_number_integer())
                intent.version_codes << code.get<qint64>();
        if (intent.entry.package.isEmpty() || intent.track.isEmpty() || intent.version_codes.isEmpty()) {
            QFile::remove(path);
            continue;
        }
        out << intent;
    }
    return out;
}

bool applied(const Intent& intent, const std::vector<TrackReleases>& tracks)
{
    for (const TrackReleases& track : tracks) {
        if (track.track != intent.track)
            continue;
        for (const ReleaseInfo& release : track.releases) {
            bool all = true;
            for (const qint64 code : intent.version_codes)
                all = all && release.version_codes.contains(code);
            if (!all)
                continue;
            if (!intent.status.isEmpty() && release.status != intent.status)
                continue;
            if (intent.entry.user_fraction && release.user_fraction
                && std::abs(*release.user_fraction - *intent.entry.user_fraction) > 1e-6)
                continue;
            return true;
        }
    }
    return false;
}

void settle(const ReadTracks& read, const std::function<void(const QString&)>& say)
{
    for (const Intent& intent : left()) {
        const std::optional<std::vector<TrackReleases>> tracks = read(intent);
        if (!tracks) {
            say(u"[TARIX] %1: oldingi ish (%2 -> %3) natijasi hali aniqlanmadi — Play o'qilmadi, keyingi "
                u"ishga tushirishda yana tekshiriladi."_s.arg(
                    intent.entry.app_name, intent.entry.action, intent.track));
            continue;
        }
        Entry entry = intent.entry;
        entry.ok = applied(intent, *tracks);
        entry.message = entry.ok
            ? u"Oldingi ish natijasini yozmasdan tugagan; jonli track o'qildi: nashr qilingan."_s
            : u"Oldingi ish natijasini yozmasdan tugagan; jonli track o'qildi: nashr qilinmagan."_s;
        bool written = true;
        history::record(entry, [&](const QString& line) {
            written = false;
            say(line);
        });
        if (written) {
            say(u"[TARIX] %1: %2 -> %3 — %4"_s.arg(intent.entry.app_name, intent.entry.action, intent.track,
                entry.ok ? u"nashr qilingan"_s : u"nashr qilinmagan"_s));
            end(intent.path);
        }
    }
}

void settle_with(const std::function<std::optional<QString>(const QString& app_key)>& key_for,
    const std::function<void(const QString&)>& say)
{
    settle(
        [&](const Intent& intent) -> std::optional<std::vector<TrackReleases>> {
            try {
                const std::optional<QString> key = key_for(intent.entry.app_key);
                if (!key || key->isEmpty())
                    return std::nullopt;
                VerifyOutcome read = run_verify(*key, intent.entry.package);
                if (!read.ok)
                    return std::nullopt;
                return std::move(read.releases);
            } catch (...) {
                return std::nullopt;
            }
        },
        say);
}

} // namespace ferrowick::core::owed
