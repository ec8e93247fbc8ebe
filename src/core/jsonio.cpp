// SPDX-License-Identifier: MIT
#include "core/jsonio.h"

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

std::optional<ordered_json> parse_json(const QByteArray& text)
{
    // ordered_json keeps the first place of a duplicate key and overwrites its value.
    ordered_json value = ordered_json::parse(text.cbegin(), text.cend(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace ferrowick::core
