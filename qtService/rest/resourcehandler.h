#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QHttpRequest;
class QJsonDocument;
class QSqlError;
class QThreadPool;

namespace api {
namespace rest {

// The base of every resource of the local HTTP service: turns a request into
// a call of one method handler, answers OPTIONS itself and offers the query
// parsing all handlers share. A handler never writes to the connection: it
// returns the status and fills headers and body, which the server writes.
// A handler whose answer takes long to make may instead return AnswersLater
// and hand the answer, once made, to the function takeLaterAnswer() gave it.
// A 500 without a body, now or later, gets the reason here: the cause of the
// database failure the handler met (507 for a full disk), so that a failed
// write is never an empty answer.
class ResourceHandler
{
public:
    using HeaderTable = QMap<QString, QString>;
    using QueryTable = QMap<QString, QString>;
    // Takes an answer made after the handler returned; called once, on the
    // serving thread. Dropped without a call (on any thread), it answers 503.
    using LaterAnswer = std::function<void(int status, const HeaderTable &headers, const QByteArray &body)>;
    // Returned by a handler that answers through its LaterAnswer: no status.
    static constexpr int AnswersLater = -1;

    ResourceHandler() = default;
    virtual ~ResourceHandler();
    ResourceHandler(const ResourceHandler &) = delete;
    ResourceHandler &operator=(const ResourceHandler &) = delete;

    // later: where an answer made after the return may go; without it, every
    // handler answers before it returns.
    int handle(QHttpRequest *request, HeaderTable &headers, QByteArray &body, LaterAnswer later = {});

    // Where the writes of this handler's requests run, one after another in
    // the order they came, and the object of the serving thread their
    // answers return through: a write that waits for the database holds
    // neither the requests nor the window. Without it they run at once.
    void setWriter(QThreadPool *pool, QObject *servingContext);

    // The service is ending: work under way for answers that will not be
    // given any more may stop short.
    virtual void abandonWork() {}

    // The name of an http-parser method code; empty for codes no handler serves.
    static QString methodName(int method);
    // The names of the supported methods in ascending code order.
    QStringList allowedMethodNames() const;

    // The request's query as forms send it (see QHttpQuery), read
    // leniently: of a key given twice the later value wins, an empty part
    // is passed over and a key without "=" has the empty value.
    static QueryTable queryItems(const QHttpRequest *request);
    // The value of key cut at ",", empty pieces dropped, blanks kept.
    static QStringList splitQueryList(const QueryTable &query, const QString &key);
    // A base-10 integer (true unless 0), "yes"/"true" or "no"/"false";
    // anything else, other case included, gives no value.
    static std::optional<bool> parseBoolean(const QString &text);
    // Bytes of a query as a reason quotes them: as they were sent, but a
    // byte outside printable ASCII as its %XX escape.
    static QString queryText(const QByteArray &sent);
    // An answer of the status with the JSON object {"error": reason}; the status.
    static int errorAnswer(HeaderTable &headers, QByteArray &body, int status, const QString &reason);

    // The query of a request that changes the library, read strictly where
    // queryItems() is lenient: a slip in a key or a value must not widen
    // what the request acts on. Every part must be as a form sends it (a
    // key and "="), every key one of keys, given once, with a value unless
    // it is one of mayBeEmpty, and no key or value may hold a control
    // character (U+0000 to U+001F, U+007F). 0 with the table filled, or 400
    // with the reason naming the key, the answer made; route names the
    // request in that reason ("DELETE /fonts").
    static int strictQueryItems(const QHttpRequest *request, const QString &route, const QStringList &keys,
                                QueryTable *table, HeaderTable &headers, QByteArray &body,
                                const QStringList &mayBeEmpty = {});
    // A request that acts on everything without a query: a "?" with nothing
    // after it is refused (400 with the reason, the answer made) as what a
    // client that joins an empty filter sends, where the whole library is
    // meant only without any query. 0 for a request without a query.
    static int refuseEmptyQuery(const QHttpRequest *request, HeaderTable &headers, QByteArray &body);
    // strictQueryItems() for a change request that reads no query key.
    static int refuseAnyQuery(const QHttpRequest *request, const QString &route, HeaderTable &headers,
                              QByteArray &body);
    // The 400 answer to a change request for the query key, why being what
    // is wrong with it ("has the value \"x\", which is no number").
    static int refuseQueryKey(HeaderTable &headers, QByteArray &body, const QString &key, const QString &why);
    // A base-10 integer of the int range written plainly, and nothing else:
    // no plus sign, no leading zero, a minus only before a number not 0.
    static std::optional<int> strictInteger(const QString &text);
    // parseBoolean() for a change: "yes", "true", "no", "false", or a number
    // as strictInteger() reads it (true unless 0); "01" or a number past the
    // int range gives no value.
    static std::optional<bool> strictBoolean(const QString &text);
    // A list of such integers cut at ","; nothing when a piece is empty or
    // is no integer.
    static std::optional<QList<int>> strictIntegerList(const QString &text);
    // The body of a change read as JSON: 0 with *document filled (null when
    // the body is no JSON). 400 with the reason naming the member, the
    // answer made, when a string of it holds half a UTF-16 surrogate pair
    // as an escape ("\ud800" alone): Qt's reader would join it with what
    // follows into a character nobody sent.
    static int readJsonBody(const QHttpRequest *request, QJsonDocument *document, HeaderTable &headers,
                            QByteArray &body);

protected:
    virtual int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body);
    virtual int handlePut(QHttpRequest *request, HeaderTable &headers, QByteArray &body);
    virtual int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body);
    virtual int handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body);
    virtual int handlePatch(QHttpRequest *request, HeaderTable &headers, QByteArray &body);

    // During a method handler: the function to hand a later answer to, taken
    // once; empty when the caller waits for every answer.
    LaterAnswer takeLaterAnswer();

    // During a method handler: runs write on the writer (see setWriter), then
    // answer on the serving thread, and returns AnswersLater; or both at once
    // where there is no writer or no later answer. What answer needs of the
    // request is taken before: the request may be gone by then. A 500
    // without a body gets the cause of the database failure the write met.
    int answerAfterWriting(HeaderTable &headers, QByteArray &body, std::function<void()> write,
                           std::function<int(HeaderTable &, QByteArray &)> answer);

    // An answer made off the serving thread.
    struct Answer
    {
        int status = 500;
        HeaderTable headers;
        QByteArray body;
    };
    // During a method handler: makes the answer on the pool, and gives it
    // from the serving thread's event loop once made, returning
    // AnswersLater; without a later answer, makes it here. Every answer
    // that reads a font file is made so: the file may lie on a share that
    // answers late or not at all, which must hold neither the requests nor
    // the window. make takes values only: it runs while the library
    // changes. The pool belongs to the caller, who waits for it before the
    // handler goes.
    int answerFromPool(QThreadPool *pool, std::function<Answer()> make, HeaderTable &headers, QByteArray &body);
    // The same for an answer made from one font file: a file on a share is
    // read first by the share's reader, holding no thread of the pool while
    // the share answers late, and make gets its bytes (null for a local
    // file, which it reads itself); a share's file that cannot be read, or
    // whose share does not answer, is answered unreadable.
    int answerFromFontFile(QThreadPool *pool, const QString &path,
                           std::function<Answer(const std::shared_ptr<const QByteArray> &bytes)> make,
                           const Answer &unreadable, HeaderTable &headers, QByteArray &body);

    // The answer to a request the service could not carry out: a JSON
    // object {"error": reason}, with 507 Insufficient Storage when the
    // system's error number of the failure (0 for none) is a full disk or
    // quota, else 500.
    static int serverError(HeaderTable &headers, QByteArray &body, const QString &reason, int systemError);

    // http-parser method codes the subclass serves; feeds the OPTIONS answer.
    std::set<int> m_supportedMethods;

private:
    int dispatch(QHttpRequest *request, HeaderTable &headers, QByteArray &body);
    // The reason of a 500 its handler gave none for, and its system error
    // number.
    static QString failureCause(const QSqlError &noted, int *systemError);

    LaterAnswer m_later;
    // Parent of the watchers of the answers made on a pool: they go with
    // the handler, their answers dropped.
    QObject m_made;
    QThreadPool *m_writePool = nullptr;
    QPointer<QObject> m_servingContext;
};

} // namespace rest
} // namespace api
