/*
 * Answers real HTTP requests inside the test process, so that a test can compare an answer with
 * the stored state behind it. Service owns the server and shares one Library with it. A request
 * passed to send() travels over a socket to the server, whose resources call back into Library;
 * Library passes the work on to the repository, the user database or a command run to its end. The
 * reply comes back parsed as an Answer, and the test can then look into the same Library.
 */
#pragma once

#include "groupsfixture.h"
#include "testwait.h"
#include "relationalfontrepositorystrategy.h"
#include "rawhttpclient.h"

#include "fontactivitychangecommand.h"
#include "fontserviceinterface.h"
#include "recentlyactivatedfontsgroup.h"
#include "recentlyaddedfontsgroup.h"
#include "removefontscommand.h"
#include "recentlydeactivatedfontsgroup.h"
#include "server.h"
#include "userfontgrouplist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The font resources over a real library (vez.db and user.db in a temporary
// folder, the repository, the built-in and user group lists and the activity
// command) served in-process on 127.0.0.1, port 0.
namespace restresourcestest {

class Library : public api::rest::FontServiceInterface
{
public:
    // The user list takes the All Fonts group out of the store, so the store's groups are built
    // before it.
    Library()
    {
        store.buildGroups();
        users = UserFontGroupListPtr::create(store.group(SystemFontGroupList::AllFontsGroupId),
                                             store.userDatabase);
    }

    QSharedPointer<OrvFontRepository> fontRepository() const override { return store.repository; }
    QSharedPointer<SystemFontGroupList> systemFontGroupList() const override { return store.builtIn; }
    QSharedPointer<UserFontGroupList> userFontGroupList() const override { return users; }

    // Makes a new group on each call. An id other than the three recent groups gives a null
    // pointer, yet still counts in recentGroupsMade.
    QSharedPointer<FontGroup> createRecentLimitedFontGroup(int groupId, int limit) override
    {
        ++recentGroupsMade;
        switch (groupId) {
        case SystemFontGroupList::RecentlyAddedFontsGroupId:
            return FontGroupPtr(new RecentlyAddedFontsGroup(store.existing, limit));
        case SystemFontGroupList::RecentlyActivatedFontsGroupId:
            return FontGroupPtr(new RecentlyActivatedFontsGroup(store.existing, limit));
        case SystemFontGroupList::RecentlyDeactivatedFontsGroupId:
            return FontGroupPtr(new RecentlyDeactivatedFontsGroup(store.existing, limit));
        default:
            return {};
        }
    }
    // No search is run: the count shows a test that one was asked for, and the caller gets a null
    // group.
    QSharedPointer<SimilarFontsGroup> similarFontsGroup(int, int, const QList<int> &, int) override
    {
        ++similaritySearches;
        return {};
    }
    // Blocks until the command ends, since its state and results are read right after. *recorded
    // turns false when the command as a whole failed; what became of a single font is in its own
    // result. The pointer is written without a check, so it must not be null.
    QList<ActivityResult> setFontActivityType(const QList<int> &fontIds, int activityType, bool *recorded) override
    {
        ++activityChanges;
        auto command = FontActivityChangeCommandPtr::create(
            store.repository, store.group(SystemFontGroupList::SystemFontsGroupId), fontIds,
            orvane::systemfm::ActivityType(activityType));
        command->startAndWait();
        *recorded = command->state() != AbstractAsynchronousCommand::Failed;
        QList<ActivityResult> results;
        const auto table = command->results();
        for (const auto &result : table)
            results.append({result.fontId, result.result, result.conflictingFontId});
        return results;
    }
    bool removeFonts(const QList<int> &fontIds) override
    {
        auto command = RemoveFontsCommandPtr::create(fontIds, store.repository);
        command->startAndWait();
        return command->state() == AbstractAsynchronousCommand::Finished;
    }
    // An id of 0 means that no group was made. isEmpty() holds for a null or zero-length name, not
    // for one made of blanks.
    int addGroup(const QString &name) override
    {
        return name.isEmpty() ? 0 : store.userDatabase->addGroup(name, 0);
    }
    bool removeGroup(int groupId) override { return store.userDatabase->removeGroup(groupId); }
    // With failRename set the database is not called at all, so a test can see a failed rename
    // with the stored name untouched.
    bool renameGroup(int groupId, const QString &name) override
    {
        return !failRename && store.userDatabase->updateGroup(groupId, name, -1);
    }
    bool clearGroup(int groupId) override { return store.userDatabase->clearGroup(groupId); }
    bool addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds) override
    {
        return changeMemberships(groupIds, fontIds, true);
    }
    bool removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds) override
    {
        return changeMemberships(groupIds, fontIds, false);
    }
    void showFileInFileManager(const QString &path) override { revealed.append(path); }

    // A record with the given family over a real face; unique hash per record.
    StaticFontPtr record(const QString &family, const QString &path = QStringLiteral(
                                                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    {
        StaticFontPtr font = store.makeRecord(path, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
        // The default path gives every record the same file, so the hash is what tells them apart:
        // the third record made, of family "Gamma", gets "Gamma-3".
        font->setFileHash(QStringLiteral("%1-%2").arg(family).arg(++m_serial));
        font->setFamilyName(family);
        font->setStyleName(QStringLiteral("Book"));
        font->setFormat(QStringLiteral("TrueType"));
        return font;
    }
    // Gives the new record's id, or 0 when the store returns no id for it.
    int add(const StaticFontPtr &font) { return store.add({font}).value(0); }

    QList<int> ids() { return groupstest::sorted(store.repository->fontIds()); }

    // Declared before the user list, which is made from its group and database, and so destroyed
    // after it.
    groupstest::Library store;
    UserFontGroupListPtr users;
    QStringList revealed;
    int recentGroupsMade = 0;
    int similaritySearches = 0;
    int activityChanges = 0;
    bool failRename = false;

private:
    // The user database knows fonts by hash, so the ids are translated first. All are looked up
    // before the first write: one unknown id returns false with no group touched. The groups are
    // then changed one at a time, and a failure ends the loop with the earlier groups already
    // changed.
    bool changeMemberships(const QList<int> &groupIds, const QList<int> &fontIds, bool add)
    {
        QList<OrvUserDatabase::FontHash> hashes;
        for (int id : fontIds) {
            const StaticFontPtr font = store.repository->font(id);
            if (!font)
                return false;
            hashes.append(font->fontHash());
        }
        for (int groupId : groupIds) {
            const bool ok = add ? store.userDatabase->addFontsToGroup(hashes, groupId)
                                : store.userDatabase->removeFontsFromGroup(hashes, groupId);
            if (!ok)
                return false;
        }
        return true;
    }

    int m_serial = 0;
};

struct Answer
{
    int status = 0;
    orvtest::RawResponse response;
    // Parses the body anew on each call. A body that is not JSON gives a null document, whose
    // array() and object() are empty.
    QJsonDocument json() const { return QJsonDocument::fromJson(response.body); }
};

class Service
{
public:
    Service()
        : library(std::make_shared<Library>())
    {
        // The routes are in place before the port opens, so no request can arrive ahead of them.
        server.addFontResources(library);
        server.listen(0);
    }

    // Each header in extraHeaders must end with its own CR LF, as the blank line that closes the
    // head follows directly.
    Answer send(const QByteArray &method, const QByteArray &target, const QByteArray &body = QByteArray(),
                const QByteArray &extraHeaders = QByteArray())
    {
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: localhost:" +
                             QByteArray::number(server.serverPort()) + "\r\n" + extraHeaders;
        // Null and empty differ here: QByteArray() sends no Content-Length, while QByteArray("")
        // sends "Content-Length: 0".
        if (!body.isNull())
            request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        request += "\r\n" + body;
        // The server closes the connection after its answer: the wait ends
        // then, however long the largest previews take on a busy machine.
        const orvtest::RawExchange exchange =
            orvtest::rawExchange(server.serverPort(), {request}, 30, orvtest::HangMs);
        Answer answer;
        // With nothing parsed, value(0) gives a default response instead of reading past the end.
        answer.response = orvtest::parseResponses(exchange.received).value(0);
        answer.status = answer.response.status();
        // Group and list changes are announced queued in places.
        QCoreApplication::processEvents();
        return answer;
    }

    std::shared_ptr<Library> library;
    api::rest::Server server;
};

} // namespace restresourcestest
