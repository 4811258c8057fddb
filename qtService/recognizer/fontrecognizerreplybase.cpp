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

void FontRecognizerReplyBase::setReply(QNetworkReply *reply)
{
    stopRequest();
    m_reply = reply;
    if (!reply)
        return;
    if (reply->isRunning())
        m_state = Running;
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

void FontRecognizerReplyBase::onDownloadProgress(qint64 received, qint64 total)
{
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
    const QByteArray body = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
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
    } else if (m_tooLarge || body.size() > MaximumBodySize) {
        m_networkError = QNetworkReply::NoError;
        m_error = ParseError;
        m_errorString = tr("The identification service sent an answer that is too large.");
    } else if (m_networkError != QNetworkReply::NoError) {
        m_error = NetworkError;
        m_errorString = m_reply->errorString();
    } else if (parse(body)) {
        m_error = NoError;
    } else {
        m_error = ParseError;
        m_errorString = tr("The identification service sent an answer that cannot be read.");
    }
    if (m_error != NoError)
        orv::debugLog("W_1_") << "Identification request" << url.path() << "failed:" << m_errorString;
    setState(Finished);
}

} // namespace FontRecognizer
