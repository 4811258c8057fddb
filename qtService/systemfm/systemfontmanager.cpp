#include "systemfontmanager.h"

#include "fontmanagerstrategylinux.h"
#include "orvfontfile.h"

#include <QCoreApplication>

namespace orvane {
namespace systemfm {

SystemFontManager::SystemFontManager()
{
    // Made by whichever thread asks first: in the service the back end's,
    // which ends before the application, or a pool thread, which runs no
    // event loop. The manager, and the strategy's timer and folder watcher
    // with it, live where the application does, and end with it there.
    if (const QCoreApplication *application = QCoreApplication::instance()) {
        if (thread() != application->thread())
            moveToThread(application->thread());
    }
}

SystemFontManager::~SystemFontManager() = default;

QSet<SystemFontDescriptor> SystemFontManager::activeFonts()
{
    return strategy()->activeFonts();
}

QStringList SystemFontManager::activeFontFiles()
{
    return strategy()->activeFontFiles();
}

bool SystemFontManager::hasReadActiveFonts()
{
    return strategy()->hasReadActiveFonts();
}

FontFileStates *SystemFontManager::fileStates()
{
    return strategy()->fileStates();
}

QHash<QString, int> SystemFontManager::activateFontPermanently(const QString &filePath, const QSet<QString> &postScriptNames,
                                                               const QStringList &fullNames,
                                                               QHash<QString, QString> *conflictingFiles)
{
    return strategy()->activateFontPermanently(filePath, postScriptNames, fullNames, conflictingFiles);
}

QHash<QString, int> SystemFontManager::activateFontTemporarily(const QString &filePath, const QSet<QString> &postScriptNames,
                                                               const QStringList &fullNames,
                                                               QHash<QString, QString> *conflictingFiles)
{
    return strategy()->activateFontTemporarily(filePath, postScriptNames, fullNames, conflictingFiles);
}

QHash<QString, int> SystemFontManager::deactivateFont(const QString &filePath, const QSet<QString> &postScriptNames)
{
    return strategy()->deactivateFont(filePath, postScriptNames);
}

bool SystemFontManager::releaseFont(const QString &filePath)
{
    return strategy()->releaseFont(filePath);
}

void SystemFontManager::notifyFontsChanged()
{
    strategy()->notifyFontsChanged();
}

void SystemFontManager::notifyFilesReplaced(const QStringList &filePaths)
{
    strategy()->notifyFilesReplaced(filePaths);
}

bool SystemFontManager::isActivatableFontFile(const QString &filePath)
{
    const int format = OrvFontFile::formatOfFile(filePath);
    return format >= OrvFontFile::TrueTypeFormat && format <= OrvFontFile::Type1Format;
}

void SystemFontManager::suspendNotifications()
{
    QMutexLocker locker(&m_suspendMutex);
    ++m_suspendCount;
}

void SystemFontManager::resumeNotifications()
{
    QMutexLocker locker(&m_suspendMutex);
    if (m_suspendCount > 0)
        --m_suspendCount;
}

void SystemFontManager::onStrategyChanged()
{
    {
        QMutexLocker locker(&m_suspendMutex);
        if (m_suspendCount > 0)
            return;
    }
    emit activeFontsChanged();
}

FontManagerStrategyInterface *SystemFontManager::strategy()
{
    QMutexLocker locker(&m_strategyMutex);
    if (!m_strategy) {
        auto *platform = new FontManagerStrategyLinux;
        // Taken over before it moves: what it told while it was made waits
        // in its events, which the manager's loop may take up the moment
        // they are moved there, and an emit nobody is connected to yet is
        // lost.
        adopt(platform);
        // Its timer and watcher must run where the manager lives.
        if (platform->thread() != thread())
            platform->moveToThread(thread());
    }
    return m_strategy.data();
}

void SystemFontManager::adopt(FontManagerStrategyInterface *strategy)
{
    m_strategy.reset(strategy);
    {
        // What another strategy told is no notice of this one's.
        QMutexLocker locker(&m_noticesMutex);
        m_notices.clear();
    }
    connect(m_strategy.data(), &FontManagerStrategyInterface::activeFontsChanged,
            this, &SystemFontManager::onStrategyChanged, Qt::DirectConnection);
    connect(m_strategy->fileStates(), &FontFileStates::libraryFilesSettled, this,
            &SystemFontManager::libraryFilesSettled, Qt::DirectConnection);
    connect(
        m_strategy.data(), &FontManagerStrategyInterface::folderNotice, this,
        [this](const QString &text) {
            QMutexLocker locker(&m_noticesMutex);
            m_notices.append(text);
            if (m_notices.size() > MaxKeptNotices)
                m_notices.removeFirst();
            emit folderNotice(text);
        },
        Qt::DirectConnection);
    connect(m_strategy.data(), &FontManagerStrategyInterface::shareAnswersAgain, this,
            &SystemFontManager::shareAnswersAgain, Qt::DirectConnection);
}

QStringList SystemFontManager::connectFolderNotices(QObject *receiver, const std::function<void(const QString &)> &told)
{
    QMutexLocker locker(&m_noticesMutex);
    connect(this, &SystemFontManager::folderNotice, receiver, told);
    return m_notices;
}

void SystemFontManager::setStrategy(FontManagerStrategyInterface *strategy)
{
    bool replaced;
    {
        QMutexLocker locker(&m_strategyMutex);
        replaced = !m_strategy.isNull();
        adopt(strategy);
    }
    // Another strategy may well know another set.
    if (replaced)
        emit activeFontsChanged();
}

} // namespace systemfm
} // namespace orvane
