#pragma once

#include "installedfaces.h"
#include "memoryfontsource.h"
#include "orvfontfile.h"
#include "testprocess.h"

#include <QImage>
#include <QRegularExpression>

namespace pdftest {

// Adds a face under the names the face gives itself; 0 when it cannot be read.
inline int addFace(MemoryFontSource &source, const QString &path)
{
    OrvFontFile file(path);
    if (!file.open(0))
        return 0;
    return source.add(path, file.familyName(), file.styleName(), file.postScriptName());
}

inline QString pdfText(const QString &pdf)
{
    return QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).output);
}

// pdfinfo's "Pages" and "Page size" lines.
inline int pageCount(const QString &pdf)
{
    const QString info = QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdfinfo"), {pdf}).output);
    return QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
}

inline QString pageSize(const QString &pdf)
{
    const QString info = QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdfinfo"), {pdf}).output);
    return QRegularExpression(QStringLiteral("Page size:\\s+([^\\n]*)")).match(info).captured(1).trimmed();
}

// The images of a PDF in the order it draws them, each on white with its
// soft mask applied, extracted as prefix-NNN.png.
inline QList<QImage> images(const QString &pdf, const QString &prefix)
{
    QList<QImage> list;
    const QString table =
        QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).output);
    if (!orvtest::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, prefix}).ok())
        return list;
    // Rows: page, number, type ("image" or "smask", which belongs to the image before it), ...
    const QStringList rows = table.split(QLatin1Char('\n')).mid(2);
    for (const QString &row : rows) {
        const QStringList cells = row.simplified().split(QLatin1Char(' '));
        if (cells.size() < 3)
            continue;
        const QImage image(QStringLiteral("%1-%2.png").arg(prefix).arg(cells.at(1).toInt(), 3, 10, QLatin1Char('0')));
        if (cells.at(2) == QLatin1String("image")) {
            list.append(image.convertToFormat(QImage::Format_RGB32));
        } else if (cells.at(2) == QLatin1String("smask") && !list.isEmpty() && list.last().size() == image.size()) {
            QImage &drawn = list.last();
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    const int alpha = qGray(image.pixel(x, y));
                    const int gray = (qGray(drawn.pixel(x, y)) * alpha + 255 * (255 - alpha)) / 255;
                    drawn.setPixel(x, y, qRgb(gray, gray, gray));
                }
            }
        }
    }
    return list;
}

} // namespace pdftest
