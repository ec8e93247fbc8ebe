// SPDX-License-Identifier: MIT
#pragma once

#include "core/jsonio.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <string>

// Readers of one member of a JSON object into a typed field, for the core's JSON files and
// records (settings, history, secrets, the service-account key). A missing member, or one of
// another JSON type than the field's, leaves the field as it was, so that the rest of the
// program can rely on each field's type.
namespace ferrowick::core::members {

inline void read(const ordered_json& object, const char* key, QString& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_string())
        field = QString::fromStdString(it->get<std::string>());
}

// Only integers that fit: 4.0, "4" and 2^40 are no int.
inline void read(const ordered_json& object, const char* key, int& field)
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

inline void read(const ordered_json& object, const char* key, double& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_number())
        field = it->get<double>();
}

inline void read(const ordered_json& object, const char* key, bool& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean())
        field = it->get<bool>();
}

// An array of strings only; one element of another type rejects the whole member.
inline void read(const ordered_json& object, const char* key, QStringList& field)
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

inline ordered_json string_array(const QStringList& values)
{
    ordered_json array = ordered_json::array();
    for (const QString& value : values)
        array.push_back(value.toStdString());
    return array;
}

} // namespace ferrowick::core::members
