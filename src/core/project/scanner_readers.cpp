// SPDX-License-Identifier: MIT
// Readers that pick single values out of a project's files by pattern, never by parsing the
// whole document.
#include "core/base/fileio.h"
#include "core/base/textio_p.h"
#include "core/project/scanner.h"
#include "core/project/scanner_p.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace scanner_detail {

namespace {

// No project file comes near this; a larger one (or a sparse file that claims terabytes)
// is treated as unreadable instead of being pulled into memory.
constexpr qint64 MAX_READ_BYTES = 64 * 1024 * 1024;

} // namespace

QString _read(const QString& path)
{
    // Only regular files: a folder, a FIFO or a device in a project must not block the scan.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MAX_READ_BYTES)
        return {};
    const std::optional<QByteArray> data = read_file(path);
    if (!data || data->size() > MAX_READ_BYTES)
        return {};
    return textio::normalize_line_ends(textio::decode_utf8(*data));
}

std::optional<int> _to_int(QStringView digits)
{
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    // By code point: some scripts have their digits beyond U+FFFF.
    for (const char32_t c : digits.toUcs4()) {
        const int digit = QChar::digitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 10 + digit;
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

bool _same_name_text(QStringView a, QStringView b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

bool _less_by_code_point(const QString& a, const QString& b)
{
    // UTF-16 order puts U+E000..U+FFFF after the surrogates; compare whole code points.
    const std::u32string left = a.toStdU32String();
    const std::u32string right = b.toStdU32String();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

QRegularExpression _pattern(const QString& pattern, bool multiline)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (multiline)
        options |= QRegularExpression::MultilineOption;
    QRegularExpression re(pattern, options);
    // Compile now rather than on the first match, which may come from the scan's thread.
    re.optimize();
    return re;
}

} // namespace scanner_detail

using namespace scanner_detail;

namespace {

const QRegularExpression _RE_APPLICATION_ID = _pattern(uR"(applicationId\s*=?\s*["']([^"']+)["'])"_s);
const QRegularExpression _RE_NAMESPACE = _pattern(uR"(namespace\s*=?\s*["']([^"']+)["'])"_s);
const QRegularExpression _RE_TARGET_SDK = _pattern(uR"(targetSdk(?:Version)?\s*=?\s*(\d+))"_s);
const QRegularExpression _RE_TARGET_SDK_INHERIT = _pattern(
    uR"(targetSdk(?:Version)?\s*=?\s*(?:flutter\.targetSdkVersion|rootProject\.\w+|libs\.versions[\w.]*))"_s);
const QRegularExpression _RE_COMPILE_SDK = _pattern(uR"(compileSdk(?:Version)?\s*=?\s*(\d+))"_s);
const QRegularExpression _RE_MIN_SDK = _pattern(uR"(minSdk(?:Version)?\s*=?\s*(\d+))"_s);
// The value ends at the quote that opened it: "To'rt" and 'Say "hi"' are whole.
const QRegularExpression _RE_LABEL = _pattern(uR"re(android:label\s*=\s*(?:"([^"]+)"|'([^']+)'))re"_s);
const QRegularExpression _RE_PUBSPEC_VERSION = _pattern(uR"(^version:[ \t]*(.+?)[ \t]*$)"_s, true);

std::optional<QString> _first_group(const QRegularExpression& re, const QString& text)
{
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<int> _first_number(const QRegularExpression& re, const QString& text)
{
    const std::optional<QString> digits = _first_group(re, text);
    if (!digits)
        return std::nullopt;
    return _to_int(*digits);
}

QString _strip(QString text, QChar c)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == c)
        ++begin;
    while (end > begin && text.at(end - 1) == c)
        --end;
    return text.mid(begin, end - begin);
}

// XML's character references (&apos; &amp; &#39; ...) in a value picked out of an XML file,
// decoded by Qt's XML reader. A value that is no well-formed XML text (a lone "&", an unknown
// entity) stays as written.
QString _xml_unescape(const QString& text)
{
    if (!text.contains(u'&'))
        return text;
    QXmlStreamReader reader(u"<v>"_s + text + u"</v>"_s);
    QString out;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            out += reader.text();
    }
    return reader.hasError() ? text : out;
}

// The text of a string resource as Android shows it: backslash escapes (\' \" \n \t \@ \? \u
// and a doubled backslash), double quotes that keep white space as written and are not shown
// themselves, and runs of white space outside them as one space.
QString _android_unescape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool quoted = false;
    bool space_run = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar next = text.at(++i);
            space_run = false;
            if (next == u'n') {
                out += u'\n';
            } else if (next == u't') {
                out += u'\t';
            } else if (next == u'u' && i + 4 < text.size()) {
                bool ok = false;
                const ushort unit = QStringView(text).mid(i + 1, 4).toUShort(&ok, 16);
                if (ok) {
                    out += QChar(unit);
                    i += 4;
                } else {
                    out += next;
                }
            } else {
                // \' \" \@ \? \\ and the rest: the character itself.
                out += next;
            }
        } else if (c == u'"') {
            quoted = !quoted;
            space_run = false;
        } else if (!quoted && c.isSpace()) {
            if (!space_run)
                out += u' ';
            space_run = true;
        } else {
            out += c;
            space_run = false;
        }
    }
    return out;
}

bool _is_file(const QString& path)
{
    return QFileInfo(path).isFile();
}

std::optional<QString> _keystore_in(const QString& folder)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity CASE = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity CASE = Qt::CaseSensitive;
#endif
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString& extension : { u".jks"_s, u".keystore"_s }) {
        QStringList group;
        for (const QString& name : names) {
            if (name.endsWith(extension, CASE))
                group.append(name);
        }
        std::sort(group.begin(), group.end(), [](const QString& a, const QString& b) {
#ifdef Q_OS_WIN
            return _less_by_code_point(a.toLower(), b.toLower());
#else
            return _less_by_code_point(a, b);
#endif
        });
        for (const QString& name : group) {
            if (!name.toLower().contains(u"debug"_s))
                return QDir(folder).filePath(name);
        }
    }
    return std::nullopt;
}

} // namespace

PubspecVersion parse_pubspec_version(const QString& text)
{
    const std::optional<QString> raw = _first_group(_RE_PUBSPEC_VERSION, text);
    if (!raw)
        return {};
    const QString value = _strip(_strip(raw->trimmed(), u'"'), u'\'');
    const qsizetype plus = value.indexOf(u'+');
    if (plus < 0)
        return { value, 0 };
    return { value.left(plus).trimmed(), _to_int(QStringView(value).mid(plus + 1).trimmed()).value_or(0) };
}

std::optional<QString> find_gradle_file(const QString& android_dir)
{
    const QDir android(android_dir);
    for (const QString& name : { u"app/build.gradle.kts"_s, u"app/build.gradle"_s }) {
        const QString path = android.filePath(name);
        if (_is_file(path))
            return path;
    }
    return std::nullopt;
}

GradleValues parse_gradle(const QString& text)
{
    GradleValues values;
    values.application_id
        = _first_group(_RE_APPLICATION_ID, text).value_or(_first_group(_RE_NAMESPACE, text).value_or(QString()));
    values.target_sdk = _first_number(_RE_TARGET_SDK, text);
    if (!values.target_sdk)
        values.target_sdk_inherited = _RE_TARGET_SDK_INHERIT.match(text).hasMatch();
    values.compile_sdk = _first_number(_RE_COMPILE_SDK, text);
    values.min_sdk = _first_number(_RE_MIN_SDK, text);
    return values;
}

QMap<QString, QString> parse_key_properties(const QString& text)
{
    QMap<QString, QString> values;
    for (const QStringView raw : QStringView(text).split(u'\n')) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        values.insert(line.left(eq).trimmed().toString(), line.mid(eq + 1).trimmed().toString());
    }
    return values;
}

KeystoreLookup find_keystore(const QString& root, const std::optional<QString>& android_dir)
{
    KeystoreLookup result;
    if (android_dir) {
        const QString properties = QDir(*android_dir).filePath(u"key.properties"_s);
        if (_is_file(properties)) {
            result.key_properties = properties;
            const QString store = parse_key_properties(_read(properties)).value(u"storeFile"_s);
            std::optional<QString> named;
            if (store.isEmpty()) {
            } else if (QDir::isAbsolutePath(store)) {
                named = store;
            } else {
                // Gradle resolves storeFile against the app module, so that folder comes first.
                const QDir android(*android_dir);
                for (const QString& base : { android.filePath(u"app"_s), android.path(), root }) {
                    const QString resolved = QFileInfo(QDir(base).filePath(store)).canonicalFilePath();
                    if (!resolved.isEmpty()) {
                        named = resolved;
                        break;
                    }
                }
            }
            if (named && _is_file(*named))
                result.keystore = named;
        }
    }
    if (result.keystore)
        return result;

    QStringList folders;
    if (android_dir)
        folders << *android_dir << QDir(*android_dir).filePath(u"app"_s);
    folders << root;
    for (const QString& folder : std::as_const(folders)) {
        if (!QFileInfo(folder).isDir())
            continue;
        if (std::optional<QString> found = _keystore_in(folder)) {
            result.keystore = std::move(found);
            break;
        }
    }
    return result;
}

std::optional<QString> find_whatsnew_dir(const QString& root)
{
    const QDir dir(root);
    for (const char* sub : WHATSNEW_SUBPATHS) {
        const QString path = dir.filePath(QString::fromLatin1(sub));
        if (QFileInfo(path).isDir())
            return path;
    }
    return std::nullopt;
}

QString read_manifest_label(const QString& android_dir)
{
    const QDir android(android_dir);
    // A missing file reads as no text, which matches nothing.
    const QRegularExpressionMatch match
        = _RE_LABEL.match(_read(android.filePath(u"app/src/main/AndroidManifest.xml"_s)));
    if (!match.hasMatch())
        return {};
    const QString label = _xml_unescape(match.hasCaptured(1) ? match.captured(1) : match.captured(2)).trimmed();
    if (!label.startsWith(u"@string/"_s))
        return label;

    const QString key = label.mid(label.indexOf(u'/') + 1);
    // Used once: not worth compiling ahead.
    const QRegularExpression resource(u"<string\\s+name=\""_s + QRegularExpression::escape(key) + u"\"\\s*>([^<]+)<"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    const QString strings = _read(android.filePath(u"app/src/main/res/values/strings.xml"_s));
    const std::optional<QString> text = _first_group(resource, strings);
    if (!text)
        return {};
    return _android_unescape(_xml_unescape(*text)).trimmed();
}

QString prettify(const QString& slug)
{
    QString spaced = slug;
    spaced.replace(u'_', u' ').replace(u'-', u' ');
    std::u32string chars = spaced.trimmed().toStdU32String();
    bool after_letter = false;
    for (char32_t& c : chars) {
        const bool letter = QChar::isLetter(c);
        if (letter)
            c = after_letter ? QChar::toLower(c) : QChar::toUpper(c);
        after_letter = letter;
    }
    return QString::fromStdU32String(chars);
}

} // namespace ferrowick::core
