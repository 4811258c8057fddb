/*
 * Lists the characters of one font, grouped by the blocks its record names. The work is put into a
 * function that holds copies of the record's values and can run with bytes already read or open
 * the file itself. A local font is handled at once in the calling thread, while a font on a share
 * goes through the pool with the same function. An empty result becomes status 404 in both cases.
 */
#include "fontcharactersingleresourcehandler.h"

#include "fontresourcehandler.h"
#include "orvfontfile.h"
#include "orvfontrepository.h"
#include "orvpathgate.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <http_parser.h>

namespace api {
namespace rest {

FontCharacterSingleResourceHandler::FontCharacterSingleResourceHandler(FontServiceInterfacePtr service,
                                                                       QThreadPool *pool)
    : m_service(std::move(service))
    , m_pool(pool)
{
    m_supportedMethods = {HTTP_GET};
}

QJsonObject FontCharacterSingleResourceHandler::charactersToJson(const StaticFontPtr &font)
{
    // A null font gives an empty object, which the list of the whole library relies on for ids
    // without a record.
    return font ? charactersToJson(font->fileName(), font->faceIndex(), font->supportedSubsets()) : QJsonObject();
}

QJsonObject FontCharacterSingleResourceHandler::charactersToJson(const QString &fileName, int faceIndex,
                                                                 const QSet<int> &blocks,
                                                                 const OrvFontFileBuffer::Data &bytes)
{
    QJsonObject object;
    // Opened and closed here, in the calling thread.
    OrvFontFile file(fileName);
    if (!file.open(faceIndex, bytes))
        return object;
    QList<int> sorted = blocks.values();
    std::sort(sorted.begin(), sorted.end());
    for (int block : qAsConst(sorted)) {
        QJsonArray codes;
        const QVector<ushort> characters = file.characters(block);
        for (ushort code : characters)
            codes.append(int(code));
        // A block without covered characters is still entered, with an empty array. The object is
        // therefore empty just when the file does not open or the record lists no blocks.
        object.insert(QString::number(block), codes);
    }
    return object;
}

int FontCharacterSingleResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    // The last segment that is not empty counts, so "/characters/42/" means font 42 too. Text that
    // is no number gives 0 and ends in 404 below.
    const int id = FontResourceHandler::idFromPath(FontResourceHandler::pathSegments(request).join('/'));
    const StaticFontPtr font = repository && id > 0 ? repository->font(id) : StaticFontPtr();
    if (!font)
        return 404;
    // Only values of the record go to the pool.
    const auto make = [fileName = font->fileName(), faceIndex = font->faceIndex(),
                       blocks = font->supportedSubsets()](const OrvFontFileBuffer::Data &bytes) {
        Answer answer;
        const QJsonObject characters = charactersToJson(fileName, faceIndex, blocks, bytes);
        // The status has to be set inside the function, because whether the file opens is known
        // only here. Header and body are filled for a result with content; a 404 goes out without
        // them.
        answer.status = characters.isEmpty() ? 404 : 200;
        if (!characters.isEmpty()) {
            answer.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            answer.body = QJsonDocument(characters).toJson(QJsonDocument::Compact);
        }
        return answer;
    };
    // A local font's list takes a moment, less than the trip to the pool
    // and back: it is made here. Only a share's waits on the pool's side.
    if (!OrvPathGate::isOnShare(font->fileName())) {
        // Null bytes make OrvFontFile read the file itself, in this thread.
        const Answer made = make(nullptr);
        headers = made.headers;
        body = made.body;
        return made.status;
    }
    Answer unreadable;
    // This is the same status that make gives for a file that does not open, so clients see no
    // difference between a local font and one on a share.
    unreadable.status = 404;
    return answerFromFontFile(m_pool, font->fileName(), make, unreadable, headers, body);
}

} // namespace rest
} // namespace api
