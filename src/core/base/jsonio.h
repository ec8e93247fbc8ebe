// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The program writes its JSON in one house style: characters outside ASCII as UTF-8, empty
// containers as {} and [], and either one line with ", " and ": " between items, or one item
// per line indented by `indent` spaces with ": " after each key.
namespace ferrowick::core {

using ordered_json = nlohmann::ordered_json;

// indent < 0: a single line. newline separates the lines of an indented text.
QByteArray dump_json(const ordered_json& value, int indent = -1, const QByteArray& newline = QByteArrayLiteral("\n"));

// Nesting deeper than this is refused by the program's JSON readers: copying and writing a
// tree go down one call per level, and a hand-made file could hold any number of them.
inline constexpr int MAX_JSON_DEPTH = 512;
// The fault text of a document nested deeper than MAX_JSON_DEPTH.
inline constexpr char JSON_TOO_DEEP[] = "ichma-ich joylashuv juda chuqur";

// The parsed value, or nothing when the text is not JSON or is nested deeper than
// MAX_JSON_DEPTH; then *fault, when given, describes why (json_fault_text). A duplicate key
// keeps its last value at the place of its first.
std::optional<ordered_json> parse_json(const QByteArray& text, QString* fault = nullptr);

// How the program writes a JSON number that is not an integer: the shortest text that reads
// back as the same double, with an exponent only below 1e-4 and from 1e16 on, and ".0" after
// a whole number (1.5, 100.0, 0.0001, 1e-05, 1e+16).
std::string float_text(double value);

// The reader's description of a fault (position and reason) without its excerpt of the input,
// which could quote a secret.
QString json_fault_text(const nlohmann::json::exception& error);

} // namespace ferrowick::core
