#pragma once

#include "orvplatform.h"
#include "testwait.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>

// Stands in for the desktop's opener while it lives: an xdg-open first on
// PATH that notes each address it is started on, so that a test sees what
// the program handed to the desktop, through the program's own way of
// starting it, and no browser or file manager opens. The opener runs
// detached: wait for what it notes (QTRY_COMPARE), or take settledUrls().
class UrlCatcher
{
public:
    UrlCatcher()
        : m_path(qgetenv("PATH"))
    {
        QFile opener(m_dir.filePath(QStringLiteral("xdg-open")));
        if (opener.open(QIODevice::WriteOnly)) {
            opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(log()) + "'\n");
            opener.close();
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_dir.path()) + (m_path.isEmpty() ? QByteArray() : ':' + m_path));
    }
    ~UrlCatcher() { qputenv("PATH", m_path); }

    UrlCatcher(const UrlCatcher &) = delete;
    UrlCatcher &operator=(const UrlCatcher &) = delete;

    // The addresses noted so far, in the order they were noted; the marks
    // of settledUrls() left out.
    QList<QUrl> urls() const
    {
        QList<QUrl> urls = notedUrls();
        urls.erase(std::remove_if(urls.begin(), urls.end(), [](const QUrl &url) { return url.host() == MarkHost; }),
                   urls.end());
        return urls;
    }

    void clear() { QFile::remove(log()); }

    // The addresses noted once every opener started before has had its
    // turn: a mark opened last is waited for and left out. For showing that
    // nothing was opened.
    QList<QUrl> settledUrls()
    {
        QUrl mark;
        mark.setScheme(QStringLiteral("https"));
        mark.setHost(MarkHost);
        mark.setPath(QStringLiteral("/%1").arg(++m_marks));
        if (!OrvPlatform::openUrl(mark))
            return {mark};
        const bool marked = orvtest::waitFor([&] { return notedUrls().contains(mark); });
        // A mark that never came stays in what is returned, which then
        // matches nothing a test expects.
        return marked ? urls() : urls() << mark;
    }

private:
    static constexpr const char *MarkHost = "mark.invalid";

    QList<QUrl> notedUrls() const
    {
        QFile file(log());
        QList<QUrl> urls;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    urls.append(QUrl::fromEncoded(line));
        }
        return urls;
    }

    QString log() const { return m_dir.filePath(QStringLiteral("opened")); }

    QTemporaryDir m_dir;
    const QByteArray m_path;
    int m_marks = 0;
};
