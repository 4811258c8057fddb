#pragma once

#include "fontdata.h"
#include "fontrecognizerreplybase.h"

#include <QList>

namespace FontRecognizer {

// The fonts the service found for the selected letters, closest first.
class FontListReply : public FontRecognizerReplyBase
{
    Q_OBJECT
public:
    explicit FontListReply(QNetworkReply *reply = nullptr);

    QList<FontDataPtr> fonts() const { return m_fonts; }

    // The elements whose text the service sends unescaped; they are read as
    // raw text.
    static QString wrapRawText(QString text, const QStringList &tags);

protected:
    bool parse(const QByteArray &body) override;

private:
    QList<FontDataPtr> m_fonts;
};

using FontListReplyPtr = QSharedPointer<FontListReply>;

} // namespace FontRecognizer
