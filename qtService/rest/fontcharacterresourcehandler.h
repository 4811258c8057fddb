#pragma once

#include "fontcharactersingleresourcehandler.h"
#include "librarywatch.h"

#include <QByteArray>
#include <QFuture>

namespace api {
namespace rest {

// "/characters": the characters of every font of the library. Reading them
// opens every font file: the text is built on the thread pool, while the
// serving thread goes on serving, and kept until the library changes.
class FontCharacterResourceHandler : public FontCharacterSingleResourceHandler
{
public:
    explicit FontCharacterResourceHandler(FontServiceInterfacePtr service);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

private:
    LibraryWatch m_watch;
    QByteArray m_body;
    quint64 m_bodyGeneration = 0;
    // The text being built, and the library state it is built from; the
    // requests that come meanwhile wait for the same one.
    QFuture<QByteArray> m_building;
    quint64 m_buildingGeneration = 0;
};

} // namespace rest
} // namespace api
