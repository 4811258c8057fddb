#include "orvtest.h"
#include "slowmount.h"

#include "orvmounttable.h"
#include "orvpaths.h"
#include "orvplatform.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <unistd.h>

class TestOrvMountTable : public QObject
{
    Q_OBJECT

private slots:
    // Whether a path reaches a share, through links or not, is told without
    // a look at anything on the share, which stalls here: a look would wait
    // for the watchdog.
    void remoteReached_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("remote");
        QTest::newRow("on the share") << "share/sub/a.ttf" << true;
        QTest::newRow("the share itself") << "share" << true;
        QTest::newRow("a local file") << "local/a.ttf" << false;
        QTest::newRow("a link to a file on the share") << "local/link.ttf" << true;
        QTest::newRow("a relative link to the share, then a file") << "local/shared/sub/a.ttf" << true;
        QTest::newRow("a link to a link to the share") << "local/again.ttf" << true;
        QTest::newRow("a link into the share, then '..'") << "local/sub/../a.ttf" << true;
        QTest::newRow("a link to a local file") << "local/near.ttf" << false;
        QTest::newRow("a link loop") << "local/loop1/a.ttf" << false;
        QTest::newRow("a missing file") << "local/none/a.ttf" << false;
    }

    void remoteReached()
    {
        QFETCH(QString, path);
        QFETCH(bool, remote);
        if (!m_mount || !m_mount->skipReason().isEmpty())
            QSKIP(m_mount ? qPrintable(m_mount->skipReason()) : "no share");
        const OrvMountTable::Mount mount = OrvMountTable().remoteReached(m_root.filePath(path));
        QVERIFY2(!m_mount->watchdogFreed(), "the share was looked at");
        QCOMPARE(!mount.point.isEmpty(), remote);
        if (remote)
            QCOMPARE(QFile::decodeName(mount.point), m_mount->path());
        // The system's font folders are told the same way.
        QVERIFY(!OrvPlatform::isSystemFontFile(m_root.filePath(path)));
        QVERIFY2(!m_mount->watchdogFreed(), "the share was looked at to judge a system font");
    }

    // The mount seen at a path is the last at its longest point, whole
    // components only; a blank in a point comes escaped in the table.
    void mountOf_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("type");
        QTest::newRow("under the root only") << "/usr/share/fonts/a.ttf" << "/" << "ext4";
        QTest::newRow("the root") << "/" << "/" << "ext4";
        QTest::newRow("a point itself") << "/mnt/share" << "/mnt/share" << "fuse.sshfs";
        QTest::newRow("under a point") << "/mnt/share/sub/a.ttf" << "/mnt/share" << "fuse.sshfs";
        QTest::newRow("a trailing slash") << "/mnt/share/" << "/mnt/share" << "fuse.sshfs";
        QTest::newRow("a name the point begins") << "/mnt/shared/a.ttf" << "/" << "ext4";
        QTest::newRow("a mount inside a share") << "/mnt/share/local/a.ttf" << "/mnt/share/local" << "tmpfs";
        QTest::newRow("two at one point: the last") << "/srv/fonts/a.ttf" << "/srv/fonts" << "nfs4";
        QTest::newRow("a blank in the point") << "/media/my fonts/a.ttf" << "/media/my fonts" << "cifs";
        QTest::newRow("a relative path") << "fonts/a.ttf" << "/" << "ext4";
    }

    void mountOf()
    {
        QFETCH(QString, path);
        QFETCH(QString, point);
        QFETCH(QString, type);
        const OrvMountTable table(QByteArrayLiteral(
            "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "30 21 0:40 / /mnt/share rw - fuse.sshfs me@host: rw\n"
            "31 30 0:41 / /mnt/share/local rw - tmpfs tmpfs rw\n"
            "32 21 0:42 / /srv/fonts rw - ext4 /dev/sdb1 rw\n"
            "33 32 0:43 / /srv/fonts rw - nfs4 host:/fonts rw\n"
            "34 21 0:44 / /media/my\\040fonts rw - cifs //host/fonts rw\n"
            "a line that is no mount\n"));
        const OrvMountTable::Mount mount = table.mountOf(path);
        QCOMPARE(QString::fromUtf8(mount.point), point);
        QCOMPARE(QString::fromUtf8(mount.type), type);
        QCOMPARE(table.isRemote(path), OrvMountTable::isRemoteType(type.toUtf8()));
    }

    // An automount point not mounted yet counts as a share: a look through
    // it is what mounts it, and what it mounts may be one. What it mounts
    // is judged by its own type.
    void automountPointIsAShare()
    {
        const OrvMountTable table(QByteArrayLiteral(
            "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "40 21 0:50 / /net rw - autofs systemd-1 rw\n"
            "41 21 0:51 / /srv/fonts rw - autofs systemd-1 rw\n"
            "42 41 8:17 / /srv/fonts rw - ext4 /dev/sdb1 rw\n"));
        QVERIFY(table.isRemote(QStringLiteral("/net/host/fonts/a.ttf")));
        QCOMPARE(table.remoteReached(QStringLiteral("/net/host/fonts/a.ttf")).point, QByteArray("/net"));
        QVERIFY(!table.isRemote(QStringLiteral("/srv/fonts/a.ttf")));
    }

    // A table with no share reaches none, and looks at nothing to say so.
    void noShareMounted()
    {
        const OrvMountTable table(QByteArrayLiteral("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"));
        QVERIFY(table.remoteReached(QStringLiteral("/nowhere/at/all.ttf")).point.isEmpty());
        QVERIFY(table.remoteReached(QStringLiteral("relative/a.ttf")).point.isEmpty());
    }

    // A folder's listing beside links into the share looks at none of them:
    // the walk for the System Fonts group passes them over, and the names
    // alone are listed.
    void listingBesideLinksIntoTheShare()
    {
        if (!m_mount || !m_mount->skipReason().isEmpty())
            QSKIP(m_mount ? qPrintable(m_mount->skipReason()) : "no share");
        const QString local = m_root.filePath(QStringLiteral("local"));
        QStringList names = orv::entryNames(local);
        names.sort();
        QCOMPARE(names, QStringList({"a.ttf", "again.ttf", "link.ttf", "loop1", "loop2", "near.ttf", "shared", "sub"}));
        QStringList files;
        orv::collectFontFiles(local, {QStringLiteral("*.ttf")}, files);
        QVERIFY2(!m_mount->watchdogFreed(), "the share was looked at");
        // The link to the local file is the same file, taken once.
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first() == local + QLatin1String("/a.ttf") || files.first() == local + QLatin1String("/near.ttf"));
    }

    // The table kept for many lookups follows the mounts as they come and
    // go: a share mounted right after a look is a share at the next one.
    void recentFollowsTheMounts()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString share = root.filePath(QStringLiteral("share"));
        QVERIFY(OrvMountTable::recent().remoteReached(share).point.isEmpty());
        {
            orvtest::SlowMount mount(root.filePath(QStringLiteral("source")), share);
            if (!mount.skipReason().isEmpty())
                QSKIP(qPrintable(mount.skipReason()));
            QCOMPARE(QFile::decodeName(OrvMountTable::recent().remoteReached(share).point), share);
        }
        QVERIFY(OrvMountTable::recent().remoteReached(share).point.isEmpty());
    }

    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_mount.reset(new orvtest::SlowMount(m_root.filePath(QStringLiteral("source")),
                                             m_root.filePath(QStringLiteral("share"))));
        if (!m_mount->skipReason().isEmpty())
            return;
        QVERIFY(QDir().mkpath(m_mount->source() + QStringLiteral("/sub")));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), m_mount->source() + QStringLiteral("/sub/a.ttf")));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), m_mount->source() + QStringLiteral("/a.ttf")));
        const QString local = m_root.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(local));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), local + QStringLiteral("/a.ttf")));
        const auto link = [&local](const QString &target, const QString &name) {
            return ::symlink(QFile::encodeName(target).constData(),
                             QFile::encodeName(local + QLatin1Char('/') + name).constData())
                == 0;
        };
        QVERIFY(link(m_mount->path() + QStringLiteral("/sub/a.ttf"), QStringLiteral("link.ttf")));
        QVERIFY(link(QStringLiteral("../share"), QStringLiteral("shared")));
        QVERIFY(link(QStringLiteral("link.ttf"), QStringLiteral("again.ttf")));
        QVERIFY(link(m_mount->path() + QStringLiteral("/sub"), QStringLiteral("sub")));
        QVERIFY(link(QStringLiteral("a.ttf"), QStringLiteral("near.ttf")));
        QVERIFY(link(QStringLiteral("loop2"), QStringLiteral("loop1")));
        QVERIFY(link(QStringLiteral("loop1"), QStringLiteral("loop2")));
        m_mount->set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                                 {QStringLiteral("readlink"), QStringLiteral("stall")},
                                 {QStringLiteral("readdir"), QStringLiteral("stall")}});
        m_mount->freeAtTheHangBound();
    }

    void cleanupTestCase() { m_mount.reset(); }

private:
    QTemporaryDir m_root;
    std::unique_ptr<orvtest::SlowMount> m_mount;
};

ORV_REGISTER_TEST(TestOrvMountTable)
#include "tst_orvmounttable.moc"
