#include "orvfontfileloader.h"

#include "orvspawnedprocess.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Reads a font file to standard output: a .pfm file gives the outlines
// beside it, which FreeType reads the face from. No more than a font may
// hold plus one byte is read, so that a larger file is told apart.
const char ReadScript[] = "f=$1; n=$2\n"
                          "case $f in\n"
                          "*.[pP][fF][mM]) b=${f%.*}\n"
                          "  for c in \"$b.pfb\" \"$b.PFB\" \"$b.Pfb\"; do\n"
                          "    if [ -f \"$c\" ]; then exec head -c \"$n\" -- \"$c\"; fi\n"
                          "  done\n"
                          "  exit 1 ;;\n"
                          "esac\n"
                          "exec head -c \"$n\" -- \"$f\"\n";

} // namespace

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
        process->setProgram(QStringLiteral("/bin/sh"));
        process->setArguments({QStringLiteral("-c"), QString::fromLatin1(ReadScript), QStringLiteral("sh"), path,
                               QString::number(OrvFontFileBuffer::MaximumFileSize + 1)});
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
    if (ok && !bytes.isEmpty() && bytes.size() <= OrvFontFileBuffer::MaximumFileSize)
        data = std::make_shared<const QByteArray>(bytes);
    startReads();
    emit finished(path, data);
}
