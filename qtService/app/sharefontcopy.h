#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QObject;

// The local copy of a font file on a share that the scanner analyses. A
// share answers every open and read after a round trip: an analysis that
// read the file there call by call would count the share's time against
// its own bound, and read it again for every face. The file is read whole
// by its share's worker instead (OrvShareFileReader), once for all the
// faces that hold its copy, and written into a private folder of this
// process, where the analysis reads it. No bound counts the time the share
// takes to bring the bytes: a read the share holds is waited for, and one
// that could not be asked because the share's worker is held by another is
// asked again after a while. The copy goes when its last holder does;
// copies that a process left when it died go at the next one's first copy.
//
// Type 1 files, whose metrics and outlines lie in two files, are analysed
// where they lie (isCopied() is false for them).
class ShareFontCopy
{
public:
    enum class State { Reading, Ready, Failed };

    // Whether the file is analysed from a copy: it lies on a share, and this
    // program reads shares through their workers. Looks at nothing there.
    static bool isCopied(const QString &path);

    // The copy of the file at path: the one under way or made, or a new one,
    // read from now on. From any thread.
    static std::shared_ptr<ShareFontCopy> of(const QString &path);
    // The next of() reads the file anew (it changed); holders of the copy
    // made keep it.
    static void forget(const QString &path);

    ShareFontCopy(const ShareFontCopy &) = delete;
    ShareFontCopy &operator=(const ShareFontCopy &) = delete;
    // Removes the local file.
    ~ShareFontCopy();

    QString path() const { return m_path; }
    State state() const;
    // The local file, once Ready.
    QString localPath() const;
    // Why it failed, for the user.
    QString errorString() const;

    // done is called on the thread of context once the copy is Ready or
    // Failed (queued, also when it is already). Before context goes, its
    // owner calls forgetWaiter().
    void whenDone(QObject *context, const std::function<void()> &done);
    void forgetWaiter(QObject *context);

    // The waits before a read that could not be asked is asked again.
    static constexpr int RetryFirstMs = 1000;
    static constexpr int RetryLastMs = 30000;

private:
    explicit ShareFontCopy(const QString &path);
    static void read(const std::weak_ptr<ShareFontCopy> &copy, int retryMs);
    void finish(State state, const QString &localPath, const QString &error);

    const QString m_path;
    mutable std::mutex m_mutex;
    State m_state = State::Reading;
    QString m_localPath;
    QString m_error;
    QList<QPair<QObject *, std::function<void()>>> m_waiting;
};
