/*
 * Runs a bounded queue of font file reads and reports each result by signal. A path moves from
 * m_waiting to m_reads when its read starts, and leaves m_reads when the reader's callback comes,
 * which also lets the next one start.
 */
#include "orvfontfileloader.h"

#include "orvsharefilereader.h"

#include <QCoreApplication>
#include <QPointer>

OrvFontFileLoader::OrvFontFileLoader(QObject *parent) : QObject(parent)
{
    // A custom type has to be registered before a queued connection can carry it.
    qRegisterMetaType<OrvFontFileBuffer::Data>();
}

// A read under way is left to end by itself; it tells nobody.
OrvFontFileLoader::~OrvFontFileLoader() = default;

OrvFontFileLoader *OrvFontFileLoader::instance()
{
    // The application object owns the loader and may delete it; the QPointer then turns null
    // instead of dangling.
    static QPointer<OrvFontFileLoader> loader;
    if (!loader)
        loader = new OrvFontFileLoader(QCoreApplication::instance());
    return loader;
}

bool OrvFontFileLoader::isReading(const QString &path) const
{
    return m_reads.contains(path) || m_waiting.contains(path);
}

void OrvFontFileLoader::read(const QString &path)
{
    if (m_reads.contains(path))
        return;
    m_silent.remove(path);
    // The last asked for is the one shown now.
    m_waiting.removeAll(path);
    m_waiting.prepend(path);
    startReads();
}

void OrvFontFileLoader::startReads()
{
    while (m_reads.size() < MaximumReads && !m_waiting.isEmpty()) {
        const QString path = m_waiting.takeFirst();
        m_reads.insert(path);
        OrvShareFileReader::readLater(
            path, OrvFontFileBuffer::MaximumFileSize, this,
            [this, path](OrvShareFileReader::Outcome outcome, const OrvShareFileReader::File &file) {
                // Freed before startReads() so that the next path gets the slot, and before
                // finished() so that a receiver may ask for the same path again.
                m_reads.remove(path);
                OrvFontFileBuffer::Data data;
                if (outcome == OrvShareFileReader::Outcome::Read && !file.bytes.isEmpty())
                    data = std::make_shared<const QByteArray>(file.bytes);
                if (outcome == OrvShareFileReader::Outcome::ShareSilent)
                    m_silent.insert(path);
                else
                    m_silent.remove(path);
                startReads();
                emit finished(path, data);
            },
            [this, path] {
                m_silent.insert(path);
                emit shareSilent(path);
            });
    }
}
