#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

#include "orvfontfilebuffer.h"
#include "staticfont.h"

#include <QJsonObject>
#include <QSet>

namespace api {
namespace rest {

// "/characters/<id>": the characters a font covers in each Unicode block
// its record lists. Reading them opens the font file. A file on a share,
// which may answer late, is read by the share's reader and the answer made
// on the server's pool (answerFromFontFile()); a local one is read at once.
class FontCharacterSingleResourceHandler : public ResourceHandler
{
public:
    // The pool belongs to the caller, who waits for it before the handler
    // goes.
    FontCharacterSingleResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool);

    // Block index (decimal) to the covered codes, ascending; empty when the
    // font is unknown or its file cannot be opened. Callable from any
    // thread (the file is opened and closed in the calling one).
    static QJsonObject charactersToJson(const StaticFontPtr &font);
    // bytes: the file's, read already (null: read here).
    static QJsonObject charactersToJson(const QString &fileName, int faceIndex, const QSet<int> &blocks,
                                        const OrvFontFileBuffer::Data &bytes = nullptr);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    FontServiceInterfacePtr m_service;
    QThreadPool *m_pool;
};

} // namespace rest
} // namespace api
