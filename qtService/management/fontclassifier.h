#pragma once

#include "similaritykernel.h"
#include "staticfont.h"

#include <QString>

namespace vez {

// Sorts an analysed font into style classes and sets its smart-choice
// scores: Serif and HatedFonts from the family name and the serif measure
// of 'L', a style class from the family-name lists or else from the nearest
// reference font. Reads the embedded reference sets unless told otherwise.
class FontClassifier
{
public:
    FontClassifier();

    // Other set folders, for sets that are not embedded.
    void setClassFolder(const QString &folder) { m_classFolder = folder; }
    void setSmartFolders(const QString &all, const QString &body, const QString &headline);

    void classify(StaticFont &font, const sim::FeatureMap &featureMap, int serifMeasureOfL) const;

    // The measure of 'L' above which a face counts as serif.
    static constexpr int SerifMeasureThreshold = 120;

    static bool isSerif(const QString &familyName, int serifMeasureOfL);
    // The class of the first family-name list holding the family, or 0.
    static StaticFont::Classification familyListClass(const QString &familyName);

private:
    QString m_classFolder;
    QString m_smartAllFolder;
    QString m_smartBodyFolder;
    QString m_smartHeadlineFolder;
};

} // namespace vez
