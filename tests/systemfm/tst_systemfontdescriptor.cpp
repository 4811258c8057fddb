/*
 * Checks how descriptors of font files behave as QSet entries, which file names count as
 * activatable, and how the shared font manager passes on what its strategy reports. In the manager
 * test a call to notifyFontsChanged() goes down to the strategy, whose signal comes back out as
 * the manager's own signal and is counted by a spy. The manager is one shared instance, so the
 * test has to pair its suspensions with resumes before it ends.
 */
#include "orvtest.h"

#include "systemfontdescriptor.h"
#include "fontmanagerstrategyinterface.h"
#include "systemfontmanager.h"

#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace orvane::systemfm;

namespace {

// A strategy with one active file that reports every notification at once.
class EchoStrategy : public FontManagerStrategyInterface
{
public:
    QSet<SystemFontDescriptor> activeFonts() override
    {
        return {SystemFontDescriptor(QStringLiteral("/f/a.ttf"), QString(), QString(), Permanent)};
    }
    QStringList activeFontFiles() override { return {QStringLiteral("/f/a.ttf")}; }
    // Emits within the call, so the spy can be read straight afterwards without running an event
    // loop.
    void notifyFontsChanged() override { emit activeFontsChanged(); }
};

} // namespace

class TestSystemFontDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const SystemFontDescriptor descriptor;
        QVERIFY(descriptor.filePath().isEmpty());
        QCOMPARE(descriptor.activityType(), int(Unset));
    }

    // A font finds the active entry of its file; a name that differs in
    // letter case alone is another file.
    void fontFindsActiveEntryOfItsFile()
    {
        QSet<SystemFontDescriptor> active;
        active.insert(SystemFontDescriptor(QStringLiteral("/home/u/Fonts/Arial.TTF"), QString(), QString(), Permanent));
        auto font = StaticFontPtr::create();
        font->setFileName(QStringLiteral("/home/u/Fonts/Arial.TTF"));
        // The stored entry is Permanent and the probe is Unset, so a hit shows that the activity
        // takes no part in equality or hashing.
        QVERIFY(active.contains(SystemFontDescriptor(font, QString(), Unset)));
        auto twin = StaticFontPtr::create();
        twin->setFileName(QStringLiteral("/home/u/fonts/arial.ttf"));
        QVERIFY(!active.contains(SystemFontDescriptor(twin, QString(), Unset)));
    }

    // Path and second argument identify an entry; the third argument and the activity do not. The
    // sizes trace this: "/b" with Permanent leaves 1, "other" makes 2, and the capital in "/A.ttf"
    // makes 3.
    void oneEntryPerFile()
    {
        QSet<SystemFontDescriptor> set;
        set.insert(SystemFontDescriptor(QStringLiteral("/a.ttf"), QString(), QString(), Temporary));
        set.insert(SystemFontDescriptor(QStringLiteral("/a.ttf"), QString(), QStringLiteral("/b"), Permanent));
        QCOMPARE(set.size(), 1);
        // QSet::insert() keeps the element it already holds when an equal one comes in, so the
        // first activity survives the second insert.
        QCOMPARE(set.begin()->activityType(), int(Temporary));
        set.insert(SystemFontDescriptor(QStringLiteral("/a.ttf"), QStringLiteral("other"), QString(), Temporary));
        QCOMPARE(set.size(), 2);
        set.insert(SystemFontDescriptor(QStringLiteral("/A.ttf"), QString(), QString(), Temporary));
        QCOMPARE(set.size(), 3);
    }

    void activatableFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("activatable");
        QTest::newRow("ttf") << "/f/a.ttf" << true;
        QTest::newRow("ttc") << "/f/a.TTC" << true;
        QTest::newRow("otf") << "/f/a.otf" << true;
        QTest::newRow("pfb in capitals") << "/f/a.PFB" << true;
        QTest::newRow("pfm") << "/f/a.pfm" << true;
        QTest::newRow("mbn") << "/f/a.mbn" << true;
        QTest::newRow("dfont") << "/f/a.dfont" << false;
        QTest::newRow("afm") << "/f/a.afm" << false;
    }

    void activatableFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, activatable);
        QCOMPARE(SystemFontManager::isActivatableFontFile(path), activatable);
    }

    void managerForwardsAndSuspends()
    {
        SystemFontManager *manager = SystemFontManager::instance();
        QCOMPARE(manager, SystemFontManager::instance());
        auto *strategy = new EchoStrategy;
        manager->setStrategy(strategy);
        QSignalSpy spy(manager, &SystemFontManager::activeFontsChanged);
        manager->notifyFontsChanged();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(manager->activeFonts().size(), 1);

        // Suspensions nest; what the strategy reports meanwhile is dropped.
        manager->suspendNotifications();
        manager->suspendNotifications();
        manager->notifyFontsChanged();
        manager->resumeNotifications();
        // One of two suspensions is still open here, so this report is dropped as well.
        manager->notifyFontsChanged();
        QCOMPARE(spy.count(), 1);
        manager->resumeNotifications();
        manager->notifyFontsChanged();
        // The count goes from 1 to 2 through the last call alone. Had the two muted reports been
        // queued, resuming would have pushed it higher.
        QCOMPARE(spy.count(), 2);

        // A suspension taken in another thread holds here too.
        std::unique_ptr<QThread> worker(QThread::create([manager] { manager->suspendNotifications(); }));
        worker->start();
        // The wait makes sure the suspension is in force before the next report, and that the
        // thread has ended before its unique_ptr deletes it.
        worker->wait();
        manager->notifyFontsChanged();
        QCOMPARE(spy.count(), 2);
        // Balances the worker's suspension from this thread; the depth belongs to the manager, not
        // to the thread that raised it.
        manager->resumeNotifications();

        // The default operations of a strategy change nothing and say so.
        const QSet<QString> names{QStringLiteral("A"), QStringLiteral("B")};
        const QHash<QString, int> failed{{QStringLiteral("A"), 1}, {QStringLiteral("B"), 1}};
        QCOMPARE(manager->activateFontPermanently(QStringLiteral("/f/a.ttf"), names, {}, nullptr), failed);
        QCOMPARE(manager->activateFontTemporarily(QStringLiteral("/f/a.ttf"), names, {}, nullptr), failed);
        QCOMPARE(manager->deactivateFont(QStringLiteral("/f/a.ttf"), names), failed);
    }
};

ORV_REGISTER_TEST(TestSystemFontDescriptor)
#include "tst_systemfontdescriptor.moc"
