// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The end of a text by characters (code points), never splitting a surrogate pair; its start is
// core::first_code_points.
namespace ferrowick::ui::text {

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
