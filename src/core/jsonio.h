// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The program writes its JSON in one house style: characters outside ASCII as UTF-8, empty
// containers as {} and [], and either one line with ", " and ": " between items, or one item
// per line indented by `indent` spaces with ": " after each key.
namespace ferrowick::core {

using ordered_json = nlohmann::ordered_json;

// indent < 0: a single line. newline separates the lines of an indented text.
QByteArray dump_json(const ordered_json& value, int indent = -1, const QByteArray& newline = QByteArrayLiteral("\n"));

// The parsed value, or nothing when the text is not JSON. A duplicate key keeps its last
// value at the place of its first.
std::optional<ordered_json> parse_json(const QByteArray& text);

// The reader's description of a fault (position and reason) without its excerpt of the input,
// which could quote a secret.
QString json_fault_text(const nlohmann::json::exception& error);

} // namespace ferrowick::core
