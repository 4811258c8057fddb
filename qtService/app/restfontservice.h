/*
 * Adapts the back end's FontManagementService to the interface that the REST layer calls. Lookups
 * hand out shared pointers to the repository and the groups, while edits take plain ids and names
 * and report back with a bool, an int or a list of ActivityResult.
 */
#pragma once

#include "fontserviceinterface.h"

#include <QSharedPointer>

// A forward declaration is enough, because QSharedPointer fixes its deleter where the object is
// first wrapped, not here.
class FontManagementService;

// The local HTTP service's view of the running back end: the font, group
// and preview resources reach the library through it.
class RestFontService : public api::rest::FontServiceInterface
{
public:
    explicit RestFontService(QSharedPointer<FontManagementService> service);

    QSharedPointer<OrvFontRepository> fontRepository() const override;
    QSharedPointer<SystemFontGroupList> systemFontGroupList() const override;
    QSharedPointer<UserFontGroupList> userFontGroupList() const override;
    QSharedPointer<FontGroup> createRecentLimitedFontGroup(int groupId, int limit) override;
    QSharedPointer<SimilarFontsGroup> similarFontsGroup(int fontId, int resultLimit,
                                                        const QList<int> &candidateIds, int method) override;
    QList<ActivityResult> setFontActivityType(const QList<int> &fontIds, int activityType) override;
    int addGroup(const QString &name) override;
    bool removeGroup(int groupId) override;
    bool renameGroup(int groupId, const QString &name) override;
    bool clearGroup(int groupId) override;
    bool addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds) override;
    bool removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds) override;
    void showFileInFileManager(const QString &path) override;

private:
    // A strong reference: the service cannot be destroyed while this object still holds it.
    QSharedPointer<FontManagementService> m_service;
};
