/*
 * Draws one character into a white image the size of its bounding box and passes the image to
 * imgToUmatrix, at whatever pixel size the face has on entry.
 */
#include "glyphfeatures.h"

#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"

#include <QDebug>
#include <QImage>
#include <QPainter>

namespace vez {

Umatrix renderCharacterToUmatrix(OrvFontFile *fontFile, ushort character, int mode)
{
    const QRect box = OrvFontMetrics(fontFile).characterRect(character);
    qDebug() << "M_4_"
             << "BBOX:" << box;
    // An implausibly large box is measured as an image that cannot be made:
    // without ink.
    QImage image;
    if (OrvFontMetrics(fontFile).isPlausibleBox(box))
        image = QImage(box.width(), box.height(), QImage::Format_ARGB32);
    // White is what imgToUmatrix takes as background, and a new QImage holds uninitialised pixels.
    image.fill(0xFFFFFFFFu);
    if (!image.isNull()) {
        QPainter painter(&image);
        OrvFontPainter fontPainter(&painter, fontFile);
        qDebug() << "M_4_"
                 << "test"
                 << "fontFile->pixelSize()"
                 << "=" << fontFile->pixelSize() << "fontFile->fileName()"
                 << "=" << fontFile->fileName() << "character"
                 << "=" << character;
        fontPainter.drawCharacter(image.rect(), Qt::AlignCenter, character);
    }
    // The painter has gone out of scope by now, so drawing is finished. A null image gives a
    // matrix of 0 rows and 0 columns.
    return imgToUmatrix(image, mode);
}

} // namespace vez
