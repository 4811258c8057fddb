#include "systemfontmanager.h"

#include "fontmanagerstrategylinux.h"
#include "orvfontfile.h"

namespace orvane {
namespace systemfm {

SystemFontManager::SystemFontManager()
{
    setStrategy(new FontManagerStrategyLinux);
}

SystemFontManager::~SystemFontManager() = default;

QSet<SystemFontDescriptor> SystemFontManager::activeFonts()
{
    return m_strategy->activeFonts();
}

QStringList SystemFontManager::activeFontFiles()
{
    return m_strategy->activeFontFiles();
}

void SystemFontManager::notifyFontsChanged()
{
    m_strategy->notifyFontsChanged();
}

bool SystemFontManager::isActivatableFontFile(const QString &filePath)
{
    const int format = OrvFontFile::formatOfFile(filePath);
    return format >= OrvFontFile::TrueTypeFormat && format <= OrvFontFile::Type1Format;
}

void SystemFontManager::setStrategy(FontManagerStrategyInterface *strategy)
{
    const bool replaced = !m_strategy.isNull();
    m_strategy.reset(strategy);
    connect(m_strategy.data(), &FontManagerStrategyInterface::activeFontsChanged,
            this, &SystemFontManager::activeFontsChanged);
    // Another strategy may well know another set.
    if (replaced)
        emit activeFontsChanged();
}

} // namespace systemfm
} // namespace orvane
