#pragma once

#include "orvfontfilebuffer.h"
#include "orvfontmetrics.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

class OrvFontFilePrivate;

// One face of one font file, read through FreeType.
//
// The object belongs to the thread that created it (or last called setFile):
// in any other thread it looks closed and every accessor answers with an
// empty value, because FreeType faces must not be shared between threads.
class OrvFontFile : public QObject
{
    Q_OBJECT
public:
    // FreeType's encodings, in FreeType's order.
    enum Encoding {
        EncodingNone = 0,
        EncodingMsSymbol,
        EncodingUnicode,
        EncodingSjis,
        EncodingGb2312,
        EncodingBig5,
        EncodingWansung,
        EncodingJohab,
        EncodingAdobeStandard,
        EncodingAdobeExpert,
        EncodingAdobeCustom,
        EncodingAdobeLatin1,
        EncodingOldLatin2,
        EncodingAppleRoman
    };

    enum Platform {
        PlatformOther = 0,
        PlatformMacintosh,
        PlatformIso,
        PlatformMicrosoft,
        PlatformCustom,
        PlatformAdobe
    };

    struct Charmap
    {
        Encoding encoding = EncodingNone;
        Platform platform = PlatformOther;
        int index = -1;
    };

    struct UnicodeBlock
    {
        QString name;
        int firstCodePoint = 0;
        int lastCodePoint = 0;
    };

    enum FileKind {
        NoFontKind = 0,
        TtfKind,
        TtcKind,
        OtfKind,
        PfmKind,
        PfbKind,
        AfmKind,
        DfontKind,
        MbnKind,
        // Type 1 outlines as Linux ships them beside .pfb (the URW base fonts).
        T1Kind
    };

    enum FileFormat {
        NoFormat = 0,
        TrueTypeFormat,
        TrueTypeCollectionFormat,
        OpenTypeFormat,
        Type1Format,
        MacResourceFormat
    };

    static constexpr int UnicodeBlockCount = 34;

    explicit OrvFontFile(const QString &path, QObject *parent = nullptr);
    ~OrvFontFile() override;

    bool setFile(const QString &path, int faceIndex);
    bool open(int faceIndex);
    // Opens the face from the file's bytes read already (by a reader that
    // may wait on a slow share in the caller's place), touching no file:
    // Type 1 outlines open without the kerning of their metrics file.
    bool open(int faceIndex, const OrvFontFileBuffer::Data &data);
    void close();
    bool isOpen() const;
    QString fileName() const;
    int faceCount() const;
    // The whole file named by fileName() as read when the face opened
    // (shared, not copied); empty while closed, and when the face was read
    // from another file (the outlines beside a .pfm file).
    QByteArray fileContents() const;

    static int fileKind(const QString &path);
    static QString extensionForKind(int kind);
    static int formatOfFile(const QString &path);
    static QString companionFilePath(const QString &path, int kind);
    static bool companionFileExists(const QString &path, int kind);
    // The names the file of the kind beside the path may have where its
    // folder is not listed (on a share, by the service): the base name with
    // the kind's extension in either letter case. Nothing is looked at.
    static QStringList companionNames(const QString &path, int kind);
    // Whether the file holds Type 1 outlines in the Linux form: a .t1 file,
    // or a .pfb file without a .pfm file beside it (with one, the pair is
    // given by its .pfm file, and the .pfb file does not open on its own).
    static bool isStandaloneType1(const QString &path);
    // The metrics (.afm) of Type 1 outlines: the file of the same name
    // beside them, or, in a TeX tree, the one in the afm branch that matches
    // the type1 branch the outlines lie in. Empty when there is none.
    static QString afmFilePath(const QString &path);

    // The size asked for: FreeType's pixels per em divided by the metrics
    // correction's size factor. pixelsPerEm is the same size.
    int pixelSize() const;
    int pixelsPerEm() const;
    bool setPixelSize(int pixels);
    bool setPointSize(int points, int dpi = -1);

    OrvFontMetrics::MetricsCorrection metricsCorrection() const;
    bool hasMetricsCorrection() const;
    void setMetricsCorrection(const OrvFontMetrics::MetricsCorrection &correction);

    uint glyphIndex(ushort character) const;
    // FreeType's PostScript name. When FreeType gives none (it rejects names
    // with blanks and other characters PostScript does not allow), the name
    // table's PostScript name without those characters, else family and
    // style joined by '-' with such characters replaced by '-'.
    QString postScriptName() const;
    // Whether the face names itself (FreeType's or the name table's name),
    // rather than getting the name made from family and style.
    bool hasPostScriptName() const;
    // Whether FreeType may load the glyph. Composite glyphs nested too deep
    // or made of too many parts (only hostile fonts have them) are refused
    // here and by every glyph load of this library.
    bool isGlyphLoadable(uint glyphIndex) const;

    // Tables of the open face, read once and cached until the face closes.
    QList<Charmap> charmaps() const;
    Charmap currentCharmap() const;
    bool selectCharmap(const Charmap &charmap);
    QVector<ushort> characters(int block = -1) const;
    static UnicodeBlock unicodeBlock(int index);
    static QVector<UnicodeBlock> unicodeBlocks();
    bool hasCharacter(ushort character) const;
    bool isBold() const;
    bool isItalic() const;
    bool isFixedWidth() const;
    // Whether every character from first to last that the face maps, and
    // whose glyph advances at all, has the same advance in font units; false
    // when fewer than two such characters exist.
    bool hasEqualAdvances(ushort first, ushort last) const;
    QList<int> supportedSubsets() const;

    QString sfntName(int nameId, int platformId, int languageId, bool strict = false) const;
    QString familyName(bool legacy = false) const;
    QString styleName(bool legacy = false) const;
    QString fullName() const;
    QString menuFamilyName() const;
    QString menuStyleName() const;
    QString version() const;
    QString uniqueId() const;
    QString trademark() const;
    QString manufacturer() const;
    QString designer() const;
    QString description() const;
    QString vendorUrl() const;
    QString designerUrl() const;
    QString licenseDescription() const;
    QString licenseUrl() const;

    int fontFormat() const;
    static QString formatToString(int format);
    QString formatName() const;

    // For the metrics, layout and painter of this library.
    OrvFontFilePrivate *privatePart() const { return d; }

private:
    bool isSfnt() const;
    QString sfntOrFallback(int nameId) const;
    // A typographic name, or the legacy one; FreeType's own for other faces.
    QString preferredName(int typographicId, int legacyId, bool legacy) const;

    OrvFontFilePrivate *d;
};

// Registers the library's embedded resources; the main program calls it first.
void initFontFileLibraryResources();
