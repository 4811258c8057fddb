#include "fontrecognizerreplybase.h"

#include "debuglog.h"

#include <QTimer>

namespace FontRecognizer {

FontRecognizerReplyBase::FontRecognizerReplyBase(QNetworkReply *reply)
{
    if (reply)
        setReply(reply);
}

FontRecognizerReplyBase::~FontRecognizerReplyBase()
{
    stopRequest();
}

void FontRecognizerReplyBase::stopRequest()
{
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    if (m_reply->isRunning())
        m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

namespace {

// How much of an answer the network layer holds before it waits for us to
// read: the body is read as it comes, so an endless answer is stopped at the
// size cap instead of piling up in memory.
const qint64 ReadBufferSize = 256 * 1024;

} // namespace

QString FontRecognizerReplyBase::statusText(const QNetworkReply *reply)
{
    // Qt's own text names the whole address, whose query may carry a
    // picture's address or typed text; the status says what matters.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 400)
        return QString();
    const QString phrase =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().simplified().left(80);
    if (phrase.isEmpty())
        return tr("The identification service answered with HTTP status %1.").arg(status);
    return tr("The identification service answered with HTTP status %1 (%2).").arg(status).arg(phrase);
}

bool FontRecognizerReplyBase::isWebPage(const QByteArray &body)
{
    QByteArray head = body.left(4096).trimmed().toLower();
    // An XML declaration and comments may come first.
    while (head.startsWith("<?") || head.startsWith("<!--")) {
        const int end = head.indexOf(head.startsWith("<?") ? "?>" : "-->");
        if (end < 0)
            return false;
        head = head.mid(end + (head.startsWith("<?") ? 2 : 3)).trimmed();
    }
    return head.startsWith("<!doctype html") || head.startsWith("<html");
}

void FontRecognizerReplyBase::setReply(QNetworkReply *reply)
{
    stopRequest();
    m_body.clear();
    m_reply = reply;
    if (!reply)
        return;
    if (reply->isRunning())
        m_state = Running;
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &FontRecognizerReplyBase::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &FontRecognizerReplyBase::onRequestFinished);
    connect(reply, &QNetworkReply::downloadProgress, this,
            &FontRecognizerReplyBase::onDownloadProgress);
    if (m_timeoutMs > 0 && reply->isRunning()) {
        if (!m_timer) {
            m_timer = new QTimer(this);
            m_timer->setSingleShot(true);
            connect(m_timer, &QTimer::timeout, this, &FontRecognizerReplyBase::onTimeout);
        }
        m_timer->start(m_timeoutMs);
    }
}

void FontRecognizerReplyBase::setState(State state)
{
    m_state = state;
    if (state == Finished)
        emit finished();
}

void FontRecognizerReplyBase::failLater(int error, QNetworkReply::NetworkError code,
                                        const QString &text)
{
    m_error = error;
    m_networkError = code;
    m_errorString = text;
    QTimer::singleShot(0, this, [this] { setState(Finished); });
}

void FontRecognizerReplyBase::onReadyRead()
{
    if (!m_reply || m_tooLarge)
        return;
    // One byte past the cap is enough to know the answer is too large.
    m_body += m_reply->read(MaximumBodySize + 1 - m_body.size());
    if (m_body.size() <= MaximumBodySize)
        return;
    m_tooLarge = true;
    m_body.clear();
    m_body.squeeze();
    m_reply->abort();
}

void FontRecognizerReplyBase::onDownloadProgress(qint64 received, qint64 total)
{
    // An answer announced larger than the cap is stopped before it is read.
    if (received <= MaximumBodySize && total <= MaximumBodySize)
        return;
    // Stopped here rather than read whole: the answer cannot be a sound one.
    m_tooLarge = true;
    if (m_reply)
        m_reply->abort();
}

void FontRecognizerReplyBase::onTimeout()
{
    m_timedOut = true;
    if (m_reply)
        m_reply->abort();
}

void FontRecognizerReplyBase::onRequestFinished()
{
    if (!m_reply)
        return;
    if (m_timer)
        m_timer->stop();
    if (m_reply->isOpen())
        onReadyRead();
    const QByteArray body = m_tooLarge ? QByteArray() : m_body;
    m_body.clear();
    m_networkError = m_reply->error();
    const QUrl url = m_reply->url();

    // The time limit and the size cap end the request through abort(); they
    // are failures the caller must hear of, unlike a real cancellation.
    if (m_networkError == QNetworkReply::OperationCanceledError && !m_timedOut && !m_tooLarge) {
        m_error = NoError;
        m_state = Aborted;
        return;
    }
    if (m_timedOut) {
        m_networkError = QNetworkReply::TimeoutError;
        m_error = NetworkError;
        m_errorString = tr("The identification service did not answer in time.");
    } else if (m_tooLarge) {
        m_networkError = QNetworkReply::NoError;
        m_error = ParseError;
        m_errorString = tr("The identification service sent an answer that is too large.");
    } else if (m_networkError != QNetworkReply::NoError) {
        m_error = NetworkError;
        m_errorString = statusText(m_reply);
        if (m_errorString.isEmpty())
            m_errorString = m_reply->errorString();
    } else if (parse(body)) {
        m_error = NoError;
    } else {
        m_error = ParseError;
        m_errorString = isWebPage(body)
                            ? tr("The identification service sent a web page instead of its answer; "
                                 "it may be down for maintenance.")
                            : tr("The identification service sent an answer that cannot be read.");
    }
    if (m_error != NoError)
        orv::debugLog("W_1_") << "Identification request" << url.path() << "failed:" << m_errorString;
    setState(Finished);
}

} // namespace FontRecognizer
