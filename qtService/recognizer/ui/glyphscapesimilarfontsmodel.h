/*
 * Offers found fonts to a view as a table without nesting. The owner sets the session first and
 * then the fonts; previews follow through the session's signal, matched to rows by font id.
 */
#pragma once

#include "fontdata.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSharedPointer>

namespace FontRecognizer {
class FontRecognizerSession;
}

// The fonts one identification found, one row each: a small preview that the
// model asks the session for, then name, style and foundry.
class GlyphscapeSimilarFontsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Height in pixels of the preview asked for. RowHeight must stay 4 larger, because the picture
    // is drawn 2 px below the top.
    static const int PreviewSize = 32;
    static const int RowHeight = 36;

    explicit GlyphscapeSimilarFontsModel(QObject *parent = nullptr);

    void setSession(const QSharedPointer<FontRecognizer::FontRecognizerSession> &session);
    void setFonts(const QList<FontRecognizer::FontDataPtr> &fonts);
    QList<FontRecognizer::FontDataPtr> fonts() const { return m_fonts; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public slots:
    void onPreviewRendered(bool success, int fontId, QImage previewImage);

private:
    // Shared, so the session lives at least as long as the model uses it.
    QSharedPointer<FontRecognizer::FontRecognizerSession> m_session;
    QList<FontRecognizer::FontDataPtr> m_fonts;
    // By font id; a missing entry means the preview is still awaited.
    QHash<int, QImage> m_previews;
    // From font id to row, rebuilt by setFonts().
    QHash<int, int> m_rows;
    // Only its size is used, as a hint for waiting rows.
    QImage m_placeholder;
};
