#include "librarywatch.h"

#include "fontcollectioninterface.h"
#include "orvfontrepository.h"

#include <QMutexLocker>

namespace api {
namespace rest {

LibraryWatch::LibraryWatch()
    : m_state(std::make_shared<State>())
{
}

LibraryWatch::~LibraryWatch()
{
    stopFollowing();
}

bool LibraryWatch::isFollowing(const QObject *library) const
{
    return library && m_library == library;
}

void LibraryWatch::stopFollowing()
{
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
}

void LibraryWatch::follow(OrvFontRepository *library, const QList<FontCollectionInterface *> &others)
{
    stopFollowing();
    m_library = library;
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->changed.clear();
        m_state->all = true;
    }
    ++m_state->generation;
    if (!library)
        return;
    // The lambdas hold the state, not the watch: a change announced while
    // the watch goes still finds it.
    const std::shared_ptr<State> state = m_state;
    const auto changed = [state] { ++state->generation; };
    // The ids and the generation that covers them change together: a
    // reader never finds the one without the other.
    const auto written = [state](const QList<int> &ids) {
        QMutexLocker locker(&state->mutex);
        for (int id : ids)
            state->changed.insert(id);
        ++state->generation;
    };
    // Direct: counted before the write returns, never held back.
    m_connections.append(QObject::connect(library, &OrvFontRepository::fontsWritten, written));
    for (FontCollectionInterface *collection : others) {
        m_connections.append(QObject::connect(collection, &FontCollectionInterface::fontsAdded, changed));
        m_connections.append(QObject::connect(collection, &FontCollectionInterface::fontsRemoved, changed));
        m_connections.append(QObject::connect(collection, &FontCollectionInterface::fontsChanged, changed));
        m_connections.append(QObject::connect(collection, &FontCollectionInterface::fontCountChanged, changed));
    }
}

quint64 LibraryWatch::generation() const
{
    return m_state->generation;
}

QSet<int> LibraryWatch::takeChangedIds(bool *all, quint64 *generation)
{
    QMutexLocker locker(&m_state->mutex);
    *generation = m_state->generation;
    *all = m_state->all;
    m_state->all = false;
    QSet<int> ids;
    ids.swap(m_state->changed);
    return ids;
}

} // namespace rest
} // namespace api
