#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <atomic>
#include <memory>

class FontCollectionInterface;
class OrvFontRepository;

namespace api {
namespace rest {

// Follows the library for the answers kept from one request to the next: a
// generation that grows with every change of the followed collections, and
// the ids of the fonts written since they were last taken. A write of the
// library counts at once, in the thread that makes it and before it
// returns, also while a scan holds the library's notifications back: an
// answered write is seen by the next request. Everything else is called
// from the thread that serves the requests.
class LibraryWatch
{
public:
    LibraryWatch();
    ~LibraryWatch();
    LibraryWatch(const LibraryWatch &) = delete;
    LibraryWatch &operator=(const LibraryWatch &) = delete;

    // Whether the collection followed first is this one.
    bool isFollowing(const QObject *library) const;
    // Follows the library (the repository) and further collections from now
    // on, in place of what was followed; everything counts as changed.
    void follow(OrvFontRepository *library, const QList<FontCollectionInterface *> &others);

    quint64 generation() const;
    // The fonts written since the last call; *all is set when every font is
    // to count as changed. *generation is the generation read with them: a
    // write it does not count is among the ids of the next call, and what is
    // kept under it is dropped once that write counts.
    QSet<int> takeChangedIds(bool *all, quint64 *generation);

private:
    struct State
    {
        std::atomic<quint64> generation{0};
        QMutex mutex;
        QSet<int> changed;
        bool all = true;
    };

    void stopFollowing();

    std::shared_ptr<State> m_state;
    QPointer<QObject> m_library;
    QVector<QMetaObject::Connection> m_connections;
};

} // namespace rest
} // namespace api
