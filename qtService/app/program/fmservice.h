#pragma once

#include "serviceapplicationinterface.h"

#include <QApplication>
#include <QLockFile>
#include <QPointer>
#include <QSharedPointer>
#include <atomic>
#include <memory>

#include "vezlog.h"

class FontManagementService;
class OrvFontManagerWindow;
class PreferencesWindow;
class VEZControlCenter;
class SessionSignalHandler;
class VEZLogViewer;
class VEZPlainTextMessage;
class VEZSettings;
class VEZTrayIcon;
namespace api { namespace rest { class Server; } }

// The application object of the service: the tray icon, the shell windows,
// the event log and the local HTTP service around the font management back
// end. One per process.
class FMService : public QApplication, public api::rest::ServiceApplicationInterface
{
    Q_OBJECT

public:
    enum State { Constructed = 0, Starting = 2, Initializing = 3, Ready = 7, Failed = 8 };

    FMService(int &argc, char **argv);
    ~FMService() override;

    // Checks the per-user folder, makes sure this is the user's only
    // service, chooses and binds the HTTP port and starts the back end.
    // False when this service must not run; *port is then the port of the
    // user's running service, or 0.
    bool start(int *port, bool showWindow);
    void stop();
    // Gives up a start that succeeded, for a reason found after it (its
    // port cannot be handed over): the reason goes to the logs and the
    // service stops; destroying it ends the rest.
    void abandonStart(const QString &reason);
    // Why the service did not start (start() refused, or the back end
    // failed); empty while it runs or starts.
    QString startError() const { return m_startError; }
    int state() const { return m_state; }
    // Whether something asked the program to end before its event loop ran.
    bool quitRequested() const { return m_quitRequested; }

    QString userId() const override { return m_userId; }
    int versionNumber() const override;
    void onShowFontManagerTriggered() override;

    // The lowest port the search for a free one starts at.
    static constexpr quint16 FirstSearchPort = 33000;
    // How long the end waits for work on the shared pool.
    static constexpr int PoolEndBoundMs = 2000;
    // Why a start ends short of threads.
    static QString threadsRefusedText(const QString &detail);
    // How long the end waits for the back end's thread: with the pool's
    // waits, well within the 20 s a SIGTERM is promised.
    static constexpr int BackEndEndBoundMs = 10000;
    // What the program returns, also when the end leaves work behind.
    void setExitCode(int code) { m_exitCode = code; }
    static QString portSettingsPath();
    // The port in port.ini, which a running service of this user listens
    // on; 0 when none is stored.
    static quint16 storedPort();

signals:
    void stateReadyOrInitialized();

public slots:
    void displayLog();
    void showMessageLog();
    void requestQuit();

private slots:
    void onFontManagementServiceStarted();
    void onInitializeFinished(int error, const QString &detail = QString());
    void onNotificationClicked();
    void onScanLogClosed();
    void onCheckForUpdateRequestedFromTrayMenu();
    void onSearchingForFontsFinished();
    void onAddingFontsFinished();
    void onSessionEnding(int signalNumber);
    void onFontManagementServiceStartFailed(const QString &errorText);

private:
    // Closes the server and lets it go.
    void endServer();
    int m_exitCode = 0;
    int initialize();
    // The port choice; false when another service of this user runs (its
    // port in *port) or no port can be bound.
    bool choosePort(quint16 *port);
    bool reportRunningInstance(quint16 candidate, quint16 *port, bool checkVersion, const char *how);
    bool waitForOtherInstance(quint16 *port);
    void showStartMessage(const QString &text, const QString &detailedText);
    // Ends a start that cannot go on: the reason for the launcher and the
    // debug log, and for the event log where one is kept already; the
    // message for the user. Always false.
    bool refuseStart(const QString &reason, const QString &text, const QString &detailedText);
    // Without a display no window, tray or box can be shown to anyone.
    static bool isHeadless();
    // A fresh library (no font, never scanned) gets the installed fonts.
    void scanInstalledFontsOnFirstRun();

    // The file the windows' font was read from. First of the members: the
    // copy must be in place before any widget lays out text, as an engine
    // Qt made over the file itself stays in use.
    const QString m_applicationFontFile;
    SessionSignalHandler *m_sessionSignals;
    api::rest::Server *m_server = nullptr;
    // Its pools lost work to a thread the system refused: left, not destroyed.
    bool m_serverLeft = false;
    VEZTrayIcon *m_tray = nullptr;
    VEZControlCenter *m_controlCenter = nullptr;
    PreferencesWindow *m_preferencesWindow;
    VEZPlainTextMessage *m_messageWindow;
    VEZLog m_log;
    QPointer<VEZLogViewer> m_logViewer;
    VEZSettings *m_settings;
    QSharedPointer<FontManagementService> m_backEnd;
    // Made at the first request, kept until shutdown.
    QSharedPointer<OrvFontManagerWindow> m_window;
    std::unique_ptr<QLockFile> m_instanceLock;
    QString m_userId;
    QString m_startError;
    bool m_madePortSettings = false;
    int m_state = Constructed;
    bool m_quitRequested = false;
    int m_windowRequests = 0;
    // The scanner's number of fonts when its last search ended, read in the
    // scanner's thread before a run's end can clear it.
    std::atomic<int> m_fontsOfLastSearch {0};
};
