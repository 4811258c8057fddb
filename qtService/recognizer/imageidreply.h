#pragma once

#include "fontrecognizerreplybase.h"

namespace FontRecognizer {

// The id under which the service stored a picture or a letter.
class ImageIdReply : public FontRecognizerReplyBase
{
    Q_OBJECT
public:
    explicit ImageIdReply(QNetworkReply *reply = nullptr);

    QString imageId() const { return m_imageId; }

protected:
    bool parse(const QByteArray &body) override;

private:
    QString m_imageId;
};

using ImageIdReplyPtr = QSharedPointer<ImageIdReply>;

} // namespace FontRecognizer
