#pragma once

#include "fontserviceinterface.h"

class FontManagementService;

namespace api {
namespace rest {

// The font resources' view of the running font management service: the
// calls that return a command start it and wait for it here; a store's
// refusal is then the calling thread's last store error, wherever the
// command ran.
//
// Threads:
// - The window's thread (the main thread) runs the HTTP server, every
//   connection and every handler; it calls the adapter to read. The writes
//   call it from the server's one writer thread, in the order they came, so
//   that a write waiting for the database holds neither thread.
// - The service thread owns the font management service, the built-in and
//   user group lists and their groups; the groups learn of user.db changes
//   from signals queued into that thread.
// - The global thread pool runs the commands (membership changes, activity,
//   searches); user.db and the repository may be called from any thread.
// - Reads (group names, members, fonts) go straight to the groups and the
//   repository, under their own locks, from the window's thread.
// - A write is answered only once the service thread has handled the
//   changes queued for it, and a read after a write of the library (also a
//   scan's) waits for the same, so the next request of any client sees it:
//   the server holds them back for that (GroupsCatchUp), bounded, while
//   the window and other clients are served. Nothing on the window's thread
//   ever blocks on the service thread (no blocking queued call), so a busy
//   service thread cannot freeze the window, nor can the two deadlock.
class FontManagementServiceAdapter : public FontServiceInterface
{
public:
    explicit FontManagementServiceAdapter(QSharedPointer<FontManagementService> service);

    QSharedPointer<OrvFontRepository> fontRepository() const override;
    QSharedPointer<SystemFontGroupList> systemFontGroupList() const override;
    QSharedPointer<UserFontGroupList> userFontGroupList() const override;
    QSharedPointer<FontGroup> createRecentLimitedFontGroup(int groupId, int limit) override;
    QSharedPointer<SimilarFontsGroup> similarFontsGroup(int fontId, int resultLimit, const QList<int> &candidateIds,
                                                        int method) override;
    QList<ActivityResult> setFontActivityType(const QList<int> &fontIds, int activityType, bool *recorded) override;
    bool removeFonts(const QList<int> &fontIds) override;
    int addGroup(const QString &name) override;
    bool removeGroup(int groupId) override;
    bool renameGroup(int groupId, const QString &name) override;
    bool clearGroup(int groupId) override;
    bool addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds) override;
    bool removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds) override;
    void showFileInFileManager(const QString &path) override;

private:
    QSharedPointer<FontManagementService> m_service;
};

} // namespace rest
} // namespace api
