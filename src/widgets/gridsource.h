#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

// The data rows of a ColumnGrid kept outside it: their texts and colours are asked for when a
// row is painted, exported, printed, sized or sorted, so that a long list holds no text per
// cell. Rows here are data rows, from 0 (grid row 1).
class GridSource {
public:
    virtual ~GridSource() = default;
    virtual int rows() const = 0;
    virtual QString text(int column, int row) const = 0;
    // Invalid when the cell has no colour of its own.
    virtual QColor color(int column, int row) const {
        Q_UNUSED(column);
        Q_UNUSED(row);
        return {};
    }
    // Puts the rows in a new order: the row now at order[i] becomes row i.
    virtual void reorder(const std::vector<int> &order) = 0;
    // The texts of a column among which its widest is, for sizing it: by default every row's.
    virtual QStringList widestCandidates(int column) const {
        QStringList texts;
        for (int row = 0; row < rows(); ++row) texts.append(text(column, row));
        return texts;
    }
};
