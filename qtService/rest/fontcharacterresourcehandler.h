#pragma once

#include "fontcharactersingleresourcehandler.h"
#include "librarywatch.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>

class QThreadPool;

namespace api {
namespace rest {

// "/characters": the characters of every font of the library. Reading them
// opens every font file: the text is built on the server's pool and kept until
// the library changes. Requests that come meanwhile are answered once it is
// built; the serving thread does not wait for it.
class FontCharacterResourceHandler : public FontCharacterSingleResourceHandler
{
public:
    // The pool belongs to the caller, who waits for it before the handler
    // goes.
    FontCharacterResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

private:
    void keep(const QByteArray &text, quint64 builtFrom);

    LibraryWatch m_watch;
    QByteArray m_body;
    quint64 m_bodyGeneration = 0;
    // The text being built, and the library state it is built from; the
    // requests that come meanwhile wait for the same one.
    QFuture<QByteArray> m_building;
    quint64 m_buildingGeneration = 0;
    // Parent of the watchers of the requests waiting for a text: they go
    // with the handler.
    QObject m_waiting;
};

} // namespace rest
} // namespace api
