#include "orvsharefilereader.h"

#include "orvmounttable.h"
#include "orvspawnedprocess.h"


#include <atomic>

namespace {

// The header is "modified size mode" (mode in hexadecimal), then the bytes.
const char ReadScript[] = "f=$1; n=$2\n"
                          "case $f in\n"
                          "*.[pP][fF][mM]) b=${f%.*}; f=\n"
                          "  for c in \"$b.pfb\" \"$b.PFB\" \"$b.Pfb\"; do\n"
                          "    if [ -f \"$c\" ]; then f=$c; break; fi\n"
                          "  done\n"
                          "  [ -n \"$f\" ] || exit 1 ;;\n"
                          "esac\n"
                          "[ -f \"$f\" ] || exit 1\n"
                          "stat -L -c '%Y %s %f' -- \"$f\" || exit 1\n"
                          "exec head -c \"$n\" -- \"$f\"\n";

// How often a read under way looks whether reads were abandoned.
constexpr int AbandonLookMs = 100;

std::atomic<bool> s_abandoned{false};
std::atomic<bool> s_readsShares{false};

} // namespace

void OrvShareFileReader::setReadsShares(bool reads)
{
    s_readsShares = reads;
}

bool OrvShareFileReader::readsShares()
{
    return s_readsShares;
}

bool OrvShareFileReader::isOnShare(const QString &path)
{
    return !OrvMountTable::recent().remoteReached(path).point.isEmpty();
}

QString OrvShareFileReader::program()
{
    return QStringLiteral("/bin/sh");
}

QStringList OrvShareFileReader::arguments(const QString &path, qint64 maxBytes)
{
    return {QStringLiteral("-c"), QString::fromLatin1(ReadScript), QStringLiteral("sh"), path,
            QString::number(maxBytes)};
}

bool OrvShareFileReader::parse(const QByteArray &output, qint64 maxBytes, File *file)
{
    const int end = output.indexOf('\n');
    if (end < 0)
        return false;
    const QList<QByteArray> fields = output.left(end).split(' ');
    bool modifiedOk = false;
    bool sizeOk = false;
    bool modeOk = false;
    const qint64 modified = fields.value(0).toLongLong(&modifiedOk);
    const qint64 size = fields.value(1).toLongLong(&sizeOk);
    const uint mode = fields.value(2).toUInt(&modeOk, 16);
    // A file that grew while it was read is cut at its size when it was
    // told; one that shrank is not whole.
    if (fields.size() != 3 || !modifiedOk || !sizeOk || !modeOk || size < 0 || size > maxBytes
        || output.size() - end - 1 < size)
        return false;
    file->bytes = output.mid(end + 1, int(size));
    file->modified = modified;
    file->mode = mode;
    return true;
}

bool OrvShareFileReader::read(const QString &path, qint64 maxBytes, File *file)
{
    if (s_abandoned)
        return false;
    OrvSpawnedProcess child;
    child.setProgram(program());
    child.setArguments(arguments(path, maxBytes));
    child.start();
    if (child.state() != OrvSpawnedProcess::Running)
        return false;
    QByteArray output;
    while (child.isOutputOpen() && !s_abandoned) {
        child.waitForReadyRead(AbandonLookMs);
        output += child.readAllStandardOutput();
    }
    output += child.readAllStandardOutput();
    const bool whole = !child.isOutputOpen();
    // A child a share holds is left to it; one that is done has ended.
    child.killAndLeave();
    return whole && parse(output, maxBytes, file);
}

void OrvShareFileReader::abandonReads()
{
    s_abandoned = true;
}
