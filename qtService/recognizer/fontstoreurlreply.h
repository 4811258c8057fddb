/*
 * Pairs the font id given at construction with the http or https link that parse() accepts; url()
 * stays empty when an accepted answer holds no link.
 */
#pragma once

#include "fontrecognizerreplybase.h"

#include <QUrl>

namespace FontRecognizer {

// Where a found font can be bought.
class FontStoreUrlReply : public FontRecognizerReplyBase
{
    Q_OBJECT
public:
    explicit FontStoreUrlReply(int fontId, QNetworkReply *reply = nullptr);

    int fontId() const { return m_fontId; }
    QUrl url() const { return m_url; }

protected:
    bool parse(const QByteArray &body) override;

private:
    int m_fontId;
    QUrl m_url;
};

using FontStoreUrlReplyPtr = QSharedPointer<FontStoreUrlReply>;

} // namespace FontRecognizer
