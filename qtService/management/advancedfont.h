#pragma once

#include "glyphfeatures.h"
#include "staticfont.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

class OrvFontFile;

namespace vez {

class AdvancedFont;

// One work item of the parallel feature computation.
struct CONCSTRUCT2
{
    AdvancedFont *font = nullptr;
    char character = 0;
    int status = 0; // 0, 8 (face not opened) or 9 (no glyph); informative only
};

// Maps over the work items: the features of the item's character.
void computeCharacterFeatures(CONCSTRUCT2 &item);

// The analyser of one font face in the analysis program: fills a fresh font
// record from the face and computes the feature vectors of a character set.
class AdvancedFont
{
public:
    // Status codes of getFeatures.
    enum FeatureStatus { FeaturesOk = 0, FaceNotOpened = 8, GlyphMissing = 9 };

    AdvancedFont();
    ~AdvancedFont();

    AdvancedFont(const AdvancedFont &) = delete;
    AdvancedFont &operator=(const AdvancedFont &) = delete;

    StaticFontPtr staticFont() const { return m_staticFont; }

    // Reads the face and fills the record; with features on, also computes
    // the vectors of every character of characterSet in parallel. False when
    // the face cannot be read.
    bool load(const QString &filePath, int faceIndex, const QString &originalFilePath, int *status,
              bool features, const QByteArray &characterSet = QByteArray(FullCharacterSet));

    // Fills the record from the face named by its fileName and faceIndex.
    bool loadAllMeta(bool *distanceUndefined, int *status);

    // Whether load computes the features on the global thread pool while it
    // reads the metadata (the default; a character set too small to share
    // out is computed afterwards in the calling thread all the same), or
    // afterwards in the calling thread, for an analysis that is given one
    // thread only.
    void setParallelFeatures(bool parallel) { m_parallelFeatures = parallel; }
    bool parallelFeatures() const { return m_parallelFeatures; }

    // The cached vector of a character, computed on the first request.
    // Owned by the analyser. Null on the request that finds the face has no
    // glyph for it; every later request gets the missing-glyph vector.
    // Safe to call from several threads at once.
    const GlyphFeatureVector *getFeatures(ushort character, int *status = nullptr);

    // A copy of every cached vector, missing-glyph ones included, for the
    // analysis record and the database. Call it once loading has finished:
    // during the parallel computation vectors are still being filled.
    QHash<ushort, GlyphFeatureVector> features() const;

    // Whether the face's 'o' and 'O' differ too much for letters (or cannot
    // be compared): then it is a symbol font. distanceUndefined is set when
    // their distance is not a number.
    bool isSymbolFont(bool *distanceUndefined);

    // Per feature the largest absolute value over the cached vectors;
    // computed on the first call after the feature computation, then kept.
    QList<double> featureMaximums();
    // Distance between two vectors of this face, normalised by its maxima.
    float featuresDistance(const GlyphFeatureVector *a, const GlyphFeatureVector *b);

    // The style measurements of the analyser's face (see FontMeasurements,
    // which holds them): the ink weight of "OUILT" (leaves the face at 120
    // pixels per em), the missing-letter test, Boxed, small capitals and
    // the italic angle in whole degrees.
    int getFontWeight();
    static void checkMissingLetters(OrvFontFile *face, bool *missingUpper, bool *missingLower);
    static bool isBoxed(OrvFontFile *face, bool upperCase);
    static bool isSmallCaps(OrvFontFile *face);
    static int getItalicAngle(OrvFontFile *face, ushort character);

    // Style classes and smart-choice scores from the family name, the serif
    // measure and the cached vectors.
    void classify();

    // The analyser's own face; usable only in the thread that loaded it.
    OrvFontFile *fontFile() const { return m_fontFile; }

private:
    // Consecutive work items that one thread computes with one private face:
    // opening a face costs more than rendering a character in it.
    struct FeatureRun
    {
        AdvancedFont *font = nullptr;
        int first = 0;
        int count = 0;
    };
    static void computeFeatureRun(FeatureRun &run);
    QList<FeatureRun> featureRuns(int runCount);
    // getFeatures on a face opened by the caller in this thread, or, when
    // face is null, on one of this call's own.
    const GlyphFeatureVector *getFeatures(ushort character, int *status, OrvFontFile *face);

    bool isSymbolByName() const;
    bool hasLoadableGlyphs() const;
    const GlyphFeatureVector *symbolTestFeatures(char character, int *status);

    StaticFontPtr m_staticFont;
    bool m_releaseStaticFont = true;
    QHash<ushort, GlyphFeatureVector *> m_features;
    int m_serifStyleOfL = 0;
    QList<double> m_featureMaxima;
    OrvFontFile *m_fontFile = nullptr;
    // The parallel feature computation of load, started by loadAllMeta once
    // the face has been checked.
    QList<CONCSTRUCT2> m_featureItems;
    QList<FeatureRun> m_featureRuns;
    QFuture<void> m_featureRun;
    bool m_featuresPending = false;
    bool m_parallelFeatures = true;
    int m_symbolItems = 0; // 'o' and 'O' items at the end of m_featureItems
};

} // namespace vez
