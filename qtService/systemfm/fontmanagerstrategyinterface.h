#pragma once

#include "systemfontdescriptor.h"

#include <QObject>
#include <QSet>
#include <QStringList>

namespace orvane {
namespace systemfm {

// What the system font manager needs of a platform: which font files are
// active and a signal when that set may have changed.
class FontManagerStrategyInterface : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QSet<SystemFontDescriptor> activeFonts() = 0;
    virtual QStringList activeFontFiles() = 0;
    virtual void notifyFontsChanged() = 0;

signals:
    void activeFontsChanged();
};

} // namespace systemfm
} // namespace orvane
