#pragma once

#include "similaritykernel.h"

#include <QList>
#include <QString>

namespace sim {

// Writes a reference set folder (layout in referenceset.h) from the feature
// vectors and measures of its fonts, in the order they are added.
class ReferenceSetBuilder
{
public:
    struct Font
    {
        QString postScriptName;
        QString classWord; // empty in the smart sets
        FeatureMap features; // every character of the full set
        int hhe = 0;
        int hwe = 0;
        int hwi = 0;
        bool serif = false;
    };

    // withInfo: whether features_info.bin names the fonts (the class set)
    // or stays empty (the smart sets).
    explicit ReferenceSetBuilder(bool withInfo);

    void addFont(const Font &font);
    int fontCount() const { return m_fonts.size(); }

    // Per feature the largest absolute value over every row of every
    // character, NaN left out.
    QVector<float> maximums() const;

    // False with a message when a file cannot be written.
    bool write(const QString &folder, QString *error = nullptr) const;

private:
    bool m_withInfo;
    QList<Font> m_fonts;
};

} // namespace sim
