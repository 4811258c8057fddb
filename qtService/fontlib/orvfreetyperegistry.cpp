/*
 * Keeps one FreeType library per thread, created on first request and found again by thread id.
 * Lookups share a read lock; creating and releasing take the write lock. Once an application
 * object exists, a routine is registered that waits for the global thread pool and then releases
 * all libraries.
 */
#include "orvfreetyperegistry.h"

#include <QCoreApplication>
#include <QHash>
#include <QReadWriteLock>
#include <QThread>
#include <QThreadPool>

namespace {

struct Registry
{
    QReadWriteLock lock;
    QHash<quint64, FT_Library> libraries;
    bool releaseScheduled = false;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// The application object runs its post routines before it waits for the
// global pool, whose work may still be drawing.
void releaseAtExit()
{
    QThreadPool::globalInstance()->waitForDone();
    OrvFreeTypeRegistry::releaseLibraries();
}

} // namespace

FT_Library OrvFreeTypeRegistry::freeTypeLibraryForThread()
{
    const quint64 threadId = quint64(quintptr(QThread::currentThreadId()));
    Registry &reg = registry();
    {
        QReadLocker locker(&reg.lock);
        const auto it = reg.libraries.constFind(threadId);
        if (it != reg.libraries.constEnd())
            return it.value();
    }

    QWriteLocker locker(&reg.lock);
    // Without an application object this is left to a later call that creates a library.
    if (!reg.releaseScheduled && QCoreApplication::instance()) {
        qAddPostRoutine(&releaseAtExit);
        reg.releaseScheduled = true;
    }
    // Only this thread adds its own entry, so nobody can have added it meanwhile.
    FT_Library library = nullptr;
    // A failure stores nothing, so the thread's next call tries again. Callers must expect null.
    if (FT_Init_FreeType(&library) != 0)
        return nullptr;
    reg.libraries.insert(threadId, library);
    return library;
}

// Must run on the thread that owns the library. FT_Done_FreeType also destroys the faces opened
// from it, so they must not be used afterwards.
void OrvFreeTypeRegistry::releaseLibraryForThread()
{
    const quint64 threadId = quint64(quintptr(QThread::currentThreadId()));
    Registry &reg = registry();
    QWriteLocker locker(&reg.lock);
    const FT_Library library = reg.libraries.take(threadId);
    if (library)
        FT_Done_FreeType(library);
}

// Compares pointers without touching the library, so a released one may be asked about.
bool OrvFreeTypeRegistry::isAlive(FT_Library library)
{
    Registry &reg = registry();
    QReadLocker locker(&reg.lock);
    for (FT_Library known : qAsConst(reg.libraries)) {
        if (known == library)
            return true;
    }
    return false;
}

void OrvFreeTypeRegistry::releaseLibraries()
{
    Registry &reg = registry();
    QWriteLocker locker(&reg.lock);
    for (FT_Library library : qAsConst(reg.libraries))
        FT_Done_FreeType(library);
    reg.libraries.clear();
    // Lets a later application object register the routine anew.
    reg.releaseScheduled = false;
}
