/*
 * Activates or deactivates fonts in the system and then stores the change in the library. Font ids
 * are first grouped by file, since the system font manager is called once per file with the
 * PostScript names wanted from it. activate() or deactivate() notes a result per font and returns
 * the fonts that really changed, and record() writes just those to the library. System
 * notifications are held back during the run and sent once at its end. m_lock guards the results
 * and the current font, which other threads may read while the command runs.
 */
#include "fontactivitychangecommand.h"

#include "databaseconnectionfactory.h"
#include "fontconfigpaths.h"
#include "fontfilestates.h"
#include "libraryfilelooks.h"
#include "orvfontrepository.h"
#include "orvplatform.h"
#include "searchcriteria.h"
#include "systemfontmanager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSet>

using orvane::systemfm::SystemFontManager;

namespace {

// Keeps the system font manager's notifications back while alive.
class SuspendedNotifications
{
public:
    explicit SuspendedNotifications(SystemFontManager *manager)
        : m_manager(manager)
    {
        m_manager->suspendNotifications();
    }
    ~SuspendedNotifications() { resume(); }
    void resume()
    {
        // The pointer is cleared after the first call, so an explicit resume() and the one in the
        // destructor together resume the manager once. The suspend and resume calls stay paired on
        // an early exit as well.
        if (m_manager)
            m_manager->resumeNotifications();
        m_manager = nullptr;
    }

private:
    SystemFontManager *m_manager;
};

} // namespace

// The base class is initialised before the members, so fontIds.size() is read while the list is
// still whole; the move into m_fontIds comes later.
FontActivityChangeCommand::FontActivityChangeCommand(QSharedPointer<OrvFontRepository> fontRepository,
                                                     FontGroupPtr systemFontsGroup, QList<int> fontIds,
                                                     orvane::systemfm::ActivityType activityType)
    : StoreCommand(fontIds.size())
    , m_fontRepository(std::move(fontRepository))
    , m_systemFontsGroup(std::move(systemFontsGroup))
    , m_fontIds(std::move(fontIds))
    , m_activityType(activityType)
{
}

FontActivityChangeCommand::~FontActivityChangeCommand()
{
    // Waits here, while the members still exist, because a running operator()() uses them.
    waitForFinished();
}

QHash<int, FontActivityChangeCommand::FontActivityResult> FontActivityChangeCommand::results() const
{
    QReadLocker locker(&m_lock);
    return m_results;
}

StaticFontPtr FontActivityChangeCommand::currentFont() const
{
    QReadLocker locker(&m_lock);
    return m_currentFont;
}

void FontActivityChangeCommand::setResult(int fontId, int result, int conflictingFontId)
{
    // A later result for the same font replaces the earlier one, so the Success set while
    // collecting gives way to a conflict or failure found afterwards.
    QWriteLocker locker(&m_lock);
    FontActivityResult &entry = m_results[fontId];
    entry.fontId = fontId;
    entry.result = result;
    entry.conflictingFontId = conflictingFontId;
}

void FontActivityChangeCommand::operator()()
{
    if (state() == Canceled)
        return;
    begin();

    SystemFontManager *manager = SystemFontManager::instance();
    SuspendedNotifications suspended(manager);
    setProgressTotal(m_fontIds.size());

    // The order matters: the files must be known before those on shares can be looked at, and the
    // looks must be done before the manager is asked to change anything.
    const FilesAndFonts files = collectFonts();
    lookAtFilesOnShares(files);
    QList<StaticFontPtr> changed;
    if (m_fontRepository)
        changed = m_activityType == orvane::systemfm::Inactive ? deactivate(files) : activate(files);

    // Progress moves by file index during the run while the total counts fonts, so it is brought
    // to the end here: five fonts in two files report 0, 1 and then 5.
    setProgressCurrent(m_fontIds.size());
    // Resumed before the notification is sent, as it would otherwise fall under the suspension.
    suspended.resume();
    manager->notifyFontsChanged();

    finish(record(changed));
}

// The system has the change already: the record follows it. A library held
// by another program is waited for again (the change made is recorded once
// it lets go), unless the command is canceled; any other refusal is final.
bool FontActivityChangeCommand::record(const QList<StaticFontPtr> &changed)
{
    // With no font changed in the system there is nothing to store, and that counts as success.
    if (changed.isEmpty())
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    // The epoch stands for "not set". An activation stores the current time as dateActivated and
    // the epoch as dateDeactivated; a deactivation stores them the other way round.
    const QDateTime zero = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const bool activated = m_activityType != orvane::systemfm::Inactive;
    for (const StaticFontPtr &font : changed) {
        font->setDateActivated(activated ? now : zero);
        font->setDateDeactivated(activated ? zero : now);
    }
    vez::StaticFont::UserData values;
    values.activityType = activated ? int(m_activityType) : 0;
    const QStringList properties{QStringLiteral("dateActivated"), QStringLiteral("dateDeactivated"),
                                 QStringLiteral("activityType")};
    // Makes at least one attempt, even after a cancel, because the system has already been
    // changed; the cancel is looked at only once an attempt has failed.
    for (int attempt = 1;; ++attempt) {
        // Clears an error left by earlier work, which would otherwise be taken for the cause of
        // this update's failure.
        DatabaseConnectionFactory::clearLastError();
        if (m_fontRepository->updateFonts(changed, properties, values))
            return true;
        // False without a failure of the store: fonts removed from the
        // library meanwhile, which have no record to keep it.
        const QSqlError error = DatabaseConnectionFactory::lastError();
        if (error.type() == QSqlError::NoError)
            return true;
        // Tries again only while the store is busy, attempts are left and nobody canceled. With
        // RecordAttempts at 3, say, the third busy answer would end the loop.
        if (!DatabaseConnectionFactory::isBusy(error) || attempt >= RecordAttempts || state() == Canceled) {
            qDebug().noquote() << "E_1_FontActivityChangeCommand: the activity of" << changed.size()
                               << "fonts was changed but not recorded:" << DatabaseConnectionFactory::errorCause(error);
            return false;
        }
        qDebug().noquote() << "W_1_FontActivityChangeCommand: recording the activity again, attempt" << attempt + 1
                           << "of" << RecordAttempts << "after:" << DatabaseConnectionFactory::errorCause(error);
    }
}

FontActivityChangeCommand::FilesAndFonts FontActivityChangeCommand::collectFonts()
{
    // Files keep the order in which they first appear. fileIndexes maps a file name to its
    // position in the list: fonts 4 and 7 from one file and 9 from another give two entries, the
    // first holding 4 and 7.
    FilesAndFonts files;
    QHash<QString, int> fileIndexes;
    QSet<int> seen;
    for (int id : qAsConst(m_fontIds)) {
        setResult(id, Success);
        if (seen.contains(id))
            continue; // one font, one change
        seen.insert(id);
        const StaticFontPtr font = m_fontRepository ? m_fontRepository->font(id) : StaticFontPtr();
        if (!font) {
            setResult(id, FontNotFound);
            continue;
        }
        const QString fileName = font->fileName();
        if (fileName.isEmpty()) {
            setResult(id, NoFileName);
            continue;
        }
        // An index is kept rather than a pointer, since appending to the list may move its
        // entries.
        auto it = fileIndexes.constFind(fileName);
        if (it == fileIndexes.cend()) {
            it = fileIndexes.insert(fileName, files.size());
            files.append(qMakePair(fileName, QList<StaticFontPtr>()));
        }
        files[*it].second.append(font);
    }
    return files;
}

// The system's font manager looks at nothing on a share: it goes by what
// the share's worker tells of the files there now (and of the other file of
// a Type 1 pair), within the looks' bound.
void FontActivityChangeCommand::lookAtFilesOnShares(const FilesAndFonts &files)
{
    using orvane::systemfm::FontconfigPaths;
    using orvane::systemfm::FontFileStates;
    QStringList paths;
    for (const auto &file : files) {
        if (!FontFileStates::isLeftToChildren(file.first))
            continue;
        paths.append(file.first);
        paths.append(FontconfigPaths::companionsOnShare(file.first));
    }
    // With local files alone there is nothing to ask a worker, so no looks are set up.
    if (paths.isEmpty())
        return;
    // The callback lets a cancel of this command end the wait for a slow share.
    LibraryFileLooks looks([this] { return state() == Canceled; });
    looks.states(paths, false);
}

void FontActivityChangeCommand::takeUp(const StaticFontPtr &font, int fileIndex)
{
    // The font is stored before the signal is sent, and the lock is released first, so a slot that
    // calls currentFont() gets this font and does not block.
    setProgressCurrent(fileIndex);
    {
        QWriteLocker locker(&m_lock);
        m_currentFont = font;
    }
    emit currentFontChanged();
}

int FontActivityChangeCommand::libraryConflict(const StaticFontPtr &font, const QString &fileName)
{
    // Looks for a font with the same PostScript name that is active, exists on disk and lies in
    // another file. Leaving out the own file lets a font that is already active be activated again
    // without conflicting with itself.
    const SearchCriteriaPtr criteria = SearchCriteria::createAnd();
    criteria->addChild(SearchCriteria::createEqual(QStringLiteral("postScriptName"), font->postScriptName()));
    criteria->addChild(SearchCriteria::createNotEqual(QStringLiteral("activityType"), 0));
    criteria->addChild(SearchCriteria::createEqual(QStringLiteral("fileExists"), true));
    criteria->addChild(SearchCriteria::createNotEqual(QStringLiteral("fileName"), fileName));
    const QList<StaticFontPtr> found = m_fontRepository->findMatchingFonts(criteria);
    // The first hit whose own values still meet the conditions is reported; -1 means no conflict.
    for (const StaticFontPtr &other : found) {
        if (other && other->fileName() != fileName && other->activityType() != 0 && other->fileExists())
            return other->id();
    }
    return -1;
}

QList<StaticFontPtr> FontActivityChangeCommand::activate(const FilesAndFonts &files)
{
    SystemFontManager *manager = SystemFontManager::instance();
    QList<StaticFontPtr> changed;
    // Needed beside the library query because the library learns of this run's activations only
    // later, in record(), so libraryConflict() cannot see them yet.
    QHash<QString, int> activatedNames; // PostScript name -> font id, in this run
    for (int index = 0; index < files.size(); ++index) {
        const QString &fileName = files.at(index).first;
        const QStringList fullNames = m_fontRepository->fullNamesForFile(fileName);

        QList<StaticFontPtr> fonts;
        QSet<QString> names;
        for (const StaticFontPtr &font : files.at(index).second) {
            takeUp(font, index);
            const QString name = font->postScriptName();
            const auto earlier = activatedNames.constFind(name);
            // If two files both hold a font named "Foo-Bold", the first one activated wins and the
            // second gets ConflictingFont with the first one's id. Fonts of one file sharing a
            // name do not clash here, as names are added only after the system has taken the file.
            if (earlier != activatedNames.cend()) {
                setResult(font->id(), ConflictingFont, *earlier);
                continue;
            }
            const int conflicting = libraryConflict(font, fileName);
            if (conflicting != -1) {
                setResult(font->id(), ConflictingFont, conflicting);
                continue;
            }
            fonts.append(font);
            names.insert(name);
        }

        // When all fonts of the file conflict, the manager is not called and the file stays as it
        // is.
        if (!names.isEmpty()) {
            QHash<QString, QString> conflictingFiles;
            const QHash<QString, int> statuses = m_activityType == orvane::systemfm::Permanent
                ? manager->activateFontPermanently(fileName, names, fullNames, &conflictingFiles)
                : manager->activateFontTemporarily(fileName, names, fullNames, &conflictingFiles);
            for (const StaticFontPtr &font : qAsConst(fonts)) {
                const QString name = font->postScriptName();
                // Status 1 is a failure and 2 a conflict found by the system. Any other value is a
                // success, and so is a name missing from the answer, which reads as 0.
                const int status = statuses.value(name, 0);
                if (status == 1) {
                    setResult(font->id(), ActivationFailed);
                } else if (status == 2) {
                    // The system names the conflicting file, not a font id. Its path is turned to
                    // forward slashes and looked up together with the name; the id stays -1 when
                    // the library has no such font.
                    int conflictingId = -1;
                    const QString other = conflictingFiles.value(name);
                    if (!other.isEmpty()) {
                        const SearchCriteriaPtr criteria = SearchCriteria::createAnd();
                        criteria->addChild(SearchCriteria::createEqual(QStringLiteral("fileName"),
                                                                       QDir::fromNativeSeparators(other)));
                        criteria->addChild(SearchCriteria::createEqual(QStringLiteral("postScriptName"), name));
                        conflictingId = m_fontRepository->findMatchingFontIds(criteria).value(0, -1);
                    }
                    setResult(font->id(), ConflictingFont, conflictingId);
                } else {
                    setResult(font->id(), Success);
                    // Only fonts the system accepted are returned, so refused ones keep their
                    // stored dates and activity.
                    changed.append(font);
                    activatedNames.insert(name, font->id());
                }
            }
        }
        // The cancel is checked between files, after the results are noted, so changes already
        // made are still returned and recorded.
        if (state() == Canceled)
            break;
    }
    return changed;
}

bool FontActivityChangeCommand::isSystemFont(const StaticFontPtr &font) const
{
    // Either sign is enough: membership in the system fonts group or a file the platform counts as
    // its own. The group may be null, and then the file decides alone.
    return (m_systemFontsGroup && m_systemFontsGroup->contains(font->id()))
        || OrvPlatform::isSystemFontFile(font->fileName());
}

QList<StaticFontPtr> FontActivityChangeCommand::deactivate(const FilesAndFonts &files)
{
    SystemFontManager *manager = SystemFontManager::instance();
    QList<StaticFontPtr> changed;
    for (int index = 0; index < files.size(); ++index) {
        const QString &fileName = files.at(index).first;
        const QList<StaticFontPtr> &fonts = files.at(index).second;
        // The system deactivates files: one font of the operating system
        // keeps its whole file active, so no font of it may be stored as
        // inactive.
        bool systemFile = false;
        // The names of the whole file are gathered before anything is changed, because one system
        // font found last must still protect the fonts before it.
        QSet<QString> names;
        for (const StaticFontPtr &font : fonts) {
            takeUp(font, index);
            systemFile = isSystemFont(font) || systemFile;
            names.insert(font->postScriptName());
        }
        // With three fonts in a file, one of them a system font, all three get SystemFont and the
        // manager is not called.
        if (systemFile) {
            for (const StaticFontPtr &font : fonts)
                setResult(font->id(), SystemFont);
        } else if (!names.isEmpty()) {
            // The answer is read as in activate(): 1 failed, 2 conflict, anything else or a
            // missing name is a success.
            const QHash<QString, int> statuses = manager->deactivateFont(fileName, names);
            for (const StaticFontPtr &font : fonts) {
                const int status = statuses.value(font->postScriptName(), 0);
                if (status == 1) {
                    setResult(font->id(), ActivationFailed);
                } else if (status == 2) {
                    // No conflicting font id is given, since deactivateFont() is not asked for the
                    // files in conflict.
                    setResult(font->id(), ConflictingFont);
                } else {
                    setResult(font->id(), Success);
                    changed.append(font);
                }
            }
        }
        // Stops before the next file; what has been deactivated so far is still returned for the
        // record.
        if (state() == Canceled)
            break;
    }
    return changed;
}
