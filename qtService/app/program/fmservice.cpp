#include "fmservice.h"

#include "applicationversion.h"
#include "debuglog.h"
#include "fontadder.h"
#include "fontmanagementservice.h"
#include "glyphscapedialog.h"
#include "orvapplicationfont.h"
#include "orvfontmanagerwindow.h"
#include "orvfontrepository.h"
#include "orvfreetyperegistry.h"
#include "orvmessage.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "preferenceswindow.h"
#include "fontmanagementserviceadapter.h"
#include "server.h"
#include "serviceprobe.h"
#include "serviceresourcehandler.h"
#include "shareworkers.h"
#include "shellwindowstyle.h"
#include "sessionsignalhandler.h"
#include "updatecheckcommand.h"
#include "updatecheckdialog.h"
#include "vezcontrolcenter.h"
#include "vezlogviewer.h"
#include "vezplaintextmessage.h"
#include "vezsettings.h"
#include "veztrayicon.h"
#include "vezpdfgenerator.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <unistd.h>

namespace {

QString threadIdText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

} // namespace

FMService::FMService(int &argc, char **argv)
    : QApplication(argc, argv)
    // The service runs for the whole session while the user's font files
    // change under it: its windows draw from a copy of their font.
    , m_applicationFontFile(OrvApplicationFont::keepInMemory())
    , m_sessionSignals(new SessionSignalHandler(this))
    , m_preferencesWindow(new PreferencesWindow(nullptr))
    , m_messageWindow(new VEZPlainTextMessage(nullptr))
    , m_settings(new VEZSettings(nullptr))
    , m_userId(orv::homePathHex())
{
    installApplicationVersion();
    orv::initShellResources();
    setQuitOnLastWindowClosed(false);
    VEZLog::setInstance(&m_log);
    m_log.setFolder(orv::userSettingsFolder());
    m_messageWindow->setRefreshVisible(true);
    connect(m_messageWindow, &VEZPlainTextMessage::refreshRequested, this, &FMService::showMessageLog);
    connect(m_sessionSignals, &SessionSignalHandler::sessionEnding, this, &FMService::onSessionEnding);
    // The font manager window sits below the identification window: it gets
    // the maker from here.
    OrvFontManagerWindow::setIdentificationWindowFactory(
        [](const QString &title, QWidget *parent) -> QWidget * { return new GlyphscapeDialog(title, parent); });
}

FMService::~FMService()
{
    delete m_sessionSignals;
    m_sessionSignals = nullptr;
    // The service ends in one order, each step waiting for what it stops:
    // the file search canceled, no new request and none open (the server
    // waits for the answers its pool is drawing), the windows, the work on
    // the global pool, the back end with its scanner, similarity programs
    // and thread; only then FreeType, which all of them may draw with, and
    // the databases. The search walks on the global pool until it sees the
    // cancel: it is told first, at once, not when the back end's thread
    // comes to its stop.
    if (m_backEnd)
        m_backEnd->cancelForShutdown();
    // Then whatever still waits on a share's worker (the start's check of
    // the library, a walk, a look) gives up at once, the workers left to
    // their shares.
    orvane::systemfm::ShareWorkers::instance()->end();
    endServer();
    // The window goes before the back end whose groups and commands it uses.
    if (m_window && m_window->isVisible())
        m_window->hide();
    m_window.reset();
    delete m_logViewer.data();
    delete m_controlCenter;
    m_controlCenter = nullptr;
    if (m_tray) {
        delete m_tray;
        m_tray = nullptr;
        m_log.addEntry(VEZLog::ServiceStopped);
    }
    // Commands and samples run there with the library and may wait for the
    // back end: they end while it still runs. Its queue is left to run out,
    // since their owners wait for each of them. Work held there by a mount
    // that does not answer (a font read on a share that went away) is left
    // to end with the program, after the rest of the end.
    bool poolLeft = !QThreadPool::globalInstance()->waitForDone(PoolEndBoundMs);
    // The back end stops in its thread, which ends; one that did not within
    // the bound is never destroyed under it: the program ends here instead.
    if (m_backEnd && !m_backEnd->endThread(BackEndEndBoundMs)) {
        orv::debugLog("W_0_") << "The font management service thread did not end in time; the program ends without it";
        std::fflush(nullptr);
        ::_exit(m_exitCode);
    }
    m_backEnd.reset();
    poolLeft = !QThreadPool::globalInstance()->waitForDone(poolLeft ? 0 : PoolEndBoundMs);
    // Work left may draw with it still, once its mount answers.
    if (!poolLeft)
        OrvFreeTypeRegistry::releaseLibraries();
    for (const QString &name : QSqlDatabase::connectionNames()) {
        {
            QSqlDatabase database = QSqlDatabase::database(name, false);
            if (database.isOpen())
                database.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    delete m_settings;
    VEZLog::setInstance(nullptr);
    delete m_messageWindow;
    delete m_preferencesWindow;
    if (poolLeft) {
        // The application object waits for the pool as it goes.
        orv::debugLog("W_0_") << "Work held by a mount that does not answer is left to end with the program";
        std::fflush(nullptr);
        ::_exit(m_exitCode);
    }
}

QString FMService::threadsRefusedText(const QString &detail)
{
    return QStringLiteral("The system lets Orvane start no more threads (%1): your user runs as many processes and"
                          " threads as its limit allows (ulimit -u). End some or raise the limit, then start"
                          " Orvane again.")
        .arg(detail);
}

int FMService::versionNumber() const
{
    return applicationVersionNumber();
}

QString FMService::portSettingsPath()
{
    return orv::userSettingsFolder() + QLatin1String("port.ini");
}

quint16 FMService::storedPort()
{
    const QSettings settings(portSettingsPath(), QSettings::IniFormat);
    const int port = settings.value(QStringLiteral("Port"), 0).toInt();
    return port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
}

bool FMService::start(int *port, bool showWindow)
{
    *port = 0;
    QString failedFolder;
    QString folderReason;
    const QString folder = orv::userSettingsFolder(&failedFolder, &folderReason);
    if (folder.isEmpty() && !failedFolder.isEmpty()) {
        // The home is known; the folder in it is what cannot be made.
        m_startError = QStringLiteral("Can't make the data folder %1 (%2). Orvane keeps its databases and its log "
                                      "there and does not start.")
                           .arg(QDir::toNativeSeparators(failedFolder), folderReason);
        showStartMessage(tr("Can't make the data folder.\nExiting..."), m_startError);
        orv::debugLog("E_0_") << "FMService::start" << __LINE__ << m_startError;
        stop();
        return false;
    }
    if (folder.isEmpty()) {
        m_startError = QStringLiteral("Can't obtain the path to the home folder %1.").arg(QDir::homePath());
        showStartMessage(tr("Can't obtain path to the home folder.\nExiting..."),
                         QLatin1String("Please check permissions on:\n   \"") + QDir::homePath() + QLatin1Char('"'));
        orv::debugLog("E_0_") << "FMService::start" << __LINE__
                              << "failed to obtain path to the home folder...Exiting...";
        stop();
        return false;
    }
    {
        // One byte written, not only a file made: a full disk still makes
        // empty files, and would fail later at the databases.
        QFile test(folder + QLatin1String("rwtest"));
        const bool made = test.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const bool written = made && test.write("1", 1) == 1;
        const QString reason = test.errorString();
        test.close();
        if (made)
            test.remove();
        if (!written) {
            return refuseStart(QStringLiteral("Can't write to settings folder %1 (%2). Orvane keeps its databases "
                                              "and its log there and does not start.")
                                   .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), reason),
                               tr("Can't write to settings folder.\nExiting..."),
                               QLatin1String("Please check permissions on:\n   \"") + folder + QLatin1Char('"'));
        }
    }

    m_backEnd = QSharedPointer<FontManagementService>::create();
    if (!m_backEnd->hasThread())
        return refuseStart(threadsRefusedText(QStringLiteral("the service's own")),
                           tr("Can't start the service's threads.\nExiting..."), QString());
    m_backEnd->setFontSampleGenerator(FontSampleGeneratorPtr(new VEZPdfGenerator));
    // A scan the last service left unfinished waits, paused, for its user
    // to resume it in a window or the control centre; where none can be
    // shown nobody could, and the service goes on with it itself.
    m_backEnd->setResumesRestoredScan(isHeadless());
    m_server = new api::rest::Server(m_backEnd);
    m_server->addHandler("/service(/.+)?/?", std::make_shared<api::rest::ServiceResourceHandler>(this));
    QString threadsReason;
    if (!m_server->keepThreads(&threadsReason)) {
        m_serverLeft = true;
        return refuseStart(threadsRefusedText(threadsReason), tr("Can't start the service's threads.\nExiting..."),
                           QString());
    }

    quint16 chosen = 0;
    if (!choosePort(&chosen)) {
        *port = chosen;
        stop();
        return false;
    }
    // Refused before anything is written beside the databases (the port,
    // the log): the folder is left as the user had it.
    const QString unusable = FontManagementService::unusableDataText(folder);
    if (!unusable.isEmpty())
        return refuseStart(unusable, tr("Orvane cannot use its data folder.\nExiting..."), unusable);
    m_backEnd->setDataFolderChecked(true);
    m_madePortSettings = !QFileInfo::exists(portSettingsPath());
    {
        // A second launcher finds this service by its port there: a service
        // that cannot record it would run where nobody could reach it.
        QSettings settings(portSettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Port"), chosen);
        QString reason;
        if (!orv::syncSettingsFile(settings.fileName(), &reason)) {
            const QString error = QStringLiteral("Can't record the service's port in %1 (%2).")
                                      .arg(QDir::toNativeSeparators(portSettingsPath()), reason);
            return refuseStart(error, tr("Can't record the service's port.\nExiting..."), error);
        }
    }
    *port = chosen;
    m_log.addEntry(VEZLog::ServiceStarted);
    orv::debugLog("M_1_") << "FMService::start() starts";
    m_state = Starting;

    QString title = QLatin1String("Orvane ") + applicationVersion();
    if (OrvPlatform::isAdministrator())
        title = tr("Administrator",
                   "On Windows indicates that service is running under admin privileges")
                + QLatin1String(": ") + title;
    m_tray = new VEZTrayIcon(this);
    m_tray->setMessageTitle(title);
    m_tray->showMessage(tr("Service is initializing..."), 10000, QSystemTrayIcon::Information);
    m_tray->setToolTip(title);
    m_tray->setMenuEnabled(false);
    // Quit works from the start: without a tray the window offers it at once.
    connect(m_tray->action(VEZTrayIcon::QuitAction), &QAction::triggered, this, &FMService::requestQuit,
            Qt::QueuedConnection);

    connect(m_backEnd.data(), &FontManagementService::started, this, &FMService::onFontManagementServiceStarted);
    connect(m_backEnd.data(), &FontManagementService::startFailed, this,
            &FMService::onFontManagementServiceStartFailed);
    if (showWindow)
        onShowFontManagerTriggered();
    m_backEnd->start();
    return true;
}

bool FMService::refuseStart(const QString &reason, const QString &text, const QString &detailedText)
{
    m_startError = reason;
    orv::debugLog("E_0_") << "FMService::start" << reason;
    // A log kept so far tells why at the next start; none is made for it.
    if (m_log.entryCount() > 0)
        m_log.addEntry(VEZLog::Message, reason);
    showStartMessage(text, detailedText);
    stop();
    return false;
}

bool FMService::choosePort(quint16 *port)
{
    // One service per user: the lock in the per-user folder decides, so that
    // two services started at once cannot both go on.
    m_instanceLock.reset(new QLockFile(orv::userSettingsFolder() + QLatin1String("service.lock")));
    if (!m_instanceLock->tryLock(0)) {
        if (m_instanceLock->error() == QLockFile::LockFailedError)
            return waitForOtherInstance(port);
        m_startError = QStringLiteral("The lock file %1 cannot be made (error %2 of QLockFile).")
                           .arg(QDir::toNativeSeparators(orv::userSettingsFolder() + QLatin1String("service.lock")))
                           .arg(int(m_instanceLock->error()));
        orv::debugLog("E_0_") << "FMService::start" << m_startError;
        return false;
    }

    // Ports are bound while they are chosen: a port found free is ours at
    // once, and no other program can take it before the service listens.
    const quint16 stored = storedPort();
    if (stored != 0) {
        if (m_server->listen(stored)) {
            *port = stored;
            return true;
        }
        if (isOwnService(stored, m_userId))
            return reportRunningInstance(stored, port, true, "), quiting...");
    }
    for (quint32 candidate = FirstSearchPort; candidate <= 65535; ++candidate) {
        const quint16 p = static_cast<quint16>(candidate);
        if (p == stored)
            continue;
        if (m_server->listen(p)) {
            *port = p;
            return true;
        }
        if (isOwnService(p, m_userId))
            return reportRunningInstance(p, port, false, " case 2), quiting...");
    }
    m_startError = QStringLiteral("No free port from %1 to 65535 on this computer.").arg(FirstSearchPort);
    orv::debugLog("E_0_") << "FMService::start" << m_startError;
    return false;
}

void FMService::showStartMessage(const QString &text, const QString &detailedText)
{
    // Without a display nobody can close a modal box: the text goes to
    // standard error instead of holding the start for ever.
    if (isHeadless()) {
        const QByteArray all = (text + QLatin1Char('\n') + detailedText).toLocal8Bit();
        std::fprintf(stderr, "%s\n", all.constData());
        std::fflush(stderr);
        return;
    }
    showMessage(text, QString(), detailedText, true);
}

bool FMService::isHeadless()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

bool FMService::reportRunningInstance(quint16 candidate, quint16 *port, bool checkVersion, const char *how)
{
    if (checkVersion) {
        const int otherVersion = runningServiceVersion(candidate);
        if (otherVersion != versionNumber()) {
            showStartMessage(QLatin1String("Another version of the Orvane Service is already running.\n"
                                      "Please close it and try again\nReceived version:")
                            + QString::number(otherVersion) + QLatin1String("\nUsername:")
                            + runningServiceUserId(candidate) + QLatin1Char('(') + m_userId
                            + QLatin1Char(')'),
                             QString());
        }
    }
    *port = candidate;
    orv::debugLog("E_0_") << "ANOTHER INSTANCE OF FMSERVICE IS ALREADY RUNNING( port" << candidate << how;
    return false;
}

bool FMService::waitForOtherInstance(quint16 *port)
{
    // The lock's holder binds its port before it writes port.ini, so wait
    // (bounded) until the stored port answers as this user's service.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const quint16 stored = storedPort();
        if (stored != 0 && isOwnService(stored, m_userId))
            return reportRunningInstance(stored, port, true, "), quiting...");
        QThread::msleep(100);
    }
    orv::debugLog("E_0_") << "FMService::start another service holds the lock but does not answer";
    return false;
}

void FMService::onFontManagementServiceStarted()
{
    const QSharedPointer<FontAdder> scanner = m_backEnd->fontAdder();
    connect(scanner.data(), &FontAdder::fontFileSearchFinished, this,
            [this, adder = scanner.data()] { m_fontsOfLastSearch = adder->numberOfFonts(); }, Qt::DirectConnection);
    connect(scanner.data(), &FontAdder::fontFileSearchFinished, this, &FMService::onSearchingForFontsFinished);
    connect(scanner.data(), &FontAdder::fontAddingStopped, this, &FMService::onAddingFontsFinished);
    onInitializeFinished(initialize());
    const quint16 port = storedPort();
    qDebug().noquote() << QStringLiteral("U_ Port: %1").arg(port);
    if (!m_server || (m_server->serverPort() != port && !m_server->listen(port))) {
        orv::debugLog("E_0_") << "SERVER FAILED TO BIND LISTENER TO THE PORT, quiting...";
        stop();
        requestQuit();
        return;
    }

    // The library's resources are routed once the library exists; until then
    // only "/service" answers.
    m_server->addFontResources(std::make_shared<api::rest::FontManagementServiceAdapter>(m_backEnd));
    m_controlCenter = new VEZControlCenter(scanner, m_backEnd->fontRepository());
    connect(m_controlCenter, &VEZControlCenter::rescanRequested, m_backEnd.data(),
            &FontManagementService::rescanFonts);
    connect(m_controlCenter, &VEZControlCenter::scanLogRequested, this, &FMService::displayLog);

    connect(m_tray->action(VEZTrayIcon::ControlCenterAction), &QAction::triggered, m_controlCenter,
            &VEZControlCenter::showAndRaise, Qt::QueuedConnection);
    connect(m_tray->action(VEZTrayIcon::LogAction), &QAction::triggered, this, &FMService::displayLog,
            Qt::QueuedConnection);
    connect(m_tray->action(VEZTrayIcon::PreferencesAction), &QAction::triggered, m_preferencesWindow,
            &PreferencesWindow::show, Qt::QueuedConnection);
    connect(m_tray->action(VEZTrayIcon::CheckForUpdatesAction), &QAction::triggered, this,
            &FMService::onCheckForUpdateRequestedFromTrayMenu, Qt::QueuedConnection);
    connect(m_tray->action(VEZTrayIcon::FontManagerAction), &QAction::triggered, this,
            &FMService::onShowFontManagerTriggered);
    connect(m_tray, &VEZTrayIcon::messageClicked, this, &FMService::onNotificationClicked);
    scanInstalledFontsOnFirstRun();
    orv::debugLog("M_1_") << "FMService::start() ends";
}

void FMService::onFontManagementServiceStartFailed(const QString &errorText)
{
    orv::debugLog("E_0_") << "FMService: the back end did not start:" << errorText;
    m_startError = errorText;
    // The log says why: the next start's log shows it, also without a display.
    m_log.addEntry(VEZLog::Message, errorText);
    // A first start that failed leaves no settings that read as a library.
    if (m_madePortSettings)
        QFile::remove(portSettingsPath());
    // The databases could not be opened: initialisation error 3.
    onInitializeFinished(3, errorText);
}

void FMService::scanInstalledFontsOnFirstRun()
{
    if (m_backEnd->fontRepository()->fontCount() > 0)
        return;
    for (const VEZLog::Entry &entry : m_log.entries()) {
        if (entry.type == VEZLog::ScanStarted || entry.type == VEZLog::FontProcessed)
            return;
    }
    orv::debugLog("M_1_") << "FMService: a fresh library, scanning the installed fonts";
    QMetaObject::invokeMethod(m_backEnd.data(), "rescanFonts", Qt::QueuedConnection);
}

int FMService::initialize()
{
    orv::debugLog("M_1_") << "FMService::initialize started, thread id:" << threadIdText();
    m_state = Initializing;
    return 0;
}

void FMService::onInitializeFinished(int error, const QString &detail)
{
    orv::debugLog("M_1_") << "FMService::onInitializeFinished starts, thread id:" << threadIdText()
                          << "errorcode:" << error;
    if (error == 0) {
        m_tray->showMessage(tr("Service is ready"), 10000, QSystemTrayIcon::Information);
        m_tray->setMenuEnabled(true);
        m_state = Ready;
        emit stateReadyOrInitialized();
        return;
    }
    QString message;
    switch (error) {
    case 1: message = tr("Database driver is missing", "Error description"); break;
    case 2: message = tr("Wrong version of database", "Error description") + QLatin1Char('\n'); break;
    case 3: message = tr("Can not open the database", "Error description"); break;
    case 4: message = tr("Failed to delete the old database file", "Error description"); break;
    case 5: message = tr("Other error", "Error description"); break;
    default: break;
    }
    showWarningMessage(tr("Service failed to initialize.") + QLatin1Char('\n') + tr("Error code:")
                       + QLatin1Char(' ') + QString::number(error) + QLatin1Char('\n') + tr("Message:")
                       + QLatin1Char(' ') + message + QLatin1Char('\n')
                       + (detail.isEmpty() ? QString() : detail + QLatin1Char('\n')) + tr("Service will now exit..."));
    m_state = Failed;
    emit stateReadyOrInitialized();
    exit(0);
}

void FMService::onShowFontManagerTriggered()
{
    ++m_windowRequests;
    orv::debugLog("M_1_") << "FMService: font manager window requested" << m_windowRequests;
    if (!m_window) {
        m_window.reset(new OrvFontManagerWindow(m_backEnd));
        connect(m_window.data(), &OrvFontManagerWindow::scanLogRequested, this, &FMService::displayLog);
        connect(m_window.data(), &OrvFontManagerWindow::showPreferences, m_preferencesWindow,
                &PreferencesWindow::show);
        connect(m_window.data(), &OrvFontManagerWindow::checkForUpdates, this,
                &FMService::onCheckForUpdateRequestedFromTrayMenu);
        m_window->offerTrayMenu(m_tray);
    }
    // Until the back end has started the window presents its splash.
    m_window->show();
}

void FMService::onNotificationClicked()
{
    if (m_window)
        onShowFontManagerTriggered();
}

void FMService::displayLog()
{
    if (!m_logViewer) {
        m_logViewer = new VEZLogViewer(nullptr);
        connect(m_logViewer.data(), &VEZLogViewer::closed, this, &FMService::onScanLogClosed);
    }
    m_logViewer->show();
    m_logViewer->raise();
    m_logViewer->activateWindow();
}

void FMService::onScanLogClosed()
{
    if (m_logViewer)
        m_logViewer->deleteLater();
    m_logViewer = nullptr;
}

void FMService::onCheckForUpdateRequestedFromTrayMenu()
{
    UpdateCheckDialog dialog(m_backEnd->createUpdateCheckCommand(), nullptr);
    dialog.exec();
}

void FMService::onSearchingForFontsFinished()
{
    // Found fonts end in the run's own message.
    if (m_fontsOfLastSearch != 0)
        return;
    if (m_tray)
        m_tray->showMessage(tr("Scan finished..."), 10000, QSystemTrayIcon::Information);
    showMessageById(1, true);
}

void FMService::onAddingFontsFinished()
{
    if (m_tray)
        m_tray->showMessage(tr("Scan finished..."), 10000, QSystemTrayIcon::Information);
    showMessageById(2, true);
}

void FMService::showMessageLog()
{
    m_messageWindow->setWindowTitle(tr("Orvane Log", "Window title"));
    m_messageWindow->clear();
    for (const UserVisibleMessage &message : userVisibleMessages()) {
        m_messageWindow->appendPlainText(message.dateTime.toString(Qt::TextDate));
        QString text = message.text;
        text.replace(QLatin1Char('\n'), QLatin1String("\n    "));
        m_messageWindow->appendPlainText(QLatin1String("    ") + text);
    }
    m_messageWindow->show();
    m_messageWindow->raise();
}

void FMService::requestQuit()
{
    // quit() does nothing while no event loop runs; the flag ends the start-up
    // wait of the program too.
    m_quitRequested = true;
    quit();
}

void FMService::onSessionEnding(int signalNumber)
{
    orv::debugLog("M_0_") << "FMService: session ending, signal" << signalNumber;
    requestQuit();
}

void FMService::abandonStart(const QString &reason)
{
    m_startError = reason;
    orv::debugLog("E_0_") << "FMService:" << reason;
    m_log.addEntry(VEZLog::Message, reason);
    stop();
}

void FMService::endServer()
{
    if (!m_server)
        return;
    m_server->close();
    // One whose pools lost work to a thread the system refused would wait
    // for it for good: it is left to the program's end.
    if (!m_serverLeft)
        delete m_server;
    m_server = nullptr;
}

void FMService::stop()
{
    orv::debugLog("M_0_") << "FMService::stop starting";
    if (m_backEnd && m_backEnd->isStarted())
        m_backEnd->stop();
    disconnect(this, nullptr, nullptr, nullptr);
    endServer();
    // A start refused before the back end was started lets go of the user's
    // lock now, before the refusal is reported: whoever reads it finds the
    // folder as it was, not the lock of a service still on its way out.
    if (m_state == Constructed)
        m_instanceLock.reset();
    orv::debugLog("M_0_") << "FMService::stop ending";
}
