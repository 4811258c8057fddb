#include "orvtest.h"
#include "testwait.h"

#include "fontconfigchildprobe.h"
#include "fontconfigenvironment.h"
#include "fontconfighold.h"
#include "fontconfiglibrary.h"
#include "fontconfigsnippet.h"
#include "fontfolderschannel.h"
#include "fontfoldersprocess.h"
#include "fontfolderwatcher.h"
#include "fontfilestates.h"
#include "fontmanagerstrategylinux.h"
#include "messagecapture.h"
#include "orvsharefilereader.h"
#include "sharelock.h"
#include "shareworkers.h"
#include "systemfontmanager.h"
#include "slowmount.h"
#include "testmount.h"
#include "testpaths.h"
#include "testprocess.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

using namespace orvane::systemfm;
using orvtest::FontconfigEnvironment;
using orvtest::MessageCapture;

namespace {

const QString Name = QStringLiteral("Name-Regular");

QHash<QString, int> statusOf(int status)
{
    return {{Name, status}};
}

// When a running process began (ms since the epoch), to a clock tick.
qint64 processStartedMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the program's name, which may hold blanks: the
    // start is the 22nd field, the 20th after it.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    timespec boot;
    if (fields.size() < 20 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return -1;
    const qint64 sinceBootMs = fields.at(19).toLongLong() * 1000 / ::sysconf(_SC_CLK_TCK);
    const qint64 bootMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
    return QDateTime::currentMSecsSinceEpoch() - bootMs + sinceBootMs;
}

// The children of this process running now whose command line takes
// (not those ended and not reaped yet), as /proc lists them.
QList<qint64> childrenWhere(const std::function<bool(const QList<QByteArray> &arguments)> &takes)
{
    QList<qint64> children;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(1) != self || !command.open(QIODevice::ReadOnly))
            continue;
        if (takes(command.readAll().split('\0')))
            children.append(entry.toLongLong());
    }
    return children;
}

// The fontconfig programs (fc-cache, ours making caches or a picture)
// running as children of this process; ours watching folders, opening
// fonts or working on a share are not among them.
QList<qint64> fontconfigChildren()
{
    return childrenWhere([](const QList<QByteArray> &arguments) {
        const QByteArray program = arguments.first().mid(arguments.first().lastIndexOf('/') + 1);
        const QByteArray mode = arguments.value(1);
        return program == "fc-cache"
            || (program == "orvfontconfigcache" && mode != "--folders" && mode != "--open" && mode != "--share");
    });
}

// Stops the first of the children that candidates names, as it starts, from
// a thread of its own; resume() lets it go on. A child still stopped at the
// end is ended, unless its number is another's by then.
class ChildStopper
{
public:
    explicit ChildStopper(const std::function<QList<qint64>()> &candidates)
        : m_thread(QThread::create([this, candidates] {
            while (!m_done && m_stopped == 0) {
                const QList<qint64> children = candidates();
                for (const qint64 child : children) {
                    if (::kill(pid_t(child), SIGSTOP) == 0) {
                        m_stopped = child;
                        break;
                    }
                }
                QThread::usleep(200);
            }
        }))
    {
        m_thread->start();
    }

    ~ChildStopper()
    {
        m_done = true;
        m_thread->wait();
        const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(m_stopped));
        if (m_stopped != 0 && fields.size() > 1 && fields.at(0) == "T"
            && fields.at(1) == QByteArray::number(qint64(::getpid())))
            ::kill(pid_t(m_stopped), SIGKILL);
    }

    qint64 stopped() const { return m_stopped; }
    bool resume() const { return m_stopped != 0 && ::kill(pid_t(m_stopped), SIGCONT) == 0; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_stopped{0};
    std::unique_ptr<QThread> m_thread;
};

// While it lives, this thread runs on one processor alone, and the thread
// that starts to move a strategy to another thread (Qt tells the object
// first) goes to that processor below every other thread: whatever the
// move wakes there runs before the mover goes on.
class MoveYields
{
public:
    MoveYields()
    {
        if (::sched_getaffinity(0, sizeof(m_before), &m_before) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        s_processor = one;
        s_yielded = false;
        m_armed = ::sched_setaffinity(0, sizeof(one), &one) == 0
            && QInternal::registerCallback(QInternal::EventNotifyCallback, &onEvent);
    }
    ~MoveYields()
    {
        QInternal::unregisterCallback(QInternal::EventNotifyCallback, &onEvent);
        ::sched_setaffinity(0, sizeof(m_before), &m_before);
    }
    bool armed() const { return m_armed; }
    bool yielded() const { return s_yielded; }

private:
    static bool onEvent(void **data)
    {
        const auto *receiver = static_cast<QObject *>(data[0]);
        const auto *event = static_cast<QEvent *>(data[1]);
        if (event->type() == QEvent::ThreadChange && qobject_cast<const FontManagerStrategyLinux *>(receiver)
            && !s_yielded.exchange(true)) {
            const sched_param lowest{0};
            ::sched_setaffinity(0, sizeof(s_processor), &s_processor);
            ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &lowest);
        }
        return false; // delivered as ever
    }

    cpu_set_t m_before;
    bool m_armed = false;
    static inline cpu_set_t s_processor;
    static inline std::atomic<bool> s_yielded{false};
};

int activityOf(FontManagerStrategyLinux &strategy, const QString &path)
{
    const QSet<SystemFontDescriptor> active = strategy.activeFonts();
    const auto it = active.constFind(SystemFontDescriptor(path, QString(), QString(), Unset));
    return it == active.cend() ? int(Inactive) : it->activityType();
}

QHash<QString, int> activate(FontManagerStrategyLinux &strategy, const QString &path, int activity)
{
    QHash<QString, QString> conflicts;
    if (activity == Permanent)
        return strategy.activateFontPermanently(path, {Name}, {}, &conflicts);
    if (activity == Temporary)
        return strategy.activateFontTemporarily(path, {Name}, {}, &conflicts);
    return strategy.deactivateFont(path, {Name});
}

bool xmlIsValid(const QString &path)
{
    return orvtest::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}).ok();
}

// The children of this process that run orvfontconfigcache in the mode
// given.
QList<qint64> childrenInMode(const QByteArray &mode)
{
    return childrenWhere([&mode](const QList<QByteArray> &arguments) { return arguments.value(1) == mode; });
}

// How many texts for the user told of the share, starting with what.
int toldOfShare(const MessageCapture &messages, const QString &share, const QString &what)
{
    const QStringList lines = messages.lines();
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
        return line.startsWith(QLatin1String("U_ The share ") + share + QLatin1Char(' ') + what);
    }));
}

// What the user is told of a share that fails with the error.
QString cannotBeRead(int error)
{
    return QStringLiteral("cannot be read (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
}

} // namespace

class TestFontManagerStrategyLinux : public QObject
{
    Q_OBJECT

    // A share mounted through FUSE that the user's configuration names,
    // beside the user's font folder; its skipReason() says why when FUSE
    // cannot mount it here.
    std::unique_ptr<orvtest::SlowMount> mountListedShare()
    {
        auto mount = std::make_unique<orvtest::SlowMount>(m_env->root() + QLatin1String("/share-source"),
                                                          m_env->root() + QLatin1String("/share"));
        if (mount->skipReason().isEmpty()) {
            listFolder(mount->path());
            QDir().mkpath(m_env->userFontsFolder());
        }
        return mount;
    }

    // The user's fonts.conf holds the elements given.
    void writeUserConfig(const QByteArray &elements)
    {
        const QString conf = m_env->configFolder() + QLatin1String("/fontconfig/fonts.conf");
        QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                   "<fontconfig>\n  " + elements + "\n</fontconfig>\n");
    }

    // The user's configuration names the folder as one fontconfig reads.
    void listFolder(const QString &folder)
    {
        writeUserConfig("<dir>" + QFile::encodeName(folder) + "</dir>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        const orvtest::ProcessResult made = orvtest::runFixtureScript(
            QStringLiteral("make_activation_fonts.py"),
            {m_fixtures.path(), orvtest::dejaVuSans(), orvtest::dejaVuSansBold(), orvtest::dejaVuSerif()});
        QVERIFY(made.ok());
        m_weird = fixture(QStringLiteral("weird/")
                          + QJsonDocument::fromJson(made.output).object().value(QStringLiteral("weird")).toString());
        QVERIFY(QFileInfo(m_weird).isFile());
        const QString urw = QStringLiteral("/usr/share/fonts/type1/urw-base35/");
        QVERIFY(QDir().mkpath(fixture(QStringLiteral("type1"))));
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_type1.py"),
                                          {urw + QStringLiteral("C059-Roman.t1"), urw + QStringLiteral("C059-Roman.afm"),
                                           fixture(QStringLiteral("type1")), QStringLiteral("Orvtest C059")})
                    .ok());
        QVERIFY(QFileInfo(fixture(QStringLiteral("type1/Orvtest C059.pfm"))).isFile());
        // Type 1 fonts as Linux ships them: outlines with their metrics beside.
        QVERIFY(QDir().mkpath(fixture(QStringLiteral("linuxtype1"))));
        const QString x11 = QStringLiteral("/usr/share/fonts/X11/Type1/");
        QVERIFY(QFile::copy(urw + QStringLiteral("NimbusSans-Italic.t1"), fixture(QStringLiteral("linuxtype1/Nimbus.t1"))));
        QVERIFY(QFile::copy(urw + QStringLiteral("NimbusSans-Italic.afm"), fixture(QStringLiteral("linuxtype1/Nimbus.afm"))));
        QVERIFY(QFile::copy(x11 + QStringLiteral("qagr.pfb"), fixture(QStringLiteral("linuxtype1/qagr.pfb"))));
        QVERIFY(QFile::copy(x11 + QStringLiteral("qagr.afm"), fixture(QStringLiteral("linuxtype1/qagr.afm"))));
    }

    void init()
    {
        m_env.reset(new FontconfigEnvironment);
        QVERIFY(m_env->isValid());
    }

    void cleanup() { m_env.reset(); }

    // Every other program of the user sees the activation through fontconfig,
    // and no longer sees the font after the deactivation.
    void otherProgramsSeeActivation_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("listedFile");
        QTest::addColumn<int>("activity");
        const QString pfm = QStringLiteral("type1/Orvtest C059.pfm");
        const QString pfb = QStringLiteral("type1/Orvtest C059.PFB");
        for (int activity : {int(Permanent), int(Temporary)}) {
            const char *mode = activity == Permanent ? "permanent" : "temporary";
            const QString alpha = QStringLiteral("plain/Orvtest Alpha.ttf");
            const QString trio = QStringLiteral("collection/Orvtest Trio.ttc");
            QTest::addRow("%s ttf", mode) << alpha << "Orvtest Alpha" << alpha << activity;
            QTest::addRow("%s ttc, third face", mode) << trio << "Orvtest Trio Three" << trio << activity;
            QTest::addRow("%s ttc, second face", mode) << trio << "Orvtest Trio Two" << trio << activity;
            QTest::addRow("%s type 1 by its pfm", mode) << pfm << "" << pfb << activity;
            QTest::addRow("%s type 1 by its pfb", mode) << pfb << "" << pfb << activity;
            const QString t1 = QStringLiteral("linuxtype1/Nimbus.t1");
            const QString texPfb = QStringLiteral("linuxtype1/qagr.pfb");
            QTest::addRow("%s type 1 as a .t1 file", mode) << t1 << "" << t1 << activity;
            QTest::addRow("%s type 1 as a .pfb file without .pfm", mode) << texPfb << "" << texPfb << activity;
            QTest::addRow("%s name with quotes, <, & and accents", mode) << QString() << "Orvtest Weird" << QString()
                                                                         << activity;
        }
    }

    void otherProgramsSeeActivation()
    {
        QFETCH(QString, file);
        QFETCH(QString, family);
        QFETCH(QString, listedFile);
        QFETCH(int, activity);
        const QString path = file.isEmpty() ? m_weird : fixture(file);
        const QString listed = listedFile.isEmpty() ? m_weird : fixture(listedFile);

        FontManagerStrategyLinux strategy;
        QCOMPARE(activityOf(strategy, path), int(Inactive));
        QCOMPARE(activate(strategy, path, activity), statusOf(FontManagerStrategyInterface::Done));
        strategy.notifyFontsChanged();

        const QStringList paths = m_env->listedPaths();
        QVERIFY2(m_env->listedFiles().contains(listed), qPrintable(paths.join(QLatin1Char('\n'))));
        // Reached through our link in the folder of its kind, named by a hash.
        const QString folder = activity == Permanent ? strategy.managedFolder() : strategy.temporaryFolder();
        const QString link = folder + QLatin1Char('/')
            + FontManagerStrategyLinux::linkName(path, QFileInfo(listed).suffix());
        QVERIFY2(paths.contains(link), qPrintable(link));
        if (listed != path) {
            // A Type 1 pair is linked whole, whichever of its files was given.
            for (const QString &file : {path, listed}) {
                const QFileInfo pairLink(folder + QLatin1Char('/')
                                         + FontManagerStrategyLinux::linkName(path, QFileInfo(file).suffix()));
                QVERIFY(pairLink.isSymLink());
                QCOMPARE(pairLink.symLinkTarget(), file);
            }
        }
        if (!family.isEmpty())
            QCOMPARE(m_env->matchedFile(family), listed);
        if (QFileInfo::exists(strategy.snippetPath()))
            QVERIFY(xmlIsValid(strategy.snippetPath()));

        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), activity);
        QCOMPARE(activityOf(strategy, listed), activity);
        QVERIFY(strategy.activeFontFiles().contains(path));

        QCOMPARE(activate(strategy, path, Inactive), statusOf(FontManagerStrategyInterface::Done));
        strategy.notifyFontsChanged();
        QVERIFY(!m_env->listedFiles().contains(listed));
        if (!family.isEmpty())
            QVERIFY(m_env->matchedFile(family) != listed);
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), int(Inactive));
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    }

    // A font on a share is activated and deactivated by what the share's
    // worker told of its files: nothing there is looked at, and the share
    // stalls here for this program alone. A file nobody told of is no
    // font to activate; deactivated, it is done all the same.
    void activationOnAShareLooksAtNothingThere_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("activity");
        QTest::addColumn<bool>("told");
        QTest::addColumn<int>("status");
        const QString alpha = QStringLiteral("plain/Orvtest Alpha.ttf");
        const QString pfm = QStringLiteral("type1/Orvtest C059.pfm");
        const int done = FontManagerStrategyInterface::Done;
        const int failed = FontManagerStrategyInterface::Failed;
        QTest::newRow("permanent") << alpha << int(Permanent) << true << done;
        QTest::newRow("temporary") << alpha << int(Temporary) << true << done;
        QTest::newRow("deactivated") << alpha << int(Inactive) << true << done;
        QTest::newRow("type 1 by its pfm, permanent") << pfm << int(Permanent) << true << done;
        QTest::newRow("type 1 by its pfm, temporary") << pfm << int(Temporary) << true << done;
        QTest::newRow("nothing told, permanent") << alpha << int(Permanent) << false << failed;
        QTest::newRow("nothing told, deactivated") << alpha << int(Inactive) << false << done;
    }

    void activationOnAShareLooksAtNothingThere()
    {
        QFETCH(QString, file);
        QFETCH(int, activity);
        QFETCH(bool, told);
        QFETCH(int, status);
        orvtest::SlowMount mount(m_env->root() + QLatin1String("/share-source"), m_env->root() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        QStringList sources{fixture(file)};
        if (file.endsWith(QLatin1String(".pfm")))
            sources.append(fixture(QStringLiteral("type1/Orvtest C059.PFB")));
        QStringList onShare;
        FontFileStates::FileStamps stamps;
        for (const QString &source : qAsConst(sources)) {
            const QString name = QFileInfo(source).fileName();
            QVERIFY(installWhole(source, mount.source() + QLatin1Char('/') + name));
            onShare.append(mount.path() + QLatin1Char('/') + name);
            stamps.insert(onShare.last(), FileStamp::of(mount.source() + QLatin1Char('/') + name));
        }
        // As in the service, which leaves the looks at shares to children.
        orvane::systemfm::ShareWorkers shareReads;
        OrvShareFileReader::install(&shareReads);
        const auto readsOwnFiles = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        const auto forgotten = qScopeGuard([&onShare] {
            FontFileStates::FileStamps gone;
            for (const QString &path : qAsConst(onShare))
                gone.insert(path, FileStamp());
            FontFileStates::knowStamps(gone);
        });
        if (told)
            FontFileStates::knowStamps(stamps);
        mount.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                              {QStringLiteral("readdir"), QStringLiteral("stall")},
                              {QStringLiteral("open"), QStringLiteral("stall")},
                              {QStringLiteral("process"), qint64(::getpid())}});
        mount.freeAtTheHangBound();
        const auto freed = qScopeGuard([&mount] { mount.set(QJsonObject()); });

        FontManagerStrategyLinux strategy;
        if (activity == Inactive)
            QCOMPARE(activate(strategy, onShare.first(), Permanent),
                     statusOf(told ? FontManagerStrategyInterface::Done : FontManagerStrategyInterface::Failed));
        QCOMPARE(activate(strategy, onShare.first(), activity), statusOf(status));
        // The caches of the link folders are made anew, following the links.
        strategy.notifyFontsChanged();
        strategy.updateActiveFonts(false);
        QVERIFY2(mount.waitsEntered().isEmpty(), qPrintable(mount.waitsEntered()));
        QVERIFY(!mount.watchdogFreed());
        // A pair is linked whole, each of its files where fontconfig reads it.
        const QString folder = activity == Temporary ? strategy.temporaryFolder() : strategy.managedFolder();
        for (const QString &path : qAsConst(onShare)) {
            const QFileInfo link(folder + QLatin1Char('/')
                                 + FontManagerStrategyLinux::linkName(onShare.first(), QFileInfo(path).suffix()));
            QCOMPARE(link.isSymLink(), activity != Inactive && status == FontManagerStrategyInterface::Done);
        }
    }

    // A font written in place in pieces, with pauses between them (a slow
    // copy, a download, a writer that stops half way for a while), reaches
    // the picture and every other program once it has been left alone:
    // fontconfig's cache of its folder, written while the file was half,
    // is made anew then.
    void fontWrittenInPartsReachesEveryProgram_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("4 parts 0.5 s apart") << 4 << 500;
        QTest::newRow("half, the rest 2 s later") << 2 << 2000;
        QTest::newRow("16 parts 0.2 s apart") << 16 << 200;
    }

    void fontWrittenInPartsReachesEveryProgram()
    {
        QFETCH(int, parts);
        QFETCH(int, pauseMs);
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        FontManagerStrategyLinux strategy;
        QFile source(fixture(QStringLiteral("spare/Orvtest Beta.ttf")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const QString path = m_env->userFontsFolder() + QLatin1String("/Slow.ttf");
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly));
        QVERIFY(target.flush());
        const int piece = (bytes.size() + parts - 1) / parts;
        for (int i = 0; i < parts; ++i) {
            QTest::qWait(pauseMs);
            QCOMPARE(target.write(bytes.mid(i * piece, piece)), qint64(bytes.mid(i * piece, piece).size()));
            QVERIFY(target.flush());
        }
        target.close();
        // fontconfig lists a half-written font too, named after its file
        // (its name table is not there yet), whenever its folder is read
        // meanwhile; on a loaded machine a pause between two parts also
        // passes for the file having been left alone. The font has arrived
        // once fontconfig knows it by its own name.
        ORV_TRY_VERIFY(activityOf(strategy, path) == int(Permanent) && m_env->listedFiles().contains(path)
                       && m_env->matchedFile(QStringLiteral("Orvtest Beta")) == path);
    }

    // A folder fontconfig reads that did not exist when the strategy began
    // (~/.fonts), or that the user adds to fontconfig's configuration while
    // it runs, is read and watched from then on: a font copied into it later
    // is heard too.
    void newFolderIsReadAndWatched_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("configured");
        QTest::newRow("~/.fonts made") << "home/.fonts" << false;
        QTest::newRow("folder added to the configuration") << "added" << true;
    }

    void newFolderIsReadAndWatched()
    {
        QFETCH(QString, folder);
        QFETCH(bool, configured);
        FontManagerStrategyLinux strategy;
        folder = m_env->root() + QLatin1Char('/') + folder;
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QDir().mkpath(folder));
        const QString first = folder + QLatin1String("/Beta.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), first));
        if (configured) {
            QCOMPARE(activityOf(strategy, first), int(Inactive));
            listFolder(folder);
        }
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));
        ORV_TRY_VERIFY(strategy.watchedFolders().contains(folder));
        const QString second = folder + QLatin1String("/Gamma.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), second));
        ORV_TRY_VERIFY(activityOf(strategy, second) == int(Permanent) && m_env->listedFiles().contains(second));
    }

    // A font folder on a file system whose changes no watch sees (a FUSE
    // view of another folder, as network mounts are): fonts copied into the
    // folder beneath it reach the picture and every other program.
    void fontBeneathUnseenFolderArrives()
    {
        const QString source = m_env->root() + QLatin1String("/source");
        const QString view = m_env->userFontsFolder() + QLatin1String("/mounted");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(view));
        orvtest::TestMount mount = orvtest::TestMount::fuseView(source, view);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        // Files written in place there are looked at every few times
        // fontconfig looks at its folders: every 8 s here, where the
        // system's interval would make it 2 minutes.
        m_env->setRescanInterval(2);
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(strategy.watchedFolders().contains(view));
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        const QString path = view + QLatin1String("/Beta.ttf");
        ORV_TRY_VERIFY(activityOf(strategy, path) == int(Permanent)
                       && m_env->listedFamily(path) == QLatin1String("Orvtest Beta"));
        // Written over in place beneath it: every program sees the new font.
        QVERIFY(writeOverInPlace(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), source + QLatin1String("/Beta.ttf")));
        ORV_TRY_COMPARE(m_env->listedFamily(path), QStringLiteral("Orvtest Gamma"));
        QVERIFY(strategy.activeFontFiles().contains(path));
    }

    // A font written over in place on a share, and a round of the share
    // that begins after the write (a change elsewhere wants one) and ends
    // before the write is told: the round found the folder's cache up to
    // date by the folder's times, which the write did not move, and the
    // write told afterwards is still made into it.
    void writeBeforeAShareRoundArrives()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        m_env->setRescanInterval(2);
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), mount->source() + QLatin1String("/Beta.ttf")));
        const QString path = mount->path() + QLatin1String("/Beta.ttf");
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, path) == int(Permanent)
                       && m_env->listedFamily(path) == QLatin1String("Orvtest Beta"));

        // The share's folder and the font wait for everyone: the watch's
        // look at the font, which tells the write, and the round, which is
        // seen to have begun after it.
        const QJsonArray paths{QString(), QStringLiteral("Beta.ttf")};
        mount->set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                               {QStringLiteral("readdir"), QStringLiteral("stall")},
                               {QStringLiteral("open"), QStringLiteral("stall")},
                               {QStringLiteral("access"), QStringLiteral("stall")},
                               {QStringLiteral("paths"), paths}});
        mount->freeAtTheHangBound();
        // The kernel's copy of the folder's times (kept a second) is gone.
        QTest::qWait(1500);
        QVERIFY(writeOverInPlace(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")),
                                 mount->source() + QLatin1String("/Beta.ttf")));
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        QVERIFY(installWhole(fixture(QStringLiteral("plain/Orvtest Alpha.ttf")),
                             m_env->userFontsFolder() + QLatin1String("/Local.ttf")));
        ORV_TRY_VERIFY(mount->waitsEntered().contains(QLatin1String("orvane round")));
        mount->set(QJsonObject());

        ORV_TRY_COMPARE(m_env->listedFamily(path), QStringLiteral("Orvtest Gamma"));
        QVERIFY(strategy.activeFontFiles().contains(path));
        QVERIFY(!mount->watchdogFreed());
    }

    // A font folder on a mount that stops answering: a listing of it (a
    // folder made in the user's font folder while the strategy runs) or a
    // stat of it by the font folders child (a folder the configuration
    // names, looked at by its times) holds that child alone. The strategy's
    // own thread, which in the service answers requests and draws the
    // window, goes on, and the strategy ends while the look still waits. (A look on this thread would hold the test until the watchdog
    // frees the mount.) Beside a stalled listing, a font copied into another
    // folder is active meanwhile.
    void stalledFolderHoldsOnlyItsThread_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("inUserFolder");
        QTest::newRow("listing") << QStringLiteral("readdir") << true;
        QTest::newRow("stat") << QStringLiteral("getattr") << false;
    }

    void stalledFolderHoldsOnlyItsThread()
    {
        QFETCH(QString, operation);
        QFETCH(bool, inUserFolder);
        const QString source = m_env->root() + QLatin1String("/share-source");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        const QString share = inUserFolder ? m_env->userFontsFolder() + QLatin1String("/share")
                                           : m_env->root() + QLatin1String("/share");
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        std::unique_ptr<orvtest::SlowMount> mount;
        if (!inUserFolder) {
            mount.reset(new orvtest::SlowMount(source, share));
            if (!mount->skipReason().isEmpty())
                QSKIP(qPrintable(mount->skipReason()));
            listFolder(share);
        }
        std::unique_ptr<FontManagerStrategyLinux> strategy(new FontManagerStrategyLinux);
        if (!inUserFolder) {
            ORV_TRY_VERIFY(strategy->polledFolders().contains(share));
            const auto *folders = strategy->findChild<FontFoldersProcess *>();
            QVERIFY(folders && folders->childProcessId(share) > 0);
            mount->set(QJsonObject{{operation, QStringLiteral("stall")},
                                   {QStringLiteral("paths"), QJsonArray{QString()}},
                                   {QStringLiteral("process"), folders->childProcessId(share)}});
        } else {
            mount.reset(new orvtest::SlowMount(source, share));
            if (!mount->skipReason().isEmpty())
                QSKIP(qPrintable(mount->skipReason()));
            mount->set(QJsonObject{{operation, QStringLiteral("stall")}});
        }
        mount->freeAtTheHangBound();
        ORV_TRY_VERIFY(mount->entered(operation));
        // This thread's events go on while the look waits.
        bool ran = false;
        QTimer::singleShot(0, strategy.get(), [&ran] { ran = true; });
        ORV_TRY_VERIFY(ran);
        QVERIFY2(!mount->watchdogFreed(), "the strategy's thread waited for the mount");
        if (inUserFolder) {
            const QString local = m_env->userFontsFolder() + QLatin1String("/Gamma.ttf");
            QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), local));
            ORV_TRY_VERIFY(activityOf(*strategy, local) == int(Permanent));
            QVERIFY2(!mount->watchdogFreed(), "the picture waited for the mount");
        }
        // The end does not wait for the look.
        strategy.reset();
        QVERIFY2(!mount->watchdogFreed(), "the end waited for the mount");
        QVERIFY(mount->entered(operation));
    }

    // A look at a folder that a mount holds at the end holds the font
    // folders child, never a thread of the service: the end is at once, the
    // child is left to end when the mount answers and is reaped then, and
    // what it found meanwhile (a file written there, left alone) reaches
    // nothing of the owner and keeper gone by then.
    void lookLeftToAMountTouchesNothingOfItsOwner()
    {
        const QString source = m_env->root() + QLatin1String("/share-source");
        const QString share = m_env->root() + QLatin1String("/share");
        const QString local = m_env->root() + QLatin1String("/local");
        QVERIFY(QDir().mkpath(local));
        orvtest::SlowMount mount(source, share);
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));

        auto *states = new FontFileStates;
        auto *folders = new FontFoldersProcess(states, FontFoldersProcess::OwnFolders());
        FontconfigPicture picture;
        picture.valid = true;
        picture.fontFolders = QStringList{local};
        // Fonts written on the share since then are looked at as written
        // once the share is watched; this one has been left alone already.
        picture.startedMs = QDateTime::currentMSecsSinceEpoch() - 30000;
        folders->watch(picture);
        QVERIFY(folders->waitUntilWatched(orvtest::HangMs));
        const QString font = source + QLatin1String("/Beta.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), font));
        QFile file(font);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime));
        file.close();
        mount.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                              {QStringLiteral("paths"), QJsonArray{QStringLiteral("Beta.ttf")}}});
        mount.freeAtTheHangBound();
        picture.fontFolders = QStringList{local, share};
        folders->watch(picture);
        // The share's own worker looks at it.
        ORV_TRY_VERIFY(folders->childProcessId(share) > 0);
        const qint64 child = folders->childProcessId(share);
        // The worker that reads the share's files, and no child of folders
        // besides the local folders' one.
        QCOMPARE(child, ShareWorkers::instance()->processId(QFile::encodeName(share)));
        QVERIFY(child != folders->childProcessId(local));
        QCOMPARE(childrenInMode("--folders").size(), 1);
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("getattr"), QStringLiteral("Beta.ttf")));
        // The look waits in the child, not here.
        QVERIFY(!folders->waitUntilWatched(200));
        QVERIFY2(!mount.watchdogFreed(), "the owner waited for the mount");

        delete folders;
        delete states;
        QVERIFY2(!mount.watchdogFreed(), "the end waited for the mount");
        const QString childFolder = QStringLiteral("/proc/%1").arg(child);
        QVERIFY2(QFileInfo::exists(childFolder), "the held child was not left to the mount");
        // The share's worker outlives the watch, as long as others ask of
        // it: ended as it is once nothing does, it is left to the mount.
        ShareWorkers::instance()->endWorkerOf(QFile::encodeName(share));
        std::unique_ptr<FontFileStates> later(new FontFileStates);
        mount.set(QJsonObject());
        // Reaped once the mount lets it end.
        ORV_TRY_VERIFY(!QFileInfo::exists(childFolder));
        QVERIFY2(!mount.watchdogFreed(), "the test's thread waited for the mount");
        QVERIFY(later->takeWrittenFiles().isEmpty());
    }

    // A shared folder whose file server answers slowly: fontconfig's read of
    // a new font there takes long, which is slow, not stuck. The folder is
    // read on its own and told once as slow, a font copied into the user's
    // folder meanwhile is active in its usual time, the share's fonts known
    // before stay active, and once the server answers, the share's new font
    // is active too, from the cache that read made: the share is not read
    // whole again for the font written before the read began. The same
    // where the share's font was there at the start, read from fontconfig's
    // valid caches.
    // A slow share's Type 1 font is carried over from what was last known of
    // it, companion and all, with no look at the share: a share that stalls
    // holds neither the reader nor the other folders' fonts.
    // A font of a share that fontconfig reads, whose fonts come from its
    // round, follows our changes as a local one does: excluded, it is no
    // longer active there.
    void shareFontFollowsActivityChanges_data()
    {
        QTest::addColumn<int>("activity");
        QTest::newRow("deactivated") << int(Inactive);
        QTest::newRow("for the session") << int(Temporary);
    }

    void shareFontFollowsActivityChanges()
    {
        QFETCH(int, activity);
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        QVERIFY(installWhole(fixture(QStringLiteral("plain/Orvtest Alpha.ttf")), mount->source() + QLatin1String("/Alpha.ttf")));
        const QString path = mount->path() + QLatin1String("/Alpha.ttf");
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, path) == int(Permanent));
        QCOMPARE(activate(strategy, path, activity), statusOf(FontManagerStrategyInterface::Done));
        strategy.notifyFontsChanged();
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), activity);
        QCOMPARE(activate(strategy, path, Permanent), statusOf(FontManagerStrategyInterface::Done));
        strategy.notifyFontsChanged();
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), int(Permanent));
    }

    void slowShareType1CarriedOverUnlisted()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString source = mount->source();
        for (const QString &name : {QStringLiteral("Orvtest C059.pfm"), QStringLiteral("Orvtest C059.PFB")})
            QVERIFY(installWhole(fixture(QStringLiteral("type1/") + name), source + QLatin1Char('/') + name));
        FontManagerStrategyLinux strategy;
        const QString pfm = mount->path() + QLatin1String("/Orvtest C059.pfm");
        ORV_TRY_VERIFY(activityOf(strategy, pfm) == int(Permanent));
        // The share's new font stalls its read: the share is read on its own.
        MessageCapture messages;
        mount->set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                               {QStringLiteral("read"), QStringLiteral("stall")},
                               {QStringLiteral("paths"), QJsonArray{QStringLiteral("Gamma.ttf")}}});
        mount->freeAtTheHangBound();
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), source + QLatin1String("/Gamma.ttf")));
        const QString slow = QLatin1String("U_ The share ") + mount->path() + QLatin1String(" is slow");
        ORV_TRY_VERIFY(std::any_of(messages.lines().cbegin(), messages.lines().cend(),
                                   [&slow](const QString &line) { return line.startsWith(slow); }));
        // Then it stalls whole, and the next look at its folder waits.
        mount->set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                               {QStringLiteral("readdir"), QStringLiteral("stall")},
                               {QStringLiteral("open"), QStringLiteral("stall")},
                               {QStringLiteral("read"), QStringLiteral("stall")}});
        ORV_TRY_VERIFY(mount->waitsEntered().contains(QLatin1String("\torvane folders\t")));
        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), local));
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent) || mount->watchdogFreed());
        QVERIFY2(!mount->watchdogFreed(), "the other folders waited for the share");
        QCOMPARE(activityOf(strategy, pfm), int(Permanent));
        QCOMPARE(activityOf(strategy, mount->path() + QLatin1String("/Orvtest C059.PFB")), int(Permanent));
        mount->set(QJsonObject());
    }

    void stalledShareHoldsNoOtherFolder_data()
    {
        QTest::addColumn<bool>("inUserFolder");
        QTest::newRow("share listed by the configuration") << false;
        QTest::newRow("share mounted in the user's folder") << true;
    }

    // A share that stops answering while its folders are watched holds the
    // look at it, and nothing else: a font copied into another folder once
    // that look waits is heard and active in its usual time. (Into the
    // folder the share is mounted in, it would wait for the share: a read of
    // that folder stats the share while it holds fontconfig's lock of the
    // folder's cache, as fc-cache's does.)
    void stalledShareHoldsNoOtherFolder()
    {
        QFETCH(bool, inUserFolder);
        std::unique_ptr<orvtest::SlowMount> mount;
        const QString localFolder = m_env->userFontsFolder() + (inUserFolder ? QLatin1String("/local") : QString());
        QVERIFY(QDir().mkpath(localFolder));
        if (inUserFolder) {
            mount.reset(new orvtest::SlowMount(m_env->root() + QLatin1String("/share-source"),
                                               m_env->userFontsFolder() + QLatin1String("/share"), m_env->root()));
        } else {
            mount = mountListedShare();
        }
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                             mount->source() + QLatin1String("/Beta.ttf")));
        FontManagerStrategyLinux strategy;
        const QString shared = mount->path() + QLatin1String("/Beta.ttf");
        ORV_TRY_VERIFY(activityOf(strategy, shared) == int(Permanent));
        mount->set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                               {QStringLiteral("readdir"), QStringLiteral("stall")},
                               {QStringLiteral("open"), QStringLiteral("stall")},
                               {QStringLiteral("read"), QStringLiteral("stall")}});
        mount->freeAtTheHangBound();
        // The share's next look waits.
        ORV_TRY_VERIFY(mount->waitsEntered().contains(QLatin1String("\torvane folders\t")));
        const QString local = localFolder + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), local));
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent) || mount->watchdogFreed());
        QVERIFY2(!mount->watchdogFreed(), "the other folders waited for the share");
        QCOMPARE(activityOf(strategy, shared), int(Permanent));
        mount->set(QJsonObject());
    }

    // A share of many folders whose every open answers slowly, with no
    // fontconfig cache yet: its folders are read by one child of its own,
    // each font once, however many folders it has, and every font is active
    // once that read is done.
    void slowShareOfManyFoldersIsReadOnce()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const int folders = 12;
        QStringList fonts;
        for (int i = 0; i < folders; ++i) {
            const QString folder = QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(QDir().mkpath(mount->source() + folder));
            QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                                mount->source() + folder + QLatin1String("/Beta.ttf")));
            fonts.append(folder + QLatin1String("/Beta.ttf"));
        }
        // Longer than a child may wait before its folder counts as slow.
        mount->set(QJsonObject{{QStringLiteral("open"), 3}});
        std::atomic<bool> done{false};
        std::atomic<int> peak{0};
        std::unique_ptr<QThread> sampler(QThread::create([&done, &peak] {
            while (!done) {
                peak = qMax(peak.load(), int(fontconfigChildren().size()));
                QThread::msleep(20);
            }
        }));
        sampler->start();
        const auto stopSampler = qScopeGuard([&] {
            done = true;
            sampler->wait();
        });
        FontManagerStrategyLinux strategy;
        const auto allActive = [&] {
            for (const QString &font : qAsConst(fonts)) {
                if (activityOf(strategy, mount->path() + font) != int(Permanent))
                    return false;
            }
            return true;
        };
        ORV_TRY_VERIFY(allActive());
        // The round of the local folders or the picture, and the share's.
        QVERIFY2(peak <= 2, qPrintable(QStringLiteral("%1 fontconfig children at once").arg(peak.load())));
        // fontconfig opens a font more than once as it reads it: by one
        // process, in one reading.
        for (const QString &font : qAsConst(fonts)) {
            const QList<qint64> readers = mount->enteredBy(QStringLiteral("open"), font.mid(1));
            QVERIFY2(!readers.isEmpty() && QSet<qint64>(readers.cbegin(), readers.cend()).size() == 1,
                     qPrintable(font + QLatin1String(" was not read once:\n") + mount->waitsEntered()));
        }
    }

    // A share's folders are read a few at once, and the fonts of each are
    // active as soon as its folder is read: a folder whose new font the
    // share holds keeps the others' back no longer than their own reads,
    // and folders whose new fonts take seconds each to open are opened
    // together.
    void shareFoldersReadAtOnceEachHandedOn()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const int folders = 8;
        for (int i = 0; i < folders; ++i) {
            const QString folder = QStringLiteral("/f%1").arg(i);
            QVERIFY(QDir().mkpath(mount->source() + folder));
            QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                                mount->source() + folder + QLatin1String("/Beta.ttf")));
        }
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, mount->path() + QLatin1String("/f7/Beta.ttf")) == int(Permanent));
        const auto fontIn = [](int folder, const QString &name) {
            return QStringLiteral("f%1/%2%1.ttf").arg(folder).arg(name);
        };
        const auto active = [&](int folder, const QString &name) {
            return activityOf(strategy, mount->path() + QLatin1Char('/') + fontIn(folder, name)) == int(Permanent);
        };
        const auto add = [&](int folder, const QString &name) {
            return installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")),
                                mount->source() + QLatin1Char('/') + fontIn(folder, name));
        };

        mount->set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                               {QStringLiteral("paths"), QJsonArray{fontIn(0, QStringLiteral("held"))}}});
        mount->freeAtTheHangBound();
        for (int i = 0; i < folders; ++i)
            QVERIFY(add(i, QStringLiteral("held")));
        ORV_TRY_VERIFY(mount->entered(QStringLiteral("open"), fontIn(0, QStringLiteral("held"))));
        for (int i = 1; i < folders; ++i)
            ORV_TRY_VERIFY2(active(i, QStringLiteral("held")), qPrintable(mount->waitsEntered()));
        QVERIFY2(!mount->watchdogFreed(), "the other folders' fonts waited for the held one");
        mount->set(QJsonObject());
        ORV_TRY_VERIFY(active(0, QStringLiteral("held")));

        QJsonArray slow;
        for (int i = 0; i < 4; ++i)
            slow.append(fontIn(i, QStringLiteral("slow")));
        mount->set(QJsonObject{{QStringLiteral("open"), 1.5}, {QStringLiteral("paths"), slow}});
        for (int i = 0; i < 4; ++i)
            QVERIFY(add(i, QStringLiteral("slow")));
        for (int i = 0; i < 4; ++i)
            ORV_TRY_VERIFY(active(i, QStringLiteral("slow")));
        // When each font's first open began.
        QList<double> began;
        for (int i = 0; i < 4; ++i) {
            const QString where = QStringLiteral("open /") + fontIn(i, QStringLiteral("slow"));
            const QStringList lines = mount->waitsEntered().split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                if (line.section(QLatin1Char('\t'), 0, 0) == where) {
                    began.append(line.section(QLatin1Char('\t'), -1).toDouble());
                    break;
                }
            }
        }
        QCOMPARE(began.size(), 4);
        std::sort(began.begin(), began.end());
        QVERIFY2(began.last() - began.first() < 1.5, qPrintable(mount->waitsEntered()));
    }

    // Two shares beside the user's folder: one stops answering while the
    // other answers slowly. A new font on the slow share, whose read is
    // under way before anything else changes, and then one in the user's
    // folder are active while the stalled share still holds its reads.
    void stalledShareHoldsNoOtherShare()
    {
        orvtest::SlowMount stalled(m_env->root() + QLatin1String("/stalled-source"),
                                   m_env->root() + QLatin1String("/stalled"));
        orvtest::SlowMount slow(m_env->root() + QLatin1String("/slow-source"), m_env->root() + QLatin1String("/slow"));
        if (!stalled.skipReason().isEmpty())
            QSKIP(qPrintable(stalled.skipReason()));
        QVERIFY(slow.skipReason().isEmpty());
        writeUserConfig("<dir>" + QFile::encodeName(stalled.path()) + "</dir><dir>" + QFile::encodeName(slow.path())
                        + "</dir>");
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                             stalled.source() + QLatin1String("/Beta.ttf")));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), slow.source() + QLatin1String("/Beta.ttf")));
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, stalled.path() + QLatin1String("/Beta.ttf")) == int(Permanent)
                       && activityOf(strategy, slow.path() + QLatin1String("/Beta.ttf")) == int(Permanent));

        stalled.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                                {QStringLiteral("readdir"), QStringLiteral("stall")},
                                {QStringLiteral("open"), QStringLiteral("stall")},
                                {QStringLiteral("read"), QStringLiteral("stall")}});
        stalled.freeAtTheHangBound();
        ORV_TRY_VERIFY(stalled.waitsEntered().contains(QLatin1String("\torvane folders\t")));
        slow.set(QJsonObject{{QStringLiteral("open"), 3}});
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), slow.source() + QLatin1String("/Gamma.ttf")));
        // The slow share's read is under way before anything else changes.
        ORV_TRY_VERIFY(slow.entered(QStringLiteral("open"), QStringLiteral("Gamma.ttf")) || stalled.watchdogFreed());
        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), local));
        ORV_TRY_VERIFY((activityOf(strategy, slow.path() + QLatin1String("/Gamma.ttf")) == int(Permanent)
                        && activityOf(strategy, local) == int(Permanent))
                       || stalled.watchdogFreed());
        QVERIFY2(!stalled.watchdogFreed(), "the other share's new font waited for the stalled share");
        QCOMPARE(activityOf(strategy, stalled.path() + QLatin1String("/Beta.ttf")), int(Permanent));
        stalled.set(QJsonObject());
    }

    // The strategy ends while its reader reads the active fonts: the reader
    // is stopped in its own thread before that ends, never with its timers
    // running when it is deleted from another.
    void endsWhileItsReaderReads()
    {
        MessageCapture messages;
        for (int i = 0; i < 10; ++i) {
            FontManagerStrategyLinux strategy;
            strategy.updateActiveFonts();
        }
        const QStringList lines = messages.lines();
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String("another thread")), qPrintable(line));
    }

    // A share mounted in the user's font folder while the strategy runs
    // changes nothing a watch sees there: the mount itself is heard, its
    // fonts are active, and a child of its own looks at it.
    void shareMountedLaterIsRead()
    {
        const QString share = m_env->userFontsFolder() + QLatin1String("/share");
        QVERIFY(QDir().mkpath(share));
        const QString source = m_env->root() + QLatin1String("/share-source");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        FontManagerStrategyLinux strategy;
        orvtest::SlowMount mount(source, share, m_env->root());
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        ORV_TRY_VERIFY(activityOf(strategy, share + QLatin1String("/Beta.ttf")) == int(Permanent));
        // Looked at by a child of its own from now on.
        const auto *folders = strategy.findChild<FontFoldersProcess *>();
        QVERIFY(folders);
        ORV_TRY_VERIFY(folders->polledFolders().contains(share));
        QVERIFY(folders->childProcessId(share) > 0 && folders->childProcessId(share) != folders->childProcessId());
    }

    void shareMountedDuringARoundHoldsOnlyItself_data()
    {
        QTest::addColumn<bool>("workerFirst");
        QTest::newRow("the round's child asks the share first") << false;
        QTest::newRow("the share's worker asks it first") << true;
    }

    // A share mounted in the user's font folder while a round reads that
    // folder: the round began without knowing it, so its child reads the
    // share as a subfolder, and waits there when the share stops answering.
    // The share is set aside, not the folder it is mounted in: a font copied
    // beside it is active in its usual time, and the child is left to the
    // share, not ended as one that does nothing. (The round's child is
    // stopped as it starts until the share is mounted and stalls: the mount
    // comes during the round, as it may on a busy machine.)
    //
    // The share's worker, started once the mount is seen, looks for the
    // same file: where it asks first, the kernel holds the child's look-up
    // of that name behind the worker's, outside the file system's own code.
    void shareMountedDuringARoundHoldsOnlyItself()
    {
        QFETCH(bool, workerFirst);
        MessageCapture messages;
        const QString share = m_env->userFontsFolder() + QLatin1String("/share");
        const QString source = m_env->root() + QLatin1String("/share-source");
        QVERIFY(QDir().mkpath(source));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        const QString early = m_env->userFontsFolder() + QLatin1String("/Early.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), early));
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, early) == int(Permanent) && fontconfigChildren().isEmpty());
        // The next round's child stops as it starts.
        ChildStopper stopper([] {
            return childrenWhere([](const QList<QByteArray> &arguments) {
                const QByteArray program = arguments.first().mid(arguments.first().lastIndexOf('/') + 1);
                const QByteArray mode = arguments.value(1);
                return program == "fc-cache"
                    || (program == "orvfontconfigcache" && (mode.isEmpty() || mode == "-f" || mode == "--skip"));
            });
        });
        // The folder the share is then mounted on, new to the strategy.
        QVERIFY(QDir().mkpath(share));
        const QString local = m_env->userFontsFolder() + QLatin1String("/Gamma.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), local));
        ORV_TRY_VERIFY(stopper.stopped() != 0);
        orvtest::SlowMount mount(source, share, m_env->root());
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        // fontconfig looks for this file in each folder it reads. The child
        // (by its name, fc-cache's or ours cut short) alone waits there, or
        // everyone does.
        QJsonObject waits{{QStringLiteral("getattr"), QStringLiteral("stall")},
                          {QStringLiteral("paths"), QJsonArray{QStringLiteral(".uuid")}}};
        if (!workerFirst)
            waits.insert(QStringLiteral("programs"),
                         QJsonArray{QStringLiteral("fc-cache"), QStringLiteral("orvfontconfigca")});
        mount.set(waits);
        mount.freeAtTheHangBound();
        if (workerFirst)
            ORV_TRY_VERIFY(mount.entered(QStringLiteral("getattr"), QStringLiteral(".uuid")) || mount.watchdogFreed());
        QVERIFY(stopper.resume());
        if (workerFirst) {
            ORV_TRY_VERIFY(FontconfigChildProbe::waitedPath(stopper.stopped()) == share + QLatin1String("/.uuid")
                           || mount.watchdogFreed());
            QVERIFY(!mount.enteredBy(QStringLiteral("getattr"), QStringLiteral(".uuid")).contains(stopper.stopped()));
        } else {
            ORV_TRY_VERIFY(
                mount.enteredBy(QStringLiteral("getattr"), QStringLiteral(".uuid")).contains(stopper.stopped()));
        }
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent) || mount.watchdogFreed());
        QVERIFY2(!mount.watchdogFreed(), "the user's folder waited for the share mounted in it");
        const QStringList lines = messages.lines();
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String(" was ended: ")), qPrintable(line));
        mount.set(QJsonObject());
    }

    void slowShareLeavesOtherFoldersAlone_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("share's font added while running") << false;
        QTest::newRow("share's font there at the start") << true;
    }

    void slowShareLeavesOtherFoldersAlone()
    {
        QFETCH(bool, atStart);
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString source = mount->source();
        const QString share = mount->path();
        const QString first = share + QLatin1String("/Beta.ttf");
        if (atStart) {
            QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                                 source + QLatin1String("/Beta.ttf")));
            // A first strategy has fontconfig's caches made.
            FontManagerStrategyLinux earlier;
            ORV_TRY_VERIFY(activityOf(earlier, first) == int(Permanent));
        }
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        if (!atStart)
            QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                                 source + QLatin1String("/Beta.ttf")));
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));

        // Reads of the share's new font wait until the server answers.
        mount->set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                               {QStringLiteral("read"), QStringLiteral("stall")},
                               {QStringLiteral("paths"), QJsonArray{QStringLiteral("Gamma.ttf")}}});
        mount->freeAtTheHangBound();
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), source + QLatin1String("/Gamma.ttf")));
        // Heard at once, the local font has the share read before the share's
        // own change is heard (the share is looked at now and then), which
        // asks for it to be read again.
        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), local));
        ORV_TRY_VERIFY(mount->entered(QStringLiteral("open"), QStringLiteral("Gamma.ttf")));
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent));
        QVERIFY2(!mount->watchdogFreed(), "the other folders waited for the slow share");
        QCOMPARE(activityOf(strategy, first), int(Permanent));
        const auto told = [&messages, &share] {
            const QStringList lines = messages.lines();
            return std::count_if(lines.cbegin(), lines.cend(), [&share](const QString &line) {
                return line.startsWith(QLatin1String("U_ The share ") + share + QLatin1String(" is slow"));
            });
        };
        // Told once the share's read has waited a while.
        ORV_TRY_VERIFY(told() > 0);
        QCOMPARE(told(), 1);

        // The server answers; every open of the share's fonts from now on is
        // written down, with the process that asked.
        const QList<qint64> slowRead = mount->enteredBy(QStringLiteral("open"), QStringLiteral("Gamma.ttf"));
        QCOMPARE(slowRead.size(), 1);
        // A read of the share asked for by the first font's write may have
        // begun just before the new font was written, and seen it all the
        // same: the folder is then read whole again, as nothing tells that
        // the read listed the folder after the write.
        const qint64 slowReadStartedMs = processStartedMs(slowRead.first());
        QVERIFY(slowReadStartedMs > 0);
        struct stat written;
        QCOMPARE(::stat(QFile::encodeName(source + QLatin1String("/Gamma.ttf")).constData(), &written), 0);
        const qint64 writtenMs = qMax(qint64(written.st_mtim.tv_sec) * 1000 + written.st_mtim.tv_nsec / 1000000,
                                      qint64(written.st_ctim.tv_sec) * 1000 + written.st_ctim.tv_nsec / 1000000);
        // To a clock tick, the uncertainty of the process's start.
        const bool readBeganBeforeTheWrite = slowReadStartedMs <= writtenMs + 1000 / ::sysconf(_SC_CLK_TCK);
        mount->set(QJsonObject{{QStringLiteral("open"), 0.001}});
        const QString second = share + QLatin1String("/Gamma.ttf");
        ORV_TRY_VERIFY(activityOf(strategy, second) == int(Permanent));
        // A font copied after that: its picture comes after every read asked
        // for until then.
        const QString later = m_env->userFontsFolder() + QLatin1String("/Later.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), later));
        ORV_TRY_VERIFY(activityOf(strategy, later) == int(Permanent));
        // Only the slow read, which went on from where it waited.
        QList<qint64> readers = mount->enteredBy(QStringLiteral("open"), QStringLiteral("Beta.ttf"))
            + mount->enteredBy(QStringLiteral("open"), QStringLiteral("Gamma.ttf"));
        readers.removeAll(slowRead.first());
        if (!readers.isEmpty() && readBeganBeforeTheWrite)
            qInfo("the share was read whole again: its slow read began before the new font was written");
        QVERIFY2(readers.isEmpty() || readBeganBeforeTheWrite,
                 qPrintable(QStringLiteral("the share was read whole again:\n") + mount->waitsEntered()));
        QCOMPARE(told(), 1);
    }

    // A share in the user's configuration whose server answers every call
    // with an error for a while (a daemon killed and the share mounted
    // again is a case of the service's test): its fonts leave the picture
    // while it fails, fonts elsewhere keep arriving, and once it answers its
    // fonts are active again and a font added there afterwards is too. The
    // outage, with the system's reason, and the return are each told once,
    // also where the child that looked at the share ended in the outage and
    // its next one finds the share answering at once, with a new font there.
    void failedShareComesBack_data()
    {
        QTest::addColumn<bool>("childEnds");
        QTest::newRow("share answers again") << false;
        QTest::newRow("share's child ends before it answers") << true;
    }

    void failedShareComesBack()
    {
        QFETCH(bool, childEnds);
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString source = mount->source();
        const QString share = mount->path();
        const QString first = share + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));

        const auto told = [&messages, &share](const QString &what) { return toldOfShare(messages, share, what); };
        const QString failed = cannotBeRead(EIO);
        mount->set(QJsonObject{{QStringLiteral("fail"), QStringLiteral("EIO")}});
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Inactive));
        // The outage lasts until a look at the share has met it.
        ORV_TRY_VERIFY(told(failed) == 1);
        // The outage lasts while a font elsewhere arrives.
        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), local));
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent));

        if (childEnds) {
            const auto *folders = strategy.findChild<FontFoldersProcess *>();
            QVERIFY(folders);
            const qint64 child = folders->childProcessId(share);
            QVERIFY(child > 0 && ::kill(pid_t(child), SIGKILL) == 0);
            ORV_TRY_VERIFY(folders->childProcessId(share) != child);
        }
        mount->set(QJsonObject());
        const QString second = share + QLatin1String("/Gamma.ttf");
        // Where the child ended, the font comes before its next one's first
        // look, which finds it there already.
        if (childEnds)
            QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")),
                                 source + QLatin1String("/Gamma.ttf")));
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));
        if (!childEnds)
            QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")),
                                 source + QLatin1String("/Gamma.ttf")));
        ORV_TRY_VERIFY(activityOf(strategy, second) == int(Permanent));

        // Told once a look has met the share answering.
        ORV_TRY_VERIFY(told(QStringLiteral("answers again")) == 1);
        QCOMPARE(told(failed), 1);
        QCOMPARE(told(QString()), 2);
    }

    // A share whose daemon was killed is let go and mounted again at the
    // same path, as an automounter does, while a picture asked just before
    // it was let go reaches the share's worker only after: for that time the
    // worker no longer watches the folder, which is no share then, and
    // watches it anew once the share is back, never having seen it fail.
    // Its return is told all the same.
    void failedShareLetGoUnderItsWorkerIsToldBack()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString share = mount->path();
        const QString first = share + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                             mount->source() + QLatin1String("/Beta.ttf")));
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));
        const auto told = [&messages, &share](const QString &what) { return toldOfShare(messages, share, what); };
        const QString failed = cannotBeRead(ENOTCONN);
        mount->killDaemon();
        ORV_TRY_VERIFY(told(failed) == 1);

        const auto *folders = strategy.findChild<FontFoldersProcess *>();
        QVERIFY(folders);
        const qint64 worker = folders->childProcessId(share);
        QVERIFY(worker > 0 && worker != folders->childProcessId());
        QVERIFY(::kill(pid_t(worker), SIGSTOP) == 0);
        auto resume = qScopeGuard([worker] { ::kill(pid_t(worker), SIGCONT); });
        strategy.updateActiveFonts(false);
        QVERIFY(orvtest::runProcess(QStringLiteral("umount"), {QStringLiteral("-l"), share}).ok());
        resume.dismiss();
        QVERIFY(::kill(pid_t(worker), SIGCONT) == 0);
        ORV_TRY_VERIFY(!folders->watchedFolders().contains(share));
        QVERIFY(mount->mountAgain());

        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));
        ORV_TRY_VERIFY(told(QStringLiteral("answers again")) == 1);
        QCOMPARE(told(failed), 1);
        QCOMPARE(told(QString()), 2);
    }

    // A failing share comes back within the look its worker had begun when
    // a newer picture was asked of it: the worker still answers the older
    // Watch then, and what that look found (the share back, its fonts) is
    // told all the same.
    void failedShareBackUnderANewerPictureIsToldBack()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString share = mount->path();
        const QString first = share + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                             mount->source() + QLatin1String("/Beta.ttf")));
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, first) == int(Permanent));
        auto *folders = strategy.findChild<FontFoldersProcess *>();
        QVERIFY(folders);
        const qint64 worker = folders->childProcessId(share);
        QVERIFY(worker > 0 && worker != folders->childProcessId());
        const auto told = [&messages, &share](const QString &what) { return toldOfShare(messages, share, what); };
        const QString failed = cannotBeRead(ENOTCONN);
        // Only the worker's look at its folders meets the failure, and then,
        // every picture taken, waits in its next look, which finds the share
        // back.
        const QJsonObject watchThread{{QStringLiteral("process"), worker},
                                      {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane folders")}}};
        QJsonObject failing = watchThread;
        failing.insert(QStringLiteral("fail"), QStringLiteral("ENOTCONN"));
        mount->set(failing);
        ORV_TRY_VERIFY(told(failed) == 1);
        strategy.updateActiveFonts(false);
        QVERIFY(folders->waitUntilWatched(orvtest::HangMs));
        QJsonObject held = watchThread;
        for (const char *operation : {"getattr", "readdir", "open", "access"})
            held.insert(QLatin1String(operation), QStringLiteral("stall"));
        mount->freeAtTheHangBound();
        mount->set(held);
        // The stat may come from the kernel's cache of the folder's times:
        // the look then waits in the listing.
        ORV_TRY_VERIFY(mount->enteredBy(QStringLiteral("getattr")).contains(worker)
                       || mount->enteredBy(QStringLiteral("readdir")).contains(worker));
        strategy.updateActiveFonts(false);
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")),
                             mount->source() + QLatin1String("/Gamma.ttf")));
        mount->set(QJsonObject());

        ORV_TRY_VERIFY(told(QStringLiteral("answers again")) == 1);
        ORV_TRY_VERIFY(activityOf(strategy, share + QLatin1String("/Gamma.ttf")) == int(Permanent));
        QCOMPARE(activityOf(strategy, first), int(Permanent));
        QCOMPARE(told(failed), 1);
        QVERIFY(!mount->watchdogFreed());
    }

    void stalledShareToldOnce_data()
    {
        QTest::addColumn<bool>("beforeStart");
        QTest::addColumn<QJsonObject>("back");
        QTest::newRow("stalled from before the start") << true << QJsonObject();
        QTest::newRow("stalls while nothing changes in it") << false << QJsonObject();
        // The reads that waited through the stall are still at work once
        // the share answers: slow by the stall alone.
        QTest::newRow("stalled from before the start, back with reads of 50 ms")
            << true << QJsonObject{{QStringLiteral("open"), 0.05}, {QStringLiteral("read"), 0.05}};
    }

    // A share that answers nothing is told so within seconds, without a
    // change there to find it, and never first as slow; once it answers,
    // its return is told, each once.
    void stalledShareToldOnce()
    {
        QFETCH(bool, beforeStart);
        QFETCH(QJsonObject, back);
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString share = mount->path();
        const QString font = share + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), mount->source() + QLatin1String("/Beta.ttf")));
        const QJsonObject stalled{{QStringLiteral("getattr"), QStringLiteral("stall")},
                                  {QStringLiteral("readdir"), QStringLiteral("stall")},
                                  {QStringLiteral("open"), QStringLiteral("stall")},
                                  {QStringLiteral("read"), QStringLiteral("stall")}};
        std::unique_ptr<FontManagerStrategyLinux> strategy(new FontManagerStrategyLinux);
        ORV_TRY_VERIFY(activityOf(*strategy, font) == int(Permanent));
        MessageCapture messages;
        mount->freeAtTheHangBound();
        if (beforeStart) {
            strategy.reset();
            mount->set(stalled);
            strategy.reset(new FontManagerStrategyLinux);
        } else {
            mount->set(stalled);
        }
        const auto told = [&messages, &share](const QString &what) { return toldOfShare(messages, share, what); };
        const auto toldLines = [&messages] { return messages.lines().join(QLatin1Char('\n')).toLocal8Bit(); };
        ORV_TRY_VERIFY(told(QStringLiteral("does not answer")) == 1);
        QVERIFY2(told(QString()) == 1, toldLines().constData());
        mount->set(back);
        ORV_TRY_VERIFY(told(QStringLiteral("answers again")) == 1);
        QCOMPARE(activityOf(*strategy, font), int(Permanent));
        // A font put there once it answers is read by a round after those
        // that waited through the stall: they have all told what they found.
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), mount->source() + QLatin1String("/Gamma.ttf")));
        ORV_TRY_VERIFY2(activityOf(*strategy, share + QLatin1String("/Gamma.ttf")) == int(Permanent),
                        toldLines().constData());
        QVERIFY2(told(QString()) == 2, toldLines().constData());
        QVERIFY2(!mount->watchdogFreed(), "the share was left stalled until the hang bound");
    }

    // A share whose opens and reads take seconds for good, its looks at
    // folders quick: told slow once, with how long its calls take, however
    // many new fonts there are read; never told to answer again, as it was
    // never told not to; told no longer slow once an open and a read there
    // are quick again.
    void slowShareToldSlowUntilQuick()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString share = mount->path();
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), mount->source() + QLatin1String("/Beta.ttf")));
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, share + QLatin1String("/Beta.ttf")) == int(Permanent));
        mount->set(QJsonObject{{QStringLiteral("open"), 2.5}, {QStringLiteral("read"), 2.5}});
        const auto told = [&messages, &share](const QString &what) { return toldOfShare(messages, share, what); };
        const auto toldLines = [&messages] { return messages.lines().join(QLatin1Char('\n')).toLocal8Bit(); };
        for (const QString &name : {QStringLiteral("Gamma"), QStringLiteral("Delta")}) {
            const QString font = share + QLatin1Char('/') + name + QLatin1String(".ttf");
            QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")),
                                 mount->source() + QLatin1Char('/') + name + QLatin1String(".ttf")));
            ORV_TRY_VERIFY2(activityOf(strategy, font) == int(Permanent), toldLines().constData());
        }
        QVERIFY2(told(QStringLiteral("is slow (its calls take about ")) == 1, toldLines().constData());
        QVERIFY2(told(QString()) == 1, toldLines().constData());
        mount->set(QJsonObject());
        ORV_TRY_VERIFY2(told(QStringLiteral("is no longer slow")) == 1, toldLines().constData());
        QVERIFY2(told(QString()) == 2, toldLines().constData());
    }

    // A share unmounted while its fonts are active: told not mounted once;
    // mounted again: told so once, and read again.
    void unmountedShareIsTold()
    {
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        const QString share = mount->path();
        const QString font = share + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), mount->source() + QLatin1String("/Beta.ttf")));
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(activityOf(strategy, font) == int(Permanent));
        const auto told = [&messages, &share](const QString &what) { return toldOfShare(messages, share, what); };
        const auto toldLines = [&messages] { return messages.lines().join(QLatin1Char('\n')).toLocal8Bit(); };
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), share}), 0);
        ORV_TRY_VERIFY2(told(QStringLiteral("is not mounted")) == 1, toldLines().constData());
        QVERIFY(mount->mountAgain());
        ORV_TRY_VERIFY2(told(QStringLiteral("is mounted and answers again")) == 1, toldLines().constData());
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), mount->source() + QLatin1String("/Gamma.ttf")));
        ORV_TRY_VERIFY(activityOf(strategy, share + QLatin1String("/Gamma.ttf")) == int(Permanent));
        QCOMPARE(activityOf(strategy, font), int(Permanent));
        QVERIFY2(told(QString()) == 2, toldLines().constData());
    }

    // Another program of the user (fc-list) reads a share whose file server
    // answers slowly, and keeps fontconfig's lock of the share's cache while
    // it does. The strategy's read of the share waits for that lock, which
    // is waiting, not being stuck: no child is ended, a font copied into the
    // user's folder meanwhile is active without waiting for the other
    // program, and once that one is done, the share's new font is active too.
    void otherProgramReadingSlowShareDropsNoFont()
    {
        const QString source = m_env->root() + QLatin1String("/share-source");
        const QString share = m_env->root() + QLatin1String("/share");
        orvtest::SlowMount mount(source, share);
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        listFolder(share);
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        // Our cache program reads as a child, as beside the installed service.
        const QByteArray path = qgetenv("PATH");
        const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
        qputenv("PATH", ORV_BIN_DIR ":" + path);
        {
            // fontconfig locks a cache that is there: a first strategy makes it.
            FontManagerStrategyLinux earlier;
            ORV_TRY_VERIFY(activityOf(earlier, share + QLatin1String("/Beta.ttf")) == int(Permanent));
        }
        // Only the other program's reads of the new font wait.
        mount.set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                              {QStringLiteral("read"), QStringLiteral("stall")},
                              {QStringLiteral("paths"), QJsonArray{QStringLiteral("Gamma.ttf")}},
                              {QStringLiteral("programs"), QJsonArray{QStringLiteral("fc-list")}}});
        mount.freeAtTheHangBound();
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), source + QLatin1String("/Gamma.ttf")));
        QProcess other;
        other.start(QStringLiteral("fc-list"), QStringList());
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("open"), QStringLiteral("Gamma.ttf")));

        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), local));
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent));
        QVERIFY2(!mount.watchdogFreed(), "the user's folder waited for the other program's read of the share");

        mount.set(QJsonObject());
        QVERIFY(orvtest::waitForEnd(other));
        ORV_TRY_VERIFY(activityOf(strategy, share + QLatin1String("/Gamma.ttf")) == int(Permanent));
        QCOMPARE(activityOf(strategy, share + QLatin1String("/Beta.ttf")), int(Permanent));
        QCOMPARE(activityOf(strategy, local), int(Permanent));
        const QStringList lines = messages.lines();
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String(" was ended: ")), qPrintable(line));
    }

    // A fontconfig child that shows no sign of work on a local disk for long
    // is ended (here one that stops and never goes on). What its round was to
    // read is read again by a later round, which comes by itself: the font
    // copied is active without a further change.
    void endedChildsChangeIsReadAgain()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        MessageCapture messages;
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(!strategy.watchedFolders().isEmpty());
        // The next fontconfig child of this process stops as it starts.
        ChildStopper stopper(fontconfigChildren);
        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), local));
        ORV_TRY_VERIFY(stopper.stopped() != 0);
        ORV_TRY_VERIFY(activityOf(strategy, local) == int(Permanent));
        const QStringList lines = messages.lines();
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [](const QString &line) { return line.contains(QLatin1String(" was ended: ")); }),
                 "the stopped child was not ended");
    }

    // A share that listed nothing for a while, during which a font was added
    // there and the share's fontconfig cache made (by the strategy itself,
    // or by another program of the user while none ran): the cache lists
    // none of the share's fonts and stays valid while the share's time
    // stands. Once the library's check has found its files there, the
    // folder is read anew and its fonts are active again, the new one too,
    // for every program of the user; in a strategy that ran through it,
    // and in one made after it (a restart).
    void shareThatListedNothingIsReadAgain_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("running") << false;
        QTest::newRow("restarted") << true;
    }

    void shareThatListedNothingIsReadAgain()
    {
        QFETCH(bool, restarted);
        const QString source = m_env->root() + QLatin1String("/share-source");
        const QString share = m_env->root() + QLatin1String("/share");
        orvtest::SlowMount mount(source, share);
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        listFolder(share);
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), source + QLatin1String("/Beta.ttf")));
        const QString first = share + QLatin1String("/Beta.ttf");
        const QString added = share + QLatin1String("/Gamma.ttf");
        // What the service's check of the library's files tells.
        const auto libraryFound = [&first](FontManagerStrategyLinux &strategy) {
            strategy.fileStates()->setLibraryStamps({{first, FileStamp::of(first)}});
        };
        auto strategy = std::make_unique<FontManagerStrategyLinux>();
        ORV_TRY_VERIFY(activityOf(*strategy, first) == int(Permanent));
        libraryFound(*strategy);
        if (restarted)
            strategy.reset();

        mount.set(QJsonObject{{QStringLiteral("readdir"), QStringLiteral("empty")}});
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), source + QLatin1String("/Gamma.ttf")));
        if (restarted)
            QVERIFY(orvtest::runProcess(QStringLiteral("fc-cache"), {share}).ok());
        else
            ORV_TRY_VERIFY(activityOf(*strategy, first) == int(Inactive));
        mount.set(QJsonObject());
        if (restarted) {
            const QStringList listed = m_env->listedFiles();
            QVERIFY(!listed.contains(first) && !listed.contains(added));
            strategy = std::make_unique<FontManagerStrategyLinux>();
            libraryFound(*strategy);
        }
        ORV_TRY_VERIFY(activityOf(*strategy, added) == int(Permanent));
        QCOMPARE(activityOf(*strategy, first), int(Permanent));
        const QStringList listed = m_env->listedFiles();
        QVERIFY(listed.contains(first) && listed.contains(added));
    }

    // With every free watch of the user taken, the user's font folder made
    // later takes one from a folder of fonts installed for everyone: a font
    // copied there is heard at once, and no folder is told changed by files
    // written beside it.
    void ownFolderTakesAWatchPastTheLimit()
    {
        FontManagerStrategyLinux strategy;
        ORV_TRY_VERIFY(!strategy.watchedFolders().isEmpty());
        QVERIFY(strategy.polledFolders().isEmpty());
        const int taken = strategy.watchedFolders().size();
        // One watch fewer than taken: the folder above the user's font
        // folder, watched until that is made, gives its watch back.
        strategy.setWatchLimit(taken - 1);
        QVERIFY(!QFileInfo::exists(m_env->userFontsFolder()));
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        ORV_TRY_VERIFY(strategy.watchedFolders().contains(m_env->userFontsFolder()));
        QVERIFY(!strategy.polledFolders().contains(m_env->userFontsFolder()));
        QVERIFY(!strategy.polledFolders().isEmpty());
        const QString path = m_env->userFontsFolder() + QLatin1String("/Beta.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), path));
        ORV_TRY_VERIFY(activityOf(strategy, path) == int(Permanent) && m_env->listedFiles().contains(path));
    }

    // Only a change of what fontconfig reads starts a new picture (and its
    // fc-cache): not a file written beside the configuration file, nor one
    // in the home folder, watched for ~/.fonts to be made, nor the home
    // folder's own times; ~/.fonts made and the configuration file written
    // do. Whether a change wants a picture is seen as the folders thread
    // hears it.
    void onlyWhatFontconfigReadsStartsAPicture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("picture");
        QTest::newRow("a file beside fonts.conf") << "notes.txt" << "write" << false;
        QTest::newRow("a file in the home folder") << "home/notes.txt" << "write" << false;
        QTest::newRow("the home folder's times") << "home" << "touch" << false;
        QTest::newRow("~/.fonts made") << "home/.fonts" << "mkdir" << true;
        QTest::newRow("fonts.conf written") << "fonts.conf" << "write" << true;
    }

    void onlyWhatFontconfigReadsStartsAPicture()
    {
        QFETCH(QString, path);
        QFETCH(QString, action);
        QFETCH(bool, picture);
        FontManagerStrategyLinux strategy;
        auto *folders = strategy.findChild<FontFoldersProcess *>();
        QVERIFY(folders);
        const QString target = m_env->root() + QLatin1Char('/') + path;
        // A change of the folder itself is told without a name.
        const QString folder = action == QLatin1String("touch") ? target : QFileInfo(target).absolutePath();
        const QString name = action == QLatin1String("touch") ? QString() : QFileInfo(target).fileName();
        bool told = false;
        bool armed = false;
        connect(folders, &FontFoldersProcess::changeHeard, &strategy,
                [&](const QString &changedFolder, const QString &changedName, bool pictureWanted) {
                    if (changedFolder != folder || changedName != name)
                        return;
                    told = true;
                    armed = armed || pictureWanted;
                });
        if (action == QLatin1String("mkdir")) {
            QVERIFY(QDir().mkpath(target));
        } else if (action == QLatin1String("touch")) {
            QCOMPARE(::utimes(QFile::encodeName(target).constData(), nullptr), 0);
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::Append));
            QVERIFY(file.write("\n") == 1);
        }
        ORV_TRY_VERIFY(told);
        QCOMPARE(armed, picture);
    }

    // A named pipe in a font folder holds fontconfig's scan of it (its open
    // waits for a writer): the scan is ended and logged with the pipe and
    // its folder, and no program of the user waits on it. Once the pipe
    // has gone, the fonts copied meanwhile and later arrive, in the
    // strategy and in every other program. The same where fc-cache is not
    // installed, and the strategy ends without waiting for a scan. The
    // same where the folder is made while the strategy runs, the pipe in it
    // at once: the scan its making brings is held, and the folder is
    // watched all the same, so that the pipe's removal is heard.
    void heldScanIsEndedAndReadingGoesOn_data()
    {
        QTest::addColumn<QString>("cacheProgram");
        QTest::addColumn<bool>("folderMadeLater");
        QTest::newRow("fc-cache") << QStringLiteral("/usr/bin/fc-cache") << false;
        QTest::newRow("without fc-cache") << QString() << false;
        // One that leaves the caches as they were (another fontconfig's,
        // whose caches this one does not take): the list then needs a scan.
        QTest::newRow("fc-cache that makes no cache") << QStringLiteral("/bin/true") << false;
        QTest::newRow("folder made while running") << QStringLiteral("/usr/bin/fc-cache") << true;
    }

    void heldScanIsEndedAndReadingGoesOn()
    {
        QFETCH(QString, cacheProgram);
        QFETCH(bool, folderMadeLater);
        const QString folder = m_env->userFontsFolder();
        if (!folderMadeLater)
            QVERIFY(QDir().mkpath(folder));
        QTemporaryDir tools;
        const QByteArray path = qgetenv("PATH");
        const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
        if (cacheProgram != QLatin1String("/usr/bin/fc-cache")) {
            // The fontconfig tools the test uses, and the fc-cache of the row.
            QVERIFY(tools.isValid());
            for (const QString &tool : {QStringLiteral("/usr/bin/fc-list"), QStringLiteral("/usr/bin/fc-match"),
                                        QStringLiteral(ORV_BIN_DIR "/orvfontconfigcache")})
                QVERIFY(QFile::link(tool, tools.path() + QLatin1Char('/') + QFileInfo(tool).fileName()));
            if (!cacheProgram.isEmpty())
                QVERIFY(QFile::link(cacheProgram, tools.path() + QLatin1String("/fc-cache")));
            qputenv("PATH", QFile::encodeName(tools.path()));
        }
        MessageCapture messages;
        std::unique_ptr<FontManagerStrategyLinux> strategy(new FontManagerStrategyLinux);
        if (folderMadeLater) {
            QVERIFY(strategy->hasReadActiveFonts());
            QVERIFY(!QFileInfo::exists(folder));
            QVERIFY(QDir().mkpath(folder));
        }
        const auto ended = [&messages, &folder] {
            const QStringList lines = messages.lines();
            return std::any_of(lines.cbegin(), lines.cend(), [&folder](const QString &line) {
                return line.startsWith(QLatin1String("W_1_")) && line.contains(QLatin1String(" was ended: "))
                    && line.contains(folder + QLatin1String("/held.ttf"));
            });
        };
        std::unique_ptr<orvtest::FontconfigHold> hold(new orvtest::FontconfigHold(folder + QLatin1String("/held.ttf")));
        QVERIFY(hold->isValid());
        ORV_TRY_VERIFY(ended() || hold->timedOut());
        QVERIFY2(!hold->timedOut(), "fontconfig's scan waited for the pipe");

        // The user removes the pipe; no writer ever comes to it.
        const QString beside = folder + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), beside));
        QVERIFY(QFile::remove(folder + QLatin1String("/held.ttf")));
        ORV_TRY_VERIFY(activityOf(*strategy, beside) == int(Permanent) && m_env->listedFiles().contains(beside));
        const QString later = folder + QLatin1String("/Gamma.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), later));
        ORV_TRY_VERIFY(activityOf(*strategy, later) == int(Permanent) && m_env->listedFiles().contains(later)
                       && m_env->matchedFile(QStringLiteral("Orvtest Gamma")) == later);
        QCOMPARE(activityOf(*strategy, beside), int(Permanent));
        QVERIFY2(!orvtest::FontconfigHold::isHeld(), "a scan still waits for the pipe that went");
        strategy.reset();
        QVERIFY(!hold->timedOut());
    }

    // A pipe in a font folder whose cache is out of date when the strategy
    // is made: the first picture is not held by it (nor is the thread that
    // makes the strategy), no file counts as known until fontconfig could
    // be read, and the pipe's removal brings the picture.
    void firstPictureBesideAPipe()
    {
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString beside = folder + QLatin1String("/Beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), beside));
        std::unique_ptr<orvtest::FontconfigHold> hold(new orvtest::FontconfigHold(folder + QLatin1String("/held.ttf")));
        QVERIFY(hold->isValid());
        MessageCapture messages;
        std::unique_ptr<FontManagerStrategyLinux> strategy(new FontManagerStrategyLinux);
        QVERIFY2(!hold->timedOut(), "the first picture waited for the pipe");
        QVERIFY(!strategy->hasReadActiveFonts());
        QVERIFY(strategy->activeFonts().isEmpty());
        const QStringList said = messages.lines();
        QVERIFY2(std::any_of(said.cbegin(), said.cend(),
                             [](const QString &line) { return line.contains(QLatin1String(" was ended: ")); }),
                 qPrintable(said.join(QLatin1Char('\n'))));
        QSignalSpy changed(strategy.get(), &FontManagerStrategyLinux::activeFontsChanged);

        QVERIFY(QFile::remove(folder + QLatin1String("/held.ttf")));
        ORV_TRY_VERIFY(!changed.isEmpty());
        QVERIFY(strategy->hasReadActiveFonts());
        QCOMPARE(activityOf(*strategy, beside), int(Permanent));
        QVERIFY(m_env->listedFiles().contains(beside));
        QVERIFY2(!orvtest::FontconfigHold::isHeld(), "a scan still waits for the pipe that went");
        strategy.reset();
        QVERIFY(!hold->timedOut());
    }

    // A picture that needs a scan is read by our cache program as a child
    // and handed over on its output: the same picture as a read here, and
    // output cut short is no picture.
    void pictureFromTheChild()
    {
        const QString folder = m_env->userFontsFolder();
        QVERIFY(QDir().mkpath(folder + QLatin1String("/sub")));
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), folder + QLatin1String("/sub/Beta.ttf")));
        FontManagerStrategyLinux strategy;
        QCOMPARE(activate(strategy, fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), Temporary), statusOf(0));
        QVERIFY(installWhole(fixture(QStringLiteral("plain/Orvtest Alpha.ttf")), folder + QLatin1String("/Alpha.ttf")));
        const orvtest::ProcessResult result = orvtest::runProcess(
            QStringLiteral(ORV_BIN_DIR "/orvfontconfigcache"),
            {QStringLiteral("--picture"), strategy.managedFolder(), strategy.temporaryFolder()});
        QVERIFY(result.ok());
        FontconfigPicture child;
        QVERIFY(FontconfigPicture::fromBytes(result.output, &child));
        const FontconfigPicture here =
            FontconfigLibrary::readPicture(strategy.managedFolder(), strategy.temporaryFolder(), true);
        QVERIFY(here.valid && child.valid);
        QCOMPARE(child.permanent, here.permanent);
        QCOMPARE(child.temporary, here.temporary);
        QCOMPARE(child.fontconfigPaths, here.fontconfigPaths);
        QCOMPARE(child.scannedFolders, here.scannedFolders);
        QCOMPARE(child.fontFolders, here.fontFolders);
        QCOMPARE(child.configFiles, here.configFiles);
        QCOMPARE(child.rescanInterval, here.rescanInterval);
        QVERIFY(child.permanent.contains(folder + QLatin1String("/Alpha.ttf")));
        QVERIFY(child.temporary.contains(fixture(QStringLiteral("spare/Orvtest Gamma.ttf"))));
        FontconfigPicture cut;
        QVERIFY(!FontconfigPicture::fromBytes(result.output.left(result.output.size() / 2), &cut));
        QVERIFY(!FontconfigPicture::fromBytes(QByteArray("not a picture"), &cut));
    }

    // Temporary activations end with the user's session, permanent ones stay.
    void restartKeepsPermanentForgetsTemporary()
    {
        const QString alpha = fixture(QStringLiteral("plain/Orvtest Alpha.ttf"));
        const QString beta = fixture(QStringLiteral("spare/Orvtest Beta.ttf"));
        QByteArray sessionId;
        QString temporaryFolder;
        {
            FontManagerStrategyLinux strategy;
            QCOMPARE(activate(strategy, alpha, Permanent), statusOf(0));
            QCOMPARE(activate(strategy, beta, Temporary), statusOf(0));
            strategy.notifyFontsChanged();
            sessionId = strategy.uniqueSessionId();
            temporaryFolder = strategy.temporaryFolder();
            QCOMPARE(sessionId.size(), 16);
        }
        const QString iniPath = m_env->dataFolder() + QLatin1String("/.orvane/tempactive.ini");
        {
            QSettings ini(iniPath, QSettings::IniFormat);
            QCOMPARE(ini.value(QStringLiteral("UniqueSessionId")).toByteArray(), sessionId);
            QCOMPARE(ini.value(QStringLiteral("TempActiveFonts")).toStringList(), QStringList{beta});
        }
        QCOMPARE(QFileInfo(temporaryFolder).permissions() & 0x0077, QFileDevice::Permissions());

        // The same session: both are still active, each as before.
        {
            FontManagerStrategyLinux strategy;
            QCOMPARE(strategy.uniqueSessionId(), sessionId);
            QCOMPARE(activityOf(strategy, alpha), int(Permanent));
            QCOMPARE(activityOf(strategy, beta), int(Temporary));
        }

        // A new session: the runtime folder is new and empty.
        m_env->newRuntimeFolder();
        {
            FontManagerStrategyLinux strategy;
            QVERIFY(strategy.uniqueSessionId() != sessionId);
            QCOMPARE(activityOf(strategy, alpha), int(Permanent));
            QCOMPARE(activityOf(strategy, beta), int(Inactive));
            QSettings ini(iniPath, QSettings::IniFormat);
            QVERIFY(ini.value(QStringLiteral("TempActiveFonts")).toStringList().isEmpty());
            // The snippet names the new session's folder, not the old one.
            FontconfigSnippet snippet;
            QVERIFY(snippet.read(strategy.snippetPath()));
            QCOMPARE(snippet.temporaryFolder(), strategy.temporaryFolder());
        }
        const QStringList listed = m_env->listedFiles();
        QVERIFY(listed.contains(alpha));
        QVERIFY(!listed.contains(beta));
        QCOMPARE(m_env->matchedFile(QStringLiteral("Orvtest Alpha")), alpha);
    }

    // A font another program put into the user's font folder is noticed; it
    // is deactivated by an exclusion, which the snippet writes as valid XML
    // whatever the file's name, and activated again by dropping it.
    void fontInUserFolder()
    {
        FontManagerStrategyLinux strategy;
        const QString folder = m_env->userFontsFolder() + QLatin1String("/by hand");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QFileInfo(m_weird).fileName();
        QVERIFY(QFile::copy(m_weird, path));
        ORV_TRY_VERIFY(activityOf(strategy, path) == int(Permanent));

        QCOMPARE(activate(strategy, path, Inactive), statusOf(0));
        FontconfigSnippet snippet;
        QVERIFY(snippet.read(strategy.snippetPath()));
        QVERIFY(snippet.rejectedFiles().contains(path));
        QVERIFY(xmlIsValid(strategy.snippetPath()));
        strategy.notifyFontsChanged();
        QVERIFY(!m_env->listedFiles().contains(path));
        QVERIFY(m_env->matchedFile(QStringLiteral("Orvtest Weird")) != path);
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), int(Inactive));

        // For the session only: the file itself stays excluded, a link stands in.
        QCOMPARE(activate(strategy, path, Temporary), statusOf(0));
        strategy.notifyFontsChanged();
        QVERIFY(xmlIsValid(strategy.snippetPath()));
        QVERIFY(!m_env->listedPaths().contains(path));
        QVERIFY(m_env->listedFiles().contains(path));
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), int(Temporary));

        // Permanently: no link, the exclusion goes.
        QCOMPARE(activate(strategy, path, Permanent), statusOf(0));
        strategy.notifyFontsChanged();
        QVERIFY(snippet.read(strategy.snippetPath()));
        QVERIFY(snippet.rejectedFiles().isEmpty());
        QVERIFY(m_env->listedPaths().contains(path));
        QCOMPARE(m_env->matchedFile(QStringLiteral("Orvtest Weird")), path);
        QVERIFY(!QFileInfo::exists(strategy.managedFolder())
                || QDir(strategy.managedFolder()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).isEmpty());
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, path), int(Permanent));
    }

    // Deactivating a file leaves another whose name differs only in letter
    // case alone.
    void exclusionKeepsLetterCase()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        const QString upper = m_env->userFontsFolder() + QLatin1String("/Case.ttf");
        const QString lower = m_env->userFontsFolder() + QLatin1String("/case.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), upper));
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), lower));
        FontManagerStrategyLinux strategy;
        QCOMPARE(activate(strategy, upper, Inactive), statusOf(0));
        strategy.notifyFontsChanged();
        const QStringList listed = m_env->listedFiles();
        QVERIFY(!listed.contains(upper));
        QVERIFY(listed.contains(lower));
    }

    // A deactivation that cannot write the fontconfig file (its disk full to
    // the last byte) fails and leaves the file byte for byte: every program
    // still reads it without an error, the earlier exclusion holds, and the
    // refused one is not carried into the next write.
    void deactivationOnFullDisk()
    {
        const orvtest::TestMount mount = orvtest::TestMount::tmpfs(m_env->configFolder(), 64 * 1024);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        const QString beta = m_env->userFontsFolder() + QLatin1String("/Beta.ttf");
        const QString gamma = m_env->userFontsFolder() + QLatin1String("/Gamma.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), beta));
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), gamma));
        FontManagerStrategyLinux strategy;
        QCOMPARE(activate(strategy, beta, Inactive), statusOf(FontManagerStrategyInterface::Done));
        QFile file(strategy.snippetPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray old = file.readAll();
        file.close();

        QVERIFY(mount.fill());
        QCOMPARE(activate(strategy, gamma, Inactive), statusOf(FontManagerStrategyInterface::Failed));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        file.close();
        strategy.notifyFontsChanged();
        const orvtest::ProcessResult listed = orvtest::runProcess(QStringLiteral("fc-list"), {});
        QVERIFY(listed.ok());
        QCOMPARE(QString::fromLocal8Bit(listed.errors), QString());
        QVERIFY(!m_env->listedFiles().contains(beta));
        QVERIFY(m_env->listedFiles().contains(gamma));

        // The first activation for the session writes the file (its session
        // folder) in any case.
        QVERIFY(mount.unfill());
        QCOMPARE(activate(strategy, beta, Temporary), statusOf(FontManagerStrategyInterface::Done));
        FontconfigSnippet snippet;
        QVERIFY(snippet.read(strategy.snippetPath()));
        QCOMPARE(snippet.temporaryFolder(), m_env->runtimeFolder() + QLatin1String("/orvane-fonts"));
        QVERIFY(!snippet.rejectedFiles().contains(gamma));
    }

    // Changes closer together than the debounce give one notification.
    void changesCloseTogetherNotifyOnce()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        FontManagerStrategyLinux strategy;
        QSignalSpy changed(&strategy, &FontManagerStrategyLinux::activeFontsChanged);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")),
                             m_env->userFontsFolder() + QLatin1String("/beta.ttf")));
        QTest::qWait(100);
        QCOMPARE(activate(strategy, fixture(QStringLiteral("spare/Orvtest Gamma.ttf")), Permanent), statusOf(0));
        strategy.notifyFontsChanged();
        const qint64 gap = clock.elapsed();
        ORV_TRY_VERIFY(changed.count() > 0);
        QTest::qWait(3 * FontManagerStrategyLinux::UpdateDelayMs);
        if (gap >= FontManagerStrategyLinux::UpdateDelayMs)
            QSKIP("the machine took longer between the two changes than the debounce");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(activityOf(strategy, m_env->userFontsFolder() + QLatin1String("/beta.ttf")), int(Permanent));
        QCOMPARE(activityOf(strategy, fixture(QStringLiteral("spare/Orvtest Gamma.ttf"))), int(Permanent));
    }

    // Changes that keep coming closer together than the debounce (a program
    // that activates fonts again and again) do not hold the new picture
    // back: a font the user installs meanwhile is seen after one delay.
    // The changes go on until the picture comes, however long the machine
    // takes to read fontconfig meanwhile; a picture that never comes while
    // they go on is a hang.
    void changesThatKeepComingDoNotHoldThePictureBack()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        FontManagerStrategyLinux strategy;
        QSignalSpy changed(&strategy, &FontManagerStrategyLinux::activeFontsChanged);
        const QString installed = m_env->userFontsFolder() + QLatin1String("/beta.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), installed));
        const QString toggled = fixture(QStringLiteral("spare/Orvtest Gamma.ttf"));
        int changes = 0;
        int refused = 0;
        QElapsedTimer sinceChange;
        const auto change = [&] {
            if (activate(strategy, toggled, changes++ % 2 ? Inactive : Permanent) != statusOf(0))
                ++refused;
            strategy.notifyFontsChanged();
            sinceChange.start();
        };
        change();
        const bool pictured = orvtest::waitFor([&] {
            if (changed.isEmpty() && sinceChange.hasExpired(FontManagerStrategyLinux::UpdateDelayMs / 3))
                change();
            return !changed.isEmpty();
        });
        QCOMPARE(refused, 0);
        QVERIFY2(pictured, qPrintable(QStringLiteral("no new picture while %1 changes went on").arg(changes)));
        QCOMPARE(activityOf(strategy, installed), int(Permanent));
    }

    // Two files with one full name (and one file name) have links of their own.
    void twoFilesWithOneFullName()
    {
        FontManagerStrategyLinux strategy;
        const QString one = fixture(QStringLiteral("one/Same.ttf"));
        const QString two = fixture(QStringLiteral("two/Same.ttf"));
        for (int activity : {int(Permanent), int(Temporary)}) {
            QCOMPARE(activate(strategy, one, activity), statusOf(0));
            QCOMPARE(activate(strategy, two, activity), statusOf(0));
            strategy.notifyFontsChanged();
            const QStringList listed = m_env->listedFiles();
            QVERIFY(listed.contains(one));
            QVERIFY(listed.contains(two));
            strategy.updateActiveFonts(false);
            QCOMPARE(activityOf(strategy, one), activity);
            QCOMPARE(activityOf(strategy, two), activity);
        }
        QCOMPARE(activate(strategy, one, Inactive), statusOf(0));
        strategy.notifyFontsChanged();
        const QStringList listed = m_env->listedFiles();
        QVERIFY(!listed.contains(one));
        QVERIFY(listed.contains(two));
    }

    // A user who never activated a font here finds nothing of ours: the
    // strategy only reads until the first activation.
    void nothingWrittenUntilUsed()
    {
        {
            FontManagerStrategyLinux strategy;
            QVERIFY(strategy.activeFonts().size() > 0);
            strategy.notifyFontsChanged();
        }
        QDirIterator it(m_env->root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList written;
        while (it.hasNext()) {
            const QString path = it.next();
            // fontconfig's own caches and our test configuration are not ours.
            if (!path.contains(QLatin1String("/cache/")) && !path.endsWith(QLatin1String("/fonts.conf")))
                written.append(path);
        }
        written.sort();
        // The folders the environment made, and nothing in them.
        QStringList made{m_env->root() + QLatin1String("/cache"), m_env->configFolder(), m_env->dataFolder(),
                         m_env->root() + QLatin1String("/home"), m_env->runtimeFolder()};
        made.sort();
        QCOMPARE(written, made);
    }

    // Activations from several pool threads while the strategy's own thread
    // takes new pictures: nothing is lost, nothing deadlocks. Rounds per
    // thread: ORV_ACTIVATION_STRESS (a few here).
    void concurrentActivations()
    {
        const int rounds = qEnvironmentVariableIsSet("ORV_ACTIVATION_STRESS")
            ? qEnvironmentVariableIntValue("ORV_ACTIVATION_STRESS")
            : 6;
        const int threads = 4;
        const QString folder = m_env->root() + QLatin1String("/many");
        QVERIFY(QDir().mkpath(folder));
        QStringList files;
        for (int i = 0; i < threads * 2; ++i) {
            files.append(QStringLiteral("%1/font %2.ttf").arg(folder).arg(i));
            QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), files.last()));
        }
        FontManagerStrategyLinux strategy;
        QVector<int> last(files.size(), int(Inactive));
        QAtomicInt failures;
        QList<QFuture<void>> runs;
        for (int t = 0; t < threads; ++t) {
            runs.append(QtConcurrent::run([&, t] {
                for (int round = 0; round < rounds; ++round) {
                    for (int f = t * 2; f < t * 2 + 2; ++f) {
                        const int activity = (round + f) % 3; // inactive, temporary, permanent
                        if (activate(strategy, files.at(f), activity) != statusOf(0))
                            failures.ref();
                        last[f] = activity;
                    }
                    strategy.notifyFontsChanged();
                }
            }));
        }
        for (QFuture<void> &run : runs) {
            while (!run.isFinished())
                QTest::qWait(20); // the strategy's thread keeps updating meanwhile
        }
        QCOMPARE(failures.loadRelaxed(), 0);
        strategy.updateActiveFonts(false);
        const QStringList listed = m_env->listedFiles();
        for (int f = 0; f < files.size(); ++f) {
            QCOMPARE(activityOf(strategy, files.at(f)), last.at(f));
            QCOMPARE(listed.contains(files.at(f)), last.at(f) != int(Inactive));
        }
    }

    // In the service the back end's thread asks for the manager first, and
    // activations notify from pool threads; both end before the application.
    // The manager, with the strategy's timer and folder watcher, lives in the
    // application's thread all the same: an update asked for still comes
    // once those threads are gone, and the timer ends in its own thread.
    void managerOutlivesTheThreadsThatUseIt()
    {
        SystemFontManager::destroyInstance();
        SystemFontManager *manager = nullptr;
        std::unique_ptr<QThread> backEnd(QThread::create([&manager] {
            manager = SystemFontManager::instance();
            manager->activeFonts(); // makes the platform's strategy here
        }));
        backEnd->start();
        QVERIFY(backEnd->wait(orvtest::HangMs));
        QVERIFY(manager);

        QSignalSpy changed(manager, &SystemFontManager::activeFontsChanged);
        std::unique_ptr<QThread> command(QThread::create([manager] { manager->notifyFontsChanged(); }));
        command->start();
        QVERIFY(command->wait(orvtest::HangMs));
        ORV_TRY_VERIFY(changed.count() > 0);
        SystemFontManager::destroyInstance();
    }

    // What the strategy tells while it is made (a share a worker of an
    // earlier start still holds, told as not answering at once) reaches
    // whoever listens to the manager, as the service's log does. In the
    // service the back end's thread makes it and moves it to the
    // application's, whose loop may take up what was told the moment it is
    // moved there: here the loop is made to, as a loaded processor may.
    void noticeToldWhileStartingReachesTheManager_data()
    {
        QTest::addColumn<bool>("otherThread");
        QTest::newRow("made in the application's thread") << false;
        QTest::newRow("made in another thread, as the service does") << true;
    }

    void noticeToldWhileStartingReachesTheManager()
    {
        QFETCH(bool, otherThread);
        const std::unique_ptr<orvtest::SlowMount> mount = mountListedShare();
        if (!mount->skipReason().isEmpty())
            QSKIP(qPrintable(mount->skipReason()));
        if (ShareLock::lockPath(mount->path()).isEmpty())
            QSKIP("no runtime folder for the share's lock");
        // A worker an earlier start left, waiting for input that never comes.
        QTemporaryDir fifoDir;
        const qint64 left = orvtest::startOrphanWaitingForInput(fifoDir.path(), FontFoldersChannel::childProgram(),
                                                               {QStringLiteral("--share"), mount->path()});
        QVERIFY(left > 0);
        const auto reapLeft = qScopeGuard([left] { ::kill(pid_t(left), SIGKILL); });
        ORV_TRY_COMPARE(ShareLock::leftHolder(mount->path()), left);

        SystemFontManager::destroyInstance();
        const auto destroy = qScopeGuard([] { SystemFontManager::destroyInstance(); });
        SystemFontManager *manager = SystemFontManager::instance();
        // Heard before the strategy is made, as the service does.
        QStringList told;
        told += manager->connectFolderNotices(this, [&told](const QString &text) { told.append(text); });
        if (otherThread) {
            std::unique_ptr<QThread> backEnd(QThread::create([manager] { manager->activeFonts(); }));
            QEventLoop loop;
            connect(backEnd.get(), &QThread::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(orvtest::waitBoundMs(orvtest::HangMs), &loop, &QEventLoop::quit);
            backEnd->start();
            // This thread waits in its loop on one processor; the back end's
            // thread, as the strategy starts to move, goes there below
            // every other thread. The move's wake of the loop then takes
            // the processor at once.
            MoveYields yields;
            QVERIFY(yields.armed());
            loop.exec();
            QVERIFY(backEnd->wait(orvtest::waitBoundMs(orvtest::HangMs)));
            QVERIFY(yields.yielded());
        } else {
            manager->activeFonts();
        }
        const QString notAnswering = QStringLiteral("The share ") + mount->path() + QStringLiteral(" does not answer");
        ORV_TRY_VERIFY2(std::any_of(told.cbegin(), told.cend(),
                                    [&notAnswering](const QString &text) { return text.startsWith(notAnswering); }),
                        qPrintable(told.join(QLatin1Char('\n'))));
    }

    // As in the service, the manager is made in another thread and moved to
    // the application's, the strategy and its font folders child with it: a
    // child killed there is started again, and a font copied afterwards is
    // heard and active.
    void killedFoldersChildOfMovedManagerStartsAgain()
    {
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        MessageCapture messages;
        SystemFontManager::destroyInstance();
        const auto destroy = qScopeGuard([] { SystemFontManager::destroyInstance(); });
        SystemFontManager *manager = nullptr;
        std::unique_ptr<QThread> backEnd(QThread::create([&manager] {
            manager = SystemFontManager::instance();
            manager->activeFonts();
        }));
        backEnd->start();
        QVERIFY(backEnd->wait(orvtest::HangMs));
        QVERIFY(manager);
        ORV_TRY_COMPARE(childrenInMode("--folders").size(), 1);
        const qint64 killed = childrenInMode("--folders").value(0);
        QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);
        ORV_TRY_VERIFY(childrenInMode("--folders").size() == 1 && childrenInMode("--folders").value(0) != killed);

        const QString local = m_env->userFontsFolder() + QLatin1String("/Local.ttf");
        QVERIFY(installWhole(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), local));
        ORV_TRY_VERIFY(manager->activeFontFiles().contains(local));
        const QStringList lines = messages.lines();
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String("another thread")), qPrintable(line));
    }

    // Fonts installed for every user, Type 1 fonts in the form Linux ships
    // them among them, are active and stay as they are.
    void systemFontsStay_data()
    {
        QTest::addColumn<QString>("system");
        QTest::newRow("TrueType") << orvtest::dejaVuSans();
        QTest::newRow("URW .t1") << "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
        QTest::newRow("URW .pfb") << "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb";
        QTest::newRow("TeX .pfb, a link into the TeX tree") << "/usr/share/fonts/X11/Type1/qagr.pfb";
    }

    void systemFontsStay()
    {
        QFETCH(QString, system);
        QVERIFY2(QFileInfo::exists(system), qPrintable(system + " is missing: run scripts/install-deps.sh"));
        FontManagerStrategyLinux strategy;
        QCOMPARE(activityOf(strategy, system), int(Permanent));
        QCOMPARE(activate(strategy, system, Inactive), statusOf(FontManagerStrategyInterface::Failed));
        QCOMPARE(activate(strategy, system, Temporary), statusOf(FontManagerStrategyInterface::Failed));
        QCOMPARE(activate(strategy, system, Permanent), statusOf(FontManagerStrategyInterface::Done));
        strategy.notifyFontsChanged();
        QVERIFY(!QFileInfo::exists(strategy.snippetPath()));
        QVERIFY(m_env->listedPaths().contains(system));
        strategy.updateActiveFonts(false);
        QCOMPARE(activityOf(strategy, system), int(Permanent));
    }

    // A write of an activation the system refuses (the fontconfig file, or
    // the link in the folder of permanent activations) fails it, and the
    // log names the file or folder and the system's reason.
    void refusedWritesAreLogged_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("activity");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fontconfig file, link loop") << "snippet loop" << int(Inactive)
                                                    << "Too many levels of symbolic links";
        QTest::newRow("fontconfig file, a folder in its place") << "snippet folder" << int(Inactive)
                                                                << "Is a directory";
        QTest::newRow("fontconfig file, read-only disk") << "snippet read-only" << int(Inactive)
                                                         << "Read-only file system";
        QTest::newRow("link folder, a file in its place") << "managed file" << int(Permanent) << "Not a directory";
        QTest::newRow("link folder, read-only disk") << "managed read-only" << int(Permanent)
                                                     << "Read-only file system";
    }

    void refusedWritesAreLogged()
    {
        QFETCH(QString, refusal);
        QFETCH(int, activity);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(m_env->userFontsFolder()));
        // Deactivated: a file in the user's font folder, excluded in the
        // fontconfig file; activated: one elsewhere, linked.
        QString font = m_env->userFontsFolder() + QLatin1String("/Beta.ttf");
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), font));
        if (activity == Permanent)
            font = fixture(QStringLiteral("plain/Orvtest Alpha.ttf"));
        const QString conf = m_env->configFolder() + QLatin1String("/fontconfig/conf.d");
        const QString snippet = conf + QLatin1String("/90-orvane.conf");
        const QString managed = m_env->userFontsFolder() + QLatin1String("/orvane");
        QVERIFY(QDir().mkpath(conf));
        std::unique_ptr<orvtest::TestMount> mount;
        QString named = snippet;
        if (refusal == QLatin1String("snippet loop")) {
            QVERIFY(QFile::link(conf + QLatin1String("/other.conf"), snippet));
            QVERIFY(QFile::link(snippet, conf + QLatin1String("/other.conf")));
        } else if (refusal == QLatin1String("snippet folder")) {
            QVERIFY(QDir().mkpath(snippet));
        } else if (refusal == QLatin1String("managed file")) {
            named = managed;
            QFile file(managed);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        } else {
            named = refusal == QLatin1String("managed read-only") ? managed : snippet;
            if (named == managed)
                QVERIFY(QDir().mkpath(managed));
            mount = std::make_unique<orvtest::TestMount>(orvtest::TestMount::readOnlyBind(QFileInfo(named).path()));
            if (!mount->isMounted())
                QSKIP(qPrintable(mount->skipReason()));
        }

        FontManagerStrategyLinux strategy;
        QCOMPARE(strategy.snippetPath(), snippet);
        QCOMPARE(strategy.managedFolder(), managed);
        MessageCapture capture;
        QCOMPARE(activate(strategy, font, activity), statusOf(FontManagerStrategyInterface::Failed));
        const QStringList lines = capture.lines();
        const bool told = std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.startsWith(QLatin1String("E_")) && line.contains(named) && line.contains(reason);
        });
        QVERIFY2(told, qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("activity");
        QTest::addColumn<int>("status");
        QTest::newRow("missing file") << "plain/missing.ttf" << int(Permanent) << 1;
        QTest::newRow("missing file, temporary") << "plain/missing.ttf" << int(Temporary) << 1;
        QTest::newRow("kind the system cannot activate") << "plain/font.dfont" << int(Permanent) << 1;
        QTest::newRow("metrics without outlines") << "lonely/Orvtest C059.pfm" << int(Permanent) << 1;
        QTest::newRow("deactivating a file that was never active") << "plain/Orvtest Alpha.ttf" << int(Inactive)
                                                                   << 0;
        QTest::newRow("deactivating a missing file") << "plain/missing.ttf" << int(Inactive) << 0;
    }

    void refusedFiles()
    {
        QFETCH(QString, file);
        QFETCH(int, activity);
        QFETCH(int, status);
        QDir().mkpath(fixture(QStringLiteral("lonely")));
        QFile::copy(fixture(QStringLiteral("type1/Orvtest C059.pfm")), fixture(QStringLiteral("lonely/Orvtest C059.pfm")));
        QFile::copy(fixture(QStringLiteral("plain/Orvtest Alpha.ttf")), fixture(QStringLiteral("plain/font.dfont")));

        FontManagerStrategyLinux strategy;
        QCOMPARE(activate(strategy, fixture(file), activity), statusOf(status));
        QVERIFY(!QFileInfo::exists(strategy.snippetPath()));
        QVERIFY(!QFileInfo::exists(strategy.managedFolder()));
        QVERIFY(!QFileInfo::exists(strategy.temporaryFolder()));
    }

private:
    QString fixture(const QString &relative) const { return m_fixtures.path() + QLatin1Char('/') + relative; }

    // The target's bytes become the source's, in the same file: its folder's
    // times stay as they were.
    static bool writeOverInPlace(const QString &source, const QString &target)
    {
        QFile from(source);
        QFile over(target);
        if (!from.open(QIODevice::ReadOnly) || !over.open(QIODevice::WriteOnly))
            return false;
        const QByteArray bytes = from.readAll();
        return over.write(bytes) == bytes.size();
    }

    // A font moved in whole, as a copy made elsewhere a while ago: the
    // strategy counts it at once, with no wait for it to be left alone.
    // Made beside the fixtures, in no folder the strategy watches (the
    // root holds fontconfig's configuration): the move is all it hears.
    bool installWhole(const QString &source, const QString &target) const
    {
        const QString staged = fixture(QLatin1String("staged-") + QFileInfo(target).fileName());
        QFile file(staged);
        if (!QFile::copy(source, staged) || !file.open(QIODevice::ReadWrite)
            || !file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime))
            return false;
        file.close();
        return QFile::rename(staged, target);
    }

    QTemporaryDir m_fixtures;
    QString m_weird;
    std::unique_ptr<FontconfigEnvironment> m_env;
};

ORV_REGISTER_TEST(TestFontManagerStrategyLinux)
#include "tst_fontmanagerstrategylinux.moc"
