#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>

class QTimer;

namespace orvane {
namespace systemfm {
class FontFoldersChannel;
} // namespace systemfm
} // namespace orvane

// Tells whether the scanner can take the font files that have just become
// active. Opening one reads it whole, which on a share that stalls never
// ends and cannot be interrupted: local files are opened in a child
// (orvfontconfigcache --open, by a few threads), a share's by the share's
// worker (ShareWorkers), either of which the end leaves to the mount, never
// in a thread of the service. The child starts with the first local files
// and is started again, with the files still under way, if it ends before
// its time; a share's files are asked of its worker again when it ended,
// and a while later when the share did not answer. What the child answers is told at
// once, then at most once a second while more comes: each telling has the
// records that keep the files across a crash written again, and a burst of
// new fonts would otherwise write them once per font. Made, used and told
// in the service thread.
class NewFontFileCheck : public QObject
{
    Q_OBJECT

public:
    explicit NewFontFileCheck(QObject *parent = nullptr);
    ~NewFontFileCheck() override;

    // Opens the files not being opened already.
    void check(const QStringList &paths);
    // Being opened, or opened and not told yet.
    bool isChecking(const QString &path) const { return m_underWay.contains(path) || m_toTell.contains(path); }

    // The shortest time between two tellings.
    static constexpr int TellIntervalMs = 1000;
    // How long a share's files wait when its worker did not take them.
    static constexpr int ShareRetryMs = 2000;

signals:
    // Files opened since the last signal: those for the scanner, and those
    // passed over.
    void checked(const QStringList &taken, const QStringList &dropped);

private:
    // A file under way this many times when the child ended is passed over.
    static constexpr int MaxEnds = 2;

    void askShare(const QByteArray &point, const QStringList &paths);
    QStringList localUnderWay() const;
    void onOpened(const QVariantList &values);
    // Counts an end of what opened the files; those it ended twice are
    // passed over, the others returned.
    QStringList passOverAtEnd(const QStringList &paths);
    void tellNotStarted(const QString &why);
    // The files are told with the next telling: at once when the last one
    // was a while ago, else once TellIntervalMs has passed since it.
    void tellSoon(const QStringList &taken, const QStringList &dropped);
    void tell();

    orvane::systemfm::FontFoldersChannel *m_channel = nullptr;
    QSet<QString> m_underWay;
    // The files under way on shares, with their mount points.
    QHash<QString, QByteArray> m_onShares;
    // Per file under way, the ends of the child it saw.
    QHash<QString, int> m_ends;
    // That the child could not be started was told.
    bool m_toldNotStarted = false;
    // Opened, to be told: taken, passed over, and both.
    QStringList m_taken;
    QStringList m_dropped;
    QSet<QString> m_toTell;
    QTimer *m_tellTimer;
    // Since the last telling; invalid before the first.
    QElapsedTimer m_sinceTold;
};
