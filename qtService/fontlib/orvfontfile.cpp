/*
 * Opens one face of a font file through FreeType and answers questions about it: names, character
 * maps, sizes, advances and glyphs. OrvFontFile is the public side; OrvFontFilePrivate holds the
 * face, the bytes it reads from and a cache of what was worked out from it. The face is handed out
 * only on the thread that made the private object, so elsewhere the font looks closed. A
 * successful open has to come before questions about the face, while the static path functions
 * work from file names and looks at the disk alone.
 */
#include "orvfontfile.h"

#include "orvfontfile_p.h"
#include "orvfreetyperegistry.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "orvpathgate.h"
#include "orvsharefilereader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <climits>
#include <cmath>

#include <QtEndian>

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_IDS_H
#include FT_SFNT_NAMES_H
#include FT_TYPE1_TABLES_H
#include FT_FONT_FORMATS_H

namespace {

// Outlines are wanted even where the font carries bitmaps for the size, and light hinting fits
// them to the pixel grid vertically only.
constexpr FT_Int32 GlyphLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT;
const int MicrosoftPlatform = TT_PLATFORM_MICROSOFT;
const int EnglishUnitedStates = 1033;

quint64 currentThreadKey()
{
    return quint64(quintptr(QThread::currentThreadId()));
}

// Converts a size product to int the way a C cast truncates, but without
// undefined behaviour for values outside int.
int truncatedToInt(double value)
{
    // NaN, infinities and values at or beyond either end of int become 0; the rest lose their
    // fraction toward zero, 12.9 giving 12 and -3.7 giving -3.
    if (!std::isfinite(value) || value >= double(INT_MAX) || value <= double(INT_MIN))
        return 0;
    return int(value);
}

// Indexed by kind minus one, so the order must follow the kinds from TtfKind to T1Kind; fileKind
// and extensionForKind both rely on it.
const char *const KindExtensions[] = {"ttf", "ttc", "otf", "pfm", "pfb", "afm", "dfont", "mbn", "t1"};

// Name 6 as the name table holds it, read from the table itself: once
// FreeType has rejected the name it no longer hands out that record.
// Microsoft names first (UTF-16), then Macintosh and Unicode ones.
QString rawPostScriptName(FT_Face face)
{
    FT_ULong length = 0;
    // The call with a null buffer only asks for the size. Six bytes are the table's header, which
    // holds the record count and the start of the strings.
    if (!FT_IS_SFNT(face) || FT_Load_Sfnt_Table(face, TTAG_name, 0, nullptr, &length) != 0 || length < 6)
        return QString();
    // At most 1 MiB is read; a record or string lying beyond that is treated like one beyond the
    // table's end.
    QByteArray table(int(qMin<FT_ULong>(length, 1 << 20)), Qt::Uninitialized);
    FT_ULong size = FT_ULong(table.size());
    if (FT_Load_Sfnt_Table(face, TTAG_name, 0, reinterpret_cast<FT_Byte *>(table.data()), &size) != 0)
        return QString();
    const auto *bytes = reinterpret_cast<const uchar *>(table.constData());
    // Does not check bounds itself: the header test, the loop condition and the offset test keep
    // each read inside the table.
    const auto word = [bytes](int at) { return int(qFromBigEndian<quint16>(bytes + at)); };
    const int count = word(2);
    const int strings = word(4);
    QString best;
    int bestRank = 0;
    // Records of 12 bytes follow the 6-byte header, so the first needs 18 bytes. The walk ends at
    // the first record that does not fit, whatever count claims.
    for (int i = 0; i < count && 6 + 12 * (i + 1) <= table.size(); ++i) {
        const int record = 6 + 12 * i;
        const int platform = word(record);
        const int nameLength = word(record + 8);
        const int offset = strings + word(record + 10);
        if (word(record + 6) != TT_NAME_ID_PS_NAME || nameLength == 0 || offset + nameLength > table.size())
            continue;
        // Other platforms rank 0 and so cannot beat the starting bestRank of 0. Between records of
        // equal rank the first one found stays.
        const int rank = platform == TT_PLATFORM_MICROSOFT ? 3 : platform == TT_PLATFORM_MACINTOSH ? 2
                                                             : platform == TT_PLATFORM_APPLE_UNICODE ? 1 : 0;
        if (rank <= bestRank)
            continue;
        if (platform == TT_PLATFORM_MACINTOSH) {
            best = QString::fromLatin1(table.constData() + offset, nameLength);
        } else {
            // Read two bytes at a time, high byte first; an odd byte at the end is left out.
            best.clear();
            for (int at = offset; at + 1 < offset + nameLength; at += 2)
                best.append(QChar(ushort(word(at))));
        }
        bestRank = rank;
    }
    return best;
}

// Attaches a Type 1 font's metrics file for its kerning. FreeType also lets
// the file replace the face's box, ascender and descender, which such files
// may give as 0 (the URW base fonts declare Ascender 0 and Descender 0), so
// that every glyph would be cut at the baseline; the outlines' own are kept,
// and every measure of the face is the same as without the file.
void attachKerning(FT_Face face, const QString &metricsPath)
{
    // Saved before the attach, which may overwrite them, and put back whether or not it succeeds.
    const FT_BBox box = face->bbox;
    const FT_Short ascender = face->ascender;
    const FT_Short descender = face->descender;
    // The result is not looked at: without usable metrics the font merely has no kerning from
    // them.
    FT_Attach_File(face, QFile::encodeName(metricsPath).constData());
    face->bbox = box;
    face->ascender = ascender;
    face->descender = descender;
}

// The file beside 'path' named 'fileName', found without regard to letter
// case as Windows would; the exact name when no such file exists.
QString findIgnoringCase(const QString &folder, const QString &fileName)
{
    // Trying the exact name first spares reading the whole folder in the common case.
    const QString exact = folder + QLatin1Char('/') + fileName;
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList entries = orv::entryNames(folder);
    // Where several names differ only in case, the first in the listing wins.
    for (const QString &entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0)
            return folder + QLatin1Char('/') + entry;
    }
    return exact;
}

} // namespace

// ---------------------------------------------------------------- private part

OrvFontFilePrivate::OrvFontFilePrivate(const QString &path, QObject *parent)
    : QObject(parent)
    , m_ownerThread(currentThreadKey())
    , m_path(path)
    , m_cache(new OrvFontFileCache)
{
}

// Only the owner thread releases the face: FreeType leaves it to its callers to keep two threads
// from using one library at once.
OrvFontFilePrivate::~OrvFontFilePrivate()
{
    if (isOwnerThread())
        close();
}

bool OrvFontFilePrivate::isOwnerThread() const
{
    return m_ownerThread == currentThreadKey();
}

// Null before open and on any thread but the owner's, so a single null test in the callers covers
// both.
FT_Face OrvFontFilePrivate::face() const
{
    return isOwnerThread() ? m_face : nullptr;
}

bool OrvFontFilePrivate::open(int faceIndex, const OrvFontFileBuffer::Data &given)
{
    // A file on a share is read by a child, which a share that stalls holds
    // in this thread's place.
    if (!given && !OrvPathGate::mayLook(m_path)) {
        // Read up to the size limit and then passed to this same function as given bytes, which
        // keeps the second call out of this branch. An empty answer counts as a failure.
        OrvShareFileReader::File file;
        if (!OrvShareFileReader::read(m_path, OrvFontFileBuffer::MaximumFileSize, &file) || file.bytes.isEmpty())
            return false;
        return open(faceIndex, std::make_shared<const QByteArray>(file.bytes));
    }
    // The kind comes from the path's name, even when the bytes were handed in, and decides which
    // file holds the outlines.
    const int kind = OrvFontFile::fileKind(m_path);
    QString fileToOpen = m_path;
    if (!given) {
        // A .pfb with a .pfm beside it is refused: such a pair is opened through its .pfm, which
        // holds metrics alone and is exchanged here for the .pfb with the outlines.
        if (kind == OrvFontFile::PfbKind && !OrvFontFile::isStandaloneType1(m_path))
            return false;
        if (kind == OrvFontFile::PfmKind && OrvFontFile::companionFileExists(m_path, OrvFontFile::PfbKind))
            fileToOpen = OrvFontFile::companionFilePath(m_path, OrvFontFile::PfbKind);
        const QFileInfo info(fileToOpen);
        if (!info.exists() || !info.isFile())
            return false;
    } else if (given->isEmpty()) {
        return false;
    }
    if (!isOwnerThread())
        return false;
    // An open face counts as success whatever faceIndex asks for; to change to another face of the
    // file, close first.
    if (m_face)
        return true;
    // The low 16 bits select the face; FreeType reads the rest as a named
    // instance or, when negative, as a request to count faces only.
    if (faceIndex < 0 || faceIndex > 0xFFFF)
        return false;

    // The library belongs to the current thread, which is why the owner test has to come before
    // this.
    FT_Library library = OrvFreeTypeRegistry::freeTypeLibraryForThread();
    if (!library)
        return false;

    // One copy of the file serves every face opened on it in this process.
    m_data = given ? given : OrvFontFileBuffer::acquire(fileToOpen);
    if (!m_data)
        return false;

    // FreeType does not copy the bytes but reads them as long as the face lives, so m_data must
    // stay until the face is done. That is also the order in close and in the failure path below.
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(m_data->constData()),
                                              FT_Long(m_data->size()), faceIndex, &face);
    if (error != 0 || !face) {
        m_data.reset();
        return false;
    }
    // Some formats (a resource fork with one face) answer for any index.
    if (faceIndex >= face->num_faces) {
        FT_Done_Face(face);
        m_data.reset();
        return false;
    }
    // Type 1 outlines take their kerning from the metrics file; the outlines
    // serve without one.
    if (!given && (kind == OrvFontFile::PfbKind || kind == OrvFontFile::T1Kind)) {
        // Done only for files opened by their path as .pfb or .t1; given bytes and fonts opened
        // through a .pfm get no metrics file here.
        const QString metrics = OrvFontFile::afmFilePath(fileToOpen);
        if (!metrics.isEmpty())
            attachKerning(face, metrics);
    }
    // The members that mark the font as open are set last, so a failed open leaves m_face null and
    // another try can follow.
    m_face = face;
    m_library = library;
    // Bytes given for a .pfm file are those of its outlines.
    m_dataIsOwnFile = given ? kind != OrvFontFile::PfmKind : fileToOpen == m_path;
    m_slotHoldsLastGlyph = false;
    return true;
}

void OrvFontFilePrivate::close()
{
    if (!m_face)
        return;
    // A font file that outlives the application object finds its face
    // already released together with the thread's library.
    if (OrvFreeTypeRegistry::isAlive(m_library))
        FT_Done_Face(m_face);
    // The bytes go after the face that reads them. The cache is replaced too, since it keeps
    // things that belong to the face, such as its charmap pointers, which would dangle once
    // another face is opened.
    m_face = nullptr;
    m_library = nullptr;
    m_data.reset();
    m_dataIsOwnFile = false;
    m_slotHoldsLastGlyph = false;
    m_lastLoadedGlyph = 0;
    m_cache.reset(new OrvFontFileCache);
}

// Loads a glyph with the standard flags into the face's single slot and returns that slot, so the
// result is valid only until the next load. Null means no face, a refused glyph or a failed load.
FT_GlyphSlot OrvFontFilePrivate::loadGlyph(quint32 glyphIndex, bool force)
{
    FT_Face f = face();
    if (!f)
        return nullptr;
    // Reuse needs both the own record and the slot's index to agree, because a load made past this
    // class would change the slot alone. With force the glyph is loaded again even then.
    if (!force && m_slotHoldsLastGlyph && m_lastLoadedGlyph == glyphIndex && f->glyph->glyph_index == glyphIndex)
        return f->glyph;
    // The composite check stands first, so FreeType is never asked to load a glyph the check
    // refuses.
    if (!isGlyphLoadable(glyphIndex) || FT_Load_Glyph(f, glyphIndex, GlyphLoadFlags) != 0) {
        // A failed load leaves the slot in an unknown state: never reuse it.
        m_slotHoldsLastGlyph = false;
        return nullptr;
    }
    m_lastLoadedGlyph = glyphIndex;
    m_slotHoldsLastGlyph = true;
    return f->glyph;
}

// False without a face. The check lives in the cache, so its stored costs go when close replaces
// the cache and cannot be applied to the next face.
bool OrvFontFilePrivate::isGlyphLoadable(quint32 glyphIndex)
{
    FT_Face f = face();
    return f && m_cache->compositeCheck(f).isLoadable(glyphIndex);
}

bool OrvFontFilePrivate::glyphAdvance(quint32 glyphIndex, FT_Int32 flags, FT_Fixed *advance)
{
    FT_Face f = face();
    if (!f)
        return false;
    // The advance query may load the glyph into the face's slot.
    m_slotHoldsLastGlyph = false;
    // With FT_LOAD_NO_SCALE, as hasEqualAdvances passes, the advance comes in font units,
    // otherwise in 16.16 fixed-point pixels. It is to be used only when this returns true.
    return isGlyphLoadable(glyphIndex) && FT_Get_Advance(f, glyphIndex, flags, advance) == 0;
}

FT_GlyphSlot OrvFontFilePrivate::loadGlyphWithFlags(quint32 glyphIndex, FT_Int32 flags)
{
    FT_Face f = face();
    if (!f)
        return nullptr;
    // Cleared even if the load succeeds: the slot then holds a glyph made with other flags, which
    // loadGlyph must not hand out as its own.
    m_slotHoldsLastGlyph = false;
    if (!isGlyphLoadable(glyphIndex) || FT_Load_Glyph(f, glyphIndex, flags) != 0)
        return nullptr;
    return f->glyph;
}

FT_GlyphSlot OrvFontFilePrivate::loadCharacterGlyph(ushort character, bool force)
{
    FT_Face f = face();
    if (!f)
        return nullptr;
    // Looked up in the charmap now selected. Index 0 is the missing-glyph shape, so it is taken as
    // having no glyph and the box is not loaded.
    const FT_UInt index = FT_Get_Char_Index(f, character);
    if (index == 0)
        return nullptr;
    return loadGlyph(index, force);
}

// ---------------------------------------------------------------- font file

OrvFontFile::OrvFontFile(const QString &path, QObject *parent)
    : QObject(parent)
    , d(new OrvFontFilePrivate(path, this))
{
}

OrvFontFile::~OrvFontFile()
{
    // Deleted here although it is also a QObject child; it takes itself off the list of children,
    // so it is not deleted twice.
    delete d;
}

bool OrvFontFile::setFile(const QString &path, int faceIndex)
{
    // A new private object rather than a reopened one: the calling thread becomes the owner, and
    // the metrics correction and cache start afresh. The new path stays even when the open fails.
    delete d;
    d = new OrvFontFilePrivate(path, this);
    return open(faceIndex);
}

bool OrvFontFile::open(int faceIndex)
{
    // Null data means that the bytes are to come from the file itself.
    return open(faceIndex, nullptr);
}

bool OrvFontFile::open(int faceIndex, const OrvFontFileBuffer::Data &data)
{
    if (!d->open(faceIndex, data))
        return false;
    // FreeType selects a Unicode charmap by itself where it finds one; a font without one, such as
    // some symbol fonts, may start with none, and character lookups would then all give 0.
    if (!d->m_face->charmap && d->m_face->num_charmaps > 0) {
        Charmap first;
        // Only the index matters to selectCharmap, so the other fields keep their defaults.
        first.index = 0;
        selectCharmap(first);
    }
    return true;
}

void OrvFontFile::close()
{
    // On another thread this does nothing, and the face stays open for its owner.
    if (d->isOwnerThread())
        d->close();
}

bool OrvFontFile::isOpen() const
{
    return d->face() != nullptr;
}

QString OrvFontFile::fileName() const
{
    return d->m_path;
}

QByteArray OrvFontFile::fileContents() const
{
    // Empty when the face was opened from a .pfb in place of the .pfm this object is named for:
    // those bytes are not the contents of fileName().
    return d->face() && d->m_dataIsOwnFile ? *d->m_data : QByteArray();
}

int OrvFontFile::faceCount() const
{
    FT_Face face = d->face();
    return face ? int(face->num_faces) : 0;
}

// Goes by the name alone and never opens the file. Case does not count, so Sample.TTF is TtfKind.
int OrvFontFile::fileKind(const QString &path)
{
    const QFileInfo info(path);
    QString extension = info.suffix();
    // A name without an extension is compared whole, so a file called just "dfont" counts as
    // DfontKind.
    if (extension.isEmpty())
        extension = info.fileName();
    for (int kind = TtfKind; kind <= T1Kind; ++kind) {
        if (extension.compare(QLatin1String(KindExtensions[kind - 1]), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return NoFontKind;
}

QString OrvFontFile::extensionForKind(int kind)
{
    // Guards the table index: a kind outside the table, NoFontKind among them, gives a null
    // string.
    if (kind < TtfKind || kind > T1Kind)
        return QString();
    return QString::fromLatin1(KindExtensions[kind - 1]);
}

int OrvFontFile::formatOfFile(const QString &path)
{
    // Judged by the extension, not the contents. AfmKind has no case and so gives NoFormat, as
    // metrics alone are no font.
    switch (fileKind(path)) {
    case TtfKind:
        return TrueTypeFormat;
    case TtcKind:
        return TrueTypeCollectionFormat;
    case OtfKind:
        return OpenTypeFormat;
    case PfmKind:
    case PfbKind:
    case MbnKind:
    case T1Kind:
        return Type1Format;
    case DfontKind:
        return MacResourceFormat;
    default:
        return NoFormat;
    }
}

// Swaps the extension and looks in the same folder: for Sample.pfb and PfmKind it gives
// Sample.pfm, or SAMPLE.PFM if that is what the folder holds. A path comes back even when there is
// no such file, so callers must test for it.
QString OrvFontFile::companionFilePath(const QString &path, int kind)
{
    const QFileInfo info(path);
    const QString folder = QDir::fromNativeSeparators(info.absolutePath());
    const QString name = QStringLiteral("%1.%2").arg(info.baseName(), extensionForKind(kind));
    return findIgnoringCase(folder, name);
}

// Builds the names from the path without looking at the folder, unlike companionFilePath:
// Sample.pfb with AfmKind gives Sample.afm and Sample.AFM in its folder. Extensions of mixed case
// are not covered.
QStringList OrvFontFile::companionNames(const QString &path, int kind)
{
    const QFileInfo info(path);
    const QString base = info.absolutePath() + QLatin1Char('/') + info.baseName() + QLatin1Char('.');
    const QString extension = extensionForKind(kind);
    return {base + extension.toLower(), base + extension.toUpper()};
}

bool OrvFontFile::isStandaloneType1(const QString &path)
{
    // A .t1 always stands alone, while a .pfb does so only without a .pfm beside it. The .pfb case
    // therefore looks at the disk, and its answer changes as the .pfm comes or goes.
    switch (fileKind(path)) {
    case T1Kind:
        return true;
    case PfbKind:
        return !companionFileExists(path, PfmKind);
    default:
        return false;
    }
}

QString OrvFontFile::afmFilePath(const QString &path)
{
    // A file beside the font goes before one in a TeX tree.
    const QString beside = companionFilePath(path, AfmKind);
    if (QFileInfo(beside).isFile())
        return beside;
    // A TeX tree keeps outlines and metrics in parallel branches
    // (fonts/type1/<supplier>/<family> and fonts/afm/<supplier>/<family>);
    // the outlines are often reached through a link from a font folder.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QLatin1String type1Branch("/fonts/type1/");
    // The last match is taken, in case a folder higher up has the same names. A file that does not
    // exist has an empty canonical path and ends here too.
    const int at = real.lastIndexOf(type1Branch);
    if (at < 0)
        return QString();
    // The part after the branch is kept: /tex/fonts/type1/urw/times/a.pfb leads to
    // /tex/fonts/afm/urw/times/a.afm.
    const QString inTree = companionFilePath(real.left(at) + QLatin1String("/fonts/afm/")
                                                 + real.mid(at + type1Branch.size()),
                                             AfmKind);
    return QFileInfo(inTree).isFile() ? inTree : QString();
}

bool OrvFontFile::companionFileExists(const QString &path, int kind)
{
    return QFileInfo::exists(companionFilePath(path, kind));
}

// Gives the size as the caller set it, with the correction taken out again: at a correction of
// 1.5, setPixelSize(10) sets 15 on the face, and this returns 15 / 1.5 = 10. Both directions drop
// fractions.
int OrvFontFile::pixelSize() const
{
    FT_Face face = d->face();
    if (!face || !face->size)
        return 0;
    const int ppem = face->size->metrics.x_ppem;
    if (d->m_correction.isSet())
        return truncatedToInt(ppem / d->m_correction.x);
    return ppem;
}

int OrvFontFile::pixelsPerEm() const
{
    return pixelSize();
}

bool OrvFontFile::setPixelSize(int pixels)
{
    FT_Face face = d->face();
    if (!face || pixels < 0)
        return false;
    // The correction scales the size that reaches FreeType, while callers go on speaking in
    // uncorrected pixels. The limits are tested after scaling, since FreeType keeps pixels per em
    // in 16 bits.
    const int size = d->m_correction.isSet() ? truncatedToInt(pixels * d->m_correction.x) : pixels;
    if (size < 0 || size > 0xFFFF)
        return false;
    // The slot holds a glyph of the old size, hinted from the old state.
    d->forgetLoadedGlyph();
    // A height of 0 means the same as the width. Faces with bitmaps only can fail here, as they
    // have fixed sizes.
    return FT_Set_Pixel_Sizes(face, FT_UInt(size), 0) == 0;
}

bool OrvFontFile::setPointSize(int points, int dpi)
{
    if (!isOpen())
        return false;
    if (dpi == -1)
        dpi = OrvPlatform::screenDpi();
    // A point is 1/72 inch, and halves round up: 12 points at 96 dpi give 16 pixels, and 11 points
    // give 14.67, hence 15.
    const double pixels = std::floor(double(dpi) / 72.0 * double(points) + 0.5);
    return setPixelSize(truncatedToInt(pixels));
}

OrvFontMetrics::MetricsCorrection OrvFontFile::metricsCorrection() const
{
    return isOpen() ? d->m_correction : OrvFontMetrics::MetricsCorrection();
}

bool OrvFontFile::hasMetricsCorrection() const
{
    return isOpen() && d->m_correction.isSet();
}

void OrvFontFile::setMetricsCorrection(const OrvFontMetrics::MetricsCorrection &correction)
{
    // An unset correction is ignored, so this method cannot be used to remove one.
    if (!isOpen() || !correction.isSet())
        return;
    // An earlier correction is undone first, so that the new one replaces it instead of being
    // multiplied onto it. The size is read while the old one still holds, which gives the caller's
    // size.
    if (d->m_correction.isSet()) {
        const int size = pixelSize();
        d->m_correction = OrvFontMetrics::MetricsCorrection();
        setPixelSize(size);
    }
    // The scaled size must be set before m_correction is stored, or setPixelSize would scale it a
    // second time. At 20 pixels and a factor of 1.5 the face gets 30, and pixelSize() afterwards
    // still says 20.
    setPixelSize(truncatedToInt(pixelSize() * correction.x));
    d->m_correction = correction;
}

// Looks in the selected charmap. The result 0 stands both for a character the font lacks and for a
// font that is not open.
uint OrvFontFile::glyphIndex(ushort character) const
{
    FT_Face face = d->face();
    return face ? FT_Get_Char_Index(face, character) : 0;
}

// Characters PostScript allows in a font name.
static bool isPostScriptNameCharacter(QChar c)
{
    // Printable ASCII without the space and PostScript's delimiters. The range is tested first, so
    // the narrowing to char loses nothing.
    const ushort u = c.unicode();
    return u >= 33 && u <= 126 && !QByteArrayLiteral("[](){}<>/%").contains(char(u));
}

// The face's own PostScript name: FreeType's, else the name table's without
// the characters PostScript does not allow; empty when it has none.
static QString ownPostScriptName(FT_Face face)
{
    if (const char *name = FT_Get_Postscript_Name(face))
        return QString::fromLatin1(name);
    // Characters that are not allowed are dropped here, so "Sample Sans" becomes "SampleSans"; a
    // name made in postScriptName gets hyphens instead.
    QString fromTable;
    for (const QChar c : rawPostScriptName(face)) {
        if (isPostScriptNameCharacter(c))
            fromTable.append(c);
    }
    return fromTable;
}

QString OrvFontFile::postScriptName() const
{
    FT_Face face = d->face();
    if (!face)
        return QString();
    const QString own = ownPostScriptName(face);
    if (!own.isEmpty())
        return own;

    // With no name of its own, the font gets one made from family and style: "Sample Sans" and
    // "Bold Italic" give Sample-Sans-Bold-Italic. Without a family the result stays empty.
    const QString family = familyName();
    if (family.trimmed().isEmpty())
        return QString();
    QString made = family.trimmed();
    const QString style = styleName().trimmed();
    if (!style.isEmpty())
        made += QLatin1Char('-') + style;
    for (QChar &c : made) {
        if (!isPostScriptNameCharacter(c))
            c = QLatin1Char('-');
    }
    return made;
}

// True only for a name the font itself carries. postScriptName() may return a made one where this
// is false, so a test for an empty string there does not tell the same.
bool OrvFontFile::hasPostScriptName() const
{
    FT_Face face = d->face();
    return face && !ownPostScriptName(face).isEmpty();
}

bool OrvFontFile::isGlyphLoadable(uint glyphIndex) const
{
    return d->isGlyphLoadable(glyphIndex);
}

// ---------------------------------------------------------------- tables

namespace {

// unicodeBlock hands entries out by index, so one inserted in the middle would renumber those
// after it. The order is not by code point: the last two ranges lie below earlier ones. Some
// characters, such as 0x0300 to 0x036F, are in no entry.
const OrvFontFile::UnicodeBlock UnicodeBlockTable[OrvFontFile::UnicodeBlockCount] = {
    {QStringLiteral("Basic Latin"), 0x0000, 0x007F},
    {QStringLiteral("Latin-1 supplement"), 0x0080, 0x00FF},
    {QStringLiteral("Latin Extended-A"), 0x0100, 0x017F},
    {QStringLiteral("Latin Extended-B"), 0x0180, 0x024F},
    {QStringLiteral("IPA Extensions"), 0x0250, 0x02AF},
    {QStringLiteral("Spacing Modifier Letters"), 0x02B0, 0x02FF},
    {QStringLiteral("Greek"), 0x0370, 0x03FF},
    {QStringLiteral("Cyrillic"), 0x0400, 0x052F},
    {QStringLiteral("Armenian"), 0x0530, 0x058F},
    {QStringLiteral("Hebrew"), 0x0590, 0x05FF},
    {QStringLiteral("Arabic"), 0x0600, 0x06FF},
    {QStringLiteral("Other Languages"), 0x0700, 0x1C7F},
    {QStringLiteral("Phonetic Extensions"), 0x1D00, 0x1D7F},
    {QStringLiteral("Phonetic Extensions Supplement"), 0x1D80, 0x1DBF},
    {QStringLiteral("Combining Diacritical Marks"), 0x1DC0, 0x1DFF},
    {QStringLiteral("Latin Extended Additional"), 0x1E00, 0x1EFF},
    {QStringLiteral("Greek Extended"), 0x1F00, 0x1FFF},
    {QStringLiteral("General Punctuation"), 0x2000, 0x206F},
    {QStringLiteral("Superscripts and Subscripts"), 0x2070, 0x209F},
    {QStringLiteral("Currency Symbols"), 0x20A0, 0x20CF},
    {QStringLiteral("Letterlike Symbols"), 0x2100, 0x214F},
    {QStringLiteral("Number forms"), 0x2150, 0x218F},
    {QStringLiteral("Arrows"), 0x2190, 0x21FF},
    {QStringLiteral("Mathematical Operators"), 0x2200, 0x22FF},
    {QStringLiteral("Miscellaneous Technical"), 0x2300, 0x23FF},
    {QStringLiteral("Box Drawing"), 0x2500, 0x257F},
    {QStringLiteral("Block Elements"), 0x2580, 0x259F},
    {QStringLiteral("Geometric Shapes"), 0x25A0, 0x25FF},
    {QStringLiteral("Miscellaneous Symbols"), 0x2600, 0x26FF},
    {QStringLiteral("Private Use Area"), 0xE000, 0xF8FF},
    {QStringLiteral("Alphabetic Presentation Forms"), 0xFB00, 0xFB4F},
    {QStringLiteral("Specials"), 0xFF00, 0xFFFF},
    {QStringLiteral("Other Symbols"), 0x2700, 0x2BFF},
    {QStringLiteral("Other Languages2"), 0x2C00, 0xDFFF},
};

// FreeType's encodings and platform ids, mapped onto our enumerations by the
// target type; anything unknown maps to 0.
template<typename Enum>
Enum fromFreeType(unsigned value);

template<>
OrvFontFile::Encoding fromFreeType<OrvFontFile::Encoding>(unsigned value)
{
    // The position in this array is the value of the Encoding returned, so the order has to match
    // that enumeration: FT_ENCODING_UNICODE, at position 2, becomes Encoding(2).
    static const FT_Encoding order[] = {
        FT_ENCODING_NONE,           FT_ENCODING_MS_SYMBOL,      FT_ENCODING_UNICODE,
        FT_ENCODING_SJIS,           FT_ENCODING_GB2312,         FT_ENCODING_BIG5,
        FT_ENCODING_WANSUNG,        FT_ENCODING_JOHAB,          FT_ENCODING_ADOBE_STANDARD,
        FT_ENCODING_ADOBE_EXPERT,   FT_ENCODING_ADOBE_CUSTOM,   FT_ENCODING_ADOBE_LATIN_1,
        FT_ENCODING_OLD_LATIN_2,    FT_ENCODING_APPLE_ROMAN,
    };
    for (unsigned i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
        if (unsigned(order[i]) == value)
            return OrvFontFile::Encoding(i);
    }
    return OrvFontFile::EncodingNone;
}

template<>
OrvFontFile::Platform fromFreeType<OrvFontFile::Platform>(unsigned value)
{
    // Apple's Unicode platform has no case of its own and comes out as PlatformOther, like ids
    // that are not known.
    switch (value) {
    case TT_PLATFORM_MACINTOSH:
        return OrvFontFile::PlatformMacintosh;
    case TT_PLATFORM_ISO:
        return OrvFontFile::PlatformIso;
    case TT_PLATFORM_MICROSOFT:
        return OrvFontFile::PlatformMicrosoft;
    case TT_PLATFORM_CUSTOM:
        return OrvFontFile::PlatformCustom;
    case TT_PLATFORM_ADOBE:
        return OrvFontFile::PlatformAdobe;
    default:
        return OrvFontFile::PlatformOther;
    }
}

// The requested key when present, else a stable choice among the others.
template<typename Value>
int pickKey(const QHash<int, Value> &hash, int wanted, std::initializer_list<int> preferred)
{
    if (hash.contains(wanted))
        return wanted;
    for (int key : preferred) {
        if (hash.contains(key))
            return key;
    }
    // The order in which a QHash is walked can differ from run to run, so the lowest key is taken
    // to get the same answer each time. An empty hash would give INT_MAX; sfntName tests for that
    // before calling.
    int lowest = INT_MAX;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        lowest = qMin(lowest, it.key());
    return lowest;
}

QString decodeUtf16BigEndian(const FT_Byte *bytes, FT_UInt length)
{
    // An odd last byte is dropped: 5 bytes give 2 characters. Surrogate pairs pass through as two
    // QChars.
    QString text(int(length / 2), Qt::Uninitialized);
    QChar *out = text.data();
    for (FT_UInt i = 0; i + 1 < length; i += 2)
        *out++ = QChar(ushort((bytes[i] << 8) | bytes[i + 1]));
    return text;
}

} // namespace

QList<OrvFontFile::Charmap> OrvFontFile::charmaps() const
{
    QList<Charmap> result;
    FT_Face face = d->face();
    if (!face)
        return result;
    const QVector<FT_CharMap> &maps = d->cache().charmaps(face);
    for (int i = 0; i < maps.size(); ++i) {
        Charmap record;
        record.encoding = fromFreeType<Encoding>(unsigned(maps.at(i)->encoding));
        record.platform = fromFreeType<Platform>(maps.at(i)->platform_id);
        // The index is the place in the cached list, which is what selectCharmap expects back.
        record.index = i;
        result.append(record);
    }
    return result;
}

OrvFontFile::Charmap OrvFontFile::currentCharmap() const
{
    FT_Face face = d->face();
    if (!face || !face->charmap)
        return Charmap();
    // Found by comparing pointers, so the list must come from this same face. The default Charmap
    // means that none is selected.
    const int index = d->cache().charmaps(face).indexOf(face->charmap);
    if (index < 0)
        return Charmap();
    return charmaps().value(index);
}

bool OrvFontFile::selectCharmap(const Charmap &charmap)
{
    FT_Face face = d->face();
    if (!face)
        return false;
    const QVector<FT_CharMap> &maps = d->cache().charmaps(face);
    // The index is checked because a Charmap may be default-made or come from another font with
    // more maps.
    if (charmap.index < 0 || charmap.index >= maps.size())
        return false;
    return FT_Select_Charmap(face, maps.at(charmap.index)->encoding) == 0;
}

QVector<ushort> OrvFontFile::characters(int block) const
{
    if (!d->face())
        return {};
    const QVector<ushort> &all = d->cache().characters(d);
    // Block -1 asks for all characters.
    if (block == -1)
        return all;
    const auto ranges = d->cache().blockRanges(d);
    const auto it = ranges.constFind(block);
    if (it == ranges.constEnd())
        return {};
    // A block is kept as a start and a count within the full list: the pair (95, 96) gives the
    // elements 95 to 190.
    return all.mid(it->first, it->second);
}

OrvFontFile::UnicodeBlock OrvFontFile::unicodeBlock(int index)
{
    // An index outside the table gives a default block rather than a read past its end.
    if (index < 0 || index >= UnicodeBlockCount)
        return UnicodeBlock();
    return UnicodeBlockTable[index];
}

QVector<OrvFontFile::UnicodeBlock> OrvFontFile::unicodeBlocks()
{
    return QVector<UnicodeBlock>(std::begin(UnicodeBlockTable), std::end(UnicodeBlockTable));
}

bool OrvFontFile::hasCharacter(ushort character) const
{
    return glyphIndex(character) != 0;
}

bool OrvFontFile::isBold() const
{
    FT_Face face = d->face();
    return face && (face->style_flags & FT_STYLE_FLAG_BOLD);
}

bool OrvFontFile::isItalic() const
{
    FT_Face face = d->face();
    return face && (face->style_flags & FT_STYLE_FLAG_ITALIC);
}

bool OrvFontFile::isFixedWidth() const
{
    FT_Face face = d->face();
    // This is what the font claims about itself; hasEqualAdvances measures the glyphs instead.
    return face && FT_IS_FIXED_WIDTH(face);
}

// Tells whether the characters from first to last that the font has are all equally wide, stopping
// at the first that differs.
bool OrvFontFile::hasEqualAdvances(ushort first, ushort last) const
{
    FT_Face face = d->face();
    if (!face)
        return false;
    FT_Fixed common = 0;
    int counted = 0;
    // Counted in a uint: a ushort would wrap from 0xFFFF to 0, and with last at 0xFFFF the loop
    // would never end.
    for (uint character = first; character <= last; ++character) {
        const FT_UInt glyph = FT_Get_Char_Index(face, character);
        FT_Fixed advance = 0;
        // Characters without a glyph, with a glyph that cannot be measured or with no width, as
        // combining marks often have, say nothing about the others and are passed over.
        if (glyph == 0 || !d->glyphAdvance(glyph, FT_LOAD_NO_SCALE, &advance) || advance == 0)
            continue;
        if (counted > 0 && advance != common)
            return false;
        common = advance;
        ++counted;
    }
    // A single measured glyph is equal only to itself and proves nothing, so two are needed.
    return counted >= 2;
}

QList<int> OrvFontFile::supportedSubsets() const
{
    if (!d->face())
        return {};
    return d->cache().blockRanges(d).keys();
}

// Finds a name by platform, then language, then name id. When the asked platform or language is
// absent another one stands in; strict forbids that for the platform but not for the language.
QString OrvFontFile::sfntName(int nameId, int platformId, int languageId, bool strict) const
{
    FT_Face face = d->face();
    if (!face)
        return QString();
    const OrvFontFileCache::NameTable &table = d->cache().nameTable(face);
    if (table.isEmpty() || (strict && !table.contains(platformId)))
        return QString();
    // Without the asked platform, Unicode-capable ones are the better stand-ins.
    const int platform = pickKey(table, platformId, {TT_PLATFORM_MICROSOFT, TT_PLATFORM_APPLE_UNICODE,
                                                     TT_PLATFORM_MACINTOSH});
    const auto &languages = table.value(platform);
    if (languages.isEmpty())
        return QString();
    // Asked for 1033 where only 1031 and 1036 exist, this takes 1031, the lowest.
    const int language = pickKey(languages, languageId, {});
    // Other languages are not tried when the chosen one lacks this name: the default entry then
    // has a null string, and the result is empty.
    const OrvFontFileCache::NameRef ref = languages.value(language).value(nameId);
    if (!ref.string || ref.length == 0)
        return QString();

    // Microsoft and Unicode platform names are UTF-16 big-endian.
    QString text = (platform == TT_PLATFORM_MICROSOFT || platform == TT_PLATFORM_APPLE_UNICODE)
        ? decodeUtf16BigEndian(ref.string, ref.length)
        : QString::fromUtf8(reinterpret_cast<const char *>(ref.string), int(ref.length));
    // A PostScript name is returned just as stored, while other names are cut at the first NUL and
    // trimmed, as some fonts pad them.
    if (nameId != TT_NAME_ID_PS_NAME) {
        const int nul = text.indexOf(QChar(0));
        if (nul >= 0)
            text.truncate(nul);
        text = text.trimmed();
    }
    return text;
}

bool OrvFontFile::isSfnt() const
{
    FT_Face face = d->face();
    return face && FT_IS_SFNT(face);
}

QString OrvFontFile::sfntOrFallback(int nameId) const
{
    return isSfnt() ? sfntName(nameId, MicrosoftPlatform, EnglishUnitedStates) : QString();
}

// Picks between the two pairs of names a font can have. The legacy pair fits at most four styles
// to a family, so a light face may be "Sample Light" and "Regular" there but "Sample" and "Light"
// in the typographic pair.
QString OrvFontFile::preferredName(int typographicId, int legacyId, bool legacy) const
{
    FT_Face face = d->face();
    if (!face)
        return QString();
    // Other formats have a single pair of names, so legacy makes no difference, and typographicId
    // only tells whether family or style is meant.
    if (!FT_IS_SFNT(face)) {
        const char *name = typographicId == TT_NAME_ID_TYPOGRAPHIC_FAMILY ? face->family_name : face->style_name;
        return name ? QString::fromLatin1(name) : QString();
    }
    if (!legacy) {
        const QString typographic = sfntName(typographicId, MicrosoftPlatform, EnglishUnitedStates);
        if (!typographic.isEmpty())
            return typographic;
    }
    // Reached also when the typographic name is missing, which is common in fonts whose family has
    // only the basic styles.
    return sfntName(legacyId, MicrosoftPlatform, EnglishUnitedStates);
}

QString OrvFontFile::familyName(bool legacy) const
{
    return preferredName(TT_NAME_ID_TYPOGRAPHIC_FAMILY, TT_NAME_ID_FONT_FAMILY, legacy);
}

QString OrvFontFile::styleName(bool legacy) const
{
    return preferredName(TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY, TT_NAME_ID_FONT_SUBFAMILY, legacy);
}

QString OrvFontFile::fullName() const
{
    FT_Face face = d->face();
    if (!face)
        return QString();
    QString name;
    if (FT_IS_SFNT(face)) {
        name = sfntName(TT_NAME_ID_FULL_NAME, MicrosoftPlatform, EnglishUnitedStates);
    } else if (fontFormat() == 2) {
        // Format 2 is Type 1 in the numbering of fontFormat(). The strings in info belong to the
        // face, hence the copy.
        PS_FontInfoRec info;
        if (FT_Get_PS_Font_Info(face, &info) == 0 && info.full_name)
            name = QString::fromLatin1(info.full_name);
    }
    // Also covers sfnt fonts without a full name and the formats not asked above: family and style
    // are joined by a space.
    if (name.isEmpty())
        name = QStringLiteral("%1 %2").arg(familyName(), styleName());
    return name;
}

QString OrvFontFile::menuFamilyName() const
{
    // For sfnt fonts this is the legacy family name even where a typographic one exists, so it can
    // differ from familyName().
    return isSfnt() ? sfntName(TT_NAME_ID_FONT_FAMILY, MicrosoftPlatform, EnglishUnitedStates) : familyName();
}

QString OrvFontFile::menuStyleName() const
{
    return isSfnt() ? sfntName(TT_NAME_ID_FONT_SUBFAMILY, MicrosoftPlatform, EnglishUnitedStates) : styleName();
}

QString OrvFontFile::version() const
{
    FT_Face face = d->face();
    if (!face)
        return QString();
    if (FT_IS_SFNT(face))
        return sfntName(TT_NAME_ID_VERSION_STRING, MicrosoftPlatform, EnglishUnitedStates);
    // Only Type 1 faces are asked for a version besides sfnt ones; the rest give an empty string.
    PS_FontInfoRec info;
    if (fontFormat() == 2 && FT_Get_PS_Font_Info(face, &info) == 0 && info.version)
        return QString::fromLatin1(info.version);
    return QString();
}

// These nine ask for the Microsoft platform's US English name, but not strictly, so a name from
// another platform or language may be returned. Fonts that are not sfnt give an empty string.
QString OrvFontFile::uniqueId() const { return sfntOrFallback(TT_NAME_ID_UNIQUE_ID); }
QString OrvFontFile::trademark() const { return sfntOrFallback(TT_NAME_ID_TRADEMARK); }
QString OrvFontFile::manufacturer() const { return sfntOrFallback(TT_NAME_ID_MANUFACTURER); }
QString OrvFontFile::designer() const { return sfntOrFallback(TT_NAME_ID_DESIGNER); }
QString OrvFontFile::description() const { return sfntOrFallback(TT_NAME_ID_DESCRIPTION); }
QString OrvFontFile::vendorUrl() const { return sfntOrFallback(TT_NAME_ID_VENDOR_URL); }
QString OrvFontFile::designerUrl() const { return sfntOrFallback(TT_NAME_ID_DESIGNER_URL); }
QString OrvFontFile::licenseDescription() const { return sfntOrFallback(TT_NAME_ID_LICENSE); }
QString OrvFontFile::licenseUrl() const { return sfntOrFallback(TT_NAME_ID_LICENSE_URL); }

int OrvFontFile::fontFormat() const
{
    FT_Face face = d->face();
    if (!face)
        return 0;
    const char *name = FT_Get_Font_Format(face);
    if (!name)
        return 0;
    // The result is the position plus one, so this order must stay in step with formatToString,
    // where 0 is "Unknown Format". CFF, seventh here, is 7 and is shown there as "OpenType".
    static const char *const names[] = {"TrueType", "Type 1", "BDF", "PCF", "Type 42",
                                        "CID Type 1", "CFF", "PFR", "Windows FNT"};
    for (int i = 0; i < int(sizeof(names) / sizeof(names[0])); ++i) {
        if (qstrcmp(name, names[i]) == 0)
            return i + 1;
    }
    // A format FreeType names but this list lacks gives 0, the same as a font that is not open.
    return 0;
}

QString OrvFontFile::formatToString(int format)
{
    static const char *const names[] = {"Unknown Format", "TrueType", "Type 1", "BDF", "PCF",
                                        "Type 42", "CID Type 1", "OpenType", "PFR", "Windows FNT"};
    // Numbers outside the list give a null string, while 0 gives a text of its own.
    if (format < 0 || format >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromLatin1(names[format]);
}

QString OrvFontFile::formatName() const
{
    // Tells the two meanings of 0 apart: a closed font gives an empty string, an open one of
    // unknown format "Unknown Format".
    return isOpen() ? formatToString(fontFormat()) : QString();
}

// ---------------------------------------------------------------- resources

void initFontFileLibraryResources()
{
    // The macro declares a function and so must not be used inside a namespace, which is why this
    // function stands between the two unnamed ones.
    Q_INIT_RESOURCE(orvfontlib);
}

namespace {
// Programs that never call the function above still get the resources.
const bool s_resourcesRegistered = [] {
    // Runs while the file's static objects are initialised; the bool is there only to give the
    // call a place to happen.
    initFontFileLibraryResources();
    return true;
}();
} // namespace
