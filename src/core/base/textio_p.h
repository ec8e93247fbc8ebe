// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/fileio.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>

#include <optional>

// How the readers of project and notes files turn bytes into lines.
namespace ferrowick::core::textio {

// UTF-8 with a leading byte-order mark kept as an ordinary character: callers see the text as
// stored. Stateless, so that a sequence cut off at the end becomes U+FFFD instead of
// vanishing. *valid tells whether every byte was well-formed.
inline QString decode_utf8(const QByteArray& data, bool* valid = nullptr)
{
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder(data);
    if (valid)
        *valid = !decoder.hasError();
    return text;
}

// CR LF and a lone CR become LF.
inline QString normalize_line_ends(QString text)
{
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

// Every character Unicode counts as a line boundary, so that no line runs past a break of any
// kind: LF, VT, FF, CR, FS, GS, RS, NEL, LS and PS.
inline bool is_line_break(char32_t c)
{
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// A regular file's text with line ends made LF and trimmed; nothing when it cannot be read or
// is not valid UTF-8.
inline std::optional<QString> read_trimmed(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const std::optional<QByteArray> data = read_file(path);
    if (!data)
        return std::nullopt;
    bool valid = false;
    QString text = decode_utf8(*data, &valid);
    if (!valid)
        return std::nullopt;
    return normalize_line_ends(std::move(text)).trimmed();
}

} // namespace ferrowick::core::textio
