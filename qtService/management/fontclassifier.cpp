/*
 * Turns the feature vectors, family name and 'L' measure of an analysed font into scores and style
 * flags in its record. classify first sets the smart-choice scores from three reference folders,
 * then the name-based flags, and last one style class. That class comes from the name lists if
 * they know the family, and from the reference fonts otherwise.
 */
#include "fontclassifier.h"

#include "familyclassnames.h"
#include "referenceclassifier.h"
#include "referenceset.h"
#include "smartchoice.h"

#include <QDebug>

namespace vez {

FontClassifier::FontClassifier()
    : m_classFolder(QString::fromLatin1(sim::ReferenceSet::ClassFolder))
    , m_smartAllFolder(QString::fromLatin1(sim::ReferenceSet::SmartAllFolder))
    , m_smartBodyFolder(QString::fromLatin1(sim::ReferenceSet::SmartBodyFolder))
    , m_smartHeadlineFolder(QString::fromLatin1(sim::ReferenceSet::SmartHeadlineFolder))
{
}

void FontClassifier::setSmartFolders(const QString &all, const QString &body, const QString &headline)
{
    m_smartAllFolder = all;
    m_smartBodyFolder = body;
    m_smartHeadlineFolder = headline;
}

bool FontClassifier::isSerif(const QString &familyName, int serifMeasureOfL)
{
    // "Sans" is tested first because it overrules both other signs: "Rotis Sans Serif Std" is not
    // serif, although it contains "Serif" and whatever its 'L' measures.
    if (familyName.contains(QLatin1String("Sans")))
        return false;
    return familyName.contains(QLatin1String("Serif")) || serifMeasureOfL > SerifMeasureThreshold;
}

StaticFont::Classification FontClassifier::familyListClass(const QString &familyName)
{
    // The order decides for a name in several lists; "handwriting" has no
    // list, so handwriting comes only from the reference fonts.
    static const struct
    {
        const char *key;
        StaticFont::Classification classification;
    } order[] = {
        {"classic", StaticFont::Classic},         {"modern", StaticFont::Modern},
        {"handwriting", StaticFont::Handwriting}, {"blackletter", StaticFont::Blackletter},
        {"headline", StaticFont::Headline},       {"typewriter", StaticFont::Typewriter},
        {"comic", StaticFont::Comic},
    };
    // Fetched once before the loop, as each call builds the whole map again.
    const QMap<QString, QStringList> names = familyClassNames();
    for (const auto &entry : order) {
        if (isFamilyInClass(names, QString::fromLatin1(entry.key), familyName))
            return entry.classification;
    }
    return StaticFont::NoClassification;
}

void FontClassifier::classify(StaticFont &font, const sim::FeatureMap &featureMap, int serifMeasureOfL) const
{
    const struct
    {
        // Refers to the classifier's own folder members, so the table must not outlive this call.
        const QString &folder;
        void (StaticFont::*set)(int);
    } scores[] = {
        {m_smartAllFolder, &StaticFont::setSmartChoiceAll},
        {m_smartBodyFolder, &StaticFont::setSmartChoiceBody},
        {m_smartHeadlineFolder, &StaticFont::setSmartChoiceHead},
    };
    for (const auto &entry : scores) {
        double score = 0.0;
        // When no distance can be had, the setter is skipped and the record keeps the score it
        // already holds.
        if (sim::getMultiDistance(featureMap, entry.folder, &score))
            (font.*entry.set)(sim::smartChoiceValue(score));
    }

    const QString family = font.familyName();
    qDebug().noquote() << "M_4_ Classifying with other fonts...:" << family;

    // This flag is only ever switched on here, whereas Serif below is written either way.
    if (family.contains(QLatin1String("Comic Sans"), Qt::CaseInsensitive))
        font.setClassification(StaticFont::HatedFonts, true);
    font.setClassification(StaticFont::Serif, isSerif(family, serifMeasureOfL));

    StaticFont::Classification style = familyListClass(family);
    if (style == StaticFont::NoClassification) {
        // Starts at 0, so the style remains unnamed if the comparison assigns no class.
        int classNumber = 0;
        sim::classifyByReferenceFonts(featureMap, &classNumber, m_classFolder);
        // The cast requires the class numbers of the reference set to equal the enum values.
        style = StaticFont::Classification(classNumber);
    }
    // Class 0 has no name: the record only gains a separating blank.
    font.setClassification(style, true);

    qDebug().noquote() << "M_4_ Other info2:" << font.otherInfo2();
}

} // namespace vez
