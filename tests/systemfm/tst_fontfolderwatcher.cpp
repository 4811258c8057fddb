#include "orvtest.h"
#include "testwait.h"

#include "fontfolderwatcher.h"
#include "messagecapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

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
                                          && line.contains(QLatin1String("max_user_watches"));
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
};

ORV_REGISTER_TEST(TestFontFolderWatcher)
#include "tst_fontfolderwatcher.moc"
