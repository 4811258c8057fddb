#pragma once

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <memory>

class FontGroup;
class OrvFontRepository;
class SimilarFontsGroup;
class SystemFontGroupList;
class UserFontGroupList;

namespace api {
namespace rest {

// What the font resources need of the font management service. Handlers run
// in the GUI thread and read through it directly; their writes call it from
// the server's writer thread. The calls that run a command start it and
// return once it has finished.
class FontServiceInterface
{
public:
    struct ActivityResult
    {
        int fontId = 0;
        int errorCode = 0;
        int conflictingFont = -1;
    };

    virtual ~FontServiceInterface() = default;

    virtual QSharedPointer<OrvFontRepository> fontRepository() const = 0;
    virtual QSharedPointer<SystemFontGroupList> systemFontGroupList() const = 0;
    virtual QSharedPointer<UserFontGroupList> userFontGroupList() const = 0;

    // A recently added, activated or deactivated group of at most limit
    // fonts; null for other ids.
    virtual QSharedPointer<FontGroup> createRecentLimitedFontGroup(int groupId, int limit) = 0;
    virtual QSharedPointer<SimilarFontsGroup> similarFontsGroup(int fontId, int resultLimit,
                                                                const QList<int> &candidateIds, int method) = 0;

    // Runs the activity change (0 deactivate, 1 temporarily, 2 permanently)
    // and answers one result per font, in no fixed order. recorded: whether
    // the library took the new activity of the fonts changed; when it did
    // not, the system has it all the same, and the store's reason is the
    // calling thread's last store error.
    virtual QList<ActivityResult> setFontActivityType(const QList<int> &fontIds, int activityType,
                                                      bool *recorded) = 0;
    // Removes the fonts from the library as the window does (their
    // activation by this program first); whether they were removed.
    virtual bool removeFonts(const QList<int> &fontIds) = 0;

    virtual int addGroup(const QString &name) = 0;
    virtual bool removeGroup(int groupId) = 0;
    virtual bool renameGroup(int groupId, const QString &name) = 0;
    virtual bool clearGroup(int groupId) = 0;
    // Run the membership commands; whether the change was stored. Here and
    // in the other writes, a store's refusal is the calling thread's last
    // store error (DatabaseConnectionFactory::lastError()).
    virtual bool addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds) = 0;
    virtual bool removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds) = 0;

    // Shows a font file in the desktop's file manager.
    virtual void showFileInFileManager(const QString &path) = 0;
};

using FontServiceInterfacePtr = std::shared_ptr<FontServiceInterface>;

} // namespace rest
} // namespace api
