/*
 * Serves the found fonts as a flat table whose preview pictures arrive one by one. setFonts() asks
 * the session for a preview of each row, and onPreviewRendered() stores each answer under its font
 * id and refreshes that cell. data() tells three states apart: no entry while waiting, a null
 * image after a failure, and otherwise the picture.
 */
#include "glyphscapesimilarfontsmodel.h"

#include "fontrecognizersession.h"

#include <QColor>
#include <QPainter>

using FontRecognizer::FontDataPtr;
using FontRecognizer::FontRecognizerSession;

GlyphscapeSimilarFontsModel::GlyphscapeSimilarFontsModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_placeholder(2, RowHeight, QImage::Format_ARGB32_Premultiplied)
{
    m_placeholder.fill(Qt::transparent);
}

// Call this before setFonts(), which sends its requests to the session held at that time.
// Disconnecting the former session keeps its late answers out of the new list.
void GlyphscapeSimilarFontsModel::setSession(const QSharedPointer<FontRecognizerSession> &session)
{
    if (m_session)
        disconnect(m_session.data(), nullptr, this, nullptr);
    m_session = session;
    if (m_session)
        connect(m_session.data(), &FontRecognizerSession::renderPreviewFinished, this,
                &GlyphscapeSimilarFontsModel::onPreviewRendered);
}

void GlyphscapeSimilarFontsModel::setFonts(const QList<FontDataPtr> &fonts)
{
    beginResetModel();
    m_fonts = fonts;
    m_previews.clear();
    m_rows.clear();
    for (int row = 0; row < m_fonts.size(); ++row) {
        const int id = m_fonts.at(row) ? m_fonts.at(row)->id : 0;
        // Entered before the request, so that an answer finds its row however early it comes. If
        // an id occurs twice, the later row is kept. A null font is entered under id 0.
        m_rows.insert(id, row);
        if (m_session)
            m_session->renderPreview(id, PreviewSize);
    }
    endResetModel();
}

void GlyphscapeSimilarFontsModel::onPreviewRendered(bool success, int fontId, QImage previewImage)
{
    // An answer for a font of an earlier list belongs to no row.
    const auto found = m_rows.constFind(fontId);
    if (found == m_rows.constEnd())
        return;
    // Stays null on failure and is stored all the same, since data() reads a null entry as
    // "failed".
    QImage canvas;
    if (success && !previewImage.isNull()) {
        const QImage scaled = previewImage.scaledToHeight(PreviewSize, Qt::SmoothTransformation);
        // The canvas is 4 px higher than the picture, which is drawn at y = 2 and so has 2 px free
        // above and below. A 128 x 64 preview is scaled to 64 x 32 on a canvas of 64 x 36.
        canvas = QImage(scaled.width(), RowHeight, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawImage(0, 2, scaled);
    }
    m_previews.insert(fontId, canvas);
    const QModelIndex cell = index(found.value(), 0);
    emit dataChanged(cell, cell);
}

QModelIndex GlyphscapeSimilarFontsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= m_fonts.size() || column < 0 || column >= 4)
        return {};
    return createIndex(row, column);
}

QModelIndex GlyphscapeSimilarFontsModel::parent(const QModelIndex &) const
{
    // No row has children, so every index is top-level.
    return {};
}

int GlyphscapeSimilarFontsModel::rowCount(const QModelIndex &parent) const
{
    // Must be 0 below a valid index, or a tree view would offer rows within rows.
    return parent.isValid() ? 0 : m_fonts.size();
}

int GlyphscapeSimilarFontsModel::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant GlyphscapeSimilarFontsModel::data(const QModelIndex &index, int role) const
{
    // A null font keeps its row but shows nothing in it.
    if (!index.isValid() || index.row() >= m_fonts.size() || !m_fonts.at(index.row()))
        return {};
    const FontDataPtr &font = m_fonts.at(index.row());
    if (index.column() == 0) {
        const auto preview = m_previews.constFind(font->id);
        const bool arrived = preview != m_previews.constEnd();
        const bool failed = arrived && preview->isNull();
        switch (role) {
        case Qt::DisplayRole:
            return failed ? QVariant(tr("Failed to retrieve preview")) : QVariant();
        case Qt::DecorationRole:
            return arrived && !failed ? QVariant(*preview) : QVariant();
        case Qt::ForegroundRole:
            return failed ? QVariant(QColor(Qt::red)) : QVariant();
        case Qt::SizeHintRole:
            // Reserves the full row height while the preview is on its way, so rows do not grow
            // when pictures come in.
            if (!arrived)
                return m_placeholder.size();
            return failed ? QVariant() : QVariant(preview->size());
        default:
            return {};
        }
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 1:
        return font->name;
    case 2:
        return font->style;
    case 3:
        return font->foundry;
    default:
        return {};
    }
}

QVariant GlyphscapeSimilarFontsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return tr("Preview");
    case 1:
        return tr("Name");
    case 2:
        return tr("Style");
    case 3:
        return tr("Foundry");
    default:
        return {};
    }
}
