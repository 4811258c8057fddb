// Test helper: ends the application while a groups catch-up still waits for
// its answer, as the service does when it ends amid requests that wrote.
//
//   orv_catchupatend [--before-library]
//
// With --before-library a read waits for a library that is not open yet
// (the first moments of a start) when the catch-up ends, as the server ends
// it: the read must be let go of at once. Prints "ended answered" then.
//
// The groups live in a thread of their own that has made both hops of the
// round trip, so the answer lies undelivered in this thread's queue when the
// catch-up (with the server) goes and then the application object. Exits 0
// once the application object is gone; hangs or dies if the answer cannot
// be let go of there.

#include "groupscatchup.h"
#include "systemfontgrouplist.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

class GroupsOnly : public api::rest::FontServiceInterface
{
public:
    explicit GroupsOnly(SystemFontGroupListPtr groups) : m_groups(std::move(groups)) {}

    QSharedPointer<OrvFontRepository> fontRepository() const override { return {}; }
    QSharedPointer<SystemFontGroupList> systemFontGroupList() const override { return m_groups; }
    QSharedPointer<UserFontGroupList> userFontGroupList() const override { return {}; }
    QSharedPointer<FontGroup> createRecentLimitedFontGroup(int, int) override { return {}; }
    QSharedPointer<SimilarFontsGroup> similarFontsGroup(int, int, const QList<int> &, int) override { return {}; }
    QList<ActivityResult> setFontActivityType(const QList<int> &, int, bool *) override { return {}; }
    bool removeFonts(const QList<int> &) override { return false; }
    int addGroup(const QString &) override { return 0; }
    bool removeGroup(int) override { return false; }
    bool renameGroup(int, const QString &) override { return false; }
    bool clearGroup(int) override { return false; }
    bool addFontsToGroups(const QList<int> &, const QList<int> &) override { return false; }
    bool removeFontsFromGroups(const QList<int> &, const QList<int> &) override { return false; }
    void showFileInFileManager(const QString &) override {}

private:
    SystemFontGroupListPtr m_groups;
};

} // namespace

int main(int argc, char *argv[])
{
    bool answered = false;
    {
        auto app = std::make_unique<QCoreApplication>(argc, argv);
        QThread serviceThread;
        serviceThread.start();
        const SystemFontGroupListPtr groups = SystemFontGroupListPtr::create();
        groups->moveToThread(&serviceThread);
        QObject inService;
        inService.moveToThread(&serviceThread);

        auto catchUp = std::make_shared<api::rest::GroupsCatchUp>(std::make_shared<GroupsOnly>(groups));
        if (app->arguments().contains(QStringLiteral("--before-library"))) {
            catchUp->beforeReading([&answered] { answered = true; });
            catchUp->end();
        } else {
            catchUp->afterWriting([&answered] { answered = true; });
            // Two calls that wait in the service thread: each is queued
            // behind a hop of the round trip, so after the second the
            // answer has been posted back here.
            for (int hop = 0; hop < 2; ++hop)
                QMetaObject::invokeMethod(&inService, [] {}, Qt::BlockingQueuedConnection);
        }

        catchUp.reset();
        serviceThread.quit();
        serviceThread.wait();
        app.reset();
    }
    std::printf("ended %s\n", answered ? "answered" : "unanswered");
    std::fflush(stdout);
    return 0;
}
