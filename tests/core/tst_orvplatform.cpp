/*
 * Checks the Linux side of the platform layer: the per-user settings folder, system font paths,
 * screen DPI, path keys and desktop services. The tests call the layer directly, except for the
 * DPI, which a separate probe program prints. Environment variables are process-wide state, so
 * tests that change them hold a guard that puts them back even when a failing check returns early.
 * The session bus test builds up in stages: a private bus daemon with nobody on it, then a URL
 * opener, then a fake file manager in its own thread, and last a listener for progress signals.
 */
#include "orvtest.h"
#include "testwait.h"

#include "orvpaths.h"
#include "orvplatform.h"
#include "urlcatcher.h"

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

namespace {

// Sets environment variables for its lifetime.
class EnvironmentGuard
{
public:
    ~EnvironmentGuard()
    {
        // A null value marks a variable that was not set before, so it is unset again; one that
        // was set but empty is saved as empty, not null, and comes back as empty.
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }
    void set(const char *name, const QByteArray &value)
    {
        // The old value has to be saved before the overwrite, or the guard would restore its own
        // value.
        remember(name);
        qputenv(name, value);
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char *name)
    {
        // The first save wins. Setting the same name twice still brings back the value from before
        // the guard, not the one in between.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    QMap<QByteArray, QByteArray> m_saved;
};

// Gives the permission bits with setuid, setgid and sticky, or -1 when stat fails, a value no real
// mode can equal. Links are followed.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shownItems() const
    {
        // The slot runs in the file manager's thread while the test thread reads the list, so both
        // take the mutex, and the reader gets a copy.
        QMutexLocker locker(&m_mutex);
        return m_shown;
    }

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        QMutexLocker locker(&m_mutex);
        m_shown += uris;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_shown;
};

// Hears the launcher-entry signals a dock would read.
class LauncherEntryListener : public QObject
{
    Q_OBJECT

public:
    // One entry for each signal: the URI, the progress and its visibility, in that order. A
    // property missing from the signal leaves an invalid QVariant in its place.
    QList<QVariantList> updates;

public slots:
    void onUpdate(const QString &uri, const QVariantMap &properties)
    {
        updates.append({uri, properties.value(QStringLiteral("progress")),
                        properties.value(QStringLiteral("progress-visible"))});
    }
};

class TestOrvPlatform : public QObject
{
    Q_OBJECT

private slots:
    void perUserFolder_data()
    {
        QTest::addColumn<bool>("useXdgDataHome");
        QTest::addColumn<int>("umaskValue");
        // The mode has to come out as 0700 whatever the umask. A folder made with 0777 would end
        // as 0755 under 022 and stay 0777 under 0.
        QTest::newRow("home, usual umask") << false << 022;
        QTest::newRow("home, open umask") << false << 0;
        QTest::newRow("xdg data home") << true << 022;
        // Here even a folder made with 0700 would end as 0500, as 0277 takes away the owner's
        // write bit. The data folder exists already in this row, so no folder in between has to be
        // made under such a umask.
        QTest::newRow("umask without owner write") << true << 0277;
    }

    void perUserFolder()
    {
        QFETCH(bool, useXdgDataHome);
        QFETCH(int, umaskValue);

        QTemporaryDir home;
        QTemporaryDir data;
        EnvironmentGuard env;
        env.set("HOME", QFile::encodeName(home.path()));
        if (useXdgDataHome)
            env.set("XDG_DATA_HOME", QFile::encodeName(data.path()));
        else
            env.unset("XDG_DATA_HOME");

        // The umask belongs to the whole process, so it is put back right after the call, before a
        // failing check can leave the function.
        const mode_t savedUmask = ::umask(mode_t(umaskValue));
        const QString folder = orv::userSettingsFolder();
        ::umask(savedUmask);

        const QString expected = (useXdgDataHome ? data.path() : home.path() + "/.local/share")
                                 + QLatin1String("/.orvane/");
        QCOMPARE(folder, expected);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(modeOf(folder), 0700);

        // Found again as it is.
        QCOMPARE(orv::userSettingsFolder(), expected);
    }

    void perUserFolderCannotBeMade()
    {
        QTemporaryDir tmp;
        // A regular file stands where the data folder should be, so making a folder below it fails
        // with ENOTDIR. Unlike a missing permission, this also stops root.
        const QString blocker = tmp.path() + QLatin1String("/file");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        EnvironmentGuard env;
        env.set("XDG_DATA_HOME", QFile::encodeName(blocker));
        // Which folder, and the system's reason.
        QString failed;
        QString reason;
        QCOMPARE(orv::userSettingsFolder(&failed, &reason), QString());
        // The failed folder is told without the trailing slash that a successful result carries.
        QCOMPARE(failed, blocker + QLatin1String("/.orvane"));
        QCOMPARE(reason, QStringLiteral("Not a directory"));
    }

    void systemFontsFolder()
    {
        QCOMPARE(orv::systemFontsFolder(), QStringLiteral("/usr/share/fonts"));
    }

    void systemFontFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("system");
        QTest::newRow("installed font") << "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" << true;
        // The path decides, not whether the file exists.
        QTest::newRow("missing file in a system folder") << "/usr/share/fonts/nothing-here.ttf" << true;
        // Cleaned, this is /usr/share/doc/x.ttf, so comparing the raw beginning of the path would
        // give the wrong answer.
        QTest::newRow("dot-dot out of the folder") << "/usr/share/fonts/../doc/x.ttf" << false;
        QTest::newRow("prefix without separator") << "/usr/share/fontsx/a.ttf" << false;
        QTest::newRow("home") << QDir::homePath() + "/a.ttf" << false;
    }

    void systemFontFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, system);
        QVERIFY(OrvPlatform::systemFontFolders().contains(QStringLiteral("/usr/share/fonts")));
        QCOMPARE(OrvPlatform::isSystemFontFile(path), system);
    }

    void linkIntoSystemFolderIsSystem()
    {
        QTemporaryDir dir;
        // The link itself lies in a temporary folder, so the answer has to come from its target.
        const QString link = dir.filePath("DejaVu.ttf");
        QVERIFY(QFile::link("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", link));
        QVERIFY(OrvPlatform::isSystemFontFile(link));
    }

    void screenDpiOfTheScreen_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("gui") << QStringLiteral("gui") << QByteArray("144\n");
        // The same QT_FONT_DPI of 144 is set for this row too, yet the console application is to
        // report 96.
        QTest::newRow("console") << QStringLiteral("console") << QByteArray("96\n");
    }

    void screenDpiOfTheScreen()
    {
        QFETCH(QString, application);
        QFETCH(QByteArray, printed);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
        probe.setProcessEnvironment(env);
        probe.start(QCoreApplication::applicationDirPath() + QLatin1String("/orv_dpiprobe"),
                    {application});
        QVERIFY(orvtest::waitForEnd(probe));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput(), printed);
    }

    // Linux tells "a.ttf" from "A.ttf": the library keys paths exactly.
    void pathKey()
    {
        QCOMPARE(OrvPlatform::fileNameCaseSensitivity(), Qt::CaseSensitive);
        // The accented capital and the upper-case ending check that a key folds neither ASCII nor
        // other letters.
        const QString path = QString::fromUtf8("/Fonts/\xc3\x89T\xc3\xa9.TTF");
        QCOMPARE(OrvPlatform::pathKey(path), path);
        QVERIFY(OrvPlatform::pathKey(path) != OrvPlatform::pathKey(path.toLower()));
    }

    // Linux has no short names: an existing path stays as it is, one that
    // is missing or of 2048 characters or more gives nothing.
    void shortPathName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(OrvPlatform::shortPathName(dir.path()), dir.path());
        QCOMPARE(OrvPlatform::shortPathName(dir.path() + QStringLiteral("/missing")), QString());
        QCOMPARE(OrvPlatform::shortPathName(QString()), QString());

        // Folders nested until the path is exactly 2047, then 2048 characters.
        QString path = dir.path();
        // Each round adds 201 characters, a slash and 200 letters, and the loop ends with a length
        // from 1829 to 2029. From a start of 20, nine rounds give 1829, and the last names then
        // take 217 and 218 letters. That stays within the 255 bytes Linux file systems commonly
        // allow for one name, and leaves at least 17.
        while (path.size() + 201 < 2030)
            path += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        const QString below = path + QLatin1Char('/') + QString(2047 - path.size() - 1, QLatin1Char('e'));
        const QString limit = path + QLatin1Char('/') + QString(2048 - path.size() - 1, QLatin1Char('f'));
        QCOMPARE(below.size(), 2047);
        QCOMPARE(limit.size(), OrvPlatform::ShortPathLimit);
        QVERIFY(QDir().mkpath(below));
        // The folder at the limit really exists, so the empty result below comes from its length
        // and not from a missing path.
        QVERIFY(QDir().mkpath(limit));
        QCOMPARE(OrvPlatform::shortPathName(below), below);
        QCOMPARE(OrvPlatform::shortPathName(limit), QString());
    }

    // The desktop services reached over the session bus: the file manager
    // and the launcher entry's progress.
    void showFileInFileManager()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        // With --nofork the daemon stays the direct child of this QProcess, so the kill at the end
        // reaches it. The address comes on descriptor 1, which is the output read below.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(orvtest::HangMs));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());

        EnvironmentGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", address);

        QTemporaryDir tmp;
        // The file is not created; its name has a space, a non-ASCII letter and a hash, which all
        // need escaping in a URI.
        const QString file = tmp.path() + QString::fromUtf8("/a b \xc3\xa9#1.ttf");

        // Nobody answers on the bus and there is no desktop opener to open
        // the folder.
        QTemporaryDir noOpener;
        // PATH now names an empty folder, so no program is found through it. The bus daemon was
        // looked up and started before this.
        env.set("PATH", QFile::encodeName(noOpener.path()));
        QVERIFY(!OrvPlatform::showFileInFileManager(file));
        {
            // With an opener, the folder is opened, never the file itself;
            // an address without a scheme is no address (nor an option).
            UrlCatcher opener;
            QVERIFY(OrvPlatform::showFileInFileManager(file));
            ORV_TRY_COMPARE(opener.urls(), QList<QUrl>{QUrl::fromLocalFile(tmp.path())});
            opener.clear();
            QVERIFY(!OrvPlatform::openUrl(QUrl(QStringLiteral("--version"))));
            QCOMPARE(opener.settledUrls(), QList<QUrl>());
        }

        // The file manager answers in a thread of its own, as it would in its
        // own process.
        QThread thread;
        FakeFileManager fileManager;
        // The slot runs in the thread its object lives in. The shown items are compared right
        // after the call without waiting, so the slot must be able to run while the test thread is
        // inside that call.
        fileManager.moveToThread(&thread);
        thread.start();
        QDBusConnection serving = QDBusConnection::connectToBus(QString::fromLatin1(address),
                                                                QStringLiteral("fake-file-manager"));
        QVERIFY(serving.isConnected());
        QVERIFY(serving.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // Exporting all slots puts ShowItems on the bus, under the interface name given in the
        // class info.
        QVERIFY(serving.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                       &fileManager, QDBusConnection::ExportAllSlots));

        QVERIFY(OrvPlatform::showFileInFileManager(file));
        // The space becomes %20, the accented letter its two UTF-8 bytes %C3%A9, and the hash %23,
        // as a bare hash would begin a fragment.
        QCOMPARE(fileManager.shownItems(),
                 QStringList(QStringLiteral("file://") + QFile::encodeName(tmp.path())
                             + QStringLiteral("/a%20b%20%C3%A9%231.ttf")));

        // The task bar progress goes out as a launcher-entry signal on the same bus.
        LauncherEntryListener dock;
        // The subscription has to come before the publishing, since the bus does not keep signals
        // for later listeners.
        QVERIFY(serving.connect(QString(), QStringLiteral("/org/orvane/LauncherEntry"),
                                QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                                &dock, SLOT(onUpdate(QString, QVariantMap))));
        QVERIFY(OrvPlatform::publishTaskbarProgress(42, true));
        // Percent goes out as a fraction, so 42 becomes 0.42, and 140 is held to 1.0 even though
        // the bar is hidden.
        QVERIFY(OrvPlatform::publishTaskbarProgress(140, false));
        // The listener lives in the test thread, so its slot runs once the event loop does; hence
        // the wait.
        ORV_TRY_COMPARE(dock.updates.size(), 2);
        QCOMPARE(dock.updates.at(0), (QVariantList{"application://orvane.desktop", 0.42, true}));
        QCOMPARE(dock.updates.at(1), (QVariantList{"application://orvane.desktop", 1.0, false}));

        // The object leaves the bus while its thread still runs. The thread must then have ended
        // before its QThread is destroyed, as Qt aborts the program otherwise. The daemon goes
        // last.
        serving.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        thread.quit();
        thread.wait();
        bus.kill();
        bus.waitForFinished();
    }
};

ORV_REGISTER_TEST(TestOrvPlatform)

#include "tst_orvplatform.moc"
