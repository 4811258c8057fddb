#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Keeps the addresses handed to QDesktopServices in place of a file manager
// or browser: QDesktopServices::setUrlHandler(scheme, &catcher, "open").
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};
