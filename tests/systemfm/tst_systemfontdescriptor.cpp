#include "orvtest.h"

#include "systemfontdescriptor.h"
#include "systemfontmanager.h"

#include <QSet>
#include <QSignalSpy>

using namespace orvane::systemfm;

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

    void fontInOtherCaseFindsActiveEntry()
    {
        QSet<SystemFontDescriptor> active;
        active.insert(SystemFontDescriptor(QStringLiteral("/home/u/Fonts/Arial.TTF"), QString(), QString(), Permanent));
        auto font = StaticFontPtr::create();
        font->setFileName(QStringLiteral("/home/u/fonts/arial.ttf"));
        const SystemFontDescriptor lookup(font, QString(), Unset);
        QVERIFY(active.contains(lookup));
        // The stored path keeps its real letters so that the file stays reachable.
        QCOMPARE(active.begin()->filePath(), QStringLiteral("/home/u/Fonts/Arial.TTF"));
    }

    void oneEntryPerFile()
    {
        QSet<SystemFontDescriptor> set;
        set.insert(SystemFontDescriptor(QStringLiteral("/a.ttf"), QString(), QString(), Temporary));
        set.insert(SystemFontDescriptor(QStringLiteral("/A.ttf"), QString(), QStringLiteral("/b"), Permanent));
        QCOMPARE(set.size(), 1);
        QCOMPARE(set.begin()->activityType(), int(Temporary));
        set.insert(SystemFontDescriptor(QStringLiteral("/a.ttf"), QStringLiteral("other"), QString(), Temporary));
        QCOMPARE(set.size(), 2);
    }

    void managerForwardsChanges()
    {
        SystemFontManager *manager = SystemFontManager::instance();
        QCOMPARE(manager, SystemFontManager::instance());
        QSignalSpy spy(manager, &SystemFontManager::activeFontsChanged);
        manager->notifyFontsChanged();
        QCOMPARE(spy.count(), 1);
        QVERIFY(manager->activeFonts().isEmpty());
    }
};

ORV_REGISTER_TEST(TestSystemFontDescriptor)
#include "tst_systemfontdescriptor.moc"
