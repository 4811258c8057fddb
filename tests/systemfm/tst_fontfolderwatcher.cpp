#include "orvtest.h"
#include "testwait.h"

#include "asnobody.h"
#include "fontfolderwatcher.h"
#include "messagecapture.h"
#include "slowmount.h"
#include "testmount.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orvane::systemfm::FontFolderWatcher;

namespace {

// Whether the spy holds a change of the folder (and of the entry, when one
// is named) with the flags wanted.
bool heard(const QSignalSpy &spy, const QString &folder, const QString &name, int flags)
{
    for (const QList<QVariant> &change : spy) {
        if (change.at(0).toString() == folder && (name.isNull() || change.at(1).toString() == name)
            && (change.at(2).toInt() & flags) == flags)
            return true;
    }
    return false;
}

// Every change the spy holds names one of the entries, none the folder.
bool onlyNamed(const QSignalSpy &spy, const QStringList &names)
{
    for (const QList<QVariant> &change : spy) {
        if (!names.contains(change.at(1).toString()))
            return false;
    }
    return true;
}

// The log of a forked child goes up this pipe.
int s_childLog = -1;

void logToPipe(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = message.toUtf8() + '\n';
    (void)!::write(s_childLog, line.constData(), size_t(line.size()));
}

bool writeProcFile(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// In a forked child (one thread, as a user namespace needs): a user
// namespace of its own, mapped to this user, whose limit of watches is
// one, and a watcher made there on the folders. 2 when the system gives
// no such namespace.
int watchInNamespace(const QStringList &folders)
{
    const QByteArray map = "0 " + QByteArray::number(::geteuid()) + " 1";
    const QByteArray groupMap = "0 " + QByteArray::number(::getegid()) + " 1";
    if (::unshare(CLONE_NEWUSER) != 0 || !writeProcFile("/proc/self/setgroups", "deny")
        || !writeProcFile("/proc/self/uid_map", map.constData())
        || !writeProcFile("/proc/self/gid_map", groupMap.constData())
        || !writeProcFile("/proc/sys/user/max_inotify_watches", "1"))
        return 2;
    qInstallMessageHandler(logToPipe);
    FontFolderWatcher watcher;
    watcher.setFolders(folders);
    return watcher.polledFolders().size() == 1 ? 0 : 1;
}

bool writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

} // namespace

class TestFontFolderWatcher : public QObject
{
    Q_OBJECT

private slots:
    // A file written in place, which changes neither the folder's time nor
    // its entries, is heard while it is written.
    void writesInPlaceAreHeard()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.path();
        QFile file(folder + QLatin1String("/Font.ttf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FontFolderWatcher watcher;
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);
        watcher.setFolders({folder});
        QCOMPARE(watcher.polledFolders(), QStringList());
        QVERIFY(file.open(QIODevice::Append));
        file.write("more");
        file.flush();
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral("Font.ttf"), FontFolderWatcher::ContentWritten));
        file.close();
        changed.clear();
        QVERIFY(QFile::rename(file.fileName(), folder + QLatin1String("/Moved.ttf")));
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral("Moved.ttf"), FontFolderWatcher::EntriesChanged));
    }

    // Past the system's limit of watches the log says so once, and the
    // folders without a watch are looked at in turn: a file written in one
    // is found. A watch that comes free again is taken.
    void foldersPastTheLimitAreLookedAt()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString watched = root.path() + QLatin1String("/a");
        const QString polled = root.path() + QLatin1String("/b");
        QVERIFY(QDir().mkpath(watched));
        QVERIFY(QDir().mkpath(polled));
        FontFolderWatcher watcher;
        watcher.setWatchLimit(1);
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);
        orvtest::MessageCapture capture;
        watcher.setFolders({watched, polled});
        QCOMPARE(watcher.folders(), QStringList({watched, polled}));
        QCOMPARE(watcher.polledFolders(), QStringList{polled});
        const QStringList lines = capture.lines();
        QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                               [](const QString &line) {
                                   return line.startsWith(QLatin1String("W_"))
                                          && line.contains(QLatin1String("(1, set for this watcher)"));
                               }),
                 1);
        watcher.setFolders({watched, polled}); // told once, not at every change of the list

        QFile file(polled + QLatin1String("/Font.ttf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("written");
        file.close();
        ORV_TRY_VERIFY(heard(changed, polled, QString(),
                             FontFolderWatcher::EntriesChanged | FontFolderWatcher::ContentWritten));
        QCOMPARE(capture.lines().size(), lines.size());

        watcher.setFolders({polled});
        QCOMPARE(watcher.polledFolders(), QStringList());
        QCOMPARE(watcher.folders(), QStringList{polled});
    }

    // A polled folder is told changed by what changes in it alone: not by
    // a file made in the folder above it, nor by files written in a
    // subfolder (the service's own data beside a font folder). A font
    // copied in, a file replaced by a rename and one written over in place
    // are told by their names.
    void polledFolderHearsItsOwnChangesOnly()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.path() + QLatin1String("/fonts");
        const QString sub = folder + QLatin1String("/.data");
        QVERIFY(QDir().mkpath(sub));
        QVERIFY(writeFile(folder + QLatin1String("/Kept.ttf"), "kept"));
        QVERIFY(writeFile(folder + QLatin1String("/Renamed.ttf"), "old"));
        QVERIFY(writeFile(sub + QLatin1String("/store.db"), "1"));
        FontFolderWatcher watcher;
        watcher.setWatchLimit(0);
        watcher.setRescanInterval(1);
        watcher.setFolders({folder});
        QCOMPARE(watcher.polledFolders(), QStringList{folder});
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);

        QVERIFY(writeFile(root.path() + QLatin1String("/notes.txt"), "note"));
        QVERIFY(writeFile(sub + QLatin1String("/store.db"), "2", QIODevice::Append));
        QVERIFY(writeFile(sub + QLatin1String("/store.db-journal"), "j"));
        // Looks go in order: once the copy is heard, the changes before it
        // have been looked at.
        QVERIFY(writeFile(folder + QLatin1String("/New.ttf"), "new"));
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral("New.ttf"),
                             FontFolderWatcher::EntriesChanged | FontFolderWatcher::ContentWritten));
        QVERIFY2(onlyNamed(changed, {QStringLiteral("New.ttf")}), qPrintable(QString::number(changed.count())));

        changed.clear();
        QVERIFY(writeFile(root.path() + QLatin1String("/staged"), "replacement"));
        QVERIFY(::rename(QFile::encodeName(root.path() + QLatin1String("/staged")).constData(),
                         QFile::encodeName(folder + QLatin1String("/Renamed.ttf")).constData())
                == 0);
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral("Renamed.ttf"),
                             FontFolderWatcher::EntriesChanged | FontFolderWatcher::ContentWritten));
        QVERIFY(onlyNamed(changed, {QStringLiteral("Renamed.ttf")}));

        // Written in place: the folder's time stands, the file's moves.
        changed.clear();
        QVERIFY(writeFile(folder + QLatin1String("/Kept.ttf"), "kept, a newer version"));
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral("Kept.ttf"), FontFolderWatcher::ContentWritten));
        QVERIFY(onlyNamed(changed, {QStringLiteral("Kept.ttf")}));
    }

    // Each new picture gives the watcher its rescan interval again: the same
    // interval given again keeps the rescans' pace, so that a file written
    // in place in a polled folder is heard while pictures keep coming.
    void rescanKeepsItsPaceWhenGivenAgain()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.path() + QLatin1String("/fonts");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QLatin1String("/Kept.ttf"), "kept"));
        FontFolderWatcher watcher;
        watcher.setWatchLimit(0);
        watcher.setRescanInterval(1);
        watcher.setFolders({folder});
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);
        QVERIFY(writeFile(folder + QLatin1String("/Kept.ttf"), "kept, a newer version"));
        ORV_TRY_VERIFY((watcher.setRescanInterval(1), watcher.setFolders({folder}),
                        heard(changed, folder, QStringLiteral("Kept.ttf"), FontFolderWatcher::ContentWritten)));
    }

    // In a user namespace whose limit of watches is below the machine's (a
    // container's, a sandbox's), the log names the limit that applied.
    void limitOfTheUserNamespaceIsNamed()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QStringList folders = {root.path() + QLatin1String("/a"), root.path() + QLatin1String("/b")};
        for (const QString &folder : folders)
            QVERIFY(QDir().mkpath(folder));
        int log[2];
        QCOMPARE(::pipe2(log, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(log[0]);
            s_childLog = log[1];
            ::_exit(watchInNamespace(folders));
        }
        ::close(log[1]);
        QByteArray lines;
        char buffer[4096];
        for (ssize_t length; (length = ::read(log[0], buffer, sizeof buffer)) != 0;) {
            if (length > 0)
                lines.append(buffer, int(length));
            else if (errno != EINTR)
                break;
        }
        ::close(log[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            QSKIP("no user namespace of its own can be made here");
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY2(lines.contains("W_0_") && lines.contains("user.max_inotify_watches = 1")
                     && !lines.contains("fs.inotify.max_user_watches"),
                 lines.constData());
    }

    // When watches run short, a folder earlier in the list (the user's
    // own) takes the watch of one later in it, which is polled instead.
    void watchesGoToTheFoldersFirstInTheList()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString own = root.path() + QLatin1String("/own");
        const QString system = root.path() + QLatin1String("/system");
        QVERIFY(QDir().mkpath(system));
        FontFolderWatcher watcher;
        watcher.setWatchLimit(1);
        watcher.setFolders({own, system});
        QCOMPARE(watcher.polledFolders(), QStringList());
        QCOMPARE(watcher.folders(), QStringList{system});
        QVERIFY(QDir().mkpath(own));
        watcher.setFolders({own, system});
        QCOMPARE(watcher.folders(), QStringList({own, system}));
        QCOMPARE(watcher.polledFolders(), QStringList{system});

        // Both are still heard: one by its watch, one by its look.
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);
        QVERIFY(writeFile(own + QLatin1String("/A.ttf"), "a"));
        QVERIFY(writeFile(system + QLatin1String("/B.ttf"), "b"));
        ORV_TRY_VERIFY(heard(changed, own, QStringLiteral("A.ttf"), FontFolderWatcher::EntriesChanged)
                       && heard(changed, system, QStringLiteral("B.ttf"), FontFolderWatcher::EntriesChanged));
    }

    // A font folder not ours to read when the watch begins stays known:
    // made readable, it is told changed, with each of its fonts as written
    // (its cache to be made anew), and it takes a watch of its own. Where a watch is to
    // be had, the one of the folder above hears the change of mode; where
    // none is, the look at the folder finds it.
    void folderReadableAgainIsTold_data()
    {
        QTest::addColumn<int>("watchLimit");
        QTest::newRow("watches to spare") << -1;
        QTest::newRow("no watch to be had") << 0;
    }

    void folderReadableAgainIsTold()
    {
        QFETCH(int, watchLimit);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.path() + QLatin1String("/studio");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QLatin1String("/Font.ttf"), "font"));
        const QByteArray native = QFile::encodeName(folder);
        QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        QCOMPARE(::chown(native.constData(), orvtest::AsNobody::NobodyId, orvtest::AsNobody::NobodyId), 0);
        const orvtest::AsNobody nobody;
        QVERIFY(nobody.isActive());
        QCOMPARE(::chmod(native.constData(), 0), 0);
        FontFolderWatcher watcher;
        watcher.setWatchLimit(watchLimit);
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);
        watcher.setFolders({folder});
        QCOMPARE(watcher.folders(), QStringList{folder});

        QCOMPARE(::chmod(native.constData(), 0755), 0);
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral(""), FontFolderWatcher::EntriesChanged));
        QVERIFY(heard(changed, folder, QStringLiteral("Font.ttf"),
                      FontFolderWatcher::EntriesChanged | FontFolderWatcher::ContentWritten));
        watcher.setFolders({folder});
        QCOMPARE(watcher.polledFolders(), watchLimit == 0 ? QStringList{folder} : QStringList());
        changed.clear();
        QVERIFY(writeFile(folder + QLatin1String("/Other.ttf"), "other"));
        ORV_TRY_VERIFY(heard(changed, folder, QStringLiteral("Other.ttf"), FontFolderWatcher::EntriesChanged));
    }

    // A folder on a file system whose changes pass by the local kernel (a
    // FUSE view of another folder, as network mounts are) is polled, with
    // or without watches to spare: files made beneath it are heard.
    void unseenFileSystemIsPolled()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString source = root.path() + QLatin1String("/source");
        const QString view = root.path() + QLatin1String("/view");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(view));
        orvtest::TestMount mount = orvtest::TestMount::fuseView(source, view);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(!FontFolderWatcher::watchSeesChanges(view));
        QVERIFY(FontFolderWatcher::watchSeesChanges(source));
        FontFolderWatcher watcher;
        watcher.setFolders({view, source});
        QCOMPARE(watcher.polledFolders(), QStringList{view});
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);
        QVERIFY(writeFile(source + QLatin1String("/Font.ttf"), "font"));
        ORV_TRY_VERIFY(heard(changed, view, QStringLiteral("Font.ttf"),
                             FontFolderWatcher::EntriesChanged | FontFolderWatcher::ContentWritten));
    }

    // A folder on a share that fails for a while (its server answers every
    // call with an error, or its daemon dies and the share is mounted again
    // at the same path) stays among the folders, also when it is given
    // while it fails, and is looked at until it answers: then each of its
    // files is told as written, so that the view of it is made anew, and a
    // font added there afterwards is heard.
    void failedFolderIsLookedAtUntilItAnswers_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("EIO") << QStringLiteral("EIO");
        QTest::newRow("ESTALE") << QStringLiteral("ESTALE");
        QTest::newRow("ENOTCONN") << QStringLiteral("ENOTCONN");
        QTest::newRow("daemon killed, mounted again") << QString();
    }

    void failedFolderIsLookedAtUntilItAnswers()
    {
        // Looked at every 100 ms: the outage is followed in moments.
        const int PollMs = 100;
        QFETCH(QString, failure);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString source = root.path() + QLatin1String("/source");
        orvtest::SlowMount mount(source, root.path() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString share = mount.path();
        QVERIFY(writeFile(source + QLatin1String("/Font.ttf"), "font"));
        FontFolderWatcher watcher;
        watcher.setPollInterval(PollMs);
        watcher.setFolders({share});
        QCOMPARE(watcher.polledFolders(), QStringList{share});
        QSignalSpy changed(&watcher, &FontFolderWatcher::changed);

        if (failure.isEmpty())
            mount.killDaemon();
        else
            mount.set(QJsonObject{{QStringLiteral("fail"), failure}});
        QVERIFY(!QFileInfo(share).isDir());
        ORV_TRY_VERIFY(heard(changed, share, QStringLiteral(""), FontFolderWatcher::EntriesChanged));
        // The folders as fontconfig names them while the share fails, and a
        // watcher made meanwhile (a start during the outage).
        watcher.setFolders({share});
        FontFolderWatcher later;
        later.setPollInterval(PollMs);
        QSignalSpy laterChanged(&later, &FontFolderWatcher::changed);
        later.setFolders({share});
        QCOMPARE(watcher.folders(), QStringList{share});
        QCOMPARE(later.folders(), QStringList{share});

        changed.clear();
        if (failure.isEmpty())
            QVERIFY(mount.mountAgain());
        else
            mount.set(QJsonObject());
        for (QSignalSpy *spy : {&changed, &laterChanged}) {
            ORV_TRY_VERIFY(heard(*spy, share, QStringLiteral("Font.ttf"),
                                 FontFolderWatcher::EntriesChanged | FontFolderWatcher::ContentWritten));
            QVERIFY(heard(*spy, share, QStringLiteral(""), FontFolderWatcher::EntriesChanged));
        }
        QCOMPARE(watcher.polledFolders(), QStringList{share});
        QCOMPARE(later.polledFolders(), QStringList{share});

        changed.clear();
        laterChanged.clear();
        QVERIFY(writeFile(source + QLatin1String("/New.ttf"), "new"));
        ORV_TRY_VERIFY(heard(changed, share, QStringLiteral("New.ttf"), FontFolderWatcher::EntriesChanged)
                       && heard(laterChanged, share, QStringLiteral("New.ttf"), FontFolderWatcher::EntriesChanged));
    }
};

ORV_REGISTER_TEST(TestFontFolderWatcher)
#include "tst_fontfolderwatcher.moc"
