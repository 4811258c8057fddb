#include "orvfontfileloader.h"

#include "orvsharefilereader.h"
#include "orvspawnedprocess.h"

#include <QCoreApplication>
#include <QPointer>

OrvFontFileLoader::OrvFontFileLoader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<OrvFontFileBuffer::Data>();
}

OrvFontFileLoader::~OrvFontFileLoader()
{
    // A child that a share holds is left, not waited for.
    for (OrvSpawnedProcess *process : qAsConst(m_reads)) {
        process->disconnect(this);
        process->killAndLeave();
        delete process;
    }
}

OrvFontFileLoader *OrvFontFileLoader::instance()
{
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
    // The last asked for is the one shown now.
    m_waiting.removeAll(path);
    m_waiting.prepend(path);
    startReads();
}

void OrvFontFileLoader::startReads()
{
    while (m_reads.size() < MaximumReads && !m_waiting.isEmpty()) {
        const QString path = m_waiting.takeFirst();
        auto *process = new OrvSpawnedProcess;
        process->setProgram(OrvShareFileReader::program());
        process->setArguments(OrvShareFileReader::arguments(path, OrvFontFileBuffer::MaximumFileSize));
        connect(process, &OrvSpawnedProcess::finished, this,
                [this, path, process](int exitCode, OrvSpawnedProcess::ExitStatus status) {
                    onReadFinished(path, process, status == OrvSpawnedProcess::NormalExit && exitCode == 0);
                });
        connect(process, &OrvSpawnedProcess::failedToStart, this,
                [this, path, process] { onReadFinished(path, process, false); });
        m_reads.insert(path, process);
        process->start();
    }
}

void OrvFontFileLoader::onReadFinished(const QString &path, OrvSpawnedProcess *process, bool ok)
{
    if (m_reads.value(path) != process)
        return;
    m_reads.remove(path);
    const QByteArray bytes = process->readAllStandardOutput();
    process->deleteLater();
    OrvFontFileBuffer::Data data;
    OrvShareFileReader::File file;
    if (ok && OrvShareFileReader::parse(bytes, OrvFontFileBuffer::MaximumFileSize, &file) && !file.bytes.isEmpty())
        data = std::make_shared<const QByteArray>(file.bytes);
    startReads();
    emit finished(path, data);
}
