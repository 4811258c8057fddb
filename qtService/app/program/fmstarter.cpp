#include "fmstarter.h"

#include "serviceprobe.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

FMStarter::FMStarter(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    // The service is on this machine; a configured proxy must not see it.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

FMStarter::~FMStarter() = default;

void FMStarter::launchFontManager(int port)
{
    QNetworkRequest request(serviceUrl(quint16(port), QStringLiteral("/service/launchFontManager")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_manager->post(request, QByteArray());
    connect(m_reply.data(), &QNetworkReply::finished, this, &FMStarter::onRequestFinished);
    // A listener that never answers must not hold the launcher.
    QTimer::singleShot(10000, m_reply.data(), &QNetworkReply::abort);
}

void FMStarter::onRequestFinished()
{
    if (m_reply)
        m_reply->deleteLater();
    QCoreApplication::quit();
}
