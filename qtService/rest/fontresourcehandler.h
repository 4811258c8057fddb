#pragma once

#include "fontserviceinterface.h"
#include "librarywatch.h"
#include "resourcehandler.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QPointer>
#include <QUrl>
#include <QVector>

#include "searchcriteria.h"
#include "staticfont.h"

class FontCollectionInterface;

namespace api {
namespace rest {

// "/fonts": lists the library or a group (filtered, sorted, paged), changes
// the activity of the selected fonts and removes them from the library.
class FontResourceHandler : public ResourceHandler
{
public:
    explicit FontResourceHandler(FontServiceInterfacePtr service);

    // The font as the JSON object every font resource answers; the characters
    // link points at host:port.
    QJsonObject fontToJson(const StaticFontPtr &font, const QString &host, int port) const;

    // The ids of the built-in system-fonts and duplicated-fonts groups, read
    // once for a whole list.
    struct GroupFlags
    {
        QSet<int> systemFonts;
        QSet<int> duplicateFonts;
    };
    GroupFlags groupFlags() const;
    // The font object as compact JSON text, with "#" when number is given.
    // Written directly: a list of thousands of fonts is answered at once.
    void appendFontJson(QByteArray &out, const StaticFontPtr &font, const QString &host, int port,
                        const GroupFlags &flags, const int *number = nullptr) const;
    // Host and port from the request's Host header; port 80 when it names none.
    static void requestHostAndPort(const QHttpRequest *request, QString *host, int *port);
    static SearchCriteriaPtr buildFontFilter(const QueryTable &query);
    static int sortMethodFromName(const QString &name);
    // The links to the pages around the one the query asks for; url gives
    // the path.
    static QString linkHeader(const QUrl &url, const QueryTable &query, const QString &host, int port,
                              int fontCount);

    // The font id of a path such as /fonts/12 or /fonts/12/ (0 when none).
    static int idFromPath(const QString &path);
    // For a change: the id of such a path written plainly (see
    // strictInteger()); none for "/fonts/012", "/groups/+1" or "/fonts/1/x".
    static std::optional<int> strictIdFromPath(const QHttpRequest *request);
    // The 400 answer to a change whose path names no id plainly; what is
    // the thing the id names ("font", "group").
    static int refusePathId(const QHttpRequest *request, const QString &what, HeaderTable &headers,
                            QByteArray &body);
    // The sections of the path cut at "/", as they came: a percent escape
    // stays one, so that "%2F" or "%3B" never acts as a separator.
    static QStringList pathSegments(const QHttpRequest *request);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    // failure: why a similarity search made no ranking (a full disk, a
    // program missing), which is no empty result; failureError: the
    // system's error number of it, or 0.
    QList<StaticFontPtr> selectFonts(const QueryTable &query, QString *failure = nullptr,
                                     int *failureError = nullptr);
    QList<int> selectFontsForActivityChange(const QueryTable &query);
    // The query of a removal (DELETE /fonts) or an activity change, read
    // strictly: the listing's filter drops what it does not understand and
    // selects the whole library when nothing is left, which for a change
    // would reach every font through a slip in a key or a value. A key the
    // request does not read, given twice or without a value, a value that
    // makes no condition or one that applies to nothing is refused (400 with
    // the reason naming the key), as is a query that names no condition at
    // all; a group or base font that names nothing gets 404. Only a request
    // with no query at all acts on the whole library. 0 with the table
    // filled, or the status of the refusal with the answer made.
    int readChangeQuery(const QHttpRequest *request, bool removal, QueryTable *query, HeaderTable &headers,
                        QByteArray &body) const;

    FontServiceInterfacePtr m_service;

public:
    ~FontResourceHandler() override;

private:
    // An answer over the whole library, kept until the library or the
    // system or duplicated fonts groups change.
    struct KeptAnswer
    {
        QByteArray body;
        QString link;
    };
    // A font's properties as JSON text (the object without its closing
    // brace and without what depends on the request or on groups), kept
    // until the font or its user data change.
    struct FontText
    {
        StaticFontPtr font;
        quint64 userDataStamp = 0;
        QByteArray text;
    };
    // Follows the library and forgets what changed since the last request;
    // returns the generation that covers what it forgot and no later write.
    quint64 followLibrary() const;
    const QByteArray &fontText(const StaticFontPtr &font) const;

    // The group or library the query selects from; a similarity group only
    // when allowSimilarity is set.
    QSharedPointer<FontCollectionInterface> chooseCollection(const QueryTable &query, bool allowSimilarity,
                                                             bool *isSimilarity);

    // Used from the thread that serves the requests only.
    mutable LibraryWatch m_watch;
    QHash<QString, KeptAnswer> m_answers;
    quint64 m_answersGeneration = 0;
    mutable QHash<int, FontText> m_fontTexts;
    mutable QByteArray m_linkPrefix;
    mutable QString m_linkHost;
    mutable int m_linkPort = 0;
};

} // namespace rest
} // namespace api
