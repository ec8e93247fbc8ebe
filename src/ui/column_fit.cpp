// SPDX-License-Identifier: MIT
#include "ui/column_fit.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <numeric>

namespace ferrowick::ui {

ColumnFit::ColumnFit(QTableView* table, int stretch, QList<int> shrinkable)
    : QObject(table)
    , m_table(table)
    , m_stretch(stretch)
    , m_shrinkable(std::move(shrinkable))
{
    table->setTextElideMode(Qt::ElideMiddle);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(false);
    m_viewport = table->viewport();
    m_viewport->installEventFilter(this);
}

void ColumnFit::refit()
{
    m_table->resizeColumnsToContents();
    m_wanted.clear();
    m_floor.clear();
    for (int c = 0; c < m_table->model()->columnCount(); ++c) {
        m_wanted << m_table->columnWidth(c);
        // A cut header says nothing: a column keeps at least its header's width.
        m_floor << std::min(m_wanted.back(), std::max(FLOOR, m_table->horizontalHeader()->sectionSizeHint(c)));
    }
    _apply();
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport is compared by the pointer kept: this also runs while the table is going.
    if (watched == m_viewport && event->type() == QEvent::Resize)
        _apply();
    return QObject::eventFilter(watched, event);
}

void ColumnFit::_apply()
{
    if (m_wanted.isEmpty())
        return;
    QList<int> widths = m_wanted;
    const int room = m_table->viewport()->width();
    const int total = std::accumulate(widths.begin(), widths.end(), 0);
    if (total <= room) {
        widths[m_stretch] += room - total;
    } else {
        // The long texts give way together, each no narrower than the level at which they give
        // up just what is missing; the stretch column joins only when they are at their floors.
        const int missing = total - room;
        for (QList<int> giving : { m_shrinkable, m_shrinkable + QList<int> { m_stretch } }) {
            const auto given = [&](int level) {
                int sum = 0;
                for (int c : std::as_const(giving))
                    sum += m_wanted[c] - std::max(std::min(m_wanted[c], level), m_floor[c]);
                return sum;
            };
            if (given(0) < missing && giving.size() == m_shrinkable.size())
                continue;
            int low = 0;
            int high = *std::max_element(m_wanted.begin(), m_wanted.end());
            while (low < high) {
                const int level = (low + high + 1) / 2;
                if (given(level) >= missing)
                    low = level;
                else
                    high = level - 1;
            }
            for (int c : std::as_const(giving))
                widths[c] = std::max(std::min(m_wanted[c], low), m_floor[c]);
            break;
        }
    }
    for (int c = 0; c < widths.size(); ++c)
        if (m_table->columnWidth(c) != widths[c])
            m_table->setColumnWidth(c, widths[c]);
}

} // namespace ferrowick::ui
