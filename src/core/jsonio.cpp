// SPDX-License-Identifier: MIT
#include "core/jsonio.h"

namespace ferrowick::core {

namespace {

void write_value(QByteArray& out, const ordered_json& value, int indent, int depth, const QByteArray& newline)
{
    const bool pretty = indent >= 0;
    const auto line_break = [&](int level) {
        out += newline;
        out += QByteArray(indent * level, ' ');
    };

    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty)
                line_break(depth + 1);
            out += QByteArray::fromStdString(ordered_json(key).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
            out += ": ";
            write_value(out, member, indent, depth + 1, newline);
        }
        if (pretty)
            line_break(depth);
        out += '}';
        return;
    }
    if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty)
                line_break(depth + 1);
            write_value(out, element, indent, depth + 1, newline);
        }
        if (pretty)
            line_break(depth);
        out += ']';
        return;
    }
    out += QByteArray::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

} // namespace

QByteArray dump_json(const ordered_json& value, int indent, const QByteArray& newline)
{
    QByteArray out;
    write_value(out, value, indent, 0, newline);
    return out;
}

std::optional<ordered_json> parse_json(const QByteArray& text)
{
    // ordered_json keeps the first place of a duplicate key and overwrites its value.
    ordered_json value = ordered_json::parse(text.cbegin(), text.cend(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace ferrowick::core
