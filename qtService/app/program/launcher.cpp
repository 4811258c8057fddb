#include "launcher.h"

#include "applicationversion.h"
#include "commandlineparser.h"
#include "debuglog.h"
#include "fmservice.h"
#include "fmstarter.h"
#include "fontconfigchildprobe.h"
#include "fontmanagementservice.h"
#include "handover.h"
#include "orvapplicationfont.h"
#include "orvplatform.h"
#include "orvpaths.h"
#include "orvpathgate.h"
#include "orvsharefilereader.h"
#include "orvspawnedprocess.h"
#include "serviceprobe.h"
#include "shareworkers.h"
#include "sessionsignalhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

bool parseCommandLine(StartOptions &options, int argc, char **argv)
{
    QString psn;
    CommandLineParser parser(argc, argv);
    parser.addOptionalOption(QStringLiteral("outfile"), &options.outfile, QString());
    parser.addSwitch(QStringLiteral("async"), &options.async);
    parser.addSwitch(QStringLiteral("printStdErr"), &options.printStdErr);
    parser.addSwitch(QStringLiteral("dontStartNativeFM"), &options.dontStartNativeFM);
    parser.addOptionalOption('p', QStringLiteral("psn"), &psn, QString());
    bool result = parser.parse();

    if (options.async)
        options.dontStartNativeFM = true;
    else if (options.outfile.isEmpty())
        options.async = true;
    if (result && options.async && !options.outfile.isEmpty()) {
        std::fputs("Can't use outfile when service is started in async mode\n", stderr);
        result = false;
    }
    return result;
}

QString currentExecutablePath()
{
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return target.isEmpty() ? QString() : target;
}

bool checkRequiredFiles()
{
    orv::debugLog("M_1_") << "Checking for files required from service:";
    for (const char *name : {"orvfindsimilar", "orvextractfeatures", "orvfontadder"}) {
        const QString path = orv::consoleProgramPath(QLatin1String(name));
        const bool exists = QFileInfo(path).isFile();
        orv::debugLog("M_1_") << "\t" << path << "exists" << "=" << exists;
        if (!exists) {
            std::printf("File %s does NOT EXISTS!!!\n", path.toLocal8Bit().constData());
            std::fflush(stdout);
            return false;
        }
    }
    return true;
}

namespace {

// This user's service, when it runs already and answers as this version: its
// port. A second service would first set up its windows, and with them read
// fontconfig's folders, before it could find the first; that read waits for
// the lock of a folder's cache that another program keeps while it reads a
// share that stalls. Another version is told by the service's own start.
quint16 runningServicePort()
{
    const quint16 stored = FMService::storedPort();
    if (stored == 0 || !isOwnService(stored, orv::homePathHex()))
        return 0;
    return runningServiceVersion(stored) == applicationVersionNumber() ? stored : 0;
}

// Tells, once, why a starting service waits for fontconfig: another program
// keeps the lock of a folder's cache while it reads that folder (a share
// that answers slowly or not at all). The start goes on once the lock is let
// go; the user hears why within the bound of a lock wait.
class FontconfigLockWatch
{
public:
    // Looks at the service once more.
    void look(qint64 pid)
    {
        if (pid <= 0 || !m_reason.isEmpty())
            return;
        using orvane::systemfm::FontconfigChildProbe;
        if (!FontconfigChildProbe::waitsForLock(pid)) {
            m_since.invalidate();
            return;
        }
        if (!m_since.isValid())
            m_since.start();
        if (!m_since.hasExpired(LockWaitToldMs))
            return;
        const QString cache = FontconfigChildProbe::openCacheFile(pid);
        const QString holder = FontconfigChildProbe::lockHolder(cache);
        m_reason = QStringLiteral("The service waits for fontconfig: %1 keeps the lock of its cache%2 of a font "
                                  "folder it reads (on a share that answers slowly or not at all, it may take long); "
                                  "the service starts once the lock is let go.")
                       .arg(holder.isEmpty() ? QStringLiteral("another program") : holder,
                            cache.isEmpty() ? QString() : QLatin1Char(' ') + QDir::toNativeSeparators(cache));
        std::fprintf(stderr, "%s\n", m_reason.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    QString reason() const { return m_reason; }

private:
    // Seen in the service's threads this long: not a passing lock.
    static constexpr int LockWaitToldMs = 3000;
    QElapsedTimer m_since;
    QString m_reason;
};

} // namespace

int runLauncher(int argc, char **argv, const StartOptions &options)
{
    // For the requests to the service.
    QCoreApplication application(argc, argv);
    const QString program = currentExecutablePath();
    const QString portFile = HandOver::portFilePath(::getpid());
    QStringList arguments {QStringLiteral("--outfile"), portFile};
    if (options.dontStartNativeFM)
        arguments << QStringLiteral("--dontStartNativeFM");

    quint16 port = runningServicePort();
    QString refusal;
    HandOver handOver;
    QString handOverError;
    FontconfigLockWatch lockWatch;
    if (port != 0) {
        // Found without a second service.
    } else if (handOver.create(portFile, &handOverError)) {
        // The service runs on after the launcher has ended: it must not keep
        // the launcher's output open for whoever reads it.
        qint64 servicePid = 0;
        QString spawnError;
        if (!OrvSpawnedProcess::startDetached(program, arguments, &servicePid, &spawnError)) {
            refusal = QStringLiteral("The service %1 cannot be started (%2).")
                          .arg(QDir::toNativeSeparators(program), spawnError);
        } else if (handOver.waitForService(servicePid, LauncherWaitMs,
                                           [&lockWatch, servicePid] { lockWatch.look(servicePid); })) {
            port = handOver.readPort();
            refusal = handOver.readReason();
            // A service that cannot write its report ends without one; the
            // system says why when the file is written the same way.
            const QString failure = port == 0 && refusal.isEmpty() ? handOver.writeFailure() : QString();
            if (!failure.isEmpty()) {
                const QString why = QStringLiteral("the file %1 cannot be written (%2). Make room in the folder %3 "
                                                   "or let your user write there")
                                        .arg(QDir::toNativeSeparators(portFile), failure,
                                             QDir::toNativeSeparators(QFileInfo(portFile).path()));
                // The service gave way to one of this user that runs: its
                // port is the one stored, as a second start finds it.
                const quint16 stored = FMService::storedPort();
                if (stored != 0 && isOwnService(stored, orv::homePathHex())) {
                    port = stored;
                    std::fprintf(stderr, "The port of your running service is told, but not through the hand-over: "
                                         "%s.\n",
                                 why.toLocal8Bit().constData());
                } else {
                    refusal = QStringLiteral("The service cannot hand its port over: %1, then start Orvane again.")
                                  .arg(why);
                }
            }
        }
    } else {
        refusal = QStringLiteral("Cannot create the hand-over file %1 (%2); no service was started.")
                      .arg(QDir::toNativeSeparators(portFile), handOverError);
    }
    handOver.release();
    if (port == 0) {
        // The service has no terminal to say it in when it refuses its data
        // folder (one it cannot write, a full disk, a database it cannot
        // read or use); a service that ended without a word is checked here.
        if (refusal.isEmpty())
            refusal = FontManagementService::unusableDataText(orv::userSettingsFolder());
        if (refusal.isEmpty() && !lockWatch.reason().isEmpty())
            refusal = QStringLiteral("The service did not start: ") + lockWatch.reason();
        if (refusal.isEmpty())
            refusal = QStringLiteral("The service did not start; its log in %1 may say why.")
                          .arg(QDir::toNativeSeparators(orv::userSettingsFolder()));
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
    }

    if (!options.dontStartNativeFM) {
        FMStarter starter;
        starter.launchFontManager(port);
        application.exec();
    }
    std::printf("Port: %d\n ", port);
    std::fflush(stdout);
    // A script must be able to tell a service that did not start.
    return port == 0 ? 1 : 0;
}

namespace {

// Says why the service does not start, before anything of it is made.
void refuseBeforeStart(const StartOptions &options, const QString &reason)
{
    orv::debugLog("E_0_") << reason;
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    QString handOverError;
    if (!HandOver::reportRefusal(options.outfile, reason, &handOverError))
        orv::debugLog("E_0_") << "The refusal cannot be handed over:" << handOverError;
    HandOver::wakeLauncher(options.outfile);
}

} // namespace

int runService(int argc, char **argv, const StartOptions &options)
{
    OrvPlatform::fitMemoryToAddressLimit();
    SessionSignalHandler::catchEarly();
    setDebugLogTimestamps(true);
    setDebugLogToStdErr(options.printStdErr);
    initDebugLog();
    if (!OrvPlatform::raiseDescriptorLimit())
        orv::debugLog("E_1_") << "The limit of open files could not be raised";

    // Without a display the service runs without windows rather than not at all.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The threads a start needs, and every thread of the shared pool, are
    // made now: a thread the system refuses later would leave work that is
    // waited for undone, and the end with it.
    QString memoryLimit;
    if (!OrvPlatform::hasAddressSpace(ServiceAddressSpaceMb, &memoryLimit)) {
        const QString reason = QStringLiteral("The system lets Orvane use %1 of memory (ulimit -v); it needs at least"
                                              " %2 MB. Raise the limit, then start Orvane again.")
                                   .arg(memoryLimit)
                                   .arg(ServiceAddressSpaceMb);
        refuseBeforeStart(options, reason);
        return 1;
    }
    // Where the system allows few threads (ulimit -u), the shared pool, and
    // with it the server's, keeps one.
    QThreadPool *pool = QThreadPool::globalInstance();
    QString threadsReason;
    bool canStart = OrvPlatform::canStartThreads(ServiceStartThreads + 2 * pool->maxThreadCount() + 1, &threadsReason);
    if (!canStart && pool->maxThreadCount() > 1) {
        pool->setMaxThreadCount(1);
        canStart = OrvPlatform::canStartThreads(ServiceStartThreads + 3, &threadsReason);
    }
    const bool poolKept = canStart && OrvPlatform::keepPoolThreads(pool, &threadsReason);
    if (!poolKept) {
        refuseBeforeStart(options, FMService::threadsRefusedText(threadsReason));
        if (!canStart)
            return 1;
        // The pool lost the work of a thread it could not start, and would
        // wait for it at the exit.
        std::fflush(nullptr);
        ::_exit(1);
    }

    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Nothing of this process looks at a path on a share from here on
    // (OrvPathGate): its own fonts, read next, leave shares out.
    OrvPathGate::guardFromNowOn();
    OrvApplicationFont::leaveSharesOut();
    // Asked to end before anything of the service was made: it ends so.
    if (SessionSignalHandler::signalReceived()) {
        refuseBeforeStart(options, QStringLiteral("The service was asked to end before it started."));
        return 0;
    }
    const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
    auto service = std::make_unique<FMService>(argc, argv);
    // Its threads answer requests and its end must not wait for a share:
    // the font files there are read by the share's worker. Kept until the
    // application goes, after the service, whose end may still ask (and is
    // told at once).
    OrvShareFileReader::install(orvane::systemfm::ShareWorkers::instance());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    orv::debugLog("M_1_") << "Library paths:" << QCoreApplication::libraryPaths();

    int port = 0;
    bool result = false;
    if (!checkRequiredFiles())
        orv::debugLog("M_1_") << "Some files are missing... exiting...";
    else
        result = service->start(&port, !options.dontStartNativeFM);

    if (result) {
        // Bounded: a back end that never reports must not hold the launcher.
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(service.get(), &FMService::stateReadyOrInitialized, &loop, &QEventLoop::quit);
        QObject::connect(service.get(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
        timeout.start(ServiceReadyWaitMs);
        while (service->state() != FMService::Ready && service->state() != FMService::Failed
               && !service->quitRequested() && !SessionSignalHandler::signalReceived() && timeout.isActive())
            loop.exec();
        if (service->state() != FMService::Ready || service->quitRequested())
            result = false;
        if (!result)
            port = 0;
    }

    if (!result && port == 0 && !service->startError().isEmpty())
        std::fprintf(stderr, "%s\n", service->startError().toLocal8Bit().constData());
    QString handOverError;
    const bool handedOver = port == 0 && !service->startError().isEmpty()
                                ? HandOver::reportRefusal(options.outfile, service->startError(), &handOverError)
                                : HandOver::reportPort(options.outfile, static_cast<quint16>(port), &handOverError);
    if (result && !handedOver) {
        // Nobody learns the port of this service, and its launcher answers
        // that none runs: it ends, so that both say the same.
        const QString reason = QStringLiteral("The port file %1 cannot be written (%2): the service cannot hand "
                                              "its port over and ends.")
                                   .arg(QDir::toNativeSeparators(options.outfile), handOverError);
        std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
        service->abandonStart(reason);
        result = false;
    }
    if (result) {
        HandOver::wakeLauncher(options.outfile);
        const int code = service->exec();
        // The end: reads of files on shares under way give up, their
        // children left to the shares.
        OrvShareFileReader::abandonReads();
        service->setExitCode(code);
        return code;
    }
    // A service that does not go on has ended, and let go of its lock and
    // its port, before its launcher answers.
    OrvShareFileReader::abandonReads();
    service.reset();
    HandOver::wakeLauncher(options.outfile);
    // Asked to end during its start, it has done what it was asked.
    return SessionSignalHandler::signalReceived() ? 0 : 1;
}
