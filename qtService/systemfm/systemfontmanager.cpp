#include "systemfontmanager.h"

#include "fontmanagerstrategylinux.h"

namespace orvane {
namespace systemfm {

SystemFontManager::SystemFontManager()
    : m_strategy(new FontManagerStrategyLinux)
{
    connect(m_strategy.data(), &FontManagerStrategyInterface::activeFontsChanged,
            this, &SystemFontManager::activeFontsChanged);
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

} // namespace systemfm
} // namespace orvane
