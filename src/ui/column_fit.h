// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>

class QTableView;

namespace ferrowick::ui {

// Fits a table's columns to its width: each column as wide as its texts and header where there
// is room, the stretch column taking what is left over. Where the texts need more than the
// width, the shrinkable columns give way together, down to a floor, their texts cut in the
// middle, and the stretch column last; the other columns keep their whole texts.
class ColumnFit : public QObject {
    Q_OBJECT
public:
    ColumnFit(QTableView* table, int stretch, QList<int> shrinkable);

    // Measures the texts again, after the rows changed.
    void refit();

    // The narrowest a shrinkable column becomes (or its header's width, when that is more)
    // before the table scrolls sideways instead.
    static constexpr int FLOOR = 56;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply();

    QTableView* m_table;
    QObject* m_viewport = nullptr;
    int m_stretch;
    QList<int> m_shrinkable;
    QList<int> m_wanted;
    QList<int> m_floor;
};

} // namespace ferrowick::ui
