#pragma once

#include "fontrecognizerreplybase.h"

#include <QImage>

namespace FontRecognizer {

// A picture from the service: a fetched image or a rendered preview.
class ImageReply : public FontRecognizerReplyBase
{
    Q_OBJECT
public:
    // Pictures larger than this are refused before they are decoded.
    static const qint64 MaximumPixels = 100 * 1000 * 1000;

    explicit ImageReply(QNetworkReply *reply = nullptr);

    QString imageId() const { return m_imageId; }
    void setImageId(const QString &imageId) { m_imageId = imageId; }
    QImage image() const { return m_image; }

protected:
    bool parse(const QByteArray &body) override;

private:
    QString m_imageId;
    QImage m_image;
};

using ImageReplyPtr = QSharedPointer<ImageReply>;

} // namespace FontRecognizer
