#include "advancedfont.h"

#include "fontclassifier.h"
#include "fontmeasurements.h"
#include "orvfilehash.h"
#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvpaths.h"
#include "similaritykernel.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vez {

namespace {

// Guards the feature cache of every analyser; held only while a character
// is looked up and its vector is inserted.
QMutex &featureCacheMutex()
{
    static QMutex mutex;
    return mutex;
}

constexpr int MetricsCorrectionPixelSize = 24;
// A run of the feature computation on the pool starts a thread, opens a face
// and faults in memory of its own, which costs more than drawing several
// characters where page faults are dear (measured on a virtual machine: the
// eleven characters of the reduced set are done sooner by the calling thread
// after the metadata than by pool threads beside it). So a pool run takes at
// least this many characters, and characters that make one run only are
// computed in the calling thread.
constexpr int MinimumFeatureRunLength = 16;
constexpr int LatinHighestCode = 127;

} // namespace

void computeCharacterFeatures(CONCSTRUCT2 &item)
{
    // The character widens with its sign, as a char does.
    item.font->getFeatures(ushort(short(item.character)), &item.status);
}

AdvancedFont::AdvancedFont()
    : m_staticFont(new StaticFont)
    , m_fontFile(new OrvFontFile(QString()))
{
}

AdvancedFont::~AdvancedFont()
{
    m_featureRun.waitForFinished();
    // The face closes itself only in the thread that opened it.
    delete m_fontFile;
    {
        QMutexLocker locker(&featureCacheMutex());
        qDeleteAll(m_features);
        m_features.clear();
    }
    if (m_releaseStaticFont)
        m_staticFont.reset();
}

bool AdvancedFont::load(const QString &filePath, int faceIndex, const QString &originalFilePath, int *status,
                        bool features, const QByteArray &characterSet)
{
    qDebug().noquote() << "M_2_ vez::AdvancedFont::load starts filename =" << filePath;
    qDebug().noquote() << "M_2_ originalFilename =" << originalFilePath;

    m_staticFont->setDateAdded(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC));
    m_staticFont->setFileName(filePath);
    m_staticFont->setOriginalFileName(originalFilePath);
    m_staticFont->setFaceIndex(faceIndex);
    m_staticFont->setDeleted(false);

    // The features need only the face, not its metadata: their parallel
    // computation starts as soon as the face has been checked (see
    // loadAllMeta) and runs while the metadata is read.
    QElapsedTimer stopwatch;
    if (features) {
        qDebug().noquote() << "M_2_ let's do the classification...";
        stopwatch.start();
        m_featureItems.clear();
        m_featureItems.reserve(characterSet.size());
        for (const char character : characterSet)
            m_featureItems.append(CONCSTRUCT2{this, character, 0});
        qDebug().noquote() << "M_2_ List has" << m_featureItems.size() << "elements";
        // The symbol test asks for 'o' and 'O' afterwards; computed here in
        // parallel too, their requests' outcomes are kept for it.
        m_symbolItems = 0;
        for (const char character : {'o', 'O'}) {
            if (!characterSet.contains(character)) {
                m_featureItems.append(CONCSTRUCT2{this, character, 0});
                ++m_symbolItems;
            }
        }
        m_featureMaxima.clear();
        m_featureRuns.clear();
        m_featuresPending = true;
    }

    qDebug().noquote() << "M_2_ Loading metadata...";
    bool distanceUndefined = false;
    const bool loaded = loadAllMeta(&distanceUndefined, status);
    m_featuresPending = false;
    if (!loaded) {
        m_featureRun.waitForFinished();
        return false;
    }

    const QSet<int> subsets = m_staticFont->supportedSubsets();
    QList<int> sortedSubsets = subsets.values();
    std::sort(sortedSubsets.begin(), sortedSubsets.end());
    qDebug().noquote() << "M_2_ Font has following subsets:" << sortedSubsets;

    if (!features)
        return true;

    // Not started on the pool by loadAllMeta: one run in this thread.
    if (m_featureRuns.isEmpty()) {
        m_featureRuns = featureRuns(1);
        for (FeatureRun &run : m_featureRuns)
            computeFeatureRun(run);
    }
    m_featureRun.waitForFinished();
    qDebug().noquote() << "M_2_ Only feature calculating took" << stopwatch.elapsed();

    {
        QMutexLocker locker(&featureCacheMutex());
        for (const char character : characterSet) {
            if (!m_features.contains(ushort(short(character)))) {
                std::fputs("Error!", stdout);
                std::fflush(stdout);
                break;
            }
        }
    }

    m_fontFile->setPixelSize(FeaturePixelSize);

    // The feature test always runs: it also tells whether the features can
    // be compared at all.
    const bool symbolByFeatures = isSymbolFont(&distanceUndefined);
    const bool symbol = symbolByFeatures || isSymbolByName()
                        || (m_staticFont->hwe() <= 49 && m_staticFont->hasClassification(StaticFont::UncompleteLower)
                            && m_staticFont->hasClassification(StaticFont::UncompleteUpper));
    m_staticFont->setClassification(StaticFont::Symbol, symbol);
    if (!symbol && !distanceUndefined)
        classify();
    return true;
}

bool AdvancedFont::hasLoadableGlyphs() const
{
    // The analysis loads the glyph of every character the face maps (the
    // metric corrections) and the missing glyph; a hostile composite chain
    // among them fails the analysis before FreeType follows it.
    if (!m_fontFile->isGlyphLoadable(0))
        return false;
    const QVector<ushort> characters = m_fontFile->characters();
    for (const ushort character : characters) {
        if (!m_fontFile->isGlyphLoadable(m_fontFile->glyphIndex(character)))
            return false;
    }
    return true;
}

int AdvancedFont::getFontWeight()
{
    return FontMeasurements::getFontWeight(m_fontFile);
}

void AdvancedFont::checkMissingLetters(OrvFontFile *face, bool *missingUpper, bool *missingLower)
{
    FontMeasurements::checkMissingLetters(face, missingUpper, missingLower);
}

bool AdvancedFont::isBoxed(OrvFontFile *face, bool upperCase)
{
    return FontMeasurements::isBoxed(face, upperCase);
}

bool AdvancedFont::isSmallCaps(OrvFontFile *face)
{
    return FontMeasurements::isSmallCaps(face);
}

int AdvancedFont::getItalicAngle(OrvFontFile *face, ushort character)
{
    return FontMeasurements::getItalicAngle(face, character);
}

bool AdvancedFont::isSymbolByName() const
{
    const QString family = m_staticFont->familyName();
    return family == QLatin1String("Symbol") || family.contains(QLatin1String("Webdings"))
           || family.contains(QLatin1String("Wingdings")) || family.contains(QLatin1String("Dingbat"));
}

bool AdvancedFont::loadAllMeta(bool *distanceUndefined, int *status)
{
    if (status)
        *status = -1;

    const QString fileName = m_staticFont->fileName();
    const int faceIndex = m_staticFont->faceIndex();
    if (!m_fontFile->setFile(fileName, faceIndex))
        return false;

    const QString postScriptName = m_fontFile->postScriptName();
    if (postScriptName.isEmpty()) {
        qDebug().noquote() << "E_1_ vez::AdvancedFont::loadAllMeta : Empty PostScript name, exiting...";
        return false;
    }
    if (!hasLoadableGlyphs()) {
        qDebug().noquote() << "E_1_ vez::AdvancedFont::loadAllMeta : Composite glyphs nested too deep, exiting...";
        return false;
    }
    if (m_featuresPending && m_parallelFeatures) {
        // Workers use private faces of their own; the record they read
        // (file name, face index) guards itself.
        m_featuresPending = false;
        const int longRuns = m_featureItems.size() / MinimumFeatureRunLength;
        const int runs = qMin(QThreadPool::globalInstance()->maxThreadCount(), longRuns);
        if (runs > 1) {
            m_featureRuns = featureRuns(runs);
            m_featureRun = QtConcurrent::map(m_featureRuns, &AdvancedFont::computeFeatureRun);
        }
    }

    StaticFont &font = *m_staticFont;
    font.setVendor(m_fontFile->uniqueId());
    font.setVersion(m_fontFile->version());
    font.setTrademark(m_fontFile->trademark());
    font.setFoundry(m_fontFile->manufacturer());
    font.setDesigner(m_fontFile->designer());
    font.setDescription(m_fontFile->description());
    font.setVendorUrl(QUrl(m_fontFile->vendorUrl()));
    font.setDesignerUrl(QUrl(m_fontFile->designerUrl()));
    font.setLicense(m_fontFile->licenseDescription());
    font.setLicenseUrl(QUrl(m_fontFile->licenseUrl()));
    font.setFormat(m_fontFile->formatName());
    font.setBold(m_fontFile->isBold());
    font.setItalic(m_fontFile->isItalic());
    // The file's bytes are in memory already, as the face was read from them.
    const QByteArray contents = m_fontFile->fileContents();
    font.setFileHash(contents.isEmpty() ? orv::computeFileHash(fileName) : orv::computeDataHash(contents));
    const QList<int> subsets = m_fontFile->supportedSubsets();
    font.setSupportedSubsets(QSet<int>(subsets.cbegin(), subsets.cend()));
    font.setFamilyName(m_fontFile->familyName());
    font.setStyleName(m_fontFile->styleName());
    font.setPostScriptName(postScriptName);
    font.setMenuFamilyName(m_fontFile->menuFamilyName());
    font.setMenuStyleName(m_fontFile->menuStyleName());
    font.setFullName(m_fontFile->fullName());
    font.setSfntPostScriptName(QString());

    OrvFontMetrics metrics(m_fontFile);
    m_fontFile->open(faceIndex);
    m_fontFile->setPixelSize(FeaturePixelSize);
    OrvFontMetrics::MetricsCorrection latin;
    const OrvFontMetrics::MetricsCorrection full =
        metrics.computeMetricsCorrections(LatinHighestCode, MetricsCorrectionPixelSize, &latin);
    font.setLatinMetricsCorrection(latin.toString());
    font.setFullMetricsCorrection(full.toString());

    int onlineId = 0;
    QString onlineSource;
    QDateTime downloaded;
    bool purchased = false;
    if (orv::readOnlineInfo(fileName, &onlineId, &onlineSource, &downloaded, &purchased)) {
        font.setOnlineSource(onlineSource);
        font.setOnlineId(onlineId);
        font.setPurchased(purchased);
        // An invalid date is kept as the largest 32-bit number of seconds.
        font.setDateDownloaded(downloaded);
    }

    if (distanceUndefined)
        *distanceUndefined = false;

    m_serifStyleOfL = FontMeasurements::measure(m_fontFile, font);

    if (status)
        *status = 0;
    return true;
}

const GlyphFeatureVector *AdvancedFont::getFeatures(ushort character, int *status)
{
    return getFeatures(character, status, nullptr);
}

const GlyphFeatureVector *AdvancedFont::getFeatures(ushort character, int *status, OrvFontFile *face)
{
    if (status)
        *status = FeaturesOk;

    GlyphFeatureVector *features = nullptr;
    {
        QMutexLocker locker(&featureCacheMutex());
        if (GlyphFeatureVector *cached = m_features.value(character, nullptr))
            return cached;
        features = new GlyphFeatureVector(GlyphFeatureCount, MissingGlyphFeature);
        m_features.insert(character, features);
    }

    // Without the caller's face, one of this call's own: a font file only
    // works in the thread that opened it, and the workers of the pool each
    // take a run of characters. Faces are opened outside the lock: each
    // thread has its own FreeType library, and the file's bytes are shared
    // already.
    std::unique_ptr<OrvFontFile> ownFace;
    if (!face) {
        ownFace.reset(new OrvFontFile(QString(), nullptr));
        ownFace->setFile(m_staticFont->fileName(), m_staticFont->faceIndex());
        face = ownFace.get();
    }
    if (!face->isOpen() && status)
        *status = FaceNotOpened;
    // Setting the size also starts the face's hinting afresh (the TrueType
    // control program runs again before the next glyph), so a face shared
    // by several characters draws each one as a face of its own would.
    face->setPixelSize(FeaturePixelSize);

    if (face->hasCharacter(character)) {
        computeFeatures(renderCharacterToUmatrix(face, character, AnyInk), *features);
        return features;
    }
    if (status)
        *status = GlyphMissing;
    qDebug().noquote() << "E_1_ Cannot load letter:" << QChar(character) << Q_FUNC_INFO << __LINE__;
    return nullptr;
}

void AdvancedFont::computeFeatureRun(FeatureRun &run)
{
    AdvancedFont *font = run.font;
    // The record's file name and face index guard themselves (see loadAllMeta).
    OrvFontFile face(QString(), nullptr);
    face.setFile(font->m_staticFont->fileName(), font->m_staticFont->faceIndex());
    for (int i = run.first; i < run.first + run.count; ++i) {
        CONCSTRUCT2 &item = font->m_featureItems[i];
        // The character widens with its sign, as a char does.
        font->getFeatures(ushort(short(item.character)), &item.status, &face);
    }
}

QList<AdvancedFont::FeatureRun> AdvancedFont::featureRuns(int runCount)
{
    QList<FeatureRun> runs;
    const int items = m_featureItems.size();
    if (items == 0)
        return runs;
    runCount = qBound(1, runCount, items);
    int first = 0;
    for (int run = 0; run < runCount; ++run) {
        // Shares as equal as whole items allow, the larger ones first.
        const int count = items / runCount + (run < items % runCount ? 1 : 0);
        runs.append(FeatureRun{this, first, count});
        first += count;
    }
    return runs;
}

QHash<ushort, GlyphFeatureVector> AdvancedFont::features() const
{
    QMutexLocker locker(&featureCacheMutex());
    QHash<ushort, GlyphFeatureVector> copy;
    copy.reserve(m_features.size());
    for (auto it = m_features.cbegin(); it != m_features.cend(); ++it)
        copy.insert(it.key(), *it.value());
    return copy;
}

const GlyphFeatureVector *AdvancedFont::symbolTestFeatures(char character, int *status)
{
    // A vector computed ahead by load answers as its own request did: null
    // and status GlyphMissing when the face has no glyph for it.
    for (int i = m_featureItems.size() - m_symbolItems; i < m_featureItems.size(); ++i) {
        if (m_featureItems.at(i).character != character)
            continue;
        const int itemStatus = m_featureItems.at(i).status;
        if (status)
            *status = itemStatus;
        QMutexLocker locker(&featureCacheMutex());
        return itemStatus == GlyphMissing ? nullptr : m_features.value(ushort(character), nullptr);
    }
    return getFeatures(ushort(character), status);
}

bool AdvancedFont::isSymbolFont(bool *distanceUndefined)
{
    int status = FeaturesOk;
    const GlyphFeatureVector *lower = symbolTestFeatures('o', nullptr);
    const GlyphFeatureVector *upper = symbolTestFeatures('O', &status);
    // Asked for again later (the record, a second test), they are plain
    // cache requests.
    m_symbolItems = 0;
    if (status != FeaturesOk)
        return true;

    const float distance = featuresDistance(lower, upper);
    qDebug().noquote() << "M_4_ Font: " << m_staticFont->familyName() << " a-A distance=" << distance;
    const bool undefined = std::isnan(distance);
    if (undefined && distanceUndefined)
        *distanceUndefined = true;
    return undefined || distance > 40 || m_staticFont->familyName() == QLatin1String("Wingdings") || !lower
           || !upper;
}

QList<double> AdvancedFont::featureMaximums()
{
    if (m_featureMaxima.isEmpty()) {
        QMutexLocker locker(&featureCacheMutex());
        QList<const QVector<float> *> vectors;
        for (const GlyphFeatureVector *vector : qAsConst(m_features))
            vectors.append(vector);
        m_featureMaxima = sim::featureMaximums(vectors);
    }
    return m_featureMaxima;
}

float AdvancedFont::featuresDistance(const GlyphFeatureVector *a, const GlyphFeatureVector *b)
{
    if (!a || !b)
        return 0.0f;
    return sim::featuresDistance(a, b, featureMaximums());
}

void AdvancedFont::classify()
{
    sim::FeatureMap featureMap;
    {
        QMutexLocker locker(&featureCacheMutex());
        // The reference tables hold 8-bit characters only.
        for (auto it = m_features.cbegin(); it != m_features.cend(); ++it) {
            if (it.key() < 256)
                featureMap.insert(char(it.key()), *it.value());
        }
    }
    FontClassifier().classify(*m_staticFont, featureMap, m_serifStyleOfL);
}

} // namespace vez
