// SPDX-License-Identifier: MIT
#include "core/store/settings.h"

#include "core/base/fileio.h"
#include "core/base/json_members_p.h"
#include "core/base/paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

void _read_overrides(const ordered_json& object, const char* key, ordered_json& field)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return;
    for (const auto& [app, values] : it->items()) {
        if (!values.is_object())
            return;
    }
    field = *it;
}

// The file's top-level object; nothing when there is no file or it does not load, and then
// problem says why it did not (empty for a missing file).
std::optional<ordered_json> _read_object(const QString& path, QString& problem)
{
    const std::optional<QByteArray> data = read_file(path);
    if (!data) {
        if (QFileInfo::exists(path))
            problem = u"faylni o'qib bo'lmadi"_s;
        return std::nullopt;
    }
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (data->startsWith("\xEF\xBB\xBF")) {
        problem = u"fayl UTF-8 BOM belgisi bilan boshlanadi"_s;
        return std::nullopt;
    }
    std::optional<ordered_json> parsed = parse_json(*data, &problem);
    if (parsed && !parsed->is_object()) {
        problem = u"JSON obyekt emas"_s;
        return std::nullopt;
    }
    return parsed;
}

bool _taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// settings.json.bad, else settings.json.bad-{stamp}, else with a running number after it.
QString _side_path(const QString& target)
{
    const QString plain = target + u".bad"_s;
    if (!_taken(plain))
        return plain;
    const QString stamped = plain + u'-' + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString side = stamped;
    for (int n = 2; _taken(side); ++n)
        side = stamped + u'-' + QString::number(n);
    return side;
}

} // namespace

QString track_label(const QString& track)
{
    for (const auto& [name, label] : TRACK_LABELS) {
        if (track == QLatin1StringView(name))
            return QString::fromUtf8(label);
    }
    return {};
}

Settings Settings::load(const std::optional<QString>& path, QString* problem)
{
    Settings settings;
    QString why;
    const std::optional<ordered_json> parsed = _read_object(path ? *path : settings_file(), why);
    if (!parsed) {
        if (problem && !why.isEmpty())
            *problem = why;
        return settings;
    }

    const ordered_json& object = *parsed;
    members::read(object, "workspace_dir", settings.workspace_dir);
    members::read(object, "scan_depth", settings.scan_depth);
    members::read(object, "required_target_sdk", settings.required_target_sdk);
    members::read(object, "target_sdk_deadline", settings.target_sdk_deadline);
    members::read(object, "flutter_bin", settings.flutter_bin);
    members::read(object, "java_home", settings.java_home);
    members::read(object, "default_track", settings.default_track);
    members::read(object, "default_format", settings.default_format);
    members::read(object, "developer_id", settings.developer_id);
    members::read(object, "uz_into_ru_slot", settings.uz_into_ru_slot);
    members::read(object, "primary_slot", settings.primary_slot);
    members::read(object, "send_uz_slot_too", settings.send_uz_slot_too);
    members::read(object, "managed_publishing_reminder", settings.managed_publishing_reminder);
    members::read(object, "changes_not_sent_for_review", settings.changes_not_sent_for_review);
    members::read(object, "upload_deobfuscation", settings.upload_deobfuscation);
    members::read(object, "play_retry_seconds", settings.play_retry_seconds);
    members::read(object, "setup_done", settings.setup_done);
    members::read(object, "theme", settings.theme);
    _read_overrides(object, "app_overrides", settings.app_overrides);
    members::read(object, "exclude_dirs", settings.exclude_dirs);
    members::read(object, "favorites", settings.favorites);
    members::read(object, "log_height", settings.log_height);
    return settings;
}

std::optional<QString> Settings::save(const std::optional<QString>& path) const
{
    const QString target = path ? *path : settings_file();
    make_dirs(QFileInfo(target).absolutePath());

    ordered_json object = ordered_json::object();
    object["workspace_dir"] = workspace_dir.toStdString();
    object["scan_depth"] = scan_depth;
    object["required_target_sdk"] = required_target_sdk;
    object["target_sdk_deadline"] = target_sdk_deadline.toStdString();
    object["flutter_bin"] = flutter_bin.toStdString();
    object["java_home"] = java_home.toStdString();
    object["default_track"] = default_track.toStdString();
    object["default_format"] = default_format.toStdString();
    object["developer_id"] = developer_id.toStdString();
    object["uz_into_ru_slot"] = uz_into_ru_slot;
    object["primary_slot"] = primary_slot.toStdString();
    object["send_uz_slot_too"] = send_uz_slot_too;
    object["managed_publishing_reminder"] = managed_publishing_reminder;
    object["changes_not_sent_for_review"] = changes_not_sent_for_review;
    object["upload_deobfuscation"] = upload_deobfuscation;
    object["play_retry_seconds"] = play_retry_seconds;
    object["setup_done"] = setup_done;
    object["theme"] = theme.toStdString();
    object["app_overrides"] = app_overrides.is_object() ? app_overrides : ordered_json::object();
    object["exclude_dirs"] = members::string_array(exclude_dirs);
    object["favorites"] = members::string_array(favorites);
    object["log_height"] = log_height;

    const QByteArray text = dump_json(object, 2, platform_line_end());

    // A hand-edited file that no longer loads still holds the user's workspace and overrides:
    // it is kept beside as a copy, on the disk before the new file replaces it, so that a kill
    // at any moment leaves a settings file (the old one or the new one) under its name.
    // The look at the old file and the write are one step for every process on the folder.
    const FileLock lock(target);
    std::optional<QString> side;
    std::optional<QByteArray> old_text;
    QString problem;
    if (QFileInfo(target).isFile() && !_read_object(target, problem)) {
        side = _side_path(target);
        old_text = read_file(target);
        if (old_text) {
            atomic_write(*side, *side + u".tmp"_s, *old_text);
        } else {
            // Unreadable, so it cannot be copied; a rename still keeps it.
            QFile old_file(target);
            if (!old_file.rename(*side))
                throw_file_error(u"Faylni ko'chirib bo'lmadi"_s, target, old_file.errorString());
        }
    }
    try {
        atomic_write(target, unique_tmp_path(target), text);
    } catch (const FileError&) {
        // Nothing was written: the copy is not needed, or a renamed file goes back to its name.
        // A folder sync that failed after the replace leaves the new file in place, and the
        // side file stays beside it.
        if (side && old_text && read_file(target) == old_text)
            QFile::remove(*side);
        else if (side && !old_text && !QFileInfo::exists(target))
            QFile::rename(*side, target);
        throw;
    }
    return side;
}

} // namespace ferrowick::core
