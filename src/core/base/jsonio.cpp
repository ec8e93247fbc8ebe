// SPDX-License-Identifier: MIT
#include "core/base/jsonio.h"

#include <charconv>
#include <cstdlib>

namespace ferrowick::core {

namespace {

QByteArray _scalar(const ordered_json& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void write_value(QByteArray& out, const ordered_json& value, int indent, int depth, const QByteArray& newline)
{
    if (!value.is_structured()) {
        out += _scalar(value);
        return;
    }
    const bool object = value.is_object();
    if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    const bool pretty = indent >= 0;
    const auto line_break = [&](int level) {
        out += newline;
        out += QByteArray(indent * level, ' ');
    };
    out += object ? '{' : '[';
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin())
            out += pretty ? "," : ", ";
        if (pretty)
            line_break(depth + 1);
        if (object) {
            out += _scalar(ordered_json(it.key()));
            out += ": ";
        }
        write_value(out, *it, indent, depth + 1, newline);
    }
    if (pretty)
        line_break(depth);
    out += object ? '}' : ']';
}

} // namespace

QByteArray dump_json(const ordered_json& value, int indent, const QByteArray& newline)
{
    QByteArray out;
    write_value(out, value, indent, 0, newline);
    return out;
}

QString json_fault_text(const nlohmann::json::exception& error)
{
    static constexpr const char* EXPECTED_TOKENS[] = { "<uninitialized>", "true literal", "false literal",
        "null literal", "string literal", "number literal", "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>",
        "end of input", "'[', '{', or a literal", "unknown token" };
    std::string text = error.what();
    if (const auto cut = text.find("; last read: '"); cut != std::string::npos) {
        std::string expected;
        for (const char* token : EXPECTED_TOKENS) {
            const std::string tail = std::string("'; expected ") + token;
            if (text.size() - cut >= tail.size() && text.ends_with(tail)) {
                expected = tail.substr(1);
                break;
            }
        }
        text.erase(cut);
        text += expected;
    }
    if (const auto cut = text.find(" parsing '"); error.id == 406 && cut != std::string::npos)
        text.erase(cut);
    if (text.rfind("[json.exception.", 0) == 0) {
        if (const auto close = text.find("] "); close != std::string::npos)
            text.erase(0, close + 2);
    }
    return QString::fromStdString(text);
}

std::optional<ordered_json> parse_json(const QByteArray& text, QString* fault)
{
    // The parser itself keeps its levels on the heap; only the value it builds is limited.
    bool too_deep = false;
    const auto limit_depth = [&too_deep](int depth, ordered_json::parse_event_t event, ordered_json&) {
        using Event = ordered_json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= MAX_JSON_DEPTH) {
            too_deep = true;
            return false; // the level is not built
        }
        return true;
    };
    ordered_json value;
    try {
        // ordered_json keeps the first place of a duplicate key and overwrites its value.
        value = ordered_json::parse(text.cbegin(), text.cend(), limit_depth);
    } catch (const nlohmann::json::exception& error) {
        if (fault)
            *fault = json_fault_text(error);
        return std::nullopt;
    }
    if (too_deep) {
        if (fault)
            *fault = QString::fromUtf8(JSON_TOO_DEEP);
        return std::nullopt;
    }
    return value;
}

std::string float_text(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);

    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.erase(0, 1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e))
        if (c != '.')
            digits += c;
    const std::string exp_text = sci.substr(e + 1);
    int exponent = 0;
    std::from_chars(exp_text.data() + 1, exp_text.data() + exp_text.size(), exponent);
    if (exp_text.front() == '-')
        exponent = -exponent;

    const int point = exponent + 1; // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= -4 || point > 16) {
        out += digits.front();
        if (count > 1)
            out += '.' + digits.substr(1);
        std::string magnitude = std::to_string(std::abs(exponent));
        if (magnitude.size() < 2)
            magnitude.insert(0, 1, '0');
        out += exponent < 0 ? "e-" : "e+";
        out += magnitude;
    } else if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + '.' + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

} // namespace ferrowick::core
