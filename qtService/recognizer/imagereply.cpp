#include "imagereply.h"

#include <QBuffer>
#include <QImageReader>

namespace FontRecognizer {

ImageReply::ImageReply(QNetworkReply *reply)
    : FontRecognizerReplyBase(reply)
{
}

bool ImageReply::parse(const QByteArray &body)
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is read from the header first: a small answer may claim a
    // picture that would fill the memory once decoded.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > MaximumPixels)
        return false;
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    m_image = image;
    return true;
}

} // namespace FontRecognizer
