#include "fontmanagerstrategylinux.h"

namespace orvane {
namespace systemfm {

QSet<SystemFontDescriptor> FontManagerStrategyLinux::activeFonts()
{
    return {};
}

QStringList FontManagerStrategyLinux::activeFontFiles()
{
    QStringList files;
    const QSet<SystemFontDescriptor> fonts = activeFonts();
    for (const SystemFontDescriptor &descriptor : fonts)
        files.append(descriptor.filePath());
    return files;
}

void FontManagerStrategyLinux::notifyFontsChanged()
{
    emit activeFontsChanged();
}

} // namespace systemfm
} // namespace orvane
