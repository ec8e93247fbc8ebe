// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Cuts of a text by characters (code points), never splitting a surrogate pair.
namespace ferrowick::ui::text {

inline QString first_code_points(const QString& text, qsizetype count)
{
    qsizetype end = 0;
    for (qsizetype seen = 0; end < text.size() && seen < count; ++seen)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

inline QString last_code_points(const QString& text, qsizetype count)
{
    qsizetype start = text.size();
    for (qsizetype taken = 0; taken < count && start > 0; ++taken) {
        --start;
        if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
            --start;
    }
    return text.mid(start);
}

} // namespace ferrowick::ui::text
