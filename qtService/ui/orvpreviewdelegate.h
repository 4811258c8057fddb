#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

// Draws the preview column of the font list: the image the model rendered,
// 5 pixels from the cell's left edge, centred vertically and clipped to the
// cell. Holds the preview text and size the view was given.
class OrvPreviewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit OrvPreviewDelegate(QAbstractItemView *view, QObject *parent = nullptr);

    void setPreviewText(const QString &text) { m_previewText = text; }
    void setPreviewSize(int size) { m_previewSize = size; }
    QString previewText() const { return m_previewText; }
    int previewSize() const { return m_previewSize; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QAbstractItemView *m_view;
    QString m_previewText;
    int m_previewSize = 20;
};
