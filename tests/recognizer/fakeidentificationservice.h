/*
 * Runs a scripted HTTP or HTTPS server as a child process, so that a test can set its answers and
 * read back the requests it got. The constructor starts the process and reads its port from the
 * first line of its output; a port of 0 means that the start failed, so isRunning() is to be
 * checked before other calls. Tests pass script() objects built by the static helpers, then read
 * log(). These control calls go to the same address as the tested requests, under /_control/, and
 * block until answered.
 */
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QUrl>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include "testprocess.h"
#include "testwait.h"

// The stand-in for the outside identification service (a Python script on
// 127.0.0.1, port 0), started with the test and gone with it: it stops when
// its standard input closes.
class FakeIdentificationService
{
public:
    struct Request
    {
        QString method;
        QString path;
        QString query;
        QJsonObject headers;
        QByteArray body;

        // The name must match the logged key in case too; a header that is absent gives an empty
        // string.
        QString header(const char *name) const { return headers.value(QLatin1String(name)).toString(); }
        // The query's values, decoded.
        QString item(const char *key) const
        {
            // Percent escapes are decoded, so "a%20b" gives "a b", but a "+" stays a plus sign.
            return QUrlQuery(query).queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        }
    };

    // With tls, the service speaks https with a certificate for 127.0.0.1
    // made for it (certificatePath()), which no one trusts by default.
    explicit FakeIdentificationService(bool tls = false)
    {
        QStringList arguments = {QStringLiteral(ORV_FAKE_IDENTIFICATION_SERVICE)};
        if (tls) {
            const QString key = m_folder.filePath(QStringLiteral("key.pem"));
            // The key is written without a passphrase (-nodes), so nothing has to be typed to load
            // it. If openssl fails, the constructor returns with the port still 0.
            const orvtest::ProcessResult made = orvtest::runProcess(
                QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificatePath()});
            if (!made.ok())
                return;
            arguments << QStringLiteral("--tls") << certificatePath() << key;
        }
        m_scheme = QLatin1String(tls ? "https" : "http");
        // Errors go to the test's own error output, which keeps them out of the channel the port
        // is read from.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ORV_PYTHON3), arguments);
        // A line such as "40123" becomes the port; one that is no number from 0 to 65535 gives 0,
        // the same as a failed start.
        if (m_process.waitForStarted() && m_process.waitForReadyRead(orvtest::HangMs))
            m_port = m_process.readLine().trimmed().toUShort();
    }
    ~FakeIdentificationService()
    {
        // Closing the input asks the script to stop; kill() is used only if it has not ended
        // within HangMs.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(orvtest::HangMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool isRunning() const { return m_port != 0; }
    QUrl url() const { return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_scheme).arg(m_port)); }
    QString certificatePath() const { return m_folder.filePath(QStringLiteral("certificate.pem")); }

    // Replaces the scripted answers and clears the log.
    void script(const QJsonObject &rules = QJsonObject())
    {
        exchange("/_control/script", QJsonDocument(rules).toJson());
    }
    // Lets the answers of a held rule go out.
    void release(const QString &rule) { exchange("/_control/release", rule.toUtf8()); }
    QList<Request> log()
    {
        QList<Request> requests;
        const QJsonArray entries = QJsonDocument::fromJson(exchange("/_control/log")).array();
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            // The body travels as Base64, since a JSON string cannot hold arbitrary bytes.
            requests.append({entry.value(QLatin1String("method")).toString(),
                             entry.value(QLatin1String("path")).toString(),
                             entry.value(QLatin1String("query")).toString(),
                             entry.value(QLatin1String("headers")).toObject(),
                             QByteArray::fromBase64(entry.value(QLatin1String("body")).toString().toLatin1())});
        }
        return requests;
    }

    static QJsonObject rule(int status, const QByteArray &body = QByteArray())
    {
        return {{QStringLiteral("status"), status}, {QStringLiteral("body"), QString::fromLatin1(body.toBase64())}};
    }
    static QJsonObject mode(const char *name)
    {
        return {{QStringLiteral("mode"), QLatin1String(name)}};
    }
    // Answers wait until release() names the rule.
    static QJsonObject hold() { return {{QStringLiteral("hold"), true}}; }
    static QJsonObject delay(double seconds)
    {
        return {{QStringLiteral("delay"), seconds}};
    }

private:
    // Network errors are not reported: a failed call returns whatever was read, often nothing,
    // which log() turns into an empty list. With TLS, the certificate must be trusted by default
    // in this process, as no errors are ignored here.
    QByteArray exchange(const char *path, const QByteArray &body = QByteArray())
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(url().toString() + QLatin1String(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // A null body, not merely an empty one, selects GET. An empty rule set still serializes to
        // "{}" and is posted.
        QNetworkReply *reply = body.isNull() ? manager.get(request) : manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->readAll();
        delete reply;
        return answer;
    }

    QTemporaryDir m_folder;
    QString m_scheme;
    QProcess m_process;
    quint16 m_port = 0;
};
