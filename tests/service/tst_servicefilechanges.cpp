#include "fakefontmanagerstrategy.h"
#include "databaseholder.h"
#include "fontconfighold.h"
#include "fontfilestates.h"
#include "fontmanagerstrategylinux.h"
#include "fusedaemon.h"
#include "messagecapture.h"
#include "orvfilehash.h"
#include "orvtest.h"
#include "servicefixture.h"
#include "slowmount.h"
#include "systemfontmanager.h"
#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"
#include "vezlog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

using namespace servicetest;
using orvane::systemfm::SystemFontDescriptor;
using orvane::systemfm::SystemFontManager;
using orvtest::FontconfigEnvironment;
using State = AbstractAsynchronousCommand::State;

namespace {

// A font whose first half fontconfig lists and the scanner refuses.
QByteArray halfListedFont()
{
    QFile file(QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The service told that it passed over the file as one it cannot open.
bool passedOver(const orvtest::MessageCapture &messages, const QString &path)
{
    const QStringList lines = messages.lines();
    return std::any_of(lines.cbegin(), lines.cend(), [&path](const QString &line) {
        return line.contains(QLatin1String("Failed to open")) && line.contains(path);
    });
}

// Writes `source` over the file in place, as cp does over an existing file:
// the same inode, truncated and written again. With a pause, the first half
// goes first and the rest after it, as a slow copy writes.
bool writeOver(const QString &path, const QString &source, int pauseMs = 0)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (pauseMs > 0) {
        const int half = bytes.size() / 2;
        if (out.write(bytes.left(half)) != half || !out.flush())
            return false;
        QTest::qWait(pauseMs);
        return out.write(bytes.mid(half)) == bytes.size() - half;
    }
    return out.write(bytes) == bytes.size();
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// A collection of the given Debian fonts, face by face, made beside `path`
// and written over it in place.
bool writeCollectionOver(const QString &path, const QStringList &fonts)
{
    const QString made = path + QStringLiteral(".made.ttc");
    QStringList sources;
    for (const QString &font : fonts)
        sources.append(QStringLiteral("/usr/share/fonts/truetype/crosextra/") + font + QStringLiteral(".ttf"));
    const orvtest::ProcessResult result = orvtest::runFixtureScript(QStringLiteral("make_collection.py"),
                                                                   QStringList{made} + sources);
    if (!result.ok()) {
        qWarning().noquote() << result.errors;
        return false;
    }
    return writeOver(path, made) && QFile::remove(made);
}

// The PostScript names of the stored faces of the file, by face index, and
// how many records the file has.
QStringList storedFaces(const QList<StaticFontPtr> &fonts, const QString &path)
{
    QMultiMap<int, QString> names;
    for (const StaticFontPtr &font : fonts) {
        if (font->fileName() == path)
            names.insert(font->faceIndex(), font->postScriptName());
    }
    return names.values();
}

// Counts the writes of files of a folder by their names, as inotify tells
// them: a file replaced whole (renamed over) or added to (appended).
class FolderWrites
{
public:
    explicit FolderWrites(const QString &folder)
        : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_descriptor >= 0)
            ::inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_MODIFY);
    }
    ~FolderWrites()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    bool isValid() const { return m_descriptor >= 0; }

    // The writes of each name so far, appends counted once per run of
    // changes between two reads.
    QHash<QString, int> counts()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        QSet<QString> modified;
        for (;;) {
            const ssize_t size = ::read(m_descriptor, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                if (event->mask & IN_MOVED_TO)
                    ++m_counts[name];
                else if ((event->mask & IN_MODIFY) && !modified.contains(name))
                    modified.insert(name);
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        for (const QString &name : qAsConst(modified))
            ++m_counts[name];
        return m_counts;
    }

private:
    int m_descriptor = -1;
    QHash<QString, int> m_counts;
};

// A folder seen as a volume that ignores letter case in names (a FUSE view
// of a folder, as vfat or casefolded ext4 behave), unmounted when it goes.
class CaselessVolume
{
public:
    explicit CaselessVolume(const QString &folder)
        : m_source(folder + QStringLiteral("/source"))
        , m_mountPoint(folder + QStringLiteral("/volume"))
        , m_daemon(m_mountPoint)
    {
        QDir().mkpath(m_source);
        QDir().mkpath(m_mountPoint);
        if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
            m_skipReason = QStringLiteral("needs root and /dev/fuse");
            return;
        }
        if (!m_daemon.mount(QStringLiteral("caseless_fs.py"), {m_source, m_mountPoint}))
            m_skipReason = QStringLiteral("the FUSE view could not be mounted: ") + m_daemon.failure();
    }

    QString skipReason() const { return m_skipReason; }
    QString path() const { return m_mountPoint; }

private:
    QString m_source;
    QString m_mountPoint;
    QString m_skipReason;
    orvtest::FuseDaemon m_daemon;
};

// A copy made a minute ago: long left alone.
bool copyLeftAlone(const QString &source, const QString &path)
{
    return QFile::copy(source, path) && setModified(path, QDateTime::currentDateTime().addSecs(-60));
}

// A copy of DejaVu Sans made a minute ago, stored by the started service.
bool startWithStoredCopy(Service &service, const QString &path)
{
    return copyLeftAlone(orvtest::dejaVuSans(), path) && service.start() && service.scan({path}, 1);
}

// Reads of the share's Shared.ttf by the requests that `who` names stall.
QJsonObject stalledSharedFont(const QString &key, const QJsonValue &who)
{
    return QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                       {QStringLiteral("read"), QStringLiteral("stall")},
                       {QStringLiteral("paths"), QJsonArray{QStringLiteral("Shared.ttf")}},
                       {key, who}};
}

} // namespace

// The library follows its files: a file that now holds another version is
// analysed again in place and keeps what the user gave the font, files whose
// names differ in letter case alone are two fonts, and a file deleted while
// the service runs leaves the built-in groups.
class TestServiceFileChanges : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FontconfigEnvironment> m_env;

    SqlTables user() const { return SqlTables(perUserFolder() + "user.db"); }

    // The user's data on the stored font: a note, a ranking, the hidden flag
    // and a group.
    static int giveUserData(Service &service, int fontId)
    {
        FontManagementService *s = service.service.data();
        const StaticFontPtr font = s->fontRepository()->font(fontId);
        vez::StaticFont::UserData values;
        values.note = QStringLiteral("keep with the file");
        values.ranking = 4;
        if (!s->fontRepository()->updateFonts({font}, {"userNote", "userRanking"}, values)
            || run(s->setFontsHidden({fontId}, true)) != State::Finished)
            return 0;
        const int group = s->addGroup(QStringLiteral("Mine"));
        if (group <= 0 || run(s->addFontsToGroups({group}, {fontId})) != State::Finished)
            return 0;
        return group;
    }

    // The record shows the file as it is now, under its old id, with the
    // user's data; user.db holds it under the new font hash alone. Last, the
    // font is shown again and is found in its group.
    void verifyReplaced(Service &service, int fontId, int group, const QString &oldHash, const QString &path,
                        bool last = true, int fontCount = 1)
    {
        FontManagementService *s = service.service.data();
        const auto repository = s->fontRepository();
        ORV_TRY_COMPARE(repository->font(fontId)->familyName(), QStringLiteral("DejaVu Serif"));
        ORV_TRY_COMPARE(s->fontAdder()->state(), 0);
        QCOMPARE(repository->fontCount(), fontCount);
        const StaticFontPtr font = repository->font(fontId);
        QCOMPARE(font->fileName(), path);
        QCOMPARE(font->fileHash(), orv::computeFileHash(path));
        QCOMPARE(font->postScriptName(), QStringLiteral("DejaVuSerif"));
        QCOMPARE(font->userNote(), QStringLiteral("keep with the file"));
        QCOMPARE(font->userRanking(), 4);
        QVERIFY(font->isHidden());
        QCOMPARE(font->userDefinedFamilyName(), QStringLiteral("DejaVu Serif"));
        QVERIFY(font->fontHash() != oldHash);
        QCOMPARE(user().members(group), QSet<QString>{font->fontHash()});
        QVERIFY(user().isHidden(font->fontHash()));
        QCOMPARE(user().column("SELECT COUNT(*) FROM font WHERE filehash = ?", {oldHash}).value(0).toInt(), 0);
        if (fontCount == 1)
            ORV_TRY_COMPARE(s->systemFontGroupList()->group(-110)->fontIds(), QList<int>{fontId});
        else
            ORV_TRY_VERIFY(s->systemFontGroupList()->group(-110)->fontIds().contains(fontId));
        StoredFonts stored(perUserFolder() + "vez.db");
        QCOMPARE(stored.font(fontId)->familyName(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(stored.font(fontId)->fileHash(), font->fileHash());
        if (!last)
            return;
        QCOMPARE(run(s->setFontsHidden({fontId}, false)), State::Finished);
        ORV_TRY_COMPARE(s->userFontGroupList()->group(group)->fontIds(), QList<int>{fontId});
    }

private slots:
    void init()
    {
        m_env.reset(new FontconfigEnvironment);
        QVERIFY(!perUserFolder().isEmpty());
    }

    void cleanup() { m_env.reset(); }

    // A newer version copied over a stored font while the service runs, a
    // moment or a while after the font was stored, or written in two parts:
    // once left alone, it is analysed again, and the font keeps its id,
    // note, ranking, hidden flag and groups. A restart leaves it so.
    void replacedWhileRunning_data()
    {
        QTest::addColumn<int>("afterStoredMs");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("0.3 s after it was stored") << 300 << 0;
        QTest::newRow("3 s after it was stored") << 3000 << 0;
        QTest::newRow("half, then the rest 0.5 s later") << 300 << 500;
    }

    void replacedWhileRunning()
    {
        QFETCH(int, afterStoredMs);
        QFETCH(int, pauseMs);
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QString path = dir.filePath("Font.ttf");
        Service service;
        QVERIFY(startWithStoredCopy(service, path));
        const int fontId = service.idsByFileName().value(path);
        const QString oldHash = service.service->fontRepository()->font(fontId)->fontHash();
        const int group = giveUserData(service, fontId);
        QVERIFY(group > 0);

        QTest::qWait(afterStoredMs);
        QVERIFY(writeOver(path, orvtest::dejaVuSerif(), pauseMs));
        // What the watch tells when it sees the folder change.
        system->notifyFontsChanged();
        verifyReplaced(service, fontId, group, oldHash, path, false);

        QVERIFY(service.stop());
        Service again;
        QVERIFY(again.start());
        verifyReplaced(again, fontId, group, oldHash, path);
        QCOMPARE(again.service->fontAdder()->numberOfFonts(), 0);
    }

    // Replaced while no service ran: the start finds it, also when the copy
    // kept the modification time of its source (cp -p), older than the
    // analysis.
    void replacedWhileStopped_data()
    {
        QTest::addColumn<bool>("keepsTime");
        QTest::newRow("new time") << false;
        QTest::newRow("time of the source kept") << true;
    }

    void replacedWhileStopped()
    {
        QFETCH(bool, keepsTime);
        FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QString path = dir.filePath("Font.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
        QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-3600)));
        int fontId = 0;
        int group = 0;
        QString oldHash;
        {
            Service service;
            QVERIFY(service.start());
            QVERIFY(service.scan({path}, 1));
            fontId = service.idsByFileName().value(path);
            oldHash = service.service->fontRepository()->font(fontId)->fontHash();
            group = giveUserData(service, fontId);
            QVERIFY(group > 0);
            QVERIFY(service.stop());
        }
        QVERIFY(writeOver(path, orvtest::dejaVuSerif()));
        if (keepsTime)
            QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-7200)));

        Service service;
        QVERIFY(service.start());
        verifyReplaced(service, fontId, group, oldHash, path);
    }

    // A share that stalls while the library's files are checked: the check
    // goes on without it, and its font is neither gone nor changed. The
    // thread that answers does not wait for the share.
    void stalledShareLeavesItsFontsAsTheyWere()
    {
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString path = mount.path() + QStringLiteral("/Font.ttf");
        Service service;
        QVERIFY(copyLeftAlone(orvtest::dejaVuSans(), mount.source() + QStringLiteral("/Font.ttf")) && service.start()
                && service.scan({path}, 1));
        const int fontId = service.idsByFileName().value(path);
        QVERIFY(fontId > 0);
        const QString hash = service.service->fontRepository()->font(fontId)->fileHash();

        mount.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                              {QStringLiteral("open"), QStringLiteral("stall")},
                              {QStringLiteral("read"), QStringLiteral("stall")}});
        mount.freeAtTheHangBound();
        system->notifyFontsChanged();
        std::atomic<bool> handled{false};
        QMetaObject::invokeMethod(service.service.data(), [&handled] { handled = true; }, Qt::QueuedConnection);
        ORV_TRY_VERIFY(handled);
        QVERIFY2(!mount.watchdogFreed(), "the check waited for the share");
        const StaticFontPtr font = service.service->fontRepository()->font(fontId);
        QVERIFY(font->fileExists());
        QCOMPARE(font->fileHash(), hash);
        QCOMPARE(service.service->fontAdder()->state(), 0);
        mount.set(QJsonObject());
        QVERIFY(service.stop());
    }

    // A share whose clock runs a day behind or ahead of this machine's (the
    // times of its files, change times too): a font written over in place
    // there, while the service runs or while it is stopped, is analysed
    // again and keeps the user's data. A start then reads none of the
    // share's fonts, also with the share mounted anew: nothing changed
    // since they were analysed.
    void replacedOnAShareOfAnotherClock_data()
    {
        QTest::addColumn<int>("clockS");
        QTest::addColumn<bool>("whileStopped");
        QTest::newRow("a day behind, running") << -86400 << false;
        QTest::newRow("a day behind, stopped") << -86400 << true;
        QTest::newRow("a day ahead, running") << 86400 << false;
        QTest::newRow("a day ahead, stopped") << 86400 << true;
    }

    void replacedOnAShareOfAnotherClock()
    {
        QFETCH(int, clockS);
        QFETCH(bool, whileStopped);
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const auto mounted = [&dir] {
            return std::make_unique<orvtest::SlowMount>(dir.filePath(QStringLiteral("source")),
                                                        dir.filePath(QStringLiteral("share")));
        };
        auto mount = mounted();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QJsonObject clock{{QStringLiteral("clock"), clockS}};
        mount->set(clock);
        const QString path = mount->path() + QStringLiteral("/Font.ttf");
        const QString source = mount->source() + QStringLiteral("/Font.ttf");
        int fontId = 0;
        int group = 0;
        QString oldHash;
        auto service = std::make_unique<Service>();
        QVERIFY(copyLeftAlone(orvtest::dejaVuSans(), source) && service->start() && service->scan({path}, 1));
        fontId = service->idsByFileName().value(path);
        oldHash = service->service->fontRepository()->font(fontId)->fontHash();
        group = giveUserData(*service, fontId);
        QVERIFY(group > 0);
        if (whileStopped) {
            QVERIFY(service->stop());
            service.reset();
        }
        QVERIFY(writeOver(source, orvtest::dejaVuSerif()));
        if (whileStopped) {
            service = std::make_unique<Service>();
            QVERIFY(service->start());
        } else {
            system->notifyFontsChanged();
        }
        verifyReplaced(*service, fontId, group, oldHash, path);
        QVERIFY(service->stop());
        service.reset();

        // The share mounted again numbers its files anew; every read of it
        // by this process is told.
        mount.reset();
        mount = mounted();
        QVERIFY2(mount->skipReason().isEmpty(), qPrintable(mount->skipReason()));
        QJsonObject told = clock;
        told.insert(QStringLiteral("read"), 0.001);
        told.insert(QStringLiteral("process"), qint64(::getpid()));
        mount->set(told);
        Service again;
        QVERIFY(again.start());
        system->notifyFontsChanged();
        std::atomic<bool> handled{false};
        QMetaObject::invokeMethod(again.service.data(), [&handled] { handled = true; }, Qt::QueuedConnection);
        ORV_TRY_VERIFY(handled);
        QVERIFY2(!mount->entered(QStringLiteral("read"), QStringLiteral("Font.ttf")), "the font was read again");
        // What the share holds, read beside the mount: what is under test
        // is the library's record, not a read through the share.
        QCOMPARE(again.service->fontRepository()->font(fontId)->fileHash(), orv::computeFileHash(source));
    }

    // A stored font whose name is made to point at another font file whose
    // last change lies before the analysis (beside it and stored too, or
    // elsewhere): by a link made in its place, a link of its name pointed
    // elsewhere, the last link of a chain pointed elsewhere, or its folder,
    // a link, pointed at another folder, while the service runs or while it
    // is stopped. It is analysed again as what its name holds now and keeps
    // the user's data; the other font stays.
    void replacedByALinkToAnOlderFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("running");
        for (const QString &how : {QStringLiteral("link in its place"), QStringLiteral("its link pointed elsewhere"),
                                   QStringLiteral("last link of a chain pointed elsewhere"),
                                   QStringLiteral("its folder's link pointed elsewhere")}) {
            for (bool beside : {true, false}) {
                for (bool running : {true, false}) {
                    // A link of the name points beside it; a folder pointed
                    // elsewhere holds no font of the library.
                    const bool folder = how == QLatin1String("its folder's link pointed elsewhere");
                    if (folder ? beside : how != QLatin1String("link in its place") && !beside)
                        continue;
                    QTest::addRow("%s, to a font %s, %s", qPrintable(how), beside ? "beside it" : "elsewhere",
                                  running ? "running" : "stopped")
                        << how << beside << running;
                }
            }
        }
    }

    void replacedByALinkToAnOlderFile()
    {
        QFETCH(QString, how);
        QFETCH(bool, beside);
        QFETCH(bool, running);
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const bool inPlace = how == QLatin1String("link in its place");
        const bool chained = how == QLatin1String("last link of a chain pointed elsewhere");
        const bool folder = how == QLatin1String("its folder's link pointed elsewhere");
        QVERIFY(QDir(dir.path()).mkpath(folder ? "first" : "fonts") && QDir(dir.path()).mkpath("elsewhere"));
        if (folder)
            QVERIFY(QFile::link(QStringLiteral("first"), dir.filePath("fonts")));
        const QString path = dir.filePath("fonts/Font.ttf");
        const QString target =
            dir.filePath(beside ? "fonts/Other.ttf" : folder ? "elsewhere/Font.ttf" : "elsewhere/Other.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), target));
        // The font's file, and where the links point first.
        const QString first = inPlace || folder ? path : dir.filePath("fonts/First.ttf");
        const QString chain = dir.filePath("fonts/Chain.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), first));
        QVERIFY(setModified(first, QDateTime::currentDateTime().addSecs(-60)));
        if (how == QLatin1String("its link pointed elsewhere")) {
            QVERIFY(QFile::link(first, path));
        } else if (chained) {
            QVERIFY(QFile::link(first, chain));
            QVERIFY(QFile::link(QStringLiteral("Chain.ttf"), path));
        }
        // The other font's change lies in a second before the analysis.
        const qint64 targetChanged = QFileInfo(target).metadataChangeTime().toSecsSinceEpoch();
        ORV_TRY_VERIFY(QDateTime::currentSecsSinceEpoch() > targetChanged);

        auto service = std::make_unique<Service>();
        QVERIFY(service->start());
        QVERIFY(service->scan({path}, 1));
        if (beside)
            QVERIFY(service->scan({target}, 2));
        const int fontId = service->idsByFileName().value(path);
        const int otherId = service->idsByFileName().value(target);
        const QString oldHash = service->service->fontRepository()->font(fontId)->fontHash();
        const int group = giveUserData(*service, fontId);
        QVERIFY(group > 0);
        if (!running) {
            QVERIFY(service->stop());
            service.reset();
        }

        // Made beside the name and moved over it, as `ln -s` and `mv` do.
        const QString made = dir.filePath("made.tmp");
        const QString linked = chained ? chain : folder ? dir.filePath("fonts") : path;
        QVERIFY(QFile::link(inPlace ? target : folder ? QStringLiteral("elsewhere") : QFileInfo(target).fileName(), made));
        QCOMPARE(::rename(QFile::encodeName(made).constData(), QFile::encodeName(linked).constData()), 0);
        if (running) {
            system->notifyFontsChanged();
        } else {
            service = std::make_unique<Service>();
            QVERIFY(service->start());
        }
        verifyReplaced(*service, fontId, group, oldHash, path, true, beside ? 2 : 1);
        if (beside) {
            const StaticFontPtr other = service->service->fontRepository()->font(otherId);
            QCOMPARE(other->fileName(), target);
            QCOMPARE(other->userNote(), QString());
        }
        QVERIFY(service->stop());
    }

    // A font in the user's font folder written over in place while no
    // service ran (the folder's time stands, so fontconfig's cache of it
    // looks valid): after the start every other program sees the new
    // family too, not only the library.
    void replacedWhileStoppedReachesEveryProgram()
    {
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/Font.ttf";
        int fontId = 0;
        {
            Service service;
            QVERIFY(service.start());
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
            ORV_TRY_VERIFY(service.idsByFileName().contains(path));
            ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
            ORV_TRY_COMPARE(m_env->listedFamily(path), QStringLiteral("DejaVu Sans"));
            fontId = service.idsByFileName().value(path);
            QVERIFY(service.stop());
        }
        // Nothing watches while the service is stopped.
        FakeFontManagerStrategy::install();
        QVERIFY(writeOver(path, orvtest::dejaVuSerif()));
        QCOMPARE(m_env->listedFamily(path), QStringLiteral("DejaVu Sans"));

        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        Service service;
        QVERIFY(service.start());
        ORV_TRY_COMPARE(service.service->fontRepository()->font(fontId)->familyName(), QStringLiteral("DejaVu Serif"));
        ORV_TRY_COMPARE(m_env->listedFamily(path), QStringLiteral("DejaVu Serif"));
        QVERIFY(service.stop());
    }

    // A font installed while the service was stopped, beside a pipe that
    // holds every scan of its folder: the start is not held, nothing counts
    // as gone or new until fontconfig can be read, and the font comes once
    // the pipe has gone, the one from before kept as it was.
    void installedWhileStoppedBesideAPipe()
    {
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString before = folder + "/Before.ttf";
        const QString later = folder + "/Later.ttf";
        int fontId = 0;
        {
            Service service;
            QVERIFY(service.start());
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), before));
            ORV_TRY_VERIFY(service.idsByFileName().contains(before));
            ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
            fontId = service.idsByFileName().value(before);
            QVERIFY(service.stop());
        }
        FakeFontManagerStrategy::install();
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), later));
        std::unique_ptr<orvtest::FontconfigHold> hold(new orvtest::FontconfigHold(folder + "/held.ttf"));
        QVERIFY(hold->isValid());

        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        QVERIFY2(!hold->timedOut(), "the start waited for the pipe");
        Service service;
        QVERIFY(service.start());
        QVERIFY(!hold->timedOut());
        QCOMPARE(service.idsByFileName().keys(), QStringList{before});

        QVERIFY(QFile::remove(folder + "/held.ttf"));
        ORV_TRY_VERIFY(service.idsByFileName().contains(later));
        ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
        QCOMPARE(service.service->fontRepository()->fontCount(), 2);
        QCOMPARE(service.idsByFileName().value(before), fontId);
        QVERIFY(service.stop());
        QVERIFY(!hold->timedOut());
    }

    // A burst of new fonts while the service runs: every one is stored, and
    // the records that keep them across a crash (the fonts seen, their
    // stamps, the files handed to the scanner, its queue) are written once
    // per batch of fonts told, at most about once a second, not once per
    // font.
    void burstWritesTheRecordsOncePerBatch()
    {
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        Service service;
        QVERIFY(service.start());
        ORV_TRY_VERIFY(QFileInfo::exists(perUserFolder() + "activefonts.ev"));
        FolderWrites writes(perUserFolder());
        QVERIFY(writes.isValid());
        const int count = 80;
        const QStringList sources = debianFaces(8);
        QStringList paths;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < count; ++i) {
            paths.append(folder + QStringLiteral("/burst%1-").arg(i, 3, 10, QLatin1Char('0'))
                         + QFileInfo(sources.at(i % sources.size())).fileName());
            QVERIFY(QFile::copy(sources.at(i % sources.size()), paths.last()));
            writes.counts();
            if (i % 4 == 3)
                QTest::qWait(20);
        }
        const auto stored = [&] {
            writes.counts();
            const QHash<QString, int> ids = service.idsByFileName();
            return std::all_of(paths.cbegin(), paths.cend(), [&ids](const QString &path) { return ids.contains(path); });
        };
        ORV_TRY_VERIFY(stored());
        ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
        const qint64 ms = elapsed.elapsed();
        QVERIFY(service.stop());
        const QHash<QString, int> counts = writes.counts();
        // At once, then at most once a second: a few more for the scanner's
        // own steps (a batch stored, the run's end, the stop).
        const qint64 bound = 4 + ms / 1000;
        QStringList over;
        QStringList all;
        for (const QString &name : {QStringLiteral("activefonts.ev"), QStringLiteral("seenstamps.ev"),
                                    QStringLiteral("newfonts.ev"), QStringLiteral("fontadder.ev")}) {
            all.append(QStringLiteral("%1 %2 times").arg(name).arg(counts.value(name)));
            if (counts.value(name) > bound)
                over.append(all.last());
        }
        qInfo().noquote() << QStringLiteral("%1 fonts in %2 ms: %3").arg(count).arg(ms).arg(all.join(QLatin1String(", ")));
        QVERIFY2(over.isEmpty(), qPrintable(QStringLiteral("%1 fonts in %2 ms, at most %3 writes each: ")
                                                .arg(count)
                                                .arg(ms)
                                                .arg(bound)
                                            + over.join(QLatin1String(", "))));
        QVERIFY(counts.value(QStringLiteral("activefonts.ev")) > 0);
    }

    // A font left half written longer than a file takes to count as whole,
    // in a form fontconfig lists but the scanner refuses, then written to
    // its end while the service runs or while it is stopped: once whole it
    // is looked at again and stored, and every other program sees its
    // family too (fontconfig keeps a cache of the half file while its
    // folder's time stands).
    void refusedWhileHalfWrittenComesOnceWhole_data()
    {
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("completed while running") << true;
        QTest::newRow("completed while stopped") << false;
    }

    void refusedWhileHalfWrittenComesOnceWhole()
    {
        QFETCH(bool, whileRunning);
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        std::unique_ptr<Service> service(new Service);
        QVERIFY(service->start());
        const QByteArray bytes = halfListedFont();
        QVERIFY(!bytes.isEmpty());
        const QString path = folder + "/half.ttf";
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        orvtest::MessageCapture messages;
        QVERIFY(out.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2 && out.flush());
        // Refused by the scanner, or (when the service first looks at it
        // after it has been left alone, as on a loaded machine) passed over as
        // a file it cannot open.
        ORV_TRY_VERIFY2(service->service->fontAdder()->failedFontFiles().contains(path) || passedOver(messages, path),
                        qPrintable(messages.lines().join(QLatin1Char('\n'))));
        QVERIFY(m_env->listedFiles().contains(path));
        QVERIFY(!service->idsByFileName().contains(path));

        if (!whileRunning) {
            ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
            QVERIFY(service->stop());
            service.reset();
            // Nothing watches while the service is stopped.
            FakeFontManagerStrategy::install();
        }
        QVERIFY(out.write(bytes.mid(bytes.size() / 2)) == bytes.size() - bytes.size() / 2 && out.flush());
        out.close();
        if (!whileRunning) {
            SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
            service.reset(new Service);
            QVERIFY(service->start());
        }
        ORV_TRY_VERIFY(service->idsByFileName().contains(path));
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        const StaticFontPtr font = service->service->fontRepository()->font(service->idsByFileName().value(path));
        QCOMPARE(font->familyName(), QStringLiteral("Liberation Serif"));
        QCOMPARE(font->fileHash(), orv::computeFileHash(path));
        QCOMPARE(service->service->fontRepository()->fontCount(), 1);
        ORV_TRY_COMPARE(m_env->listedFamily(path), QStringLiteral("Liberation Serif"));
        QVERIFY(service->stop());
    }

    // Half a font found new at a start, long left alone, which the service
    // passes over as a file it cannot open, then written to its end while
    // the service is stopped: the next start looks at it again and has its
    // folder's fontconfig cache made anew (the folder's time stands), so
    // that every other program sees its family too.
    void passedOverAtTheStartComesOnceWhole()
    {
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        const auto startService = [] {
            SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
            return std::unique_ptr<Service>(new Service);
        };
        {
            // A record of the fonts seen: what comes later is new.
            const std::unique_ptr<Service> service = startService();
            QVERIFY(service->start());
            QVERIFY(service->stop());
        }
        FakeFontManagerStrategy::install();
        const QByteArray bytes = halfListedFont();
        QVERIFY(!bytes.isEmpty());
        const QString path = folder + "/half.ttf";
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2 && out.flush());
        ORV_TRY_VERIFY(orvane::systemfm::FontFileStates::msUntilSettled(path) == 0);
        {
            orvtest::MessageCapture messages;
            const std::unique_ptr<Service> service = startService();
            QVERIFY(service->start());
            ORV_TRY_VERIFY(passedOver(messages, path));
            QVERIFY(m_env->listedFiles().contains(path));
            QVERIFY(service->stop());
        }
        FakeFontManagerStrategy::install();
        QVERIFY(out.write(bytes.mid(bytes.size() / 2)) == bytes.size() - bytes.size() / 2 && out.flush());
        out.close();

        const std::unique_ptr<Service> service = startService();
        QVERIFY(service->start());
        ORV_TRY_VERIFY(service->idsByFileName().contains(path));
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        QCOMPARE(service->service->fontRepository()->font(service->idsByFileName().value(path))->familyName(),
                 QStringLiteral("Liberation Serif"));
        ORV_TRY_COMPARE(m_env->listedFamily(path), QStringLiteral("Liberation Serif"));
        QVERIFY(service->stop());
    }

    // A collection written over with another, while the service runs or
    // while it is stopped: every face is analysed again, faces the new
    // version adds come, and those it no longer holds go, in the library and
    // in vez.db, also after a restart. Each face keeps its id.
    void collectionReplaced_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QList<QStringList>>("versions");
        const QStringList carlito = {"Carlito-Regular", "Carlito-Bold"};
        const QStringList caladea = {"Caladea-Regular", "Caladea-Bold"};
        QTest::newRow("2 faces over 2, running") << true << QList<QStringList>{carlito, caladea};
        QTest::newRow("2 faces over 2, stopped") << false << QList<QStringList>{carlito, caladea};
        QTest::newRow("1 face over 2, running") << true << QList<QStringList>{carlito, {"Caladea-Bold"}};
        QTest::newRow("1 face, 2, 1 again, running")
            << true << QList<QStringList>{{"Carlito-Regular"}, caladea, {"Carlito-Bold"}};
        QTest::newRow("1 face, 2, 1 again, stopped")
            << false << QList<QStringList>{{"Carlito-Regular"}, caladea, {"Carlito-Bold"}};
    }

    void collectionReplaced()
    {
        QFETCH(bool, running);
        QFETCH(QList<QStringList>, versions);
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QString path = dir.filePath("Pair.ttc");
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        QVERIFY(writeCollectionOver(path, versions.first()));
        QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60)));
        auto service = std::make_unique<Service>();
        QVERIFY(service->start());
        QVERIFY(service->scan({path}, versions.first().size()));
        int firstId = 0;
        for (const StaticFontPtr &font : service->service->fontRepository()->fonts()) {
            if (font->faceIndex() == 0)
                firstId = font->id();
        }
        QVERIFY(firstId > 0);

        for (int i = 1; i < versions.size(); ++i) {
            const QStringList &version = versions.at(i);
            if (!running) {
                QVERIFY(service->stop());
                service.reset();
            }
            QVERIFY(writeCollectionOver(path, version));
            if (running) {
                system->notifyFontsChanged();
            } else {
                service = std::make_unique<Service>();
                QVERIFY(service->start());
            }
            const auto repository = service->service->fontRepository();
            ORV_TRY_COMPARE(storedFaces(repository->fonts(), path), version);
            ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
            QCOMPARE(storedFaces(repository->fonts(), path), version);
            QCOMPARE(repository->fontCount(), version.size());
            for (const StaticFontPtr &font : repository->fonts()) {
                QVERIFY(font->fileExists());
                QCOMPARE(font->fileHash(), orv::computeFileHash(path));
                if (font->faceIndex() == 0)
                    QCOMPARE(font->id(), firstId);
            }
            QCOMPARE(storedFaces(StoredFonts(perUserFolder() + "vez.db").fonts(), path), version);
        }
        QVERIFY(service->stop());
        service = std::make_unique<Service>();
        QVERIFY(service->start());
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        QCOMPARE(storedFaces(service->service->fontRepository()->fonts(), path), versions.last());
        QVERIFY(service->stop());
    }

    // A file touched or copied again with the same bytes is the same font:
    // nothing is analysed again, nothing of the user's data moves.
    void sameBytesAgainIsNoChange()
    {
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QString path = dir.filePath("Font.ttf");
        Service service;
        QVERIFY(startWithStoredCopy(service, path));
        FontManagementService *s = service.service.data();
        const StaticFontPtr font = s->fontRepository()->fonts().value(0);
        const int fontId = font->id();
        const QString hash = font->fontHash();
        const QString fileHash = font->fileHash();
        const QDateTime added = font->dateAdded();
        const int group = giveUserData(service, fontId);
        QVERIFY(group > 0);
        const QSharedPointer<FontAdder> adder = s->fontAdder();
        QSignalSpy runs(adder.data(), &FontAdder::fontAddingStarted);

        QVERIFY(writeOver(path, orvtest::dejaVuSans()));
        system->notifyFontsChanged();
        // The service's thread takes the notice, checks the files and hands
        // a changed one to the scanner in that turn: a mark sent after the
        // notice comes out once the file has been looked at.
        std::atomic<bool> handled{false};
        QMetaObject::invokeMethod(s, [&handled] { handled = true; }, Qt::QueuedConnection);
        ORV_TRY_VERIFY(handled);
        QCOMPARE(runs.count(), 0);
        QCOMPARE(adder->numberOfFonts(), 0);
        QCOMPARE(adder->state(), 0);
        QCOMPARE(s->fontRepository()->fontCount(), 1);
        const StaticFontPtr seen = s->fontRepository()->font(fontId);
        QVERIFY(seen);
        QCOMPARE(seen->fontHash(), hash);
        QCOMPARE(seen->fileHash(), fileHash);
        QCOMPARE(seen->dateAdded(), added);
        QCOMPARE(seen->userNote(), QStringLiteral("keep with the file"));
        QCOMPARE(seen->userRanking(), 4);
        QVERIFY(seen->isHidden());
        QCOMPARE(user().column("SELECT COUNT(*) FROM font").value(0).toInt(), 1);
        QCOMPARE(user().members(group), QSet<QString>{hash});
        QVERIFY(user().isHidden(hash));
    }

    // A file written again with the same bytes while no service ran, found
    // by a start while another program holds vez.db: the date it was last
    // found unchanged cannot be stored then, and the library goes on showing
    // the stored one; the check is tried again by itself, each try logged,
    // and stores the date once the holder lets go, without a restart.
    void sameBytesFoundWhileTheLibraryIsHeld()
    {
        FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QString path = dir.filePath("Font.ttf");
        const QString vez = perUserFolder() + "vez.db";
        int fontId = 0;
        {
            Service service;
            QVERIFY(startWithStoredCopy(service, path));
            fontId = service.idsByFileName().value(path);
            QVERIFY(service.stop());
        }
        const QDateTime stored = StoredFonts(vez).font(fontId)->dateLastSeen();
        QVERIFY(writeOver(path, orvtest::dejaVuSans()));
        const QDateTime written = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);

        orvtest::MessageCapture messages;
        const auto tries = [&messages] {
            int count = 0;
            for (const QString &line : messages.lines()) {
                if (line.startsWith("W_1_FontManagementService: the library's files are checked again")
                    && line.endsWith("database is locked"))
                    ++count;
            }
            return count;
        };
        Service service;
        {
            orvtest::DatabaseHolder holder(vez, orvtest::HangMs);
            QVERIFY(holder.isHeld());
            // The start's check has run once started.
            QVERIFY(service.start());
            QCOMPARE(service.service->fontRepository()->font(fontId)->dateLastSeen(), stored);
            ORV_TRY_VERIFY(tries() >= 2);
            QVERIFY(!holder.isReleased());
            QCOMPARE(service.service->fontRepository()->font(fontId)->dateLastSeen(), stored);
        }
        ORV_TRY_VERIFY(StoredFonts(vez).font(fontId)->dateLastSeen() >= written);
        ORV_TRY_COMPARE(service.service->fontRepository()->font(fontId)->dateLastSeen(),
                        StoredFonts(vez).font(fontId)->dateLastSeen());
        QVERIFY(service.stop());
    }

    // Two files whose names differ in letter case alone, the second one
    // installed while the service runs or while it is stopped, with other
    // bytes or the same: both are stored, each under its own name, each with
    // a key of its own for its user data.
    void letterCaseTwins_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("sameBytes");
        QTest::newRow("installed while running") << true << false;
        QTest::newRow("installed while running, same bytes") << true << true;
        QTest::newRow("installed while stopped") << false << false;
        QTest::newRow("installed while stopped, same bytes") << false << true;
    }

    void letterCaseTwins()
    {
        QFETCH(bool, running);
        QFETCH(bool, sameBytes);
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QString first = dir.filePath("Twin.ttf");
        const QString second = dir.filePath("twin.ttf");
        const SystemFontDescriptor firstActive(first, "Twin", QString(), 2);
        const SystemFontDescriptor secondActive(second, "twin", QString(), 2);

        auto service = std::make_unique<Service>();
        QVERIFY(service->start());
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), first));
        QVERIFY(setModified(first, QDateTime::currentDateTime().addSecs(-60)));
        system->setActive({firstActive});
        ORV_TRY_VERIFY(service->idsByFileName().contains(first));
        if (!running) {
            QVERIFY(service->stop());
            service.reset();
        }
        QVERIFY(QFile::copy(sameBytes ? orvtest::dejaVuSans() : orvtest::dejaVuSerif(), second));
        QVERIFY(setModified(second, QDateTime::currentDateTime().addSecs(-60)));
        system->setActive({firstActive, secondActive});
        if (!running) {
            service = std::make_unique<Service>();
            QVERIFY(service->start());
        }
        ORV_TRY_VERIFY(service->idsByFileName().contains(second));
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        const auto repository = service->service->fontRepository();
        QCOMPARE(repository->fontCount(), 2);
        const StaticFontPtr a = repository->font(service->idsByFileName().value(first));
        const StaticFontPtr b = repository->font(service->idsByFileName().value(second));
        QCOMPARE(b->familyName(), sameBytes ? QStringLiteral("DejaVu Sans") : QStringLiteral("DejaVu Serif"));
        QCOMPARE(a->familyName(), QStringLiteral("DejaVu Sans"));
        QVERIFY(a->fontHash() != b->fontHash());
        const QHash<QString, QList<int>> faces = repository->faceIndexesByFileName();
        QCOMPARE(faces.value(first), QList<int>{0});
        QCOMPARE(faces.value(second), QList<int>{0});
        ORV_TRY_COMPARE(service->service->systemFontGroupList()->group(-100)->fontCount(), 2);
        // A folder scanned again finds both stored.
        QVERIFY(service->scan({dir.path()}, 2));
        QVERIFY(service->stop());
    }

    // Copies of the same bytes whose names differ in letter case alone each
    // keep a note of their own: one given to one does not show on the other,
    // and both notes stay with their fonts when new versions come, in either
    // order, also after a restart. The one stored first keeps the key every
    // library gives its file; no row of user.db is left behind.
    void letterCaseTwinsKeepTheirData_data()
    {
        QTest::addColumn<QList<int>>("replaced");
        QTest::newRow("no new version") << QList<int>{};
        QTest::newRow("both at once") << QList<int>{2};
        QTest::newRow("the first stored, then the other") << QList<int>{0, -1, 1};
        QTest::newRow("the later stored, then the other") << QList<int>{1, -1, 0};
    }

    void letterCaseTwinsKeepTheirData()
    {
        QFETCH(QList<int>, replaced);
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QStringList paths = {dir.filePath("Twin.ttf"), dir.filePath("twin.ttf")};
        for (const QString &path : paths) {
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
            QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60)));
        }
        auto service = std::make_unique<Service>();
        QVERIFY(service->start());
        QVERIFY(service->scan({paths.first()}, 1));
        QVERIFY(service->scan({paths.last()}, 2));
        const QList<int> ids = {service->idsByFileName().value(paths.first()),
                                service->idsByFileName().value(paths.last())};
        auto repository = service->service->fontRepository();
        const QString everyLibrarysKey = repository->font(ids.first())->fontHash();
        QVERIFY(!repository->font(ids.first())->isFontHashByWrittenName());
        QVERIFY(repository->font(ids.last())->isFontHashByWrittenName());

        const QStringList notes = {QStringLiteral("the first one"), QStringLiteral("the second one")};
        vez::StaticFont::UserData values;
        values.note = notes.first();
        QVERIFY(repository->updateFonts({repository->font(ids.first())}, {"userNote"}, values));
        QCOMPARE(repository->font(ids.first())->userNote(), notes.first());
        QCOMPARE(repository->font(ids.last())->userNote(), QString());
        values.note = notes.last();
        QVERIFY(repository->updateFonts({repository->font(ids.last())}, {"userNote"}, values));

        for (int which : qAsConst(replaced)) {
            if (which < 0) {
                ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
                continue;
            }
            // 2: both, seen by one notice and stored in one batch.
            const QList<int> files = which == 2 ? QList<int>{0, 1} : QList<int>{which};
            for (int file : files)
                QVERIFY(writeOver(paths.at(file), orvtest::dejaVuSerif()));
            system->notifyFontsChanged();
            for (int file : files)
                ORV_TRY_COMPARE(repository->font(ids.at(file))->familyName(), QStringLiteral("DejaVu Serif"));
        }
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        for (int restart = 0; restart < 2; ++restart) {
            for (int i = 0; i < 2; ++i)
                QCOMPARE(repository->font(ids.at(i))->userNote(), notes.at(i));
            QVERIFY(repository->font(ids.first())->fontHash() != repository->font(ids.last())->fontHash());
            QCOMPARE(repository->font(ids.first())->fontHash() == everyLibrarysKey, replaced.isEmpty());
            QCOMPARE(user().column("SELECT COUNT(*) FROM font").value(0).toInt(), 2);
            QCOMPARE(user().column("SELECT COUNT(*) FROM note").value(0).toInt(), 2);
            QVERIFY(service->stop());
            service = std::make_unique<Service>();
            QVERIFY(service->start());
            repository = service->service->fontRepository();
        }
        QVERIFY(service->stop());
    }

    // A library of an older version, whose copies of the same bytes under
    // names differing in letter case alone shared one key: the font stored
    // first keeps that key and its note, the other starts with none.
    void letterCaseTwinsOfAnOlderLibrary()
    {
        FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        const QStringList paths = {dir.filePath("Twin.ttf"), dir.filePath("twin.ttf")};
        for (const QString &path : paths) {
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
            QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60)));
        }
        QList<int> ids;
        QString shared;
        {
            Service service;
            QVERIFY(service.start());
            QVERIFY(service.scan({paths.first()}, 1));
            QVERIFY(service.scan({paths.last()}, 2));
            ids = {service.idsByFileName().value(paths.first()), service.idsByFileName().value(paths.last())};
            const auto repository = service.service->fontRepository();
            shared = repository->font(ids.first())->fontHash();
            vez::StaticFont::UserData values;
            values.note = QStringLiteral("shared by both");
            QVERIFY(repository->updateFonts({repository->font(ids.first())}, {"userNote"}, values));
            QVERIFY(service.stop());
        }
        // What an older version left: one row for both.
        QVERIFY(user().execute(QStringLiteral("DELETE FROM font WHERE filehash <> '%1'").arg(shared)));
        QCOMPARE(user().column("SELECT COUNT(*) FROM font").value(0).toInt(), 1);

        Service service;
        QVERIFY(service.start());
        const auto repository = service.service->fontRepository();
        QCOMPARE(repository->font(ids.first())->fontHash(), shared);
        QCOMPARE(repository->font(ids.first())->userNote(), QStringLiteral("shared by both"));
        QVERIFY(repository->font(ids.last())->fontHash() != shared);
        QCOMPARE(repository->font(ids.last())->userNote(), QString());
        QVERIFY(service.stop());
    }

    // A font made active on a share whose reads stall: opening it, to tell
    // whether the scanner can take it, waits for the share in a thread of
    // the child that opens new fonts. The service thread goes on, and a font that becomes active
    // meanwhile in a local folder reaches the library; once the share
    // answers, so does its font.
    void newFontOnAStalledShareHoldsNothing()
    {
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString shared = mount.path() + QStringLiteral("/Shared.ttf");
        const QString local = dir.filePath(QStringLiteral("Local.ttf"));
        QVERIFY(copyLeftAlone(orvtest::dejaVuSerif(), mount.source() + QStringLiteral("/Shared.ttf")));
        QVERIFY(copyLeftAlone(orvtest::dejaVuSans(), local));
        Service service;
        QVERIFY(service.start());

        mount.set(stalledSharedFont(QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane open")}));
        mount.freeAtTheHangBound();
        system->setActive({FakeFontManagerStrategy::active(shared, 1)});
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("open"), QStringLiteral("Shared.ttf")));
        std::atomic<bool> ran{false};
        QMetaObject::invokeMethod(service.service.data(), [&ran] { ran = true; }, Qt::QueuedConnection);
        ORV_TRY_VERIFY(ran.load());
        QVERIFY2(!mount.watchdogFreed(), "the service thread waited for the share");
        system->setActive({FakeFontManagerStrategy::active(shared, 1), FakeFontManagerStrategy::active(local, 1)});
        ORV_TRY_VERIFY(service.idsByFileName().contains(local));
        QVERIFY2(!mount.watchdogFreed(), "the local font waited for the share");
        QVERIFY(!service.idsByFileName().contains(shared));

        mount.set(QJsonObject());
        ORV_TRY_VERIFY(service.idsByFileName().contains(shared));
        QVERIFY(service.stop());
    }

    // The scanner's search of a new font on a share whose reads stall is
    // canceled by the end and left to return by itself: neither the
    // service thread nor the end waits for the share.
    void endLeavesASearchHeldByAShare()
    {
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString shared = mount.path() + QStringLiteral("/Shared.ttf");
        QVERIFY(copyLeftAlone(orvtest::dejaVuSerif(), mount.source() + QStringLiteral("/Shared.ttf")));
        Service service;
        QVERIFY(service.start());

        // The search walks in a child of that name.
        mount.set(stalledSharedFont(QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane find")}));
        mount.freeAtTheHangBound();
        system->setActive({FakeFontManagerStrategy::active(shared, 1)});
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("open"), QStringLiteral("Shared.ttf")));
        QVERIFY(service.stop());
        QVERIFY2(!mount.watchdogFreed(), "the end waited for the share");
    }

    // On a volume that ignores letter case, a font file renamed to another
    // case of its name stays one font: its record takes the new name and
    // keeps its id and note, also after a restart and when a new version of
    // the file comes.
    void renamedOnACaselessVolume()
    {
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        QTemporaryDir dir;
        CaselessVolume volume(dir.path());
        if (!volume.skipReason().isEmpty())
            QSKIP(qPrintable(volume.skipReason()));
        const QString before = volume.path() + QStringLiteral("/Foo.ttf");
        const QString after = volume.path() + QStringLiteral("/foo.ttf");
        auto service = std::make_unique<Service>();
        QVERIFY(writeOver(before, orvtest::dejaVuSans()));
        QVERIFY(setModified(before, QDateTime::currentDateTime().addSecs(-60)));
        QVERIFY(service->start());
        QVERIFY(service->scan({before}, 1));
        system->setActive({SystemFontDescriptor(before, QString(), QString(), 2)});
        const int id = service->idsByFileName().value(before);
        auto repository = service->service->fontRepository();
        vez::StaticFont::UserData values;
        values.note = QStringLiteral("kept through renames");
        QVERIFY(repository->updateFonts({repository->font(id)}, {"userNote"}, values));

        QCOMPARE(::rename(QFile::encodeName(before).constData(), QFile::encodeName(after).constData()), 0);
        QVERIFY(QFileInfo::exists(before));
        system->setActive({SystemFontDescriptor(after, QString(), QString(), 2)});
        ORV_TRY_COMPARE(repository->font(id)->fileName(), after);
        QVERIFY(service->scan({volume.path()}, 1));
        QCOMPARE(repository->font(id)->userNote(), values.note);
        ORV_TRY_COMPARE(StoredFonts(perUserFolder() + "vez.db").font(id)->fileName(), after);

        QVERIFY(service->stop());
        service = std::make_unique<Service>();
        QVERIFY(service->start());
        repository = service->service->fontRepository();
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        QCOMPARE(repository->fontIds(), QList<int>{id});
        QCOMPARE(repository->font(id)->userNote(), values.note);

        QVERIFY(writeOver(after, orvtest::dejaVuSerif()));
        system->notifyFontsChanged();
        ORV_TRY_COMPARE(repository->font(id)->familyName(), QStringLiteral("DejaVu Serif"));
        ORV_TRY_COMPARE(service->service->fontAdder()->state(), 0);
        QCOMPARE(repository->fontIds(), QList<int>{id});
        QCOMPARE(repository->font(id)->userNote(), values.note);
        QVERIFY(service->stop());
    }

    // Twins copied into the user's font folder while the service runs reach
    // it through fontconfig's picture, with the same bytes too.
    void letterCaseTwinsThroughFontconfig()
    {
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        Service service;
        QVERIFY(service.start());
        const QStringList twins = {folder + "/Twin.ttf", folder + "/twin.ttf", folder + "/TWIN.ttf"};
        for (const QString &twin : twins)
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), twin));
        ORV_TRY_COMPARE(service.idsByFileName().size(), 3);
        ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
        const QHash<QString, int> ids = service.idsByFileName();
        QCOMPARE(QSet<QString>(ids.keyBegin(), ids.keyEnd()), QSet<QString>(twins.cbegin(), twins.cend()));
        QVERIFY(service.stop());
    }

    // A font file deleted while the service runs leaves the built-in groups
    // as soon as the watch sees it, as at the next start, and comes back
    // with its file.
    void deletedFontLeavesTheGroups()
    {
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString kept = folder + "/Kept.ttf";
        const QString gone = folder + "/Gone.ttf";
        Service service;
        QVERIFY(service.start());
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), kept));
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), gone));
        ORV_TRY_COMPARE(service.idsByFileName().size(), 2);
        ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
        const int keptId = service.idsByFileName().value(kept);
        const int goneId = service.idsByFileName().value(gone);
        const auto groups = service.service->systemFontGroupList();
        for (int group : {-100, -101, -104})
            ORV_TRY_COMPARE(groups->group(group)->fontCount(), 2);

        QVERIFY(QFile::remove(gone));
        for (int group : {-100, -101, -104})
            ORV_TRY_COMPARE(groups->group(group)->fontIds(), QList<int>{keptId});
        QVERIFY(!service.service->fontRepository()->font(goneId)->fileExists());

        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), gone));
        ORV_TRY_COMPARE(groups->group(-100)->fontCount(), 2);
        QVERIFY(service.service->fontRepository()->font(goneId)->fileExists());
        QVERIFY(service.stop());
    }

    // A share in the user's fonts.conf that fails for a while (its server
    // answering every call with an error, or its daemon killed and the
    // share mounted again at the same path): its font leaves the built-in
    // groups while it fails and comes back with its note and its group, a
    // font added there afterwards reaches the library, and the service's
    // log tells the outage, with the system's reason, and the return, each
    // once.
    void failedShareComesBackWithItsFonts_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ENOTCONN") << QStringLiteral("ENOTCONN") << QString::fromLocal8Bit(std::strerror(ENOTCONN));
        QTest::newRow("daemon killed, mounted again") << QString() << QString::fromLocal8Bit(std::strerror(ENOTCONN));
    }

    void failedShareComesBackWithItsFonts()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const QString share = mount.path();
        const QString conf = m_env->configFolder() + QStringLiteral("/fontconfig/fonts.conf");
        QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + QFile::encodeName(share) + "</dir>\n</fontconfig>\n");
        file.close();
        VEZLog log;
        log.setFolder(perUserFolder());
        VEZLog::setInstance(&log);
        const auto logGoes = qScopeGuard([] { VEZLog::setInstance(nullptr); });
        SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);
        Service service;
        QVERIFY(service.start());
        const QString shared = share + QStringLiteral("/Shared.ttf");
        QVERIFY(copyLeftAlone(orvtest::dejaVuSerif(), mount.source() + QStringLiteral("/Shared.ttf")));
        ORV_TRY_VERIFY(service.idsByFileName().contains(shared));
        ORV_TRY_COMPARE(service.service->fontAdder()->state(), 0);
        FontManagementService *s = service.service.data();
        const auto repository = s->fontRepository();
        const int id = service.idsByFileName().value(shared);
        vez::StaticFont::UserData values;
        values.note = QStringLiteral("kept through the outage");
        QVERIFY(repository->updateFonts({repository->font(id)}, {"userNote"}, values));
        const int group = s->addGroup(QStringLiteral("Shared"));
        QVERIFY(group > 0);
        QCOMPARE(run(s->addFontsToGroups({group}, {id})), State::Finished);
        ORV_TRY_COMPARE(s->userFontGroupList()->group(group)->fontIds(), QList<int>{id});
        const auto groups = s->systemFontGroupList();
        const auto told = [&log, &share](const QString &what) {
            int count = 0;
            for (const VEZLog::Entry &entry : log.entries()) {
                if (entry.type == VEZLog::Message
                    && entry.text.startsWith(QStringLiteral("The share ") + share + QLatin1Char(' ') + what))
                    ++count;
            }
            return count;
        };
        const QString outage = QStringLiteral("cannot be read (") + reason + QLatin1Char(')');

        if (failure.isEmpty())
            mount.killDaemon();
        else
            mount.set(QJsonObject{{QStringLiteral("fail"), failure}});
        ORV_TRY_VERIFY(!repository->font(id)->fileExists());
        ORV_TRY_VERIFY(!groups->group(-100)->fontIds().contains(id));
        ORV_TRY_COMPARE(told(outage), 1);

        if (failure.isEmpty())
            QVERIFY(mount.mountAgain());
        else
            mount.set(QJsonObject());
        ORV_TRY_VERIFY(repository->font(id)->fileExists());
        ORV_TRY_VERIFY(groups->group(-100)->fontIds().contains(id));
        ORV_TRY_COMPARE(s->userFontGroupList()->group(group)->fontIds(), QList<int>{id});
        QCOMPARE(repository->font(id)->userNote(), values.note);
        const QString added = share + QStringLiteral("/Added.ttf");
        QVERIFY(copyLeftAlone(orvtest::dejaVuSans(), mount.source() + QStringLiteral("/Added.ttf")));
        ORV_TRY_VERIFY(service.idsByFileName().contains(added));
        QCOMPARE(service.idsByFileName().value(shared), id);
        QCOMPARE(repository->fontCount(), 2);

        // Told once the look at the share meets it answering, which may come
        // after a picture has read its fonts again.
        ORV_TRY_COMPARE(told(QStringLiteral("answers again")), 1);
        QCOMPARE(told(outage), 1);
        QCOMPARE(told(QString()), 2);
        QVERIFY(service.stop());
    }
};

ORV_REGISTER_TEST(TestServiceFileChanges)
#include "tst_servicefilechanges.moc"
