/*
 * Builds requests to the identification service and returns reply objects that are filled in
 * later. Upload, download and letter selection take two steps: the first request yields an image
 * id, then onImageCreated fetches the picture under that id for the reply the caller already
 * holds. Previews, font lists and store links need a single request. Without a usable service
 * address no request is sent and the reply carries an error. m_pendingIds and m_chains link the
 * two steps, from startChain until the id reply has finished.
 */
#include "fontrecognizerclient.h"

#include "debuglog.h"
#include "orvpaths.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringList>
#include <QUuid>

namespace FontRecognizer {

namespace {

const char ModulesPath[] = "/query/pellaris/orvmodules.cgi";
const char SimilarFontsPath[] = "/query/pellaris/ocrsim.php";
const char StoreLinksPath[] = "/php/pellaris/GetBuyFontLinks.php";
// Announced in the Content-Type header and repeated before each part. The two must agree, or the
// receiver cannot split the body.
const char Boundary[] = "AaB03x";

QString pointText(const QPoint &point)
{
    return QString::number(point.x()) + QLatin1Char(',') + QString::number(point.y());
}

QString pointsText(const QVector<QPoint> &points)
{
    // The points (3,7) and (10,12) become 3,7;10,12 and an empty list gives an empty text.
    QStringList parts;
    for (const QPoint &point : points)
        parts.append(pointText(point));
    return parts.join(QLatin1Char(';'));
}

// A field of the upload form; the service reads the fields in any order.
QByteArray formField(const QByteArray &name, const QByteArray &value)
{
    // The empty line separates the part's header from its value. Each field opens with its own
    // separator, so the caller writes the closing one once, after the last part.
    return QByteArray("--") + Boundary + "\r\nContent-disposition: form-data; name=\"" + name
           + "\"\r\n\r\n" + value + "\r\n";
}

} // namespace

const char *const FontRecognizerClient::ServiceUrlKey = "Recognizer/serviceUrl";

QUrl FontRecognizerClient::configuredServiceUrl()
{
    const QString folder = orv::userSettingsFolder();
    // An empty address is a normal result here. isConfigured() rejects it and prepare() reports it
    // as not set.
    if (folder.isEmpty())
        return QUrl();
    // The file name is appended as it is, so the folder text has to end with a separator.
    const QSettings settings(folder + QLatin1String("settings.ini"), QSettings::IniFormat);
    return QUrl(settings.value(QLatin1String(ServiceUrlKey)).toString().trimmed());
}

FontRecognizerClient::FontRecognizerClient(const QUrl &serviceUrl)
    : m_serviceUrl(serviceUrl)
    , m_manager(new QNetworkAccessManager)
{
    // All chains share this one mapper. It passes on the text registered for the reply that
    // finished, which tells onImageCreated which chain to continue.
    connect(&m_signalMapper, &QSignalMapper::mappedString, this,
            &FontRecognizerClient::onImageCreated);
}

FontRecognizerClient::~FontRecognizerClient()
{
    // The stored replies are let go before the manager, because the network replies it created are
    // its children and go away with it.
    m_pendingIds.clear();
    m_chains.clear();
    delete m_manager;
}

bool FontRecognizerClient::isConfigured() const
{
    // A text without a scheme can parse as a bare path, which QUrl calls valid. The host and
    // scheme checks are what refuse it.
    const QString scheme = m_serviceUrl.scheme().toLower();
    return m_serviceUrl.isValid() && !m_serviceUrl.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QByteArray FontRecognizerClient::queryText(const QList<QPair<QString, QString>> &items)
{
    QByteArray text;
    for (const auto &item : items) {
        if (!text.isEmpty())
            text += '&';
        // Comma, semicolon and underscore stay readable in values because they separate
        // coordinates, points and lines. The value 3,7;10,12 goes out unchanged, while a&b becomes
        // a%26b and cannot start a new item.
        text += QUrl::toPercentEncoding(item.first) + '='
                + QUrl::toPercentEncoding(item.second, ",;_");
    }
    return text;
}

QNetworkRequest FontRecognizerClient::request(const char *path,
                                              const QList<QPair<QString, QString>> &query) const
{
    QUrl url = m_serviceUrl;
    QString basePath = url.path();
    // The paths added below begin with a slash. A base path of /api/ is cut to /api first, so the
    // result has no double slash.
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QLatin1String(path));
    // queryText has already encoded the text, so it is parsed strictly and not corrected. The null
    // string removes a query that the configured address may hold.
    url.setQuery(query.isEmpty() ? QString() : QString::fromLatin1(queryText(query)),
                 QUrl::StrictMode);
    url.setFragment(QString());
    // The path only: the query may carry a picture's address or typed text.
    orv::debugLog("M_1_") << "Identification request" << url.path();
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "orvane/1.0");
    return request;
}

// Gives a new reply its timeout and shared ownership, and arranges its failure when there is no
// usable address. The reply is returned in both cases, so callers check isConfigured() themselves
// before they attach a request.
template<typename T>
QSharedPointer<T> FontRecognizerClient::prepare(T *reply)
{
    reply->setTimeout(m_timeoutMs);
    QSharedPointer<T> shared = makeReply(reply);
    if (!isConfigured()) {
        // A set address that cannot be used is told apart from none at all,
        // so that the user knows what to mend.
        QString text;
        // The empty address is tested first because QUrl also reports it as invalid, and it would
        // otherwise get the wrong message.
        if (m_serviceUrl.isEmpty()) {
            text = tr("Identification is not configured: no service address is set.");
        } else if (!m_serviceUrl.isValid()) {
            text = tr("Identification is not configured: the service address is not a valid address (%1).")
                       .arg(m_serviceUrl.errorString());
        } else {
            text = tr("Identification is not configured: the service address \u201c%1\u201d is not an http or "
                      "https address with a host name.")
                       .arg(m_serviceUrl.toString());
        }
        orv::debugLog("W_1_") << "Identification:" << text;
        reply->failLater(FontRecognizerReplyBase::NetworkError, QNetworkReply::ProtocolUnknownError, text);
    }
    return shared;
}

// Returns the outer reply at once and records how to continue when the id arrives. The inner reply
// handles the first request and is not shown to the caller.
ImageReplyPtr FontRecognizerClient::startChain(QNetworkReply *first)
{
    ImageReplyPtr outer = prepare(new ImageReply);
    // Callers pass null only when the service is not configured. prepare() has then arranged the
    // failure, and there is no chain to record.
    if (!first)
        return outer;
    ImageIdReplyPtr idReply = makeReply(new ImageIdReply);
    idReply->setTimeout(m_timeoutMs);
    idReply->setReply(first);
    // The key is a bare pointer. It stays valid because m_pendingIds holds the shared pointer
    // until onImageCreated takes it out.
    m_chains.insert(idReply.data(), outer);
    connect(idReply.data(), &FontRecognizerReplyBase::finished, &m_signalMapper,
            QOverload<>::of(&QSignalMapper::map));
    // A fresh id per chain cannot be confused with an earlier one, while the address of a deleted
    // reply may be used again.
    const QString requestId = QUuid::createUuid().toString();
    m_pendingIds.insert(requestId, idReply);
    // map() emits nothing for a sender without a mapping, so the mapping has to exist before the
    // reply reports that it has finished.
    m_signalMapper.setMapping(idReply.data(), requestId);
    return outer;
}

ImageReplyPtr FontRecognizerClient::uploadImage(const QImage &image, const QString &fileName)
{
    if (!isConfigured())
        return startChain(nullptr);
    QByteArray png;
    {
        // The inner block ends the buffer's life before png is read. The picture is encoded again
        // as PNG whatever format it came from.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // The name is only a label for the service; quotes and line breaks
    // would end the part's header, so they are replaced.
    QString baseName = QFileInfo(fileName).fileName().section(QLatin1Char('.'), 0, 0);
    for (QChar &c : baseName) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char('_');
    }

    // A hash has no fixed order, so these text fields can leave in any sequence. The picture is
    // added after them.
    const QHash<QByteArray, QByteArray> fields = {
        {"action", "imgupload"}, {"MAX_FILE_SIZE", "100000"}, {"format", "xml"}};
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        body += formField(it.key(), it.value());
    // The picture's part is written by hand because it needs a file name and a content type, which
    // formField does not provide.
    body += QByteArray("--") + Boundary + "\r\n";
    // Only the text before the first dot is kept, so my.scan.jpg is sent as my.png. The header is
    // Latin-1, and characters outside it are lost from the label.
    body += QString(QLatin1String("Content-disposition: form-data; name=\"uploadedfile\"; filename=\"")
                    + baseName + QLatin1String(".png\"\r\n"))
                .toLatin1();
    body += "Content-Type: image/png\r\n\r\n";
    body += png + "\r\n";
    // The two extra hyphens after the boundary mark the end of the whole body.
    body += QByteArray("--") + Boundary + "--\r\n";

    QNetworkRequest upload = request(ModulesPath, {});
    upload.setRawHeader("Accept", "*/*");
    upload.setRawHeader("Host", m_serviceUrl.host().toUtf8());
    upload.setRawHeader("Content-Type", QByteArray("multipart/form-data, boundary=") + Boundary);
    // Taken from the finished body, so nothing may be appended after this point.
    upload.setRawHeader("Content-Length", QByteArray::number(body.size()));
    return startChain(m_manager->post(upload, body));
}

ImageReplyPtr FontRecognizerClient::downloadImage(const QUrl &imageUrl)
{
    if (!isConfigured())
        return startChain(nullptr);
    const QHash<QString, QString> fields = {
        {QStringLiteral("action"), QStringLiteral("imgdownload")},
        {QStringLiteral("url"), imageUrl.toString()},
        {QStringLiteral("format"), QStringLiteral("xml")}};
    QList<QPair<QString, QString>> items;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        items.append(qMakePair(it.key(), it.value()));
    // The picture's address travels in the body in encoded form. An & inside it becomes %26 and
    // does not split the list of fields.
    const QByteArray body = queryText(items);

    QNetworkRequest download = request(ModulesPath, {{QStringLiteral("type"), QStringLiteral("1")}});
    download.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/html"));
    download.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return startChain(m_manager->post(download, body));
}

// The second step of a chain. The returned network reply belongs to the manager, and the caller
// attaches it to the reply that waits for the picture.
QNetworkReply *FontRecognizerClient::getImage(const QString &imageId)
{
    return m_manager->get(request(ModulesPath, {{QStringLiteral("type"), QStringLiteral("1")},
                                                {QStringLiteral("imgid"), imageId},
                                                {QStringLiteral("action"), QStringLiteral("getimg")}}));
}

ImageReplyPtr FontRecognizerClient::selectLetter(const QString &sourceImageId,
                                                 const QList<QPoint> &points, int angle,
                                                 int threshold,
                                                 const QList<QVector<QPoint>> &splitters)
{
    if (!isConfigured())
        return startChain(nullptr);
    QList<QPair<QString, QString>> query = {
        {QStringLiteral("type"), QStringLiteral("1")},
        {QStringLiteral("action"), QStringLiteral("objat")},
        {QStringLiteral("imgid"), sourceImageId},
        {QStringLiteral("points"), pointsText(points.toVector())},
        {QStringLiteral("threshold"), QString::number(threshold)},
        {QStringLiteral("angle"), QString::number(angle)}};
    // Points within a line are joined by semicolons and lines by underscores. The lines
    // (1,2)-(3,4) and (5,6)-(7,8) become 1,2;3,4_5,6;7,8. Without lines the parameter is left out
    // instead of being sent empty.
    if (!splitters.isEmpty()) {
        QStringList lines;
        for (const QVector<QPoint> &line : splitters)
            lines.append(pointsText(line));
        query.append(qMakePair(QStringLiteral("spltrs"), lines.join(QLatin1Char('_'))));
    }
    return startChain(m_manager->get(request(ModulesPath, query)));
}

ImageReplyPtr FontRecognizerClient::renderPreview(int fontId, int size, const QString &text)
{
    // The answer to this request is the picture itself, so the reply is attached directly without
    // a chain, and no image id is set on it here.
    ImageReplyPtr reply = prepare(new ImageReply);
    if (isConfigured())
        reply->setReply(m_manager->get(request(ModulesPath, {{QStringLiteral("type"), QStringLiteral("1")},
                                                             {QStringLiteral("action"), QStringLiteral("render")},
                                                             {QStringLiteral("id"), QString::number(fontId)},
                                                             {QStringLiteral("text"), text},
                                                             {QStringLiteral("size"), QString::number(size)}})));
    return reply;
}

FontListReplyPtr FontRecognizerClient::findSimilarFonts(const QList<QPair<QChar, QString>> &letters)
{
    FontListReplyPtr reply = prepare(new FontListReply);
    if (!isConfigured())
        return reply;
    QStringList pairs;
    // Each letter is sent with the id of its picture. The letter a with id 12 and b with id 15
    // give a,12;b,15.
    for (const auto &letter : letters)
        pairs.append(QString(letter.first) + QLatin1Char(',') + letter.second);
    reply->setReply(m_manager->get(request(SimilarFontsPath, {{QStringLiteral("type"), QStringLiteral("1")},
                                                              {QStringLiteral("version"), QStringLiteral("3")},
                                                              {QStringLiteral("format"), QStringLiteral("xml2")},
                                                              {QStringLiteral("imgids"), pairs.join(QLatin1Char(';'))}})));
    return reply;
}

FontStoreUrlReplyPtr FontRecognizerClient::getFontStoreUrl(int fontId)
{
    FontStoreUrlReplyPtr reply = prepare(new FontStoreUrlReply(fontId));
    // When the service is not configured the reply goes back without a request, carrying the
    // failure from prepare().
    if (isConfigured())
        reply->setReply(m_manager->get(request(StoreLinksPath, {{QStringLiteral("id"), QString::number(fontId)},
                                                                {QStringLiteral("version"), QStringLiteral("3")}})));
    return reply;
}

void FontRecognizerClient::onImageCreated(const QString &imageIdReplyId)
{
    // Taking the entry out ends its bookkeeping, so a second signal for the same id finds nothing
    // and returns. The local pointer keeps the id reply alive to the end of this method.
    const ImageIdReplyPtr idReply = m_pendingIds.take(imageIdReplyId);
    if (!idReply)
        return;
    m_signalMapper.removeMappings(idReply.data());
    const ImageReplyPtr outer = m_chains.take(idReply.data());
    if (!outer)
        return;
    // A failed first step ends the chain: its error is copied to the outer reply and no picture is
    // requested. The error fields are filled before the state becomes Finished, so code that
    // reacts to the state can already read them.
    if (!idReply->isFinished() || idReply->error() != FontRecognizerReplyBase::NoError) {
        outer->setError(idReply->error());
        outer->setNetworkError(idReply->networkError());
        outer->setErrorString(idReply->errorString());
        outer->setState(FontRecognizerReplyBase::Finished);
        return;
    }
    // The id is set before the second request is attached, so it is known by the time the picture
    // arrives. It is the same id that selectLetter takes as its source.
    outer->setImageId(idReply->imageId());
    outer->setReply(getImage(idReply->imageId()));
}

} // namespace FontRecognizer
