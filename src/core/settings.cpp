// SPDX-License-Identifier: MIT
#include "core/settings.h"

#include "core/fileio.h"
#include "core/paths.h"

#include <QFileInfo>

#include <cstdint>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// Every reader below leaves the field alone when the member has another JSON type, so that
// the rest of the program can rely on each field having its declared type.
void _read(const ordered_json& object, const char* key, QString& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_string())
        field = QString::fromStdString(it->get<std::string>());
}

void _read(const ordered_json& object, const char* key, int& field)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            field = static_cast<int>(value);
    } else if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            field = static_cast<int>(value);
    }
}

void _read(const ordered_json& object, const char* key, bool& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean())
        field = it->get<bool>();
}

void _read(const ordered_json& object, const char* key, QStringList& field)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return;
    QStringList values;
    for (const auto& element : *it) {
        if (!element.is_string())
            return;
        values.append(QString::fromStdString(element.get<std::string>()));
    }
    field = values;
}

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

ordered_json _strings(const QStringList& values)
{
    ordered_json array = ordered_json::array();
    for (const QString& value : values)
        array.push_back(value.toStdString());
    return array;
}

// settings.json -> settings.tmp; a name without an extension gets ".tmp" appended.
QString _tmp_path(const QString& target)
{
    const QFileInfo info(target);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString tmp_name = dot > 0 ? name.left(dot) + u".tmp"_s : name + u".tmp"_s;
    return target.left(target.size() - name.size()) + tmp_name;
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

Settings Settings::load(const std::optional<QString>& path)
{
    Settings settings;
    const std::optional<QByteArray> data = read_file(path.value_or(settings_file()));
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (!data || data->startsWith("\xEF\xBB\xBF"))
        return settings;
    const std::optional<ordered_json> parsed = parse_json(*data);
    if (!parsed || !parsed->is_object())
        return settings;

    const ordered_json& object = *parsed;
    _read(object, "workspace_dir", settings.workspace_dir);
    _read(object, "scan_depth", settings.scan_depth);
    _read(object, "required_target_sdk", settings.required_target_sdk);
    _read(object, "target_sdk_deadline", settings.target_sdk_deadline);
    _read(object, "flutter_bin", settings.flutter_bin);
    _read(object, "java_home", settings.java_home);
    _read(object, "default_track", settings.default_track);
    _read(object, "default_format", settings.default_format);
    _read(object, "developer_id", settings.developer_id);
    _read(object, "uz_into_ru_slot", settings.uz_into_ru_slot);
    _read(object, "primary_slot", settings.primary_slot);
    _read(object, "send_uz_slot_too", settings.send_uz_slot_too);
    _read(object, "managed_publishing_reminder", settings.managed_publishing_reminder);
    _read(object, "setup_done", settings.setup_done);
    _read(object, "theme", settings.theme);
    _read_overrides(object, "app_overrides", settings.app_overrides);
    _read(object, "exclude_dirs", settings.exclude_dirs);
    _read(object, "favorites", settings.favorites);
    return settings;
}

void Settings::save(const std::optional<QString>& path) const
{
    const QString target = path.value_or(settings_file());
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
    object["setup_done"] = setup_done;
    object["theme"] = theme.toStdString();
    object["app_overrides"] = app_overrides.is_object() ? app_overrides : ordered_json::object();
    object["exclude_dirs"] = _strings(exclude_dirs);
    object["favorites"] = _strings(favorites);

    atomic_write(target, _tmp_path(target), dump_json(object, 2, platform_line_end()));
}

} // namespace ferrowick::core
