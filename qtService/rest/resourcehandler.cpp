#include "resourcehandler.h"

#include "databaseconnectionfactory.h"
#include "httpstatus.h"
#include "orvfontfilebuffer.h"
#include "orvpathgate.h"
#include "orvsharefilereader.h"
#include "orvpaths.h"
#include "qhttprequest.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QStorageInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <http_parser.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace api {
namespace rest {

using namespace HttpStatus;

namespace {

// A base-10 integer of any width, with an optional sign.
bool isDecimalInteger(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    return integer.match(text).hasMatch();
}

// A number as it is written plainly: no plus sign, no leading zero, a
// minus only before a number other than 0. "012" or "+1" is a slip a
// request that changes the library does not guess the meaning of.
bool isPlainInteger(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("\\A(0|-?[1-9][0-9]*)\\z"));
    return integer.match(text).hasMatch();
}

// The code of the first control character of text (U+0000 to U+001F,
// U+007F); -1 when it holds none.
int controlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return c.unicode();
    }
    return -1;
}

QString codePoint(int code)
{
    return QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}

// The UTF-16 unit of a "\u" escape and its four hexadecimal digits at
// json[at]; -1 when there is none.
int escapedUnit(const QByteArray &json, int at)
{
    if (at + 6 > json.size() || json.at(at) != '\\' || json.at(at + 1) != 'u')
        return -1;
    const QByteArray digits = json.mid(at + 2, 4);
    // Four hexadecimal digits and nothing else: toUShort() would take a
    // sign or a blank.
    const bool hex = std::all_of(digits.cbegin(), digits.cend(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    return hex ? digits.toUShort(nullptr, 16) : -1;
}

// A JSON string that opens at json[start] (its quote): where it ends (its
// closing quote, or the end of the text), and where it holds the first
// surrogate escape without its other half (-1 for none).
struct StringScan
{
    int end = 0;
    int half = -1;
};

StringScan scanString(const QByteArray &json, int start)
{
    StringScan scan;
    int pendingHigh = -1;
    int i = start + 1;
    while (i < json.size() && json.at(i) != '"') {
        const int unit = escapedUnit(json, i);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A high half is followed at once by a low one, and a low one
        // follows a high one.
        if (scan.half < 0 && ((pendingHigh >= 0 && !low) || (low && pendingHigh < 0)))
            scan.half = pendingHigh >= 0 ? pendingHigh : i;
        pendingHigh = high ? i : -1;
        if (unit >= 0)
            i += 6;
        else
            i += json.at(i) == '\\' ? 2 : 1;
    }
    if (scan.half < 0)
        scan.half = pendingHigh;
    scan.end = i;
    return scan;
}

// The member of the outermost object whose key or value holds half a
// surrogate pair as an escape (as written; empty for a body that is no
// object), and that escape; false when no string of the text does.
bool findHalfSurrogate(const QByteArray &json, QString *member, QString *escape)
{
    int depth = 0;
    QString current;
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        if (c != '"')
            continue;
        const StringScan scan = scanString(json, i);
        int next = scan.end + 1;
        while (next < json.size() && (json.at(next) == ' ' || json.at(next) == '\t' || json.at(next) == '\n'
                                      || json.at(next) == '\r'))
            ++next;
        if (depth == 1 && next < json.size() && json.at(next) == ':')
            current = QString::fromUtf8(json.mid(i + 1, scan.end - i - 1));
        if (scan.half >= 0) {
            *member = depth >= 1 ? current : QString();
            *escape = QString::fromLatin1(json.mid(scan.half, 6));
            return true;
        }
        i = scan.end;
    }
    return false;
}

} // namespace

ResourceHandler::~ResourceHandler() = default;

int ResourceHandler::handle(QHttpRequest *request, HeaderTable &headers, QByteArray &body, LaterAnswer later)
{
    headers.clear();
    body.clear();
    // Bytes that are no UTF-8 text say nothing any route could read.
    if (!request->query().isValid())
        return errorAnswer(headers, body, BadRequest,
                           QStringLiteral("The query part \"%1\" is no UTF-8 text once its escapes are decoded; "
                                          "nothing was done.")
                               .arg(queryText(request->query().notUtf8())));
    // The database failure the handler meets on this thread, kept for an
    // answer given later, when this thread may have met others.
    DatabaseConnectionFactory::clearLastError();
    const auto noted = std::make_shared<QSqlError>();
    if (later) {
        m_later = [later = std::move(later), noted](int status, const HeaderTable &givenHeaders,
                                                    const QByteArray &givenBody) {
            if (status != InternalError || !givenBody.isEmpty())
                return later(status, givenHeaders, givenBody);
            HeaderTable headers = givenHeaders;
            QByteArray body;
            int systemError = 0;
            const QString reason = failureCause(*noted, &systemError);
            const int reasoned = serverError(headers, body, reason, systemError);
            later(reasoned, headers, body);
        };
    }
    const auto forget = qScopeGuard([this] { m_later = nullptr; });
    const int status = dispatch(request, headers, body);
    *noted = DatabaseConnectionFactory::lastError();
    if (status == InternalError && body.isEmpty()) {
        int systemError = 0;
        const QString reason = failureCause(*noted, &systemError);
        return serverError(headers, body, reason, systemError);
    }
    return status;
}

int ResourceHandler::serverError(HeaderTable &headers, QByteArray &body, const QString &reason, int systemError)
{
    return errorAnswer(headers, body,
                       systemError == ENOSPC || systemError == EDQUOT ? InsufficientStorage : InternalError, reason);
}

QString ResourceHandler::queryText(const QByteArray &sent)
{
    QString text;
    text.reserve(sent.size());
    for (const char c : sent) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text.append(QLatin1Char(c));
        else
            text.append(QStringLiteral("%%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper());
    }
    return text;
}

int ResourceHandler::errorAnswer(HeaderTable &headers, QByteArray &body, int status, const QString &reason)
{
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    body = QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact);
    return status;
}

QString ResourceHandler::failureCause(const QSqlError &noted, int *systemError)
{
    *systemError = 0;
    if (noted.type() != QSqlError::NoError) {
        *systemError = DatabaseConnectionFactory::systemError(noted);
        return QStringLiteral("The library could not be read or changed: %1.")
            .arg(DatabaseConnectionFactory::errorCause(noted));
    }
    // A write in another thread (a command) leaves no cause here; a full
    // data disk is the one that matters to the user.
    const QStorageInfo storage(orv::userSettingsFolder());
    if (storage.isValid() && storage.bytesAvailable() == 0) {
        *systemError = ENOSPC;
        return QStringLiteral("The library could not be changed: %1.")
            .arg(QString::fromLocal8Bit(std::strerror(ENOSPC)));
    }
    return QStringLiteral("The service could not carry out the request.");
}

int ResourceHandler::dispatch(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    switch (request->method()) {
    case HTTP_GET:
        return handleGet(request, headers, body);
    case HTTP_PUT:
        return handlePut(request, headers, body);
    case HTTP_POST:
        return handlePost(request, headers, body);
    case HTTP_DELETE:
        return handleDelete(request, headers, body);
    case HTTP_PATCH:
        return handlePatch(request, headers, body);
    case HTTP_OPTIONS: {
        const QString methods = (allowedMethodNames() << methodName(HTTP_OPTIONS)).join(QLatin1Char(','));
        headers.insert(QStringLiteral("Access-Control-Allow-Headers"), QStringLiteral("Content-Type"));
        headers.insert(QStringLiteral("Access-Control-Allow-Methods"), methods);
        headers.insert(QStringLiteral("Allow"), methods);
        return Ok;
    }
    default:
        // HEAD, TRACE and the rest: nothing to say.
        return Ok;
    }
}

QString ResourceHandler::methodName(int method)
{
    switch (method) {
    case HTTP_DELETE:
    case HTTP_GET:
    case HTTP_HEAD:
    case HTTP_POST:
    case HTTP_PUT:
    case HTTP_OPTIONS:
    case HTTP_PATCH:
        return QString::fromLatin1(http_method_str(http_method(method)));
    default:
        return QString();
    }
}

QStringList ResourceHandler::allowedMethodNames() const
{
    QStringList names;
    for (int method : m_supportedMethods)
        names.append(methodName(method));
    return names;
}

ResourceHandler::QueryTable ResourceHandler::queryItems(const QHttpRequest *request)
{
    QueryTable table;
    const QList<QHttpQuery::Part> &parts = request->query().parts();
    for (const QHttpQuery::Part &part : parts) {
        // "a=1&&b=2": the empty part names nothing.
        if (!part.sent.isEmpty())
            table.insert(part.key, part.value);
    }
    return table;
}

int ResourceHandler::strictQueryItems(const QHttpRequest *request, const QString &route, const QStringList &keys,
                                      QueryTable *table, HeaderTable &headers, QByteArray &body,
                                      const QStringList &mayBeEmpty)
{
    table->clear();
    const QHttpQuery &query = request->query();
    const QString text = queryText(query.sent());
    const auto withoutKey = [&] {
        return errorAnswer(
            headers, body, BadRequest,
            QStringLiteral("The query \"%1\" holds a part without a key; nothing was changed.").arg(text));
    };
    QHttpQuery::Part malformed;
    const std::optional<QList<QHttpQuery::Part>> parts = query.formParts(&malformed);
    if (!parts) {
        // "?id=1&", "?&id=1" and "?id=1&&x": an empty part says nothing
        // the request could act on; "?id" is no key with a value.
        if (malformed.sent.isEmpty())
            return withoutKey();
        return refuseQueryKey(headers, body, malformed.key, QStringLiteral("is given without \"=\""));
    }
    for (const QHttpQuery::Part &part : *parts) {
        // "?=x": a part the request cannot tell the meaning of.
        if (part.key.isEmpty())
            return withoutKey();
        // A NUL or a line break is no slip to read past: "familyName%00x"
        // must not be taken for the name before it.
        const int keyControl = controlCharacter(part.key);
        if (keyControl >= 0)
            return refuseQueryKey(headers, body, part.key,
                                  QStringLiteral("holds the control character %1").arg(codePoint(keyControl)));
        const int valueControl = controlCharacter(part.value);
        if (valueControl >= 0)
            return refuseQueryKey(headers, body, part.key,
                                  QStringLiteral("has a value that holds the control character %1")
                                      .arg(codePoint(valueControl)));
        if (!keys.contains(part.key)) {
            const QString reads = keys.isEmpty()
                ? QStringLiteral("it reads no query key")
                : QStringLiteral("it reads %1").arg(keys.join(QLatin1String(", ")));
            return refuseQueryKey(headers, body, part.key,
                                  QStringLiteral("is not read by %1 (%2)").arg(route, reads));
        }
        if (table->contains(part.key))
            return refuseQueryKey(headers, body, part.key, QStringLiteral("is given more than once"));
        if (part.value.isEmpty() && !mayBeEmpty.contains(part.key))
            return refuseQueryKey(headers, body, part.key, QStringLiteral("has no value"));
        table->insert(part.key, part.value);
    }
    return 0;
}

int ResourceHandler::refuseEmptyQuery(const QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    if (!request->query().isPresent())
        return 0;
    return errorAnswer(headers, body, BadRequest,
                       QStringLiteral("The query is empty; to act on everything, send the request without a "
                                      "query (no \"?\"). Nothing was changed."));
}

int ResourceHandler::refuseAnyQuery(const QHttpRequest *request, const QString &route, HeaderTable &headers,
                                    QByteArray &body)
{
    // A lone "?" asks for nothing this request reads, as any other query.
    if (request->query().isPresent() && request->query().isEmpty())
        return errorAnswer(headers, body, BadRequest,
                           QStringLiteral("The query is empty, and %1 reads no query key; send the request "
                                          "without \"?\". Nothing was changed.")
                               .arg(route));
    QueryTable none;
    return strictQueryItems(request, route, {}, &none, headers, body);
}

int ResourceHandler::refuseQueryKey(HeaderTable &headers, QByteArray &body, const QString &key, const QString &why)
{
    return errorAnswer(headers, body, BadRequest,
                       QStringLiteral("The query key \"%1\" %2; nothing was changed.").arg(key, why));
}

std::optional<int> ResourceHandler::strictInteger(const QString &text)
{
    if (!isPlainInteger(text))
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QList<int>> ResourceHandler::strictIntegerList(const QString &text)
{
    QList<int> numbers;
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString &piece : pieces) {
        const std::optional<int> number = strictInteger(piece);
        if (!number)
            return std::nullopt;
        numbers.append(*number);
    }
    return numbers;
}

QStringList ResourceHandler::splitQueryList(const QueryTable &query, const QString &key)
{
    return query.value(key).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

int ResourceHandler::readJsonBody(const QHttpRequest *request, QJsonDocument *document, HeaderTable &headers,
                                  QByteArray &body)
{
    QString member;
    QString escape;
    if (findHalfSurrogate(request->body(), &member, &escape)) {
        const QString where = member.isEmpty() ? QStringLiteral("The body")
                                               : QStringLiteral("The member \"%1\" of the body").arg(member);
        return errorAnswer(headers, body, BadRequest,
                           QStringLiteral("%1 holds %2, one half of a UTF-16 surrogate pair without the other; "
                                          "nothing was changed.")
                               .arg(where, escape));
    }
    *document = QJsonDocument::fromJson(request->body());
    return 0;
}

std::optional<bool> ResourceHandler::parseBoolean(const QString &text)
{
    static const QRegularExpression yes(QStringLiteral("^(yes|true)$"));
    static const QRegularExpression no(QStringLiteral("^(no|false)$"));
    if (isDecimalInteger(text)) {
        // Only "is it zero" matters, so digits beyond any integer width count too.
        for (const QChar c : text) {
            if (c.isDigit() && c != QLatin1Char('0'))
                return true;
        }
        return false;
    }
    if (yes.match(text).hasMatch())
        return true;
    if (no.match(text).hasMatch())
        return false;
    return std::nullopt;
}

std::optional<bool> ResourceHandler::strictBoolean(const QString &text)
{
    if (const std::optional<int> number = strictInteger(text))
        return *number != 0;
    if (isDecimalInteger(text))
        return std::nullopt;
    return parseBoolean(text);
}

ResourceHandler::LaterAnswer ResourceHandler::takeLaterAnswer()
{
    return std::exchange(m_later, nullptr);
}

void ResourceHandler::setWriter(QThreadPool *pool, QObject *servingContext)
{
    m_writePool = pool;
    m_servingContext = servingContext;
}

int ResourceHandler::answerAfterWriting(HeaderTable &headers, QByteArray &body, std::function<void()> write,
                                        std::function<int(HeaderTable &, QByteArray &)> answer)
{
    LaterAnswer later = m_writePool && m_servingContext ? takeLaterAnswer() : LaterAnswer();
    if (!later) {
        write();
        return answer(headers, body);
    }
    const QPointer<QObject> context = m_servingContext;
    m_writePool->start([write = std::move(write), answer = std::move(answer), later = std::move(later), context] {
        // The failure is met on this thread; the answer is made on the
        // serving one. Dropped with the serving context, the later answer
        // is refused as unavailable.
        DatabaseConnectionFactory::clearLastError();
        write();
        const QSqlError noted = DatabaseConnectionFactory::lastError();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context.data(),
            [answer, later, noted] {
                HeaderTable headers;
                QByteArray body;
                int status = answer(headers, body);
                if (status == InternalError && body.isEmpty()) {
                    int systemError = 0;
                    const QString reason = failureCause(noted, &systemError);
                    status = serverError(headers, body, reason, systemError);
                }
                later(status, headers, body);
            },
            Qt::QueuedConnection);
    });
    return AnswersLater;
}

int ResourceHandler::answerFromPool(QThreadPool *pool, std::function<Answer()> make, HeaderTable &headers,
                                    QByteArray &body)
{
    LaterAnswer later = takeLaterAnswer();
    if (!later) {
        const Answer made = make();
        headers = made.headers;
        body = made.body;
        return made.status;
    }
    auto *watcher = new QFutureWatcher<Answer>(&m_made);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, later = std::move(later)] {
        const Answer made = watcher->future().result();
        watcher->deleteLater();
        later(made.status, made.headers, made.body);
    });
    watcher->setFuture(QtConcurrent::run(pool, std::move(make)));
    return AnswersLater;
}

int ResourceHandler::answerFromFontFile(QThreadPool *pool, const QString &path,
                                        std::function<Answer(const std::shared_ptr<const QByteArray> &bytes)> make,
                                        const Answer &unreadable, HeaderTable &headers, QByteArray &body)
{
    if (!m_later || OrvPathGate::mayLook(path))
        return answerFromPool(pool, [make = std::move(make)] { return make(nullptr); }, headers, body);
    // Told on this thread while the handler lives; dropped with it, the
    // later answer says that the service cannot answer.
    OrvShareFileReader::readLater(
        path, OrvFontFileBuffer::MaximumFileSize, &m_made,
        [pool, made = &m_made, make = std::move(make), unreadable, later = takeLaterAnswer()](
            OrvShareFileReader::Outcome outcome, const OrvShareFileReader::File &file) {
            if (outcome != OrvShareFileReader::Outcome::Read || file.bytes.isEmpty()) {
                later(unreadable.status, unreadable.headers, unreadable.body);
                return;
            }
            const auto bytes = std::make_shared<const QByteArray>(file.bytes);
            auto *watcher = new QFutureWatcher<Answer>(made);
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, later] {
                const Answer answer = watcher->future().result();
                watcher->deleteLater();
                later(answer.status, answer.headers, answer.body);
            });
            watcher->setFuture(QtConcurrent::run(pool, [make, bytes] { return make(bytes); }));
        });
    return AnswersLater;
}

int ResourceHandler::handleGet(QHttpRequest *, HeaderTable &, QByteArray &)
{
    return MethodNotAllowed;
}

int ResourceHandler::handlePut(QHttpRequest *, HeaderTable &, QByteArray &)
{
    return MethodNotAllowed;
}

int ResourceHandler::handlePost(QHttpRequest *, HeaderTable &, QByteArray &)
{
    return MethodNotAllowed;
}

int ResourceHandler::handleDelete(QHttpRequest *, HeaderTable &, QByteArray &)
{
    return MethodNotAllowed;
}

int ResourceHandler::handlePatch(QHttpRequest *, HeaderTable &, QByteArray &)
{
    return MethodNotAllowed;
}

} // namespace rest
} // namespace api
