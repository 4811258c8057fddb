#pragma once

#include "fontmanagerstrategyinterface.h"

namespace orvane {
namespace systemfm {

// The Linux strategy. Activation is not wired to the desktop yet, so no file
// counts as active.
class FontManagerStrategyLinux : public FontManagerStrategyInterface
{
    Q_OBJECT

public:
    using FontManagerStrategyInterface::FontManagerStrategyInterface;

    QSet<SystemFontDescriptor> activeFonts() override;
    QStringList activeFontFiles() override;
    void notifyFontsChanged() override;
};

} // namespace systemfm
} // namespace orvane
