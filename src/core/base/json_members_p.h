// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"
#include "core/base/textio_p.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// Readers of one member of a JSON object into a typed field, for the core's JSON files and
// records (settings, history, secrets, the service-account key). A missing member, or one of
// another JSON type than the field's, leaves the field as it was, so that the rest of the
// program can rely on each field's type.
namespace ferrowick::core::members {

// A JSON string's UTF-8 as text, a leading U+FEFF kept: QString::fromUtf8 and fromStdString
// drop it, so a value that began with one would not read back as it was written.
inline QString text(const std::string& utf8)
{
    return textio::decode_utf8(QByteArray::fromRawData(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// The value when it is an integer that fits an int: 4.0, "4" and 2^40 are none.
inline std::optional<int> int_of(const ordered_json& value)
{
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
    }
    return std::nullopt;
}

inline void read(const ordered_json& object, const char* key, QString& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_string())
        field = text(it->get_ref<const std::string&>());
}

inline void read(const ordered_json& object, const char* key, int& field)
{
    const auto it = object.find(key);
    if (it == object.end())
        return;
    if (const std::optional<int> value = int_of(*it))
        field = *value;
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
        values.append(text(element.get_ref<const std::string&>()));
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
