// libFuzzer harness: opens and analyses a font file made of the input, as
// orvfontadder does, and checks that the record it would print reads back.

#include "adderdata.h"
#include "advancedfont.h"
#include "glyphfeatures.h"
#include "scrambledblock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString s_fontPath;

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

// The application object is static because it must outlive every run of the harness. The process
// id in the file name keeps fuzzers running side by side from writing over each other's font.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    qInstallMessageHandler(discardMessage);
    s_fontPath = QDir::temp().filePath(QStringLiteral("orvfuzz-%1.ttf").arg(QCoreApplication::applicationPid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        // The inner block closes the file, so that its bytes are flushed before the analyser opens
        // it. Truncate drops the tail of a longer earlier input.
        QFile file(s_fontPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    vez::AdvancedFont analyser;
    int status = 0;
    const QByteArray characterSet(vez::ReducedCharacterSet);
    // A refused input is a normal outcome; only a font that loads has a record to check.
    if (!analyser.load(s_fontPath, 0, s_fontPath, &status, true, characterSet))
        return 0;

    QHash<ushort, QVector<float>> features;
    for (const char c : characterSet) {
        // Characters without a vector are left out, so the count compared below is that of the
        // vectors found.
        if (const vez::GlyphFeatureVector *vector = analyser.getFeatures(uchar(c)))
            features.insert(uchar(c), *vector);
    }

    // Whatever the font holds, the printed record must read back whole.
    const QString payload = adderdata::adderDataText(*analyser.staticFont(), features);
    QByteArray decoded;
    QHash<QString, QString> info;
    QHash<int, QList<int>> parsed;
    QString error;
    // Each step needs the output of the one before, so the order matters. The abort makes
    // libFuzzer keep the input as a crash.
    if (!extractScrambledBlock(adderdata::adderDataFrame(payload), decoded)
        || !adderdata::parseAdderData(decoded, info, parsed, &error)
        || info.value(QStringLiteral("file_name")) != s_fontPath || parsed.size() != features.size()) {
        std::fprintf(stderr, "record does not read back: %s\n", qPrintable(error));
        std::abort();
    }
    return 0;
}
