#include "fontlibfixtures.h"
#include "orvtest.h"
#include "testpaths.h"

#include "orvfontfile.h"
#include "orvfontfile_p.h"
#include "orvglyphlayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

using namespace fontlibtest;

// Broken font files of every kind open as a clean failure or, when FreeType
// still accepts them, answer every question without crashing or hanging.
class TestDamagedFonts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void damagedFile_data();
    void damagedFile();

private:
    void addCorpus();
    void add(const QString &name, const QByteArray &bytes, bool mustFail = false);

    QTemporaryDir m_folder;
    struct Entry
    {
        QString name;
        QString path;
        bool mustFail;
    };
    QVector<Entry> m_corpus;
};

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct TableRecord
{
    QByteArray tag;
    int recordOffset;
    quint32 offset;
    quint32 length;
};

// The table directory of the SFNT font starting at 'base'.
QVector<TableRecord> tableDirectory(const QByteArray &font, int base = 0)
{
    QVector<TableRecord> tables;
    if (font.size() < base + 12)
        return tables;
    const auto *bytes = reinterpret_cast<const uchar *>(font.constData());
    const int count = qFromBigEndian<quint16>(bytes + base + 4);
    for (int i = 0; i < count; ++i) {
        const int at = base + 12 + 16 * i;
        if (at + 16 > font.size())
            break;
        tables.append({font.mid(at, 4), at, qFromBigEndian<quint32>(bytes + at + 8),
                       qFromBigEndian<quint32>(bytes + at + 12)});
    }
    return tables;
}

void putBigEndian32(QByteArray &bytes, int at, quint32 value)
{
    qToBigEndian(value, reinterpret_cast<uchar *>(bytes.data()) + at);
}

// Applies 'edit' to the bytes from..from+count that lie inside the data.
template<typename Edit>
QByteArray edited(QByteArray bytes, qint64 from, qint64 count, Edit edit)
{
    for (qint64 i = from; i < from + count && i < bytes.size(); ++i)
        bytes[int(i)] = char(edit(uchar(bytes.at(int(i))), i));
    return bytes;
}

} // namespace

void TestDamagedFonts::add(const QString &name, const QByteArray &bytes, bool mustFail)
{
    const QString path = m_folder.filePath(QStringLiteral("%1-%2").arg(m_corpus.size(), 3, 10, QLatin1Char('0')).arg(name));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    m_corpus.append({name, path, mustFail});
}

void TestDamagedFonts::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(!madeFonts().isEmpty());
    addCorpus();
}

void TestDamagedFonts::addCorpus()
{
    const auto zero = [](uchar, qint64) { return uchar(0); };
    const auto flip = [](uchar b, qint64) { return uchar(b ^ 0xFF); };
    // Every 37th byte turned into a value of its own: scattered damage.
    const auto scatter = [](uchar b, qint64 i) { return (i % 37) ? b : uchar(b ^ (i * 131)); };

    const struct
    {
        QString label;
        QString path;
        QString extension;
    } sfntSources[] = {
        {QStringLiteral("small"), madeFonts() + QStringLiteral("/typographic.ttf"), QStringLiteral("ttf")},
        {QStringLiteral("dejavu"), orvtest::dejaVuSans(), QStringLiteral("ttf")},
        {QStringLiteral("cff"), nimbusSansOtf(), QStringLiteral("otf")},
    };
    for (const auto &source : sfntSources) {
        const QByteArray font = readAll(source.path);
        QVERIFY(!font.isEmpty());
        const QVector<TableRecord> tables = tableDirectory(font);
        const int directoryEnd = 12 + 16 * tables.size();
        const QString prefix = source.label + QLatin1Char('-');
        const QString ext = QLatin1Char('.') + source.extension;

        for (int length : {1, 4, 11, 12, directoryEnd - 1, directoryEnd + 10, font.size() / 4, font.size() / 2,
                           font.size() - 1})
            add(prefix + QStringLiteral("cut%1").arg(length) + ext, font.left(length), length <= 12);
        add(prefix + QStringLiteral("zero-directory") + ext, edited(font, 0, directoryEnd, zero), true);
        add(prefix + QStringLiteral("flip-directory") + ext, edited(font, 12, directoryEnd - 12, flip));
        QByteArray manyTables = font;
        qToBigEndian(quint16(0xFFFF), reinterpret_cast<uchar *>(manyTables.data()) + 4);
        add(prefix + QStringLiteral("table-count") + ext, manyTables);

        for (const TableRecord &table : tables) {
            static const QByteArrayList damaged{"cmap", "head", "hhea", "maxp", "loca", "glyf", "name",
                                                "hmtx", "OS/2", "post", "GPOS", "GSUB", "CFF ", "kern"};
            if (!damaged.contains(table.tag))
                continue;
            const QString tag = QString::fromLatin1(table.tag).trimmed().remove(QLatin1Char('/'));
            QByteArray badOffset = font;
            putBigEndian32(badOffset, table.recordOffset + 8, 0xFFFFFFF0u);
            add(prefix + tag + QStringLiteral("-offset") + ext, badOffset);
            QByteArray badLength = font;
            putBigEndian32(badLength, table.recordOffset + 12, 0xFFFFFFFFu);
            add(prefix + tag + QStringLiteral("-length") + ext, badLength);
            add(prefix + tag + QStringLiteral("-zero") + ext, edited(font, table.offset, qMin<qint64>(table.length, 64), zero));
            add(prefix + tag + QStringLiteral("-flip") + ext, edited(font, table.offset, qMin<qint64>(table.length, 32), flip));
            add(prefix + tag + QStringLiteral("-scatter") + ext, edited(font, table.offset, table.length, scatter));
        }
    }

    // A collection whose face offsets point nowhere, and one cut in its first face.
    const QByteArray collection = readAll(wqyCollection());
    QByteArray badFaces = collection;
    putBigEndian32(badFaces, 8, 0x7FFFFFF0u);
    putBigEndian32(badFaces, 12, 0x7FFFFFF0u);
    add(QStringLiteral("collection-offsets.ttc"), badFaces);
    QByteArray manyFaces = collection.left(4096);
    putBigEndian32(manyFaces, 8, 0x0FFFFFFFu);
    add(QStringLiteral("collection-count.ttc"), manyFaces);
    add(QStringLiteral("collection-cut.ttc"), collection.left(collection.size() / 3));

    // Type 1: cut outlines, damaged encrypted part and segment lengths.
    const QByteArray pfm = readAll(madeFonts() + QStringLiteral("/C059BI.pfm"));
    const QByteArray pfb = readAll(madeFonts() + QStringLiteral("/C059BI.PFB"));
    const QVector<QPair<QString, QByteArray>> type1Damage{
        {QStringLiteral("type1-cut-clear"), pfb.left(2000)},
        {QStringLiteral("type1-cut-encrypted"), pfb.left(pfb.size() / 2)},
        {QStringLiteral("type1-scatter"), edited(pfb, 3000, pfb.size(), scatter)},
        {QStringLiteral("type1-segment-length"), [&] {
             QByteArray b = pfb;
             qToLittleEndian(quint32(0x7FFFFFFF), reinterpret_cast<uchar *>(b.data()) + 2);
             return b;
         }()},
    };
    for (const auto &damage : type1Damage) {
        // Each pair sits in its own folder, so the metrics file finds its outlines.
        const QString folder = m_folder.filePath(damage.first);
        QVERIFY(QDir().mkpath(folder));
        QFile outlines(folder + QStringLiteral("/Font.PFB"));
        QVERIFY(outlines.open(QIODevice::WriteOnly));
        outlines.write(damage.second);
        QFile metrics(folder + QStringLiteral("/Font.pfm"));
        QVERIFY(metrics.open(QIODevice::WriteOnly));
        metrics.write(pfm);
        m_corpus.append({damage.first, metrics.fileName(), false});
    }

    // Resource-fork fonts with a broken map or resource length.
    const QByteArray dfont = readAll(madeFonts() + QStringLiteral("/dejavu.dfont"));
    QByteArray badMap = dfont;
    putBigEndian32(badMap, 4, 0x7FFFFFF0u);
    add(QStringLiteral("dfont-map.dfont"), badMap);
    QByteArray badResource = dfont;
    putBigEndian32(badResource, 256, 0x7FFFFFF0u);
    add(QStringLiteral("dfont-resource.dfont"), badResource);
    add(QStringLiteral("dfont-cut.dfont"), dfont.left(dfont.size() - 100));

    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    add(QStringLiteral("noise.ttf"), noise, true);
    add(QStringLiteral("empty.ttf"), QByteArray(), true);
    add(QStringLiteral("empty.pfm"), QByteArray(), true);

    const QString directory = m_folder.filePath(QStringLiteral("folder.ttf"));
    QVERIFY(QDir().mkpath(directory));
    m_corpus.append({QStringLiteral("directory"), directory, true});
    m_corpus.append({QStringLiteral("missing"), m_folder.filePath(QStringLiteral("missing.otf")), true});
}

void TestDamagedFonts::damagedFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("mustFail");
    QVERIFY(m_corpus.size() >= 50);
    for (const Entry &entry : qAsConst(m_corpus))
        QTest::newRow(qPrintable(entry.name)) << entry.path << entry.mustFail;
}

void TestDamagedFonts::damagedFile()
{
    QFETCH(QString, path);
    QFETCH(bool, mustFail);

    OrvFontFile file(path);
    if (!file.open(0)) {
        QVERIFY(!file.isOpen());
        QCOMPARE(file.familyName(), QString());
        QVERIFY(file.characters(-1).isEmpty());
        return;
    }
    QVERIFY2(!mustFail, "a file that cannot be a font opened");

    const int faces = qMin(file.faceCount(), 3);
    for (int face = 0; face < qMax(faces, 1); ++face) {
        if (face > 0) {
            file.close();
            if (!file.open(face))
                continue;
        }
        file.setPixelSize(24);
        const QStringList names{file.familyName(), file.familyName(true), file.styleName(), file.fullName(),
                                file.version(), file.postScriptName(), file.designer(), file.licenseUrl(),
                                file.formatName()};
        QCOMPARE(names.size(), 9);
        file.isBold();
        file.isFixedWidth();
        file.charmaps();
        file.currentCharmap();
        const QVector<ushort> characters = file.characters(-1);
        for (int b = 0; b < OrvFontFile::UnicodeBlockCount; ++b)
            file.characters(b);
        file.supportedSubsets();

        QString sample = QStringLiteral("Hello AV fi ");
        OrvFontFilePrivate *d = file.privatePart();
        for (int i = 0; i < characters.size() && i < 400; i += 1 + characters.size() / 400) {
            const ushort c = characters.at(i);
            d->loadCharacterGlyph(c, false);
            if (i < 64)
                sample.append(QChar(c));
        }
        for (int glyph = 0; glyph < 64; ++glyph)
            d->loadGlyph(uint(glyph), glyph % 2);
        OrvGlyphLayout layout(&file);
        layout.setText(sample);
        layout.rangeWidth(0, sample.size());
    }
}

ORV_REGISTER_TEST(TestDamagedFonts)
#include "tst_damagedfonts.moc"
