#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The fixed tables of the font manager window: size lists, font list
// columns, sample texts, format names and resource names.
class OrvUiTables
{
public:
    // Pixel sizes of the preview size choice.
    static QList<int> previewSizes();
    // One waterfall row per size.
    static QList<int> waterfallSizes();
    // The character map's size choice.
    static QList<int> characterMapSizes();

    // Font list columns shown on a first start.
    static QList<int> defaultVisibleColumns();
    // Columns offered in the font list header's menu: 0 and 2 to 20.
    static QList<int> headerMenuColumns();

    static QString sampleTextsResource();
    // The entry for a text of the user's own, first in the sample text choices.
    static QString ownSampleText();
    // "Own sample text" followed by every line of the sample text resource.
    static QStringList sampleTexts();

    // Format names of the format filter, in the order offered; they are
    // compared with the records' "format" property.
    static QStringList formatNames();

    // Image provider id of the character map's glyph images.
    static QString characterImageProviderId();
};
