#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class QTimer;

namespace FontRecognizer {

// The outcome of one request to the identification service. The reply reads
// the body as it arrives, up to MaximumBodySize, and when the network request
// ends hands it to parse() of its kind; finished() is emitted once, when the
// state becomes Finished.
class FontRecognizerReplyBase : public QObject
{
    Q_OBJECT
public:
    enum Error { NoError = 0, NetworkError = 1, ParseError = 2 };
    enum State { NotStarted = 0, Running = 1, Finished = 2, Aborted = 3 };
    Q_ENUM(State)

    // Answers larger than this fail with a parse error; reading stops there.
    static const qint64 MaximumBodySize = 20 * 1024 * 1024;

    // Whether a body is a web page (the maintenance or error page of a server
    // in front of the service) rather than an answer of the service.
    static bool isWebPage(const QByteArray &body);

    explicit FontRecognizerReplyBase(QNetworkReply *reply = nullptr);
    ~FontRecognizerReplyBase() override;

    int error() const { return m_error; }
    State state() const { return m_state; }
    bool isFinished() const { return m_state == Finished; }
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // Why the reply failed, for the log and the user; empty on success.
    QString errorString() const { return m_errorString; }

    // A request still running after this many milliseconds ends with the
    // network error TimeoutError and finished(); 0 waits for ever. Takes
    // effect for the next setReply().
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    void setReply(QNetworkReply *reply);
    void setError(int error) { m_error = error; }
    void setNetworkError(QNetworkReply::NetworkError code) { m_networkError = code; }
    void setErrorString(const QString &text) { m_errorString = text; }
    void setState(State state);

    // Ends the reply with the given failure from the event loop, so that a
    // caller connecting to finished() after creating it still hears of it.
    void failLater(int error, QNetworkReply::NetworkError code, const QString &text);

signals:
    void finished();

protected:
    virtual bool parse(const QByteArray &body) = 0;

private slots:
    void onRequestFinished();
    void onReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    void onTimeout();

private:
    void stopRequest();
    // Why a finished request failed at the HTTP level ("... HTTP status 500
    // (Internal Server Error)."); empty when the server sent no failing status.
    static QString statusText(const QNetworkReply *reply);

    int m_error = NoError;
    State m_state = NotStarted;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    QString m_errorString;
    // Guarded: the network access manager deletes its replies when it goes.
    QPointer<QNetworkReply> m_reply;
    // The body read so far: never more than MaximumBodySize + 1 bytes.
    QByteArray m_body;
    QTimer *m_timer = nullptr;
    int m_timeoutMs = 0;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};

using FontRecognizerReplyBasePtr = QSharedPointer<FontRecognizerReplyBase>;

// Every reply is handed out through a shared pointer that deletes it in the
// event loop, as slots may still be running on it when the last holder goes.
template<typename T>
QSharedPointer<T> makeReply(T *reply)
{
    return QSharedPointer<T>(reply, &QObject::deleteLater);
}

} // namespace FontRecognizer
