// SPDX-License-Identifier: MIT
#include "core/project/versioning.h"

#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/textio_p.h"
#include "core/project/scanner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QRegularExpression _compiled(const QString& pattern, QRegularExpression::PatternOptions options)
{
    // Compiled up front rather than on the first match. Unicode properties make \s and \d
    // cover more than ASCII.
    QRegularExpression re(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

const QRegularExpression _RE_PUBSPEC_VERSION_LINE
    = _compiled(uR"(^(version:[ \t]*)(\S+)[ \t]*$)"_s, QRegularExpression::MultilineOption);
const QRegularExpression _RE_SEMVER = _compiled(uR"(^(\d+)\.(\d+)\.(\d+)(.*)$)"_s, QRegularExpression::NoPatternOption);

constexpr qint64 SEMVER_NUMBER_LIMIT = std::numeric_limits<qint64>::max() - 1; // room for one bump

QString _quoted(const QString& text)
{
    return u'\'' + text + u'\'';
}

QString _native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void _unreadable(const QString& path, const QString& reason)
{
    throw_file_error(u"Faylni o'qib bo'lmadi"_s, path, reason);
}

QByteArray _read_bytes(const QString& path)
{
    std::optional<QByteArray> data = read_file(path);
    if (!data) {
        const QFileInfo info(path);
        _unreadable(path, !info.exists() ? u"fayl topilmadi"_s : info.isDir() ? u"bu papka"_s : u"o'qish xatosi"_s);
    }
    return *std::move(data);
}

// Strict UTF-8 (a byte-order mark stays in the text as an ordinary character), line ends as LF.
QString _read_lines(const QString& path)
{
    bool valid = false;
    QString lines = textio::decode_utf8(_read_bytes(path), &valid);
    if (!valid)
        _unreadable(path, u"UTF-8 emas"_s);
    return textio::normalize_line_ends(std::move(lines));
}

void _atomic_write(const QString& path, const QByteArray& data)
{
    atomic_write(path, path + u".tmp"_s, data);
}

// Decimal digits of any script, as the patterns' \d accepts them. Nothing when a character is
// not a digit or the value exceeds limit.
std::optional<qint64> _decimal(QStringView digits, qint64 limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char32_t c : digits.toUcs4()) {
        if (!QChar::isDigit(c))
            return std::nullopt;
        const int d = QChar::digitValue(c);
        if (value > (limit - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// The codes the readers accept, and so the only ones the writers write.
constexpr qint64 CODE_MAX = std::numeric_limits<int>::max();
constexpr qint64 CODE_MIN = -CODE_MAX;

[[noreturn]] void _code_not_a_number(const QString& text)
{
    throw VersionError(u"versionCode raqam emas: "_s + _quoted(text));
}

[[noreturn]] void _code_out_of_range(bool above, const QString& number)
{
    throw VersionError((above ? u"versionCode juda katta: "_s : u"versionCode juda kichik: "_s) + number);
}

// An optional sign and decimal digits. Anything else is no number (shown quoted in the
// message); a number outside CODE_MIN..CODE_MAX is too large or too small.
int _code_of(QStringView text, const QString& shown)
{
    QStringView digits = text;
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+'))
        digits = digits.mid(1);
    const QList<uint> points = digits.toUcs4();
    if (points.isEmpty() || !std::all_of(points.begin(), points.end(), [](uint c) { return QChar::isDigit(c); }))
        _code_not_a_number(shown);
    const std::optional<qint64> value = _decimal(digits, CODE_MAX);
    if (!value)
        _code_out_of_range(!negative, text.toString());
    return static_cast<int>(negative ? -*value : *value);
}

// ---- app.json ---------------------------------------------------------------------------

// A parsed JSON value that keeps what the rewrite must not lose: member order and every
// number's value, also integers too long for 64 bits.
struct JsonNode {
    enum class Type { Null, Boolean, Integer, Float, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0; // Float
    std::string text; // Integer and Float: the written form; String: the value
    std::vector<std::string> keys; // Object
    std::vector<JsonNode> values; // Object values, Array elements

    static JsonNode object()
    {
        JsonNode node;
        node.type = Type::Object;
        return node;
    }
    static JsonNode string(std::string value)
    {
        JsonNode node;
        node.type = Type::String;
        node.text = std::move(value);
        return node;
    }
    // The digits as written, of any length.
    static JsonNode integer(std::string digits)
    {
        JsonNode node;
        node.type = Type::Integer;
        node.text = std::move(digits);
        return node;
    }

    bool is_object() const { return type == Type::Object; }

    const JsonNode* member(const std::string& key) const
    {
        const auto it = std::find(keys.begin(), keys.end(), key);
        return it == keys.end() ? nullptr : &values[static_cast<std::size_t>(it - keys.begin())];
    }
    JsonNode* member(const std::string& key) { return const_cast<JsonNode*>(std::as_const(*this).member(key)); }
    // The member, appended at the end with `initial` when missing.
    JsonNode& member_or_append(const std::string& key, JsonNode initial)
    {
        if (JsonNode* existing = member(key))
            return *existing;
        keys.push_back(key);
        values.push_back(std::move(initial));
        return values.back();
    }
    void set(const std::string& key, JsonNode value) { member_or_append(key, JsonNode()) = std::move(value); }

    // null, false, 0, "", [] and {}: the reader treats them like a missing member.
    bool is_falsy() const
    {
        switch (type) {
        case Type::Null:
            return true;
        case Type::Boolean:
            return !boolean;
        case Type::Integer:
            return text == "0";
        case Type::Float:
            return number == 0;
        case Type::String:
            return text.empty();
        case Type::Array:
        case Type::Object:
            return values.empty();
        }
        return false;
    }
};

// Builds a JsonNode tree from nlohmann's SAX events. A duplicate key keeps its last value at
// the place of its first.
class JsonTreeBuilder {
public:
    bool null() { return add(JsonNode()); }
    bool boolean(bool value)
    {
        JsonNode node;
        node.type = JsonNode::Type::Boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(std::int64_t value) { return add(JsonNode::integer(std::to_string(value))); }
    bool number_unsigned(std::uint64_t value) { return add(JsonNode::integer(std::to_string(value))); }
    bool number_float(double value, const std::string& raw)
    {
        // The raw text carries the locale's decimal point instead of '.'.
        const bool integral
            = std::all_of(raw.begin(), raw.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
        if (integral) // an integer beyond 64 bits: its digits are its value
            return add(JsonNode::integer(raw));
        JsonNode node;
        node.type = JsonNode::Type::Float;
        node.number = value;
        const std::string mantissa = raw.substr(0, raw.find_first_of("eE"));
        const bool underflow = value == 0 && mantissa.find_first_of("123456789") != std::string::npos;
        if (underflow) {
            // Too small for a double: writing 0.0 would change the value, so keep the text.
            node.text = raw;
            for (char& c : node.text)
                if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E'))
                    c = '.';
        } else {
            node.text = float_text(value);
        }
        return add(std::move(node));
    }
    bool string(std::string& value) { return add(JsonNode::string(std::move(value))); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonNode::Type::Object); }
    bool key(std::string& key)
    {
        m_stack.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonNode::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error)
    {
        m_error = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, ..." without its tag.
        const std::size_t tag_end = m_error.find("] ");
        if (m_error.starts_with('[') && tag_end != std::string::npos)
            m_error.erase(0, tag_end + 2);
        return false;
    }

    const std::string& error() const { return m_error; }
    JsonNode take_root() { return std::move(m_root); }

private:
    struct Frame {
        JsonNode node;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;
    };

    bool open(JsonNode::Type type)
    {
        if (m_stack.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) {
            m_error = JSON_TOO_DEEP;
            return false;
        }
        Frame frame;
        frame.node.type = type;
        m_stack.push_back(std::move(frame));
        return true;
    }
    bool close()
    {
        JsonNode node = std::move(m_stack.back().node);
        m_stack.pop_back();
        return add(std::move(node));
    }
    bool add(JsonNode&& node)
    {
        if (m_stack.empty()) {
            m_root = std::move(node);
            return true;
        }
        Frame& frame = m_stack.back();
        if (frame.node.type == JsonNode::Type::Array) {
            frame.node.values.push_back(std::move(node));
            return true;
        }
        const auto [it, inserted] = frame.index.try_emplace(frame.key, frame.node.values.size());
        if (inserted) {
            frame.node.keys.push_back(std::move(frame.key));
            frame.node.values.push_back(std::move(node));
        } else {
            frame.node.values[it->second] = std::move(node);
        }
        return true;
    }

    std::vector<Frame> m_stack;
    JsonNode m_root;
    std::string m_error;
};

[[noreturn]] void _json_error(const QString& path, const QString& reason)
{
    QString shown = reason;
    if (shown.size() > 300)
        shown = shown.left(300) + u"..."_s;
    throw VersionError(u"JSON faylni o'qib bo'lmadi: "_s + _native(path) + u" ("_s + shown + u')');
}

[[noreturn]] void _structure_error(const QString& path, const QString& what)
{
    throw VersionError(u"JSON tuzilishi noto'g'ri: "_s + what + u" obyekt emas ("_s + _native(path) + u')');
}

JsonNode _parse_json(const QString& path, const QByteArray& data)
{
    // nlohmann would skip a byte-order mark; the file format does not allow one.
    if (data.startsWith("\xEF\xBB\xBF"))
        _json_error(path, u"fayl UTF-8 BOM belgisi bilan boshlanadi"_s);
    JsonTreeBuilder builder;
    if (!nlohmann::json::sax_parse(data.cbegin(), data.cend(), &builder))
        _json_error(path, QString::fromStdString(builder.error()));
    JsonNode root = builder.take_root();
    if (!root.is_object())
        _structure_error(path, u"yuqori daraja"_s);
    return root;
}

void _dump_string(std::string& out, const std::string& value)
{
    out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void _dump(std::string& out, const JsonNode& node, int indent, int depth)
{
    using Type = JsonNode::Type;
    const auto line_break = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (node.type) {
    case Type::Null:
        out += "null";
        return;
    case Type::Boolean:
        out += node.boolean ? "true" : "false";
        return;
    case Type::Integer:
    case Type::Float:
        out += node.text;
        return;
    case Type::String:
        _dump_string(out, node.text);
        return;
    case Type::Array:
    case Type::Object:
        break;
    }
    const bool object = node.type == Type::Object;
    if (node.values.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? '{' : '[';
    for (std::size_t i = 0; i < node.values.size(); ++i) {
        if (i > 0)
            out += ',';
        line_break(depth + 1);
        if (object) {
            _dump_string(out, node.keys[i]);
            out += ": ";
        }
        _dump(out, node.values[i], indent, depth + 1);
    }
    line_break(depth);
    out += object ? '}' : ']';
}

QString _compact(const JsonNode& node)
{
    if (node.type == JsonNode::Type::String)
        return QString::fromStdString(node.text);
    std::string out;
    _dump(out, node, 0, 0);
    QString text = QString::fromStdString(out);
    text.remove(u'\n');
    return text;
}

// The width of the first indented line after the first line; 2 when there is none.
int _detect_indent(const QString& text)
{
    bool first = true;
    qsizetype start = 0;
    for (qsizetype pos = 0; pos <= text.size(); ++pos) {
        if (pos < text.size() && !textio::is_line_break(text[pos].unicode()))
            continue;
        if (!first) {
            const QStringView line = QStringView(text).mid(start, pos - start);
            qsizetype spaces = 0;
            while (spaces < line.size() && line[spaces] == u' ')
                ++spaces;
            if (spaces > 0 && spaces < line.size())
                return static_cast<int>(spaces);
        }
        first = false;
        if (pos + 1 < text.size() && text[pos] == u'\r' && text[pos + 1] == u'\n')
            ++pos;
        start = pos + 1;
    }
    return 2;
}

// "expo" or "android" as the reader sees it: an empty value counts as an empty object.
const JsonNode* _reader_object(const JsonNode* node, const QString& path, const QString& what)
{
    if (!node || node->is_falsy())
        return nullptr;
    if (!node->is_object())
        _structure_error(path, what);
    return node;
}

int _expo_code(const JsonNode* node)
{
    using Type = JsonNode::Type;
    if (!node)
        return 0;
    switch (node->type) {
    case Type::Null:
        return 0;
    case Type::Integer: {
        const QString digits = QString::fromStdString(node->text);
        return _code_of(digits, digits);
    }
    case Type::Float: {
        const double whole = std::trunc(node->number);
        if (whole > static_cast<double>(CODE_MAX) || whole < static_cast<double>(CODE_MIN))
            _code_out_of_range(whole > 0, _compact(*node));
        return static_cast<int>(whole);
    }
    case Type::String:
        return node->text.empty() ? 0 : _code_of(QString::fromStdString(node->text).trimmed(), _compact(*node));
    default:
        _code_not_a_number(_compact(*node));
    }
}

// Refuses a version whose written form would not read back as exactly this name and code.
void _check_writable(const Version& version, bool pubspec)
{
    // A lone surrogate has no UTF-8 form: the file would hold another character.
    if (QString::fromUtf8(version.name.toUtf8()) != version.name)
        throw VersionError(u"Versiya nomida yaroqsiz belgi bor: "_s + _quoted(version.name));
    if (pubspec) {
        // A blank or a line break would end the value early or add lines to the file.
        static const QRegularExpression blank = _compiled(uR"(\s)"_s, QRegularExpression::NoPatternOption);
        if (version.name.contains(blank))
            throw VersionError(
                u"Versiya nomida bo'sh joy yoki yangi qator bo'lishi mumkin emas: "_s + _quoted(version.name));
        // The first "+" of the value starts the code.
        if (version.name.contains(u'+'))
            throw VersionError(u"Versiya nomida '+' bo'lishi mumkin emas: "_s + _quoted(version.name));
    } else if (version.name.isEmpty()) {
        // An empty "version" reads as 0.0.0.
        throw VersionError(u"Versiya nomi bo'sh bo'lishi mumkin emas"_s);
    }
    if (version.code < CODE_MIN)
        _code_out_of_range(false, QString::number(version.code));
}

} // namespace

VersionError::VersionError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

QString Version::text() const
{
    return name + u'+' + QString::number(code);
}

SemVer parse_semver(const QString& name)
{
    const QRegularExpressionMatch match = _RE_SEMVER.match(name.trimmed());
    std::optional<qint64> numbers[3];
    if (match.hasMatch()) {
        for (int i = 0; i < 3; ++i)
            numbers[i] = _decimal(match.capturedView(i + 1), SEMVER_NUMBER_LIMIT);
    }
    if (!numbers[0] || !numbers[1] || !numbers[2])
        throw VersionError(u"Versiya semver formatida emas: "_s + _quoted(name) + u" (kutilgan: 1.2.3)"_s);
    return SemVer { *numbers[0], *numbers[1], *numbers[2], match.captured(4) };
}

Version bump(const Version& version, const QString& part, bool bump_code)
{
    if (part != u"major"_s && part != u"minor"_s && part != u"patch"_s && part != u"none"_s)
        throw VersionError(u"Noma'lum qism: "_s + _quoted(part));

    QString name = version.name;
    if (part != u"none"_s) {
        SemVer semver = parse_semver(version.name);
        if (part == u"major"_s) {
            ++semver.major;
            semver.minor = 0;
            semver.patch = 0;
        } else if (part == u"minor"_s) {
            ++semver.minor;
            semver.patch = 0;
        } else {
            ++semver.patch;
        }
        name = QString::number(semver.major) + u'.' + QString::number(semver.minor) + u'.'
            + QString::number(semver.patch) + semver.suffix;
    }

    int code = version.code;
    if (bump_code) {
        if (code == std::numeric_limits<int>::max())
            throw VersionError(u"versionCode juda katta: "_s + QString::number(code));
        ++code;
    }
    return Version { name, code };
}

QStringList validate(const Version& version, const std::optional<Version>& previous)
{
    QStringList problems;
    try {
        parse_semver(version.name);
    } catch (const VersionError& error) {
        problems << QString::fromUtf8(error.what());
    }
    if (version.code <= 0)
        problems << u"versionCode 0 dan katta bo'lishi shart"_s;
    if (previous && version.code <= previous->code) {
        problems << u"versionCode ("_s + QString::number(version.code) + u") avvalgisidan ("_s
                + QString::number(previous->code) + u") katta emas — Play bunday relizni rad etadi"_s;
    }
    return problems;
}

QStringList impossible(const Version& version)
{
    QStringList faults;
    const QString& name = version.name;
    const qsizetype length = name.toUcs4().size();
    if (name.trimmed().isEmpty())
        faults << u"Versiya nomi bo'sh bo'lishi mumkin emas"_s;
    else if (length > MAX_VERSION_NAME_LENGTH)
        faults << u"Versiya nomi juda uzun: %1 belgi (ko'pi bilan %2)"_s.arg(length).arg(MAX_VERSION_NAME_LENGTH);
    if (name.contains(QChar::ReplacementCharacter))
        faults << u"Versiya nomida UTF-8 bo'lmagan baytlar bor"_s;
    if (version.code <= 0)
        faults << u"versionCode 0 dan katta bo'lishi shart"_s;
    else if (version.code > MAX_VERSION_CODE)
        faults << u"versionCode (%1) Google Play qabul qiladigan eng kattasidan (%2) katta"_s.arg(version.code)
                      .arg(MAX_VERSION_CODE);
    return faults;
}

Version read_pubspec_version(const QString& path)
{
    const QString text = _read_lines(path);
    const QRegularExpressionMatch match = _RE_PUBSPEC_VERSION_LINE.match(text);
    if (!match.hasMatch())
        throw VersionError(u"pubspec.yaml ichida `version:` satri topilmadi: "_s + _native(path));
    const QString raw = match.captured(2);
    const qsizetype plus = raw.indexOf(u'+');
    const QString name = plus < 0 ? raw : raw.left(plus);
    const QString code_text = plus < 0 ? QString() : raw.mid(plus + 1);
    if (code_text.isEmpty())
        return Version { name, 0 };
    return Version { name, _code_of(code_text, code_text) };
}

void write_pubspec_version(const QString& path, const Version& version)
{
    _check_writable(version, true);
    QString text = _read_lines(path);
    const QRegularExpressionMatch match = _RE_PUBSPEC_VERSION_LINE.match(text);
    if (!match.hasMatch())
        throw VersionError(u"pubspec.yaml ichida `version:` satri topilmadi: "_s + _native(path));
    text.replace(match.capturedStart(0), match.capturedLength(0), match.captured(1) + version.text());
    _atomic_write(path, text.toUtf8());
}

Version read_expo_version(const QString& path)
{
    const JsonNode root = _parse_json(path, _read_bytes(path));
    const JsonNode* expo = _reader_object(root.member("expo"), path, u"\"expo\""_s);
    if (!expo)
        return Version { u"0.0.0"_s, 0 };

    const JsonNode* version = expo->member("version");
    const QString name = !version || version->is_falsy() ? u"0.0.0"_s : _compact(*version);
    const JsonNode* android = _reader_object(expo->member("android"), path, u"\"android\""_s);
    return Version { name, android ? _expo_code(android->member("versionCode")) : 0 };
}

void write_expo_version(const QString& path, const Version& version)
{
    _check_writable(version, false);
    const QByteArray data = _read_bytes(path);
    JsonNode root = _parse_json(path, data);
    const int indent = _detect_indent(QString::fromUtf8(data));

    JsonNode& expo = root.member_or_append("expo", JsonNode::object());
    if (!expo.is_object())
        _structure_error(path, u"\"expo\""_s);
    expo.set("version", JsonNode::string(version.name.toStdString()));
    JsonNode& android = expo.member_or_append("android", JsonNode::object());
    if (!android.is_object())
        _structure_error(path, u"\"android\""_s);
    android.set("versionCode", JsonNode::integer(std::to_string(version.code)));

    std::string out;
    _dump(out, root, indent, 0);
    out += '\n';
    _atomic_write(path, QByteArray::fromStdString(out));
}

QString version_file(const AppInfo& app)
{
    return QDir(app.root).filePath(app.kind == u"flutter"_s ? u"pubspec.yaml"_s : u"app.json"_s);
}

Version read_version(const AppInfo& app)
{
    const QString path = version_file(app);
    return app.kind == u"flutter"_s ? read_pubspec_version(path) : read_expo_version(path);
}

QString write_version(AppInfo& app, const Version& version)
{
    if (const QStringList faults = impossible(version); !faults.isEmpty())
        throw VersionError(faults.join(u'\n'));
    const QString path = version_file(app);
    if (app.kind == u"flutter"_s)
        write_pubspec_version(path, version);
    else
        write_expo_version(path, version);
    app.version_name = version.name;
    app.version_code = version.code;
    return path;
}

} // namespace ferrowick::core
