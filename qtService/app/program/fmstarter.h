#pragma once

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

// The launcher's request to a running service to open its window.
class FMStarter : public QObject
{
    Q_OBJECT

public:
    explicit FMStarter(QObject *parent = nullptr);
    ~FMStarter() override;

    void launchFontManager(int port);

private slots:
    void onRequestFinished();

private:
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
};
