#include "orvfontfilebuffer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Entry
{
    QMutex mutex; // held while the file is read, so that it is read once
    qint64 size = -1;
    qint64 modified = 0;
    std::weak_ptr<const QByteArray> data;
};

// Entries live as long as the process; they hold no bytes once every face
// that used them has closed.
QMutex s_registryMutex;
QHash<QString, std::shared_ptr<Entry>> s_registry;

std::shared_ptr<Entry> entryFor(const QString &key)
{
    QMutexLocker locker(&s_registryMutex);
    std::shared_ptr<Entry> &entry = s_registry[key];
    if (!entry)
        entry = std::make_shared<Entry>();
    return entry;
}

} // namespace

OrvFontFileBuffer::Data OrvFontFileBuffer::acquire(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return nullptr;
    const qint64 size = info.size();
    if (size <= 0 || size > MaximumFileSize)
        return nullptr;
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();

    const std::shared_ptr<Entry> entry = entryFor(info.absoluteFilePath());
    QMutexLocker locker(&entry->mutex);
    if (Data shared = entry->data.lock()) {
        if (entry->size == size && entry->modified == modified)
            return shared;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // The file is read rather than mapped: another program may truncate or
    // rewrite a font file while we use it, which kills a process that has it
    // mapped. Read no more than was measured, so a file growing meanwhile
    // cannot pass the limit.
    auto bytes = std::make_shared<QByteArray>();
    bytes->resize(int(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(bytes->data() + done, size - done);
        if (got <= 0)
            break;
        done += got;
    }
    if (done <= 0)
        return nullptr;
    bytes->resize(int(done));

    Data data = std::move(bytes);
    entry->size = size;
    entry->modified = modified;
    entry->data = data;
    return data;
}
