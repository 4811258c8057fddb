#pragma once

#include <QVector>
#include <QtGlobal>

namespace vez {

// A glyph as a matrix of ink values, row-major, row 0 the top image line.
// 1.0 marks ink, 0.0 background.
struct Umatrix
{
    quint64 rows = 0;
    quint64 columns = 0;
    QVector<float> values;

    Umatrix() = default;
    Umatrix(quint64 rowCount, quint64 columnCount)
        : rows(rowCount)
        , columns(columnCount)
        , values(int(rowCount * columnCount)) // zeros, filled at once
    {
    }

    // 0-based access.
    float at(quint64 row, quint64 column) const { return values.at(int(row * columns + column)); }
    float &operator()(quint64 row, quint64 column) { return values[int(row * columns + column)]; }

    bool operator==(const Umatrix &other) const
    {
        return rows == other.rows && columns == other.columns && values == other.values;
    }
    bool operator!=(const Umatrix &other) const { return !(*this == other); }
};

} // namespace vez
