#pragma once

#include "fontserviceinterface.h"

class FontManagementService;

namespace api {
namespace rest {

// The font resources' view of the running font management service: the
// calls that return a command start it and wait for it here.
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
    QList<ActivityResult> setFontActivityType(const QList<int> &fontIds, int activityType) override;
    int addGroup(const QString &name) override;
    bool removeGroup(int groupId) override;
    bool renameGroup(int groupId, const QString &name) override;
    bool clearGroup(int groupId) override;
    bool addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds) override;
    bool removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds) override;
    void showFileInFileManager(const QString &path) override;

private:
    // Runs a membership change to its end and returns once the user groups show it.
    template<typename CommandPtr>
    bool runMembershipCommand(const CommandPtr &command);

    QSharedPointer<FontManagementService> m_service;
};

} // namespace rest
} // namespace api
