#pragma once

#include "fontfilestates.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

class QTimer;

namespace orvane {
namespace systemfm {

// Opens font files to tell whether the scanner can take them, in the child
// that opens new fonts for the service (NewFontFileCheck). An open reads the
// whole file, which on a share that answers slowly takes minutes, and for
// ever where it stalls: the files are opened one at a time on each mount,
// the folders in turn, by a few threads shared by every local folder,
// whatever their number, and by one thread for each share that has files
// to open. A share that is slow or stalls holds its own thread and no
// other: neither local files nor other shares wait for it, however many
// shares stall, and the threads stay bounded by the mounts. A thread held by a mount
// is left to end with the program; an idle one keeps no FreeType library
// and ends after a while. A thread that cannot be started (the user's limit
// of processes) is tried again shortly, the files waiting meanwhile. Made,
// used and told in one thread with an event loop.
class FontOpenThreads : public QObject
{
    Q_OBJECT

public:
    // At most this many threads open files at once, besides the one of
    // each share that a file is being opened from.
    static constexpr int MaxThreads = 4;
    // An idle thread ends after this long.
    static constexpr int IdleMs = 10000;
    // How long until a thread that could not be started is tried again.
    static constexpr int RetryMs = 1000;

    explicit FontOpenThreads(QObject *parent = nullptr);
    ~FontOpenThreads() override;

    // Opens the files not being opened already.
    void check(const QStringList &paths);
    bool isChecking(const QString &path) const { return m_underWay.contains(path); }

    // Whether the scanner can take the file now or once it is whole (one
    // still being written); false, logged, for one it cannot open. stamp:
    // the file's as it was before it was opened. From any thread.
    static bool takes(const QString &path, FileStamp *stamp);

signals:
    // Files opened since the last signal: those for the scanner, and those
    // passed over, with their stamps as they were opened.
    void checked(const QStringList &taken, const QStringList &dropped, const FontFileStates::FileStamps &stamps);

private:
    struct Queue;

    void startThreads();
    void finish();
    // What each thread runs until the check goes, or it has been idle
    // IdleMs.
    static void work(const std::shared_ptr<Queue> &queue);

    const std::shared_ptr<Queue> m_queue;
    QSet<QString> m_underWay;
    QTimer *m_retryTimer;
    // A thread could not be started, and that was told.
    bool m_toldFailure = false;
};

} // namespace systemfm
} // namespace orvane
