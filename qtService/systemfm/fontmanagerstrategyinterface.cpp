/*
 * Fallback behaviour for a platform that only reports active fonts: activation and deactivation
 * answer through statusForAll() without touching the file, and release succeeds. A strategy that
 * can change fonts overrides these and may still build its answers with the same helper.
 */
#include "fontmanagerstrategyinterface.h"

#include "systemfontmanager.h"

namespace orvane {
namespace systemfm {

// Made here, before a derived constructor's body runs, so that body can already hand fileStates()
// on; as a child object it is deleted with the strategy.
FontManagerStrategyInterface::FontManagerStrategyInterface(QObject *parent)
    : QObject(parent)
    , m_fileStates(new FontFileStates(this))
{
}

// The conflict map is never touched, so null may be passed for it.
QHash<QString, int> FontManagerStrategyInterface::activateFontPermanently(const QString &, const QSet<QString> &postScriptNames,
                                                                          const QStringList &, QHash<QString, QString> *)
{
    return statusForAll(postScriptNames, Failed);
}

QHash<QString, int> FontManagerStrategyInterface::activateFontTemporarily(const QString &, const QSet<QString> &postScriptNames,
                                                                          const QStringList &, QHash<QString, QString> *)
{
    return statusForAll(postScriptNames, Failed);
}

QHash<QString, int> FontManagerStrategyInterface::deactivateFont(const QString &, const QSet<QString> &postScriptNames)
{
    return statusForAll(postScriptNames, Failed);
}

bool FontManagerStrategyInterface::releaseFont(const QString &)
{
    return true; // a strategy that activates nothing has nothing to undo
}

bool FontManagerStrategyInterface::isSupportedFontFile(const QString &filePath)
{
    return SystemFontManager::isActivatableFontFile(filePath);
}

void FontManagerStrategyInterface::notifyFilesReplaced(const QStringList &)
{
}

// Two names with Failed give two entries of 1; an empty set gives an empty hash, which shows no
// failure.
QHash<QString, int> FontManagerStrategyInterface::statusForAll(const QSet<QString> &postScriptNames, int status)
{
    QHash<QString, int> result;
    for (const QString &name : postScriptNames)
        result.insert(name, status);
    return result;
}

} // namespace systemfm
} // namespace orvane
