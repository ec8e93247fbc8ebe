// SPDX-License-Identifier: MIT
#include "terminal_child.h"

#include <QStringList>

#include <algorithm>

namespace ferrowick::test {

// Replays the bytes a terminal received onto a grid of text rows, so that a test can compare what
// a user would see. One pass moves a zero-based cursor (row, col) through the decoded text:
// printable characters overwrite the cell under it, while control characters and escape sequences
// move it or erase cells. The cursor may stand outside the grid; rows and blanks are filled in
// only once something is written or erased there. The grid has no width or height, so nothing
// wraps or scrolls.
QString TerminalChild::screen(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QStringList rows { QString() };
    qsizetype row = 0;
    qsizetype col = 0;
    const auto line = [&]() -> QString& {
        while (rows.size() <= row)
            rows.append(QString());
        return rows[row];
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\x1b' && i + 1 < text.size() && text[i + 1] == u'[') {
            // Parameters run up to the final byte, '@' to '~'. ESC[2;5H gives "2;5" and 'H', so
            // row 1, col 4. If the text ends first, final is null, no branch matches and the loop
            // stops.
            qsizetype end = i + 2;
            while (end < text.size() && !(text[end] >= u'@' && text[end] <= u'~'))
                ++end;
            const QString params = text.mid(i + 2, end - i - 2);
            const QChar final = end < text.size() ? text[end] : QChar();
            i = end;
            if (params.startsWith(u'?'))
                continue;
            const QStringList numbers = params.split(u';');
            const auto number = [&](qsizetype at, int fallback) {
                bool ok = false;
                const int n = numbers.value(at).toInt(&ok);
                return ok ? n : fallback;
            };
            if (final == u'C')
                col += std::max(1, number(0, 1));
            else if (final == u'D')
                col = std::max<qsizetype>(0, col - std::max(1, number(0, 1)));
            else if (final == u'A')
                row = std::max<qsizetype>(0, row - std::max(1, number(0, 1)));
            else if (final == u'B')
                row += std::max(1, number(0, 1));
            else if (final == u'G')
                col = std::max(1, number(0, 1)) - 1;
            else if (final == u'H' || final == u'f') {
                row = std::max(1, number(0, 1)) - 1;
                col = std::max(1, number(1, 1)) - 1;
            } else if (final == u'K') {
                // The cursor may be past the row's end, hence the std::min. Mode 1 includes the
                // cursor's cell: "abcdef" with col 2 becomes three blanks and "def".
                const int mode = number(0, 0);
                QString& cells = line();
                if (mode == 0)
                    cells.truncate(std::min(cells.size(), col));
                else if (mode == 1)
                    cells.replace(0, std::min(cells.size(), col + 1), QString(std::min(cells.size(), col + 1), u' '));
                else
                    cells.clear();
            } else if (final == u'J' && number(0, 0) == 2) {
                // The cursor stays where it was; only the cells go.
                rows = QStringList { QString() };
            }
        } else if (c == u'\x1b' && i + 1 < text.size() && text[i + 1] == u']') {
            // A title: up to BEL or ESC backslash.
            qsizetype end = i + 2;
            while (end < text.size() && text[end] != u'\a' && text[end] != u'\x1b')
                ++end;
            i = end < text.size() && text[end] == u'\x1b' ? end + 1 : end;
        } else if (c == u'\x1b') {
            ++i;
        } else if (c == u'\r') {
            col = 0;
        } else if (c == u'\n') {
            // A line feed keeps the column: "ab\ncd" puts "cd" under column 2. Only '\r' goes back
            // to the left.
            ++row;
        } else if (c == u'\b') {
            col = std::max<qsizetype>(0, col - 1);
        } else if (c >= u' ') {
            QString& cells = line();
            if (cells.size() < col)
                cells += QString(col - cells.size(), u' ');
            if (cells.size() == col)
                cells += c;
            else
                cells[col] = c;
            ++col;
        }
    }
    for (QString& r : rows) {
        while (r.endsWith(u' '))
            r.chop(1);
    }
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows.join(u'\n');
}

} // namespace ferrowick::test
