#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace orvane {
namespace systemfm {
class FontFoldersChannel;
} // namespace systemfm
} // namespace orvane

// Tells whether the scanner can take the font files that have just become
// active. Opening one reads it whole, which on a share that stalls never
// ends and cannot be interrupted: the files are opened in a child
// (orvfontconfigcache --open, by a few threads one mount each), which the
// end leaves to the mount, never in a thread of the service. The child
// starts with the first files and is started again, with the files still
// under way, if it ends before its time. Made, used and told in the service
// thread.
class NewFontFileCheck : public QObject
{
    Q_OBJECT

public:
    explicit NewFontFileCheck(QObject *parent = nullptr);
    ~NewFontFileCheck() override;

    // Opens the files not being opened already.
    void check(const QStringList &paths);
    bool isChecking(const QString &path) const { return m_underWay.contains(path); }

signals:
    // Files opened since the last signal: those for the scanner, and those
    // passed over.
    void checked(const QStringList &taken, const QStringList &dropped);

private:
    // A file under way this many times when the child ended is passed over.
    static constexpr int MaxEnds = 2;

    orvane::systemfm::FontFoldersChannel *m_channel = nullptr;
    QSet<QString> m_underWay;
    // Per file under way, the ends of the child it saw.
    QHash<QString, int> m_ends;
    // That the child could not be started was told.
    bool m_toldNotStarted = false;
};
