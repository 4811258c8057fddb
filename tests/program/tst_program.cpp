// The Orvane program as its users start it: the launcher's outputs and exit
// codes, the hand-over, the choice of the port, one service per user, the
// end of the session and a restart after a crash.
#include "orvtest.h"
#include "orvpaths.h"
#include "programuser.h"
#include "testpaths.h"
#include "testmount.h"
#include "testprocess.h"
#include "testwait.h"
#include "scannerfiles.h"
#include "scramblers.h"
#include "slowmount.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

using programtest::UserEnvironment;
using programtest::freePort;
using programtest::signalService;

QByteArray getService(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const QUrl url(QStringLiteral("http://%1:%2/service").arg(host).arg(port));
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    orvtest::waitForSignal(finished);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// The files of the library as GET /fonts names them, as bytes.
QSet<QByteArray> libraryFiles(quint16 port)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/fonts").arg(port))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    orvtest::waitForSignal(finished);
    QSet<QByteArray> files;
    for (const QJsonValue &font : QJsonDocument::fromJson(reply->readAll()).array())
        files.insert(orv::fileNameBytes(font.toObject().value(QLatin1String("fileName")).toString()));
    delete reply;
    return files;
}

// Copies a file to a path given as bytes, whatever Qt makes of them.
bool copyToBytes(const QString &source, const QByteArray &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return fd >= 0 && ::close(fd) == 0 && written;
}

// The entries of the event log of a type, as the file holds them.
QList<QByteArray> logTexts(const UserEnvironment &user, int type)
{
    QList<QByteArray> texts;
    for (const QByteArray &line : user.read(QStringLiteral("fontslog")).split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() > 8 && fields.at(4).toInt() == type)
            texts << fields.mid(8).join('|');
    }
    return texts;
}

// The service wrote its port for its launcher; false when it ended without.
// A FUSE share at the path over a folder of the user's, listed in the
// user's fonts.conf unless it lies in a font folder already.
std::unique_ptr<orvtest::SlowMount> fontShare(UserEnvironment &user, const QString &share, bool listed)
{
    auto mount = std::make_unique<orvtest::SlowMount>(user.root.path() + QLatin1String("/share-source"), share);
    if (listed)
        user.installFonts({user.root.path() + QLatin1String("/fonts"), share});
    return mount;
}

bool waitForPortFile(QProcess &service, const QString &portFile)
{
    orvtest::waitUntilOrEnded(service, [&] { return QFileInfo(portFile).size() > 0; });
    if (QFileInfo(portFile).size() > 0)
        return true;
    // What became of the service tells a crash from a refusal or a hang.
    if (service.state() == QProcess::NotRunning)
        qWarning("the service ended without its port: %s %d (%s)",
                 service.exitStatus() == QProcess::CrashExit ? "crash or signal" : "exit code", service.exitCode(),
                 qPrintable(service.errorString()));
    else
        qWarning("the service runs on without its port");
    return false;
}

// A display of its own for the program's window (Xvfb), with no tray on
// it: no tray program runs there and the session bus is out of reach. Keys
// come through xdotool, as from the user's keyboard.
class DisplayWithoutTray
{
public:
    DisplayWithoutTray()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            m_skipReason = QStringLiteral("needs Xvfb and xdotool");
            return;
        }
        // The server picks a free display and names it on its output.
        m_server.start(server, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        const QByteArray number = orvtest::waitForLine(m_server);
        if (number.isEmpty())
            m_skipReason = QStringLiteral("Xvfb did not start");
        m_name = QLatin1Char(':') + QString::fromLatin1(number);
    }
    ~DisplayWithoutTray()
    {
        m_server.terminate();
        orvtest::waitForEnd(m_server);
    }

    QString skipReason() const { return m_skipReason; }
    QString name() const { return m_name; }

    // xdotool on this display; its output, trimmed.
    QByteArray xdotool(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        orvtest::waitForEnd(tool);
        return tool.readAllStandardOutput().trimmed();
    }

private:
    QProcess m_server;
    QString m_name;
    QString m_skipReason;
};

QByteArray portLine(quint16 port)
{
    return "Port: " + QByteArray::number(port) + "\n ";
}

QStringList leftOverPortFiles(const UserEnvironment &user)
{
    return QDir(user.runFolder()).entryList({QStringLiteral("*.port")}, QDir::Files);
}

// Every file of the per-user folder with its bytes.
QMap<QString, QByteArray> folderSnapshot(const UserEnvironment &user)
{
    QMap<QString, QByteArray> files;
    for (const QString &name :
         QDir(user.userFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        files.insert(name, user.read(name));
    return files;
}

// Service start and stop entries of the event log, in the order written.
QList<int> logTypes(const UserEnvironment &user)
{
    QList<int> types;
    for (const QByteArray &line : user.read(QStringLiteral("fontslog")).split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() > 4 && fields.at(4).toInt() >= 8)
            types << fields.at(4).toInt();
    }
    return types;
}

// A stand-in for a running service of this user: answers GET /service with
// the given id and version, as this Unix user, until its standard input
// closes (the test ends it, or the test itself ended).
QString fakeServiceScript(const QString &userId, int version, quint16 port)
{
    return QStringLiteral(
               "import http.server,os,sys,threading\n"
               "threading.Thread(target=lambda:(sys.stdin.read(),os._exit(0)),daemon=True).start()\n"
               "class H(http.server.BaseHTTPRequestHandler):\n"
               "  def do_GET(s):\n"
               "    b=b'{\"user_id\":\"%1\",\"version\":%2}'\n"
               "    s.send_response(200);s.send_header('Content-Length',str(len(b)));s.end_headers();s.wfile.write(b)\n"
               "  def log_message(s,*a): pass\n"
               "srv=http.server.HTTPServer(('127.0.0.1',%3),H)\nprint('ready',flush=True)\nsrv.serve_forever()\n")
        .arg(userId)
        .arg(version)
        .arg(port);
}

// A second Unix user, made for the test and removed after it, and the
// scripts it runs (python3, from "/").
class OtherUnixUser
{
public:
    OtherUnixUser()
    {
        const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"), {"/usr/sbin", "/sbin"});
        m_runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"), {"/usr/sbin", "/sbin"});
        if (::geteuid() != 0 || useradd.isEmpty() || m_runuser.isEmpty())
            return;
        const QString name = QStringLiteral("orvprg%1").arg(::getpid());
        if (orvtest::runProcess(useradd, {"-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name}).ok())
            m_name = name;
    }
    ~OtherUnixUser()
    {
        if (!m_name.isEmpty())
            orvtest::runProcess(QStandardPaths::findExecutable(QStringLiteral("userdel"), {"/usr/sbin", "/sbin"}),
                                {m_name});
    }
    bool made() const { return !m_name.isEmpty(); }
    // Starts the script and returns what it printed until its first line.
    QByteArray startScript(QProcess &process, const QString &script, const QStringList &arguments = {}) const
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(QStringLiteral("/"));
        process.start(m_runuser, QStringList{"-u", m_name, "--", orvtest::python3(), "-c", script} + arguments);
        return orvtest::waitForLine(process);
    }

private:
    QString m_runuser;
    QString m_name;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void badCommandLines_data();
    void badCommandLines();
    void launcherStartsServiceAndHandsOver();
    void optionsThatOnlyLauncherAccepts_data();
    void optionsThatOnlyLauncherAccepts();
    void secondLauncherFindsRunningServiceAndAsksForWindow();
    void firstStartSearchesFromFirstPort();
    void foreignListenerOnStoredPort();
    void otherUserOnIPv6LoopbackOfStoredPort();
    void sameUserServiceOnStoredPort_data();
    void sameUserServiceOnStoredPort();
    void unusablePerUserFolder_data();
    void unusablePerUserFolder();
    void missingConsoleProgram();
    void damagedDatabaseRefused_data();
    void damagedDatabaseRefused();
    void refusedStartLeavesFolderAsItWas_data();
    void refusedStartLeavesFolderAsItWas();
    void fullDataDiskAtStart_data();
    void fullDataDiskAtStart();
    void fullRuntimeFolder_data();
    void fullRuntimeFolder();
    void portThatCannotBeRecordedRefusesStart();
    void twoLaunchersAtOnceGiveOneService();
    void secondStartBesideAStalledShare();
    void restartAfterKill();
    void burstKilledLosesNoFont();
    void staleLockSparesOtherProcess();
    void killedFirstScanGoesOnWithoutDisplay();
    void firstScanStoppedBeforeItsSearchEnded();
    void firstRunSaysFontsAreNowProcessed();
    void onlyFontWrittenOverInPlace();
    void fontNamedInNoEncoding();
    void endOfSession_data();
    void endOfSession();
    void quitFromTheWindowWithoutATray_data();
    void quitFromTheWindowWithoutATray();
    void endOfSessionWhileDrawing_data();
    void endOfSessionWhileDrawing();
    void endOfSessionDuringLargeFileSearch();
    void endBesideAStalledShare_data();
    void endBesideAStalledShare();
    void shareStalledForTheServiceAlone_data();
    void shareStalledForTheServiceAlone();
    void fontReadsBesideAStalledShare_data();
    void fontReadsBesideAStalledShare();
    void startBesideAShareInAFontFolder_data();
    void startBesideAShareInAFontFolder();
    void startBesideAStalledShare_data();
    void startBesideAStalledShare();
    void startsBesideAStalledShareAddNoChildren();
    void startShortOfThreadsOrMemory_data();
    void startShortOfThreadsOrMemory();
    void endWhileTheStartWaitsOnAWorker_data();
    void endWhileTheStartWaitsOnAWorker();

private:
    // The library the drawing rounds share, made by the first of them.
    std::unique_ptr<UserEnvironment> m_drawingUser;
};

void TestProgram::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("errors");
    const QByteArray invalid = "Invalid cmd line params\nExiting...\n";
    QTest::newRow("async with outfile") << QStringList {"--async", "--outfile", "x.port"}
                                        << QByteArray("Can't use outfile when service is started in async mode\n") + invalid;
    QTest::newRow("unknown option") << QStringList {"--bogus"} << invalid;
}

void TestProgram::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, errors);
    UserEnvironment user;
    const orvtest::ProcessResult result = user.run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.endsWith(errors), result.errors.constData());
    QVERIFY(result.output.isEmpty());
    QCOMPARE(user.servicePid(), 0);
}

void TestProgram::launcherStartsServiceAndHandsOver()
{
    UserEnvironment user;
    const quint16 stored = freePort();
    user.storePort(stored);

    QProcess launcher;
    launcher.setProcessEnvironment(user.environment);
    launcher.start(orvtest::programPath(QStringLiteral("Orvane")), {"--async"});
    QVERIFY(launcher.waitForStarted());
    const qint64 launcherPid = launcher.processId();
    QVERIFY(orvtest::waitForEnd(launcher));
    QCOMPARE(launcher.exitCode(), 0);
    // The stored free port is reused as it is.
    QCOMPARE(launcher.readAllStandardOutput(), portLine(stored));

    const pid_t service = user.servicePid();
    QVERIFY(service > 0);
    const QString program = QFileInfo(orvtest::programPath(QStringLiteral("Orvane"))).canonicalFilePath();
    QCOMPARE(UserEnvironment::commandLine(service),
             QStringList({program, "--outfile", user.runFolder() + QStringLiteral("/%1.port").arg(launcherPid),
                          "--dontStartNativeFM"}));
    QVERIFY(leftOverPortFiles(user).isEmpty());
    QVERIFY(!QFile::exists(user.file(QStringLiteral("rwtest"))));
    QCOMPARE(user.read(QStringLiteral("port.ini")), QByteArray("[General]\nPort=") + QByteArray::number(stored) + "\n");
    QCOMPARE(getService(stored),
             "{\"user_id\":\"" + user.userId().toLatin1() + "\",\"version\":" + QByteArray::number(100) + "}");
    QCOMPARE(logTypes(user), QList<int>({8}));

    // The end of the session ends the service in order.
    ::kill(service, SIGTERM);
    QVERIFY(UserEnvironment::waitUntilGone(service));
    QCOMPARE(logTypes(user), QList<int>({8, 9}));
}

void TestProgram::optionsThatOnlyLauncherAccepts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-p") << QStringList {"--async", "-p"};
    QTest::newRow("--psn with value") << QStringList {"--async", "--psn", "0_1234"};
    QTest::newRow("dontStartNativeFM alone") << QStringList {"--dontStartNativeFM"};
}

void TestProgram::optionsThatOnlyLauncherAccepts()
{
    QFETCH(QStringList, arguments);
    UserEnvironment user;
    const quint16 stored = freePort();
    user.storePort(stored);
    const orvtest::ProcessResult result = user.run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, portLine(stored));
    QVERIFY(UserEnvironment::commandLine(user.servicePid()).contains(QStringLiteral("--dontStartNativeFM")));
}

void TestProgram::secondLauncherFindsRunningServiceAndAsksForWindow()
{
    UserEnvironment user;
    const quint16 stored = freePort();
    user.storePort(stored);
    const QString portFile = user.root.path() + QLatin1String("/direct.port");

    // A service started by hand, its debug lines on standard error.
    QProcess service;
    service.setProcessEnvironment(user.environment);
    service.start(orvtest::programPath(QStringLiteral("Orvane")),
                  {"--outfile", portFile, "--printStdErr", "--dontStartNativeFM"});
    QVERIFY(service.waitForStarted());
    QVERIFY(waitForPortFile(service, portFile));
    QFile reported(portFile);
    QVERIFY(reported.open(QIODevice::ReadOnly));
    QCOMPARE(reported.readAll(), QByteArray::number(stored));
    const QByteArray portIni = user.read(QStringLiteral("port.ini"));

    // A launcher without options: its own service gives way to the running
    // one, and the launcher asks that one for its window.
    QByteArray serviceErrors;
    const orvtest::ProcessResult result = user.run({});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, portLine(stored));
    ORV_TRY_VERIFY((serviceErrors += service.readAllStandardError())
                                 .contains("font manager window requested 1"));
    QVERIFY(leftOverPortFiles(user).isEmpty());
    QCOMPARE(user.read(QStringLiteral("port.ini")), portIni);

    // With --async nothing is asked.
    QCOMPARE(user.run({"--async"}).output, portLine(stored));
    QTest::qWait(300);
    serviceErrors += service.readAllStandardError();
    QVERIFY(!serviceErrors.contains("font manager window requested 2"));
    QVERIFY(serviceErrors.contains("U_ Port: " + QByteArray::number(stored)));

    service.terminate();
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(service.exitCode(), 0);
    QCOMPARE(logTypes(user), QList<int>({8, 9}));
}

void TestProgram::firstStartSearchesFromFirstPort()
{
    UserEnvironment user;
    const orvtest::ProcessResult result = user.run({"--async"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.startsWith("Port: "));
    const int port = result.output.mid(6).trimmed().toInt();
    QVERIFY2(port >= 33000, result.output.constData());
    QCOMPARE(user.read(QStringLiteral("port.ini")), QByteArray("[General]\nPort=") + QByteArray::number(port) + "\n");
    QVERIFY(!getService(static_cast<quint16>(port)).isEmpty());
}

void TestProgram::foreignListenerOnStoredPort()
{
    // A service of another home on the stored port (same Unix user, other
    // user id): this user's service looks for another port.
    UserEnvironment other;
    const quint16 stored = freePort();
    other.storePort(stored);
    QCOMPARE(other.run({"--async"}).output, portLine(stored));

    UserEnvironment user;
    user.storePort(stored);
    const orvtest::ProcessResult result = user.run({"--async"});
    QCOMPARE(result.exitCode, 0);
    const int port = result.output.mid(6).trimmed().toInt();
    QVERIFY2(port >= 33000 && port != stored, result.output.constData());
    QCOMPARE(user.read(QStringLiteral("port.ini")), QByteArray("[General]\nPort=") + QByteArray::number(port) + "\n");

    // A listener of another Unix user that answers with this user's id is
    // not trusted either.
    OtherUnixUser otherUser;
    if (!otherUser.made())
        QSKIP("needs root, useradd and runuser for a second Unix user");
    const quint16 foreignPort = freePort();
    QProcess impostor;
    QVERIFY(otherUser.startScript(impostor, fakeServiceScript(user.userId(), 100, foreignPort)).contains("ready"));
    user.stopService();
    user.storePort(foreignPort);
    const orvtest::ProcessResult second = user.run({"--async"});
    impostor.terminate();
    orvtest::waitForEnd(impostor);
    const int secondPort = second.output.mid(6).trimmed().toInt();
    QVERIFY2(secondPort >= 33000 && secondPort != foreignPort, second.output.constData());
    QVERIFY(user.servicePid() > 0);
}

void TestProgram::otherUserOnIPv6LoopbackOfStoredPort()
{
    // Another Unix user listens on [::1] alone on the stored port: clients
    // that try ::1 first for "localhost" would talk to it, so the port is
    // not this user's.
    OtherUnixUser otherUser;
    if (!otherUser.made())
        QSKIP("needs root, useradd and runuser for a second Unix user");
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    probe.close();
    QProcess squatter;
    const QByteArray line = otherUser.startScript(
        squatter, QStringLiteral("import socket,sys\n"
                                 "s=socket.socket(socket.AF_INET6)\n"
                                 "s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,1)\n"
                                 "s.bind(('::1',0));s.listen(16)\n"
                                 "print('LISTEN',s.getsockname()[1],flush=True)\nsys.stdin.read()\n"));
    QVERIFY2(line.startsWith("LISTEN "), line.constData());
    const quint16 taken = quint16(line.mid(7).trimmed().toUInt());
    UserEnvironment user;
    user.storePort(taken);
    const orvtest::ProcessResult result = user.run({"--async"});
    squatter.closeWriteChannel();
    orvtest::waitForEnd(squatter);
    QCOMPARE(result.exitCode, 0);
    const int port = result.output.mid(6).trimmed().toInt();
    QVERIFY2(port >= 33000 && port != taken, result.output.constData());
    QCOMPARE(user.read(QStringLiteral("port.ini")), QByteArray("[General]\nPort=") + QByteArray::number(port) + "\n");
    // The service holds its port on both addresses.
    QVERIFY(getService(quint16(port), QStringLiteral("[::1]")).contains(user.userId().toLatin1()));
}

void TestProgram::sameUserServiceOnStoredPort_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("same version") << 100 << "ANOTHER INSTANCE OF FMSERVICE IS ALREADY RUNNING( port PORT ), quiting...";
    QTest::newRow("other version")
        << 20701
        << "Another version of the Orvane Service is already running.\nPlease close it and try again\n"
           "Received version:20701\nUsername:USER(USER)";
}

void TestProgram::sameUserServiceOnStoredPort()
{
    QFETCH(int, version);
    QFETCH(QString, expected);
    UserEnvironment user;
    const quint16 port = freePort();
    user.storePort(port);
    const QByteArray portIni = user.read(QStringLiteral("port.ini"));
    QProcess fake;
    fake.setProcessChannelMode(QProcess::MergedChannels);
    fake.start(QStringLiteral("python3"), {"-c", fakeServiceScript(user.userId(), version, port)});
    const QByteArray ready = orvtest::waitForLine(fake);
    QVERIFY2(ready == "ready", ready.constData());

    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const orvtest::ProcessResult service = user.run({"--outfile", portFile, "--printStdErr"});
    fake.kill();
    fake.waitForFinished();
    QCOMPARE(service.exitCode, 1);
    QVERIFY2(QString::fromLocal8Bit(service.errors).contains(expected.replace(QLatin1String("PORT"), QString::number(port))
                                                                    .replace(QLatin1String("USER"), user.userId())),
             service.errors.constData());
    QFile reported(portFile);
    QVERIFY(reported.open(QIODevice::ReadOnly));
    QCOMPARE(reported.readAll(), QByteArray::number(port));
    QCOMPARE(user.read(QStringLiteral("port.ini")), portIni);
    QVERIFY(!logTypes(user).contains(8));
}

void TestProgram::unusablePerUserFolder_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    // Root may write anywhere: a regular file in the folder's place, or a
    // data folder on a read-only mount, is what keeps the folder from being
    // made.
    QTest::newRow("a file in its place") << "file" << "Not a directory";
    QTest::newRow("read-only data folder") << "read-only" << "Read-only file system";
}

// The home exists and is known; the per-user folder in the data folder
// cannot be made: that is what the service and its launcher say, with the
// system's reason.
void TestProgram::unusablePerUserFolder()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    UserEnvironment user;
    QVERIFY(QDir(user.userFolder()).removeRecursively());
    std::unique_ptr<orvtest::TestMount> mount;
    if (fault == QLatin1String("file")) {
        QFile blocker(user.userFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
    } else {
        mount = std::make_unique<orvtest::TestMount>(
            orvtest::TestMount::readOnlyBind(QFileInfo(user.userFolder()).path()));
        if (!mount->isMounted())
            QSKIP(qPrintable(mount->skipReason()));
    }
    const QByteArray said = "Can't make the data folder " + user.userFolder().toLocal8Bit() + " (" + reason.toLocal8Bit()
                            + ")";

    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const orvtest::ProcessResult service = user.run({"--outfile", portFile});
    QCOMPARE(service.exitCode, 1);
    QVERIFY2(service.errors.contains(said) && !service.errors.contains("home folder"), service.errors.constData());
    QFile reported(portFile);
    QVERIFY(reported.open(QIODevice::ReadOnly));
    const QByteArray report = reported.readAll();
    QVERIFY2(report.startsWith("0\n" + said), report.constData());

    const orvtest::ProcessResult launcher = user.run({"--async"});
    QCOMPARE(launcher.exitCode, 1);
    QCOMPARE(launcher.output, portLine(0));
    QVERIFY2(launcher.errors.contains(said), launcher.errors.constData());
    QVERIFY(leftOverPortFiles(user).isEmpty());
}

void TestProgram::missingConsoleProgram()
{
    // A copy of the program with orvfontadder missing, started through PATH
    // from another folder: the programs are looked for beside the executable.
    UserEnvironment user;
    const QString bin = user.root.path() + QLatin1String("/bin");
    QDir().mkpath(bin);
    QVERIFY(QFile::copy(orvtest::programPath(QStringLiteral("Orvane")), bin + QLatin1String("/Orvane")));
    QFile::setPermissions(bin + QLatin1String("/Orvane"), QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const char *name : {"orvfindsimilar", "orvextractfeatures"})
        QVERIFY(QFile::link(orvtest::programPath(QLatin1String(name)), bin + QLatin1Char('/') + QLatin1String(name)));
    user.storePort(freePort());
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const orvtest::ProcessResult service = user.run({"--outfile", portFile}, bin + QLatin1String("/Orvane"));
    QCOMPARE(service.exitCode, 1);
    QCOMPARE(service.output, "File " + bin.toLocal8Bit() + "/orvfontadder does NOT EXISTS!!!\n");
    QFile reported(portFile);
    QVERIFY(reported.open(QIODevice::ReadOnly));
    QCOMPARE(reported.readAll(), QByteArray("0"));

    QVERIFY(QFile::link(orvtest::programPath(QStringLiteral("orvfontadder")), bin + QLatin1String("/orvfontadder")));
    QProcessEnvironment environment = user.environment;
    environment.insert(QStringLiteral("PATH"), bin + QLatin1String(":/usr/bin:/bin"));
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(user.home());
    launcher.start(QStringLiteral("/bin/sh"), {"-c", "exec Orvane --async"});
    QVERIFY(orvtest::waitForEnd(launcher));
    QCOMPARE(launcher.exitCode(), 0);
    const QByteArray output = launcher.readAllStandardOutput();
    QVERIFY2(output.mid(6).trimmed().toInt() > 0, output.constData());
}

void TestProgram::damagedDatabaseRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // "random" bytes or "foreign" SQLite tables
    QTest::newRow("random vez.db") << "vez.db" << "random";
    QTest::newRow("random user.db") << "user.db" << "random";
    QTest::newRow("foreign user.db") << "user.db" << "foreign";
}

// A file in place of a database that is not one: the service does not start
// and writes nothing to it, the launcher says which file and what to do, and
// the event log says so.
void TestProgram::damagedDatabaseRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    UserEnvironment user;
    user.storePort(freePort());
    const QString path = user.file(name);
    if (kind == QLatin1String("random")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes(8192, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) ^ (i >> 3));
        file.write(bytes);
    } else {
        QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {path, "CREATE TABLE accounts (id INTEGER, owner TEXT);"
                                                                      "INSERT INTO accounts VALUES (1, 'x');"})
                    .ok());
    }
    const QByteArray before = user.read(name);
    QVERIFY(!before.isEmpty());

    const orvtest::ProcessResult launcher = user.run({"--async"});
    QVERIFY(launcher.finished && !launcher.crashed);
    QCOMPARE(launcher.output, portLine(0));
    const QString said = QString::fromLocal8Bit(launcher.errors);
    QVERIFY2(said.contains(path) && said.contains(QLatin1String("Move the file")), qPrintable(said));
    // The refusing service ends right after its hand-over.
    ORV_TRY_COMPARE(user.servicePid(), pid_t(0));

    QCOMPARE(user.read(name), before);
    const QString log = QString::fromUtf8(user.read(QStringLiteral("fontslog")));
    QVERIFY2(log.contains(QLatin1String("||||12||||")) && log.contains(name), qPrintable(log));
}

void TestProgram::refusedStartLeavesFolderAsItWas_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    QTest::newRow("read-only folder") << "read-only" << "Can't write to settings folder";
    QTest::newRow("half-truncated vez.db") << "truncated" << "Move the file";
    // Another program holds the library locked for longer than the start
    // waits: in use, not damaged, and nothing suggests replacing it.
    QTest::newRow("vez.db held locked") << "locked" << "is in use: another program kept it locked";
}

// Sound databases in a folder that cannot be written are not called damaged,
// and a refused start leaves the folder as it was: the same files with the
// same bytes, nothing made beside them (no -wal or -shm, no log, no port).
void TestProgram::refusedStartLeavesFolderAsItWas()
{
    QFETCH(QString, fault);
    QFETCH(QString, said);
    UserEnvironment user;
    QVERIFY(QDir(user.userFolder()).removeRecursively());
    QVERIFY(QDir().mkpath(user.userFolder()));
    // Both databases as the service keeps them: in write-ahead-log mode.
    const QString fonts = QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE %1 (id INTEGER PRIMARY KEY, b BLOB);"
                                         "CREATE TABLE %2 (id INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                         "SELECT i + 1 FROM n WHERE i < 300) INSERT INTO %1 SELECT i, randomblob(900) "
                                         "FROM n;")
                              .arg(scrambleSqlString(QStringLiteral("font")), scrambleSqlString(QStringLiteral("feature")));
    QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {user.file(QStringLiteral("vez.db")), fonts}).ok());
    QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {user.file(QStringLiteral("user.db")),
                                                            "PRAGMA journal_mode=WAL; CREATE TABLE font (id INTEGER);"})
                .ok());
    if (fault == QLatin1String("truncated")) {
        QFile vez(user.file(QStringLiteral("vez.db")));
        QVERIFY(vez.size() > 100000);
        QVERIFY(vez.resize(vez.size() / 2));
    }
    const QMap<QString, QByteArray> before = folderSnapshot(user);
    QCOMPARE(before.keys(), (QStringList{QStringLiteral("user.db"), QStringLiteral("vez.db")}));

    QProcess holder;
    if (fault == QLatin1String("locked")) {
        holder.start(QStringLiteral("sqlite3"), {user.file(QStringLiteral("vez.db"))});
        QVERIFY(holder.waitForStarted());
        holder.write("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM "
                     + scrambleSqlString(QStringLiteral("feature")).toUtf8() + ";\n.print held\n");
        QByteArray said;
        QVERIFY2(orvtest::waitUntilOrEnded(holder, [&] { return (said += holder.readAllStandardOutput()).contains("held\n"); }),
                 said.constData());
    }
    const QMap<QString, QByteArray> held = folderSnapshot(user);

    std::unique_ptr<orvtest::TestMount> mount;
    if (fault == QLatin1String("read-only")) {
        mount = std::make_unique<orvtest::TestMount>(orvtest::TestMount::readOnlyBind(user.userFolder()));
        if (!mount->isMounted())
            QSKIP(qPrintable(mount->skipReason()));
    }

    const orvtest::ProcessResult launcher = user.run({"--async"});
    QVERIFY(launcher.finished && !launcher.crashed);
    QCOMPARE(launcher.output, portLine(0));
    QCOMPARE(launcher.exitCode, 1);
    const QString text = QString::fromLocal8Bit(launcher.errors);
    QVERIFY2(text.contains(said), qPrintable(text));
    if (said != QLatin1String("Move the file"))
        QVERIFY2(!text.contains(QLatin1String("Move the file")), qPrintable(text));
    if (fault == QLatin1String("locked")) {
        // Nothing was made beside the library while it was held.
        QCOMPARE(folderSnapshot(user), held);
        holder.closeWriteChannel();
        QVERIFY(orvtest::waitForEnd(holder));
    }
    if (fault == QLatin1String("read-only")) {
        // Neither file is called damaged.
        QVERIFY2(!text.contains(QLatin1String("vez.db")) && !text.contains(QLatin1String("user.db")), qPrintable(text));
        mount->unmount();
    } else {
        QVERIFY2(text.contains(user.file(QStringLiteral("vez.db"))) && !text.contains(QLatin1String("user.db")),
                 qPrintable(text));
    }
    QCOMPARE(folderSnapshot(user), before);
}

void TestProgram::fullDataDiskAtStart_data()
{
    QTest::addColumn<bool>("library"); // an existing library, else a first start
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("left"); // the folder after the refused start
    // Filled to the last byte: nothing changes, not even the log.
    QTest::newRow("existing library, no byte free")
        << true << (qint64(1) << 20) << QStringList{QStringLiteral("filler"), QStringLiteral("user.db"),
                                                       QStringLiteral("vez.db")};
    // Room for the log, not for the databases: the log says why, and no
    // empty database is left to read as a library at the next start.
    QTest::newRow("first start on 64 KiB") << false << (qint64(64) << 10) << QStringList{QStringLiteral("fontslog")};
}

// A full data disk at start: the launcher says why and exits non-zero.
void TestProgram::fullDataDiskAtStart()
{
    QFETCH(bool, library);
    QFETCH(qint64, size);
    QFETCH(QStringList, left);
    UserEnvironment user;
    QVERIFY(QDir(user.userFolder()).removeRecursively());
    QVERIFY(QDir().mkpath(user.userFolder()));
    const orvtest::TestMount mount = orvtest::TestMount::tmpfs(user.userFolder(), size);
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.skipReason()));
    if (library) {
        QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {user.file(QStringLiteral("vez.db")),
                                                                "PRAGMA journal_mode=WAL; CREATE TABLE "
                                                                    + scrambleSqlString(QStringLiteral("font"))
                                                                    + " (id INTEGER);"})
                    .ok());
        QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {user.file(QStringLiteral("user.db")),
                                                                "PRAGMA journal_mode=WAL; CREATE TABLE font (id INTEGER);"})
                    .ok());
        QVERIFY(mount.fill());
    }
    const QMap<QString, QByteArray> before = folderSnapshot(user);

    const orvtest::ProcessResult launcher = user.run({"--async"});
    QVERIFY(launcher.finished && !launcher.crashed);
    QCOMPARE(launcher.output, portLine(0));
    QCOMPARE(launcher.exitCode, 1);
    QVERIFY2(launcher.errors.contains("No space left on device"), launcher.errors.constData());
    ORV_TRY_COMPARE(user.servicePid(), pid_t(0));
    const QMap<QString, QByteArray> after = folderSnapshot(user);
    QCOMPARE(after.keys(), left);
    if (library)
        QVERIFY(after == before);
    else
        QVERIFY2(after.value(QStringLiteral("fontslog")).contains("No space left on device"),
                 after.value(QStringLiteral("fontslog")).constData());
}

void TestProgram::fullRuntimeFolder_data()
{
    QTest::addColumn<bool>("running"); // a service of the user runs already
    QTest::newRow("first start") << false;
    QTest::newRow("a service runs already") << true;
}

// The runtime folder, where the launcher and the service hand the port
// over, is full: the launcher says so with the system's reason, and what it
// answers is what runs. A service that could not hand its port over has
// ended rather than run with nobody told of it. One of the user that ran
// before goes on, and its port is told: the launcher finds it first, with
// no hand-over to make.
void TestProgram::fullRuntimeFolder()
{
    QFETCH(bool, running);
    UserEnvironment user;
    const quint16 stored = freePort();
    user.storePort(stored);
    const orvtest::TestMount mount = orvtest::TestMount::tmpfs(user.runFolder(), qint64(64) << 10);
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.skipReason()));
    // Stopped before the folder is unmounted, whatever the outcome.
    const auto stop = qScopeGuard([&user] { user.stopService(); });
    QVERIFY(QFile::setPermissions(user.runFolder(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    pid_t before = 0;
    if (running) {
        QCOMPARE(user.run({"--async"}).output, portLine(stored));
        before = user.servicePid();
        QVERIFY(before > 0);
    }
    QVERIFY(mount.fill());

    const orvtest::ProcessResult launcher = user.run({"--async"});
    QVERIFY(launcher.finished && !launcher.crashed);
    const QByteArray said = launcher.errors;
    QVERIFY2(running || (said.contains(user.runFolder().toLocal8Bit()) && said.contains("No space left on device")),
             said.constData());
    QVERIFY2(!said.contains("did not start"), said.constData());
    if (running) {
        QCOMPARE(launcher.output, portLine(stored));
        QCOMPARE(launcher.exitCode, 0);
        QCOMPARE(user.servicePid(), before);
        QVERIFY(getService(stored).contains(user.userId().toLatin1()));
    } else {
        QCOMPARE(launcher.output, portLine(0));
        QCOMPARE(launcher.exitCode, 1);
        QCOMPARE(user.servicePid(), pid_t(0));
        QVERIFY(getService(stored).isEmpty());
    }
    QVERIFY(leftOverPortFiles(user).isEmpty());
}

// A service that cannot record its port in port.ini, where a second
// launcher looks for it, does not start: it says why, and no service is
// left running that nobody could find.
void TestProgram::portThatCannotBeRecordedRefusesStart()
{
    UserEnvironment user;
    QVERIFY(QDir().mkpath(user.file(QStringLiteral("port.ini"))));

    const orvtest::ProcessResult launcher = user.run({"--async"});
    QVERIFY(launcher.finished && !launcher.crashed);
    QCOMPARE(launcher.output, portLine(0));
    QCOMPARE(launcher.exitCode, 1);
    const QString text = QString::fromLocal8Bit(launcher.errors);
    QVERIFY2(text.contains(user.file(QStringLiteral("port.ini"))) && text.contains(QLatin1String("Is a directory")),
             qPrintable(text));
    ORV_TRY_COMPARE(user.servicePid(), pid_t(0));
    QVERIFY(leftOverPortFiles(user).isEmpty());
}

// A second start while the first service's fontconfig child waits on a
// share that does not answer, holding fontconfig's lock of the share's cache:
// the second start finds the first and prints its port, where a service of
// its own would wait for that lock (fontconfig reads the share for its
// windows) before it could look.
void TestProgram::secondStartBesideAStalledShare()
{
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/first.ttf")));
    // The share's cache, as an earlier session made it.
    const orvtest::ProcessResult made = user.run({}, QStringLiteral("fc-cache"));
    QVERIFY(made.ok());
    const orvtest::ProcessResult first = user.run({"--async"});
    QVERIFY(first.ok());
    const QByteArray port = first.output;

    mount.set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")},
                          {QStringLiteral("read"), QStringLiteral("stall")},
                          {QStringLiteral("paths"), QJsonArray{QStringLiteral("held.ttf")}}});
    mount.freeAtTheHangBound();
    QVERIFY(QFile::copy(orvtest::dejaVuSerif(), mount.source() + QLatin1String("/held.ttf")));
    ORV_TRY_VERIFY(mount.entered(QStringLiteral("open"), QStringLiteral("held.ttf")));

    const orvtest::ProcessResult second = user.run({"--async"});
    QVERIFY2(!mount.watchdogFreed(), "the second start waited for the share");
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.output, port);
    mount.set(QJsonObject());
    user.stopService();
}

void TestProgram::twoLaunchersAtOnceGiveOneService()
{
    UserEnvironment user;
    const quint16 stored = freePort();
    user.storePort(stored);
    QProcess first, second;
    for (QProcess *launcher : {&first, &second}) {
        launcher->setProcessEnvironment(user.environment);
        launcher->start(orvtest::programPath(QStringLiteral("Orvane")), {"--async"});
    }
    QVERIFY(orvtest::waitForEnd(first));
    QVERIFY(orvtest::waitForEnd(second));
    QCOMPARE(first.readAllStandardOutput(), portLine(stored));
    QCOMPARE(second.readAllStandardOutput(), portLine(stored));
    // One service runs: the one holding the lock, with this run folder.
    const auto countServices = [&user] {
    int services = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QStringList arguments = UserEnvironment::commandLine(static_cast<pid_t>(entry.toInt()));
        if (arguments.size() > 2 && arguments.at(2).startsWith(user.runFolder()))
            ++services;
    }
    return services;
    };
    // The service that gave way ends right after its hand-over.
    ORV_TRY_COMPARE(countServices(), 1);
    QVERIFY(leftOverPortFiles(user).isEmpty());
}

void TestProgram::restartAfterKill()
{
    // A fresh library gets the installed fonts on the first run.
    UserEnvironment user;
    QFile::remove(user.file(QStringLiteral("fontslog")));
    const quint16 stored = freePort();
    user.storePort(stored);
    QCOMPARE(user.run({"--async"}).output, portLine(stored));
    ORV_TRY_VERIFY(user.read(QStringLiteral("fontslog")).contains("||||2||||"));
    const auto count = [&user](const char *table) {
        return orvtest::runProcess(QStringLiteral("sqlite3"),
                                   {user.file(QStringLiteral("vez.db")),
                                    QStringLiteral("select count(*) from ") + scrambleSqlString(QLatin1String(table))})
            .output.trimmed();
    };
    const auto storedFonts = [&count] { return count("font") + "/" + count("feature"); };
    // The last batch may still be committing when the run's end is logged.
    ORV_TRY_VERIFY2(storedFonts() == "3/3", user.read(QStringLiteral("fontslog")).constData());
    const QByteArray scanLog = user.read(QStringLiteral("fontslog"));
    QCOMPARE(scanLog.count("||||6||||"), 3);
    const pid_t killed = user.servicePid();
    QVERIFY(killed > 0);
    ::kill(killed, SIGKILL);
    QVERIFY(UserEnvironment::waitUntilGone(killed));

    // The stale lock is taken over and the stored port reused.
    QCOMPARE(user.run({"--async"}).output, portLine(stored));
    QVERIFY(user.servicePid() > 0 && user.servicePid() != killed);
    QCOMPARE(getService(stored).isEmpty(), false);
    QCOMPARE(logTypes(user), QList<int>({8, 8}));
    // The library is kept and not scanned again.
    QTest::qWait(500);
    QVERIFY2(storedFonts() == "3/3", (storedFonts() + "\n" + user.read(QStringLiteral("fontslog")) + "\nqueue: "
                                      + user.read(QStringLiteral("fontadder.ev"))).constData());
    QVERIFY(user.read(QStringLiteral("fontslog")).startsWith(scanLog));
    QCOMPARE(user.read(QStringLiteral("fontslog")).count("||||1||||"), 1);
}

// New fonts arriving while the service runs, the service killed (SIGKILL)
// at a random moment of each burst and started again: after the last start
// every font is in the library, once. ORV_BURST_KILLS (default 3) and
// ORV_BURST_KILL_SEED set the run.
void TestProgram::burstKilledLosesNoFont()
{
    const int kills = qEnvironmentVariableIsSet("ORV_BURST_KILLS") ? qEnvironmentVariableIntValue("ORV_BURST_KILLS") : 3;
    const quint32 seed = qEnvironmentVariableIsSet("ORV_BURST_KILL_SEED")
        ? quint32(qEnvironmentVariableIntValue("ORV_BURST_KILL_SEED"))
        : quint32(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator random(seed);
    UserEnvironment user;
    const quint16 port = freePort();
    user.storePort(port);
    const QString fonts = user.home() + QLatin1String("/.local/share/fonts");
    QVERIFY(QDir().mkpath(fonts));
    const QStringList sources{orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono(),
                              orvtest::dejaVuSansBold()};
    const auto listed = [port] {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkReply *reply
            = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/fonts?limit=-1").arg(port))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        orvtest::waitForSignal(finished);
        QStringList files;
        for (const QJsonValue &font : QJsonDocument::fromJson(reply->readAll()).array())
            files.append(font.toObject().value(QStringLiteral("fileName")).toString());
        delete reply;
        return files;
    };
    QStringList burst;
    QStringList moments;
    for (int kill = 0; kill < kills; ++kill) {
        QCOMPARE(user.run({"--async"}).output, portLine(port));
        const pid_t pid = user.servicePid();
        QVERIFY(pid > 0);
        // Its start is over: the fonts from here on are new to it.
        ORV_TRY_VERIFY(QFileInfo::exists(user.file(QStringLiteral("activefonts.ev"))));
        const int killMs = int(random.bounded(4000));
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < 24; ++i) {
            const QString path = fonts + QStringLiteral("/k%1-%2.ttf").arg(kill).arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(QFile::copy(sources.at(i % sources.size()), path));
            burst.append(path);
            QThread::msleep(20);
        }
        while (elapsed.elapsed() < killMs)
            QThread::msleep(5);
        QCOMPARE(::kill(pid, SIGKILL), 0);
        QVERIFY(UserEnvironment::waitUntilGone(pid));
        moments.append(QString::number(killMs));
    }
    qInfo().noquote() << QStringLiteral("%1 fonts, killed %2 ms after each burst began (seed %3)")
                             .arg(burst.size())
                             .arg(moments.join(QLatin1String(", ")))
                             .arg(seed);

    QCOMPARE(user.run({"--async"}).output, portLine(port));
    QStringList missing;
    const auto allListed = [&] {
        const QStringList files = listed();
        missing.clear();
        for (const QString &path : qAsConst(burst)) {
            if (!files.contains(path))
                missing.append(QFileInfo(path).fileName());
        }
        return missing.isEmpty();
    };
    ORV_TRY_VERIFY2(allListed(),
                    qPrintable(QStringLiteral("missing after the restart (seed %1): %2")
                                   .arg(seed)
                                   .arg(missing.join(QLatin1Char(' ')))));
    const QStringList files = listed();
    for (const QString &path : qAsConst(burst))
        QCOMPARE(files.count(path), 1);
    user.stopService();
}

// The first scan, killed part-way, is restored paused and says so; a
// service without a display, where nobody could resume it, goes on with it
// itself, and the run script's wait for the scan ends.
// A killed service leaves its lock naming a pid that the system may give to
// any process since, such as a test running beside this one: the end of the
// user's service never signals it, and neither does a signal to a service
// that has ended already (whose pid reads 0, the whole process group).
void TestProgram::staleLockSparesOtherProcess()
{
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted());
    {
        UserEnvironment user;
        QFile lock(user.file(QStringLiteral("service.lock")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(other.processId()) + "\nOrvane\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QCOMPARE(user.servicePid(), pid_t(0));
    }
    QVERIFY(!other.waitForFinished(300));

    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForFinished());
    QVERIFY(!signalService(ended, SIGTERM));
    QCOMPARE(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

void TestProgram::killedFirstScanGoesOnWithoutDisplay()
{
    UserEnvironment user;
    QFile::remove(user.file(QStringLiteral("fontslog")));
    // Enough installed fonts for the scan to be killed while it runs.
    for (const QString &folder : {QStringLiteral("dejavu"), QStringLiteral("liberation2")}) {
        const QDir source(QStringLiteral("/usr/share/fonts/truetype/") + folder);
        for (const QString &name : source.entryList({QStringLiteral("*.ttf")}, QDir::Files))
            QFile::copy(source.filePath(name), user.root.path() + QLatin1String("/fonts/") + name);
    }
    const int faces = QDir(user.root.path() + QLatin1String("/fonts")).entryList(QDir::Files).size();
    QVERIFY(faces > 20);
    const quint16 stored = freePort();
    user.storePort(stored);
    QCOMPARE(user.run({"--async"}).output, portLine(stored));
    ORV_TRY_VERIFY(user.read(QStringLiteral("fontslog")).contains("||||1||||"));
    const pid_t killed = user.servicePid();
    QVERIFY(killed > 0);
    ::kill(killed, SIGKILL);
    QVERIFY(UserEnvironment::waitUntilGone(killed));
    const QByteArray beforeKill = user.read(QStringLiteral("fontslog"));
    if (beforeKill.contains("||||2||||"))
        QSKIP("the scan ended before the kill");

    QCOMPARE(user.run({"--async"}).output, portLine(stored));
    QProcess wait;
    wait.setProcessEnvironment(user.environment);
    wait.start(QStringLiteral("bash"), {orvtest::sourcePath(QStringLiteral("scripts/wait-for-scan.sh")),
                                        user.userFolder(), QString::number(stored)});
    // The script waits while the scan runs: as long as its faces take.
    QVERIFY(orvtest::waitForEnd(wait, -1));
    const QByteArray said = wait.readAllStandardOutput() + wait.readAllStandardError();
    QVERIFY2(wait.exitStatus() == QProcess::NormalExit && wait.exitCode() == 0, said.constData());
    QVERIFY2(!said.contains("paused"), said.constData());

    // The restart's story: the restored scan waits, goes on, ends.
    const QByteArray log = user.read(QStringLiteral("fontslog"));
    QList<int> scanEvents;
    for (const QByteArray &line : log.mid(beforeKill.size()).split('\n')) {
        const int type = line.split('|').value(4).toInt();
        if (type >= 1 && type <= 5)
            scanEvents << type;
    }
    QCOMPARE(scanEvents, QList<int>({4, 5, 2}));
    const auto count = [&user](const char *table) {
        return orvtest::runProcess(QStringLiteral("sqlite3"),
                                   {user.file(QStringLiteral("vez.db")),
                                    QStringLiteral("select count(*) from ") + scrambleSqlString(QLatin1String(table))})
            .output.trimmed();
    };
    // The last batch may still be committing when the run's end is logged.
    ORV_TRY_COMPARE(count("font") + "/" + count("feature"),
                    QByteArray::number(faces) + "/" + QByteArray::number(faces));
}

// A first scan stopped before its search found every active font: the first
// start counted them all as seen, so the next start finds the rest from the
// scanner's own record or never. The rest here is a font on a share whose
// walk by the scanner's child stalls until the stop; fontconfig knows the
// font from the start (its caches and the share's last round kept from a
// start before the library was made anew).
void TestProgram::firstScanStoppedBeforeItsSearchEnded()
{
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/onshare.ttf")));
    const QByteArray shareFont = QFile::encodeName(mount.path() + QLatin1String("/onshare.ttf"));
    const quint16 port = freePort();
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const auto start = [&](QProcess &service) {
        QFile::remove(portFile);
        user.startService(service, portFile, user.root.path() + QLatin1String("/service.log"));
        return waitForPortFile(service, portFile);
    };
    const auto freshLibrary = [&] {
        QVERIFY(QDir(user.userFolder()).removeRecursively());
        user.storePort(port);
    };

    freshLibrary();
    {
        QProcess service;
        QVERIFY(start(service));
        ORV_TRY_VERIFY(libraryFiles(port).contains(shareFont));
        QVERIFY(signalService(service, SIGTERM));
        QVERIFY(orvtest::waitForEnd(service));
    }

    freshLibrary();
    mount.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                          {QStringLiteral("readdir"), QStringLiteral("stall")},
                          {QStringLiteral("open"), QStringLiteral("stall")},
                          {QStringLiteral("read"), QStringLiteral("stall")},
                          {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane find")}}});
    {
        QProcess service;
        QVERIFY(start(service));
        // Only the walk's looks wait; it walks the share after the local
        // files, whose faces are queued then.
        ORV_TRY_VERIFY(!mount.waitsEntered().isEmpty());
        QVERIFY(signalService(service, SIGTERM));
        QVERIFY(orvtest::waitForEnd(service));
    }
    mount.set(QJsonObject());

    QProcess service;
    QVERIFY(start(service));
    ORV_TRY_VERIFY2(libraryFiles(port).contains(shareFont), qPrintable(user.read(QStringLiteral("fontslog"))));
    QCOMPARE(libraryFiles(port).size(), 4);
    QVERIFY(signalService(service, SIGTERM));
    QVERIFY(orvtest::waitForEnd(service));
}

void TestProgram::firstRunSaysFontsAreNowProcessed()
{
    // The first run finds the installed fonts: only the run's end is said,
    // never that there was nothing to do.
    UserEnvironment user;
    QFile::remove(user.file(QStringLiteral("fontslog")));
    QProcess service;
    service.setProcessEnvironment(user.environment);
    service.start(orvtest::programPath(QStringLiteral("Orvane")),
                  {"--outfile", user.root.path() + QLatin1String("/direct.port"), "--printStdErr"});
    QVERIFY(service.waitForStarted());
    QByteArray errors;
    ORV_TRY_VERIFY(user.read(QStringLiteral("fontslog")).contains("||||2||||"));
    ORV_TRY_VERIFY2((errors += service.readAllStandardError()).contains("Message shown: 2"),
                    errors.constData());
    QVERIFY(signalService(service, SIGTERM));
    QVERIFY(orvtest::waitForEnd(service));
    errors += service.readAllStandardError();
    QVERIFY2(!errors.contains("Message shown: 1"), errors.constData());
    QCOMPARE(errors.count("Scan finished..."), 1);
}

// The only font fontconfig lists, which the service's boxes are drawn with,
// written over in place (cp over it) after a restart: the service lives on
// and says the end of the new version's analysis in a box again.
void TestProgram::onlyFontWrittenOverInPlace()
{
    UserEnvironment user;
    user.installFonts({});
    QFile::remove(user.file(QStringLiteral("fontslog")));
    const QString folder = user.home() + QLatin1String("/.local/share/fonts");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QLatin1String("/Font.ttf");
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), path));
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const QStringList arguments {"--outfile", portFile, "--printStdErr", "--dontStartNativeFM"};
    {
        // The first run stores the font.
        QProcess service;
        service.setProcessEnvironment(user.environment);
        service.start(orvtest::programPath(QStringLiteral("Orvane")), arguments);
        QVERIFY(service.waitForStarted());
        QByteArray errors;
        ORV_TRY_VERIFY2((errors += service.readAllStandardError()).contains("Message shown: 2"), errors.constData());
        QVERIFY(signalService(service, SIGTERM));
        QVERIFY(orvtest::waitForEnd(service));
    }
    QFile::remove(portFile);
    QProcess service;
    service.setProcessEnvironment(user.environment);
    service.start(orvtest::programPath(QStringLiteral("Orvane")), arguments);
    QVERIFY(service.waitForStarted());
    QVERIFY(waitForPortFile(service, portFile));
    QByteArray errors = service.readAllStandardError();
    const int boxes = errors.count("Message shown: 2");

    QFile serif(orvtest::dejaVuSerif());
    QVERIFY(serif.open(QIODevice::ReadOnly));
    const QByteArray bytes = serif.readAll();
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
    out.close();

    orvtest::waitUntilOrEnded(service, [&] {
        return (errors += service.readAllStandardError()).count("Message shown: 2") > boxes;
    });
    errors += service.readAllStandardError();
    QVERIFY2(service.state() == QProcess::Running, errors.constData());
    QVERIFY2(errors.count("Message shown: 2") > boxes, errors.constData());
    QVERIFY(signalService(service, SIGTERM));
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
}

// File names are bytes: a font whose name is no UTF-8 (a Latin-1 "café")
// enters the library beside a plain one, under its very bytes, is logged
// readably, and stays there after a restart without being analysed again.
void TestProgram::fontNamedInNoEncoding()
{
    UserEnvironment user;
    user.installFonts({});
    QFile::remove(user.file(QStringLiteral("fontslog")));
    const quint16 port = freePort();
    user.storePort(port);
    const QByteArray folder = user.home().toUtf8() + "/.local/share/fonts/";
    QVERIFY(QDir().mkpath(QString::fromUtf8(folder)));
    const QByteArray plain = folder + "plain.ttf";
    const QByteArray latin1 = folder + "caf\xe9.ttf";
    QVERIFY(copyToBytes(orvtest::dejaVuSans(), plain));
    QVERIFY(copyToBytes(orvtest::dejaVuSerif(), latin1));
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const QStringList arguments{"--outfile", portFile, "--printStdErr", "--dontStartNativeFM"};
    {
        QProcess service;
        service.setProcessEnvironment(user.environment);
        service.start(orvtest::programPath(QStringLiteral("Orvane")), arguments);
        QVERIFY(service.waitForStarted());
        QByteArray errors;
        ORV_TRY_VERIFY2((errors += service.readAllStandardError()).contains("Message shown: 2"), errors.constData());
        QCOMPARE(libraryFiles(port), (QSet<QByteArray>{plain, latin1}));
        QVERIFY(signalService(service, SIGTERM));
        QVERIFY(orvtest::waitForEnd(service));
    }
    QCOMPARE(logTexts(user, 7), QList<QByteArray>());
    const QList<QByteArray> processed = logTexts(user, 6);
    QCOMPARE(QSet<QByteArray>(processed.cbegin(), processed.cend()), (QSet<QByteArray>{plain, folder + "caf\\xE9.ttf"}));

    // After a restart, a font added now is the only one analysed.
    QFile::remove(portFile);
    QProcess service;
    service.setProcessEnvironment(user.environment);
    service.start(orvtest::programPath(QStringLiteral("Orvane")), arguments);
    QVERIFY(service.waitForStarted());
    QVERIFY(waitForPortFile(service, portFile));
    const QByteArray added = folder + "added.ttf";
    QVERIFY(copyToBytes(orvtest::dejaVuSansMono(), added));
    ORV_TRY_VERIFY(libraryFiles(port).contains(added));
    QCOMPARE(libraryFiles(port), (QSet<QByteArray>{plain, latin1, added}));
    QVERIFY(signalService(service, SIGTERM));
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(logTexts(user, 7), QList<QByteArray>());
    QCOMPARE(logTexts(user, 6).count(), 3);
}

void TestProgram::endOfSession_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("duringStart");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    // Before the event loop runs: the start-up wait ends and so does the program.
    QTest::newRow("SIGTERM during the start") << int(SIGTERM) << true;
}

void TestProgram::endOfSession()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, duringStart);
    UserEnvironment user;
    user.storePort(freePort());
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QProcess service;
    service.setProcessEnvironment(user.environment);
    service.start(orvtest::programPath(QStringLiteral("Orvane")), {"--outfile", portFile, "--printStdErr"});
    QVERIFY(service.waitForStarted());
    QByteArray errors;
    if (duringStart)
        QVERIFY(orvtest::waitUntilOrEnded(
            service, [&] { return (errors += service.readAllStandardError()).contains("FMService::start() starts"); }));
    else
        QVERIFY(waitForPortFile(service, portFile));
    QVERIFY(signalService(service, signalNumber));
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    errors += service.readAllStandardError();
    if (!duringStart) {
        QVERIFY2(errors.contains("session ending, signal " + QByteArray::number(signalNumber)), errors.constData());
        QCOMPARE(service.exitCode(), 0);
    }
    QVERIFY(QFileInfo(portFile).size() > 0); // the launcher is never left waiting
    QCOMPARE(logTypes(user), QList<int>({8, 9}));
}

// On a desktop that shows no tray, the window's File menu offers the tray
// menu's Quit, also under Ctrl+Q: the program ends as the tray's Quit ends
// it, in order, with status 0.
void TestProgram::quitFromTheWindowWithoutATray_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("Ctrl+Q") << QStringList{"ctrl+q"};
    // The menu opens at the first key and takes the second.
    QTest::newRow("File menu") << QStringList{"alt+f", "q"};
}

void TestProgram::quitFromTheWindowWithoutATray()
{
    QFETCH(QStringList, keys);
    DisplayWithoutTray display;
    if (!display.skipReason().isEmpty())
        QSKIP(qPrintable(display.skipReason()));
    UserEnvironment user;
    user.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    user.environment.insert(QStringLiteral("DISPLAY"), display.name());
    user.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QProcess service;
    user.startService(service, portFile);
    QVERIFY(service.waitForStarted());
    QVERIFY(waitForPortFile(service, portFile));
    QByteArray window;
    QVERIFY(orvtest::waitUntilOrEnded(service, [&] {
        window = display.xdotool({"search", "--onlyvisible", "--name", "^Orvane Font Manager$"});
        return !window.isEmpty();
    }));
    // The first, should the search name more than one.
    display.xdotool({"windowfocus", "--sync", QString::fromLatin1(window.split('\n').first())});
    display.xdotool(QStringList{"key"} + keys);
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QCOMPARE(user.servicePid(), 0);
    QCOMPARE(logTypes(user), QList<int>({8, 9}));
}

// The end of the session while large previews are drawn: the drawings end
// before the fonts and FreeType they draw with, in every round. Each round is
// a row of its own: a round is a whole service run, and a row has Qt Test's
// function timeout to itself.
void TestProgram::endOfSessionWhileDrawing_data()
{
    QTest::addColumn<int>("delayMs");
    const int rounds = 20;
    // Spread over the time the first drawings take.
    for (int round = 0; round < rounds; ++round)
        QTest::addRow("round %d", round + 1) << 300 + round * 400 / (rounds - 1);
}

void TestProgram::endOfSessionWhileDrawing()
{
    QFETCH(int, delayMs);
    if (!m_drawingUser) {
        auto user = std::make_unique<UserEnvironment>();
        const QString adder = orvtest::programPath(QStringLiteral("orvfontadder"));
        const QString database = user->file(QStringLiteral("vez.db"));
        QVERIFY(orvtest::runProcess(adder, {"--createDatabase", "-d", database}).ok());
        for (const QString &face : {orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()})
            QVERIFY(orvtest::runProcess(adder, {"-d", database, "-i", face, "--useReducedCharset"}).ok());
        m_drawingUser = std::move(user);
    }
    const UserEnvironment &user = *m_drawingUser;
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QFile::remove(portFile);
    QProcess service;
    user.startService(service, portFile);
    QVERIFY(service.waitForStarted());
    QVERIFY(waitForPortFile(service, portFile));
    QFile file(portFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const quint16 port = quint16(file.readAll().toUInt());
    QVERIFY(port != 0);

    QList<int> ids;
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(orvtest::HangMs));
        socket.write("GET /fonts HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // The whole answer: the service closes the connection after it.
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(orvtest::HangMs))
            answer += socket.readAll();
        answer += socket.readAll();
        const QJsonArray fonts = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).array();
        for (const QJsonValue &font : fonts)
            ids.append(font.toObject().value(QStringLiteral("id")).toInt());
    }
    QCOMPARE(ids.size(), 3);

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(clients.back()->waitForConnected(orvtest::HangMs));
        clients.back()->write("GET /text-previews?fontId=" + QByteArray::number(ids.at(i % ids.size()))
                              + "&text=Hamburg1&imageHeight=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        clients.back()->flush();
    }
    QTest::qWait(delayMs);
    QVERIFY(signalService(service, SIGTERM));
    QVERIFY(orvtest::waitForEnd(service));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
}

// The end of the session while the first scan walks a large folder: the
// walk is canceled, not waited for, and what it found stays queued.
void TestProgram::endOfSessionDuringLargeFileSearch()
{
    UserEnvironment user;
    QFile::remove(user.file(QStringLiteral("fontslog")));
    QVERIFY(ScannerFiles::saveScanPaths(user.userFolder(), {QStringLiteral("/usr")}));
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QProcess service;
    user.startService(service, portFile);
    QVERIFY(service.waitForStarted());
    // The installed fonts are found first, the walk through /usr follows.
    QVERIFY(orvtest::waitUntilOrEnded(service, [&] { return !user.read(QStringLiteral("fontadder.ev")).isEmpty(); }));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QVERIFY(signalService(service, SIGTERM));
    const bool ended = service.waitForFinished(orvtest::HangMs);
    const qint64 took = sinceSignal.elapsed();
    QVERIFY(ended);
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    // How soon is told, not checked: a loaded machine sets it. That the walk
    // stops at its next entry once canceled is the file search's own test.
    qInfo("ended %lld ms after SIGTERM", took);
    QVERIFY(!user.read(QStringLiteral("fontadder.ev")).isEmpty());
}

// A share that stalls while the service looks at it: its listing (a FUSE
// folder in the user's own fonts, polled), or the open of a new font there.
// The kernel lets no signal interrupt a request the share has taken, so a
// thread of the service held so would keep the process from being reaped
// until the share answers. SIGTERM ends the service, reaped, while the
// share still stalls; the next start answers beside it.
void TestProgram::endBesideAStalledShare_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("inUserFolder");
    QTest::newRow("listing in the user's fonts") << "readdir" << true;
    QTest::newRow("the open of a new font on a share") << "open" << false;
}

void TestProgram::endBesideAStalledShare()
{
    QFETCH(QString, operation);
    QFETCH(bool, inUserFolder);
    UserEnvironment user;
    const auto share = fontShare(user,
                                 inUserFolder ? user.home() + QLatin1String("/.local/share/fonts/share")
                                              : user.root.path() + QLatin1String("/share"),
                                 !inUserFolder);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/first.ttf")));
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QProcess service;
    user.startService(service, portFile, user.root.path() + QLatin1String("/service.log"));
    QVERIFY(waitForPortFile(service, portFile));

    if (inUserFolder) {
        mount.set(QJsonObject{{QStringLiteral("readdir"), QStringLiteral("stall")}});
    } else {
        // Every open but fc-cache's stalls: fontconfig lists the font, and
        // the service (its threads, and the children it leaves such work to)
        // opens it to tell whether the scanner can take it.
        mount.set(QJsonObject{{operation, QStringLiteral("stall")},
                              {QStringLiteral("paths"), QJsonArray{QStringLiteral("new.ttf")}},
                              {QStringLiteral("programs"),
                               QJsonArray{QStringLiteral("Orvane"), QStringLiteral("Thread (pooled)"),
                                          QStringLiteral("orvane open"), QStringLiteral("orvane find")}}});
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), mount.source() + QLatin1String("/new.ttf")));
    }
    mount.freeAtTheHangBound();
    ORV_TRY_VERIFY(mount.entered(operation) || service.state() == QProcess::NotRunning);
    QVERIFY(mount.entered(operation));

    QVERIFY(signalService(service, SIGTERM));
    // Reaped: every thread of it has ended.
    QVERIFY(orvtest::waitForEnd(service));
    QVERIFY2(!mount.watchdogFreed(), "the service was not reaped until the share answered");
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);

    // The next start is not held by what the share still holds.
    const orvtest::ProcessResult next = user.run({"--async"});
    QVERIFY2(!mount.watchdogFreed(), "the next start waited for the share");
    QCOMPARE(next.exitCode, 0);
    user.stopService();
    mount.set(QJsonObject());
}

// Every request that reads a font file, for a font on a share whose opens
// and reads stall: it is answered off the thread that serves requests, so
// that every other request is answered meanwhile (a local font's preview
// among them: no thread of the pool stays held), and SIGTERM reaps the
// service at once, its reader left to the share.
void TestProgram::fontReadsBesideAStalledShare_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("characters of one font") << "/characters/%1";
    QTest::newRow("characters of every font") << "/characters";
    QTest::newRow("text preview") << "/text-previews?fontId=%1&text=Hamburgefonstiv&imageHeight=64";
    QTest::newRow("character preview") << "/character-previews?fontId=%1&character=65&pixelSize=64";
}

void TestProgram::fontReadsBesideAStalledShare()
{
    QFETCH(QString, request);
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    const QString path = mount.path() + QLatin1String("/first.ttf");
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/first.ttf")));
    QVERIFY(user.run({}, QStringLiteral("fc-cache")).ok());
    // A new library takes the installed fonts, the share's among them.
    QFile::remove(user.file(QStringLiteral("fontslog")));
    const quint16 port = freePort();
    user.storePort(port);
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QProcess service;
    user.startService(service, portFile, user.root.path() + QLatin1String("/service.log"));
    QVERIFY(waitForPortFile(service, portFile));

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const auto get = [&manager, port](const QString &target) {
        return manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target))));
    };
    // Answered well before the share is freed at the hang bound.
    const auto answered = [&get](const QString &target) {
        std::unique_ptr<QNetworkReply> reply(get(target));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return reply->isFinished() || orvtest::waitForSignal(finished, orvtest::HangMs / 3)
            ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
            : 0;
    };
    int fontId = 0;
    int localId = 0;
    const auto findFonts = [&] {
        std::unique_ptr<QNetworkReply> reply(get(QStringLiteral("/fonts")));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        orvtest::waitForSignal(finished);
        const QJsonArray fonts = QJsonDocument::fromJson(reply->readAll()).array();
        for (const QJsonValue &font : fonts) {
            const QString fileName = font.toObject().value(QStringLiteral("fileName")).toString();
            (fileName == path ? fontId : localId) = font.toObject().value(QStringLiteral("id")).toInt();
        }
        return fontId > 0 && localId > 0;
    };
    ORV_TRY_VERIFY(findFonts());

    // Every look at the file stalls for whatever reads it for a request
    // (the share's reader, a thread of the service, a shell), its stat
    // too: a copy kept from a read before, told unchanged by the stat,
    // would be answered at once.
    mount.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                          {QStringLiteral("open"), QStringLiteral("stall")},
                          {QStringLiteral("read"), QStringLiteral("stall")},
                          {QStringLiteral("paths"), QJsonArray{QStringLiteral("first.ttf")}},
                          {QStringLiteral("programs"),
                           QJsonArray{QStringLiteral("orvane read"), QStringLiteral("Orvane"),
                                      QStringLiteral("Thread (pooled)"), QStringLiteral("sh"),
                                      QStringLiteral("stat"), QStringLiteral("head")}}});
    mount.freeAtTheHangBound();
    std::unique_ptr<QNetworkReply> reading(get(request.contains(QLatin1String("%1")) ? request.arg(fontId) : request));
    // The read held may be one the window began just before, drawing the
    // new font: the request's waits behind it.
    ORV_TRY_VERIFY(mount.entered(QStringLiteral("getattr"), QStringLiteral("first.ttf"))
                   || mount.entered(QStringLiteral("open"), QStringLiteral("first.ttf"))
                   || mount.entered(QStringLiteral("read"), QStringLiteral("first.ttf")));
    QCOMPARE(answered(QStringLiteral("/service")), 200);
    QCOMPARE(answered(QStringLiteral("/fonts?limit=1")), 200);
    QCOMPARE(answered(QStringLiteral("/fonts/%1").arg(fontId)), 200);
    QCOMPARE(answered(QStringLiteral("/text-previews?fontId=%1&text=Hamburgefonstiv&imageHeight=64").arg(localId)),
             200);
    QVERIFY2(!mount.watchdogFreed(), "the requests were answered once the share answered");

    QVERIFY(signalService(service, SIGTERM));
    // Reaped: every thread of it has ended.
    QVERIFY(orvtest::waitForEnd(service));
    QVERIFY2(!mount.watchdogFreed(), "the service was not reaped until the share answered");
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    mount.set(QJsonObject());
}

void TestProgram::shareStalledForTheServiceAlone_data()
{
    QTest::addColumn<bool>("childProgram");
    QTest::newRow("its children answered") << true;
    QTest::newRow("the children's program missing") << false;
}

// A share that answers the service's children and nothing of the service's
// own process, from before its start: fonts there, and one put there while
// it runs, reach the library through the children; the service answers
// meanwhile, and SIGTERM reaps it at once. Without the children's program,
// nothing there is looked at by the service either: the share's fonts wait,
// and the user is told.
void TestProgram::shareStalledForTheServiceAlone()
{
    QFETCH(bool, childProgram);
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    // A copy of the program, told apart from its children by what it runs.
    const QString program = user.programCopy(childProgram);
    QVERIFY(!program.isEmpty());
    const QString bin = QFileInfo(program).path();
    const QString first = mount.path() + QLatin1String("/first.ttf");
    const QString added = mount.path() + QLatin1String("/added.ttf");
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/first.ttf")));
    QJsonObject stalled{{QStringLiteral("program"), program}};
    for (const char *operation : {"getattr", "readdir", "open", "read", "readlink", "access", "statfs"})
        stalled.insert(QLatin1String(operation), QStringLiteral("stall"));
    mount.set(stalled);
    mount.freeAtTheHangBound();
    // A new library takes the installed fonts, the share's among them.
    QFile::remove(user.file(QStringLiteral("fontslog")));

    const quint16 port = freePort();
    user.storePort(port);
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    QProcess service;
    QProcessEnvironment environment = user.environment;
    environment.insert(QStringLiteral("PATH"), bin + QLatin1String(":/usr/bin:/bin"));
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.setStandardOutputFile(user.root.path() + QLatin1String("/service.log"));
    service.start(program, {QStringLiteral("--outfile"), portFile, QStringLiteral("--printStdErr")});
    QVERIFY(waitForPortFile(service, portFile));

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const auto listed = [&manager, port] {
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/fonts").arg(port)))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        orvtest::waitForSignal(finished);
        QStringList files;
        for (const QJsonValue &font : QJsonDocument::fromJson(reply->readAll()).array())
            files.append(font.toObject().value(QStringLiteral("fileName")).toString());
        return files;
    };
    if (childProgram) {
        ORV_TRY_VERIFY(listed().contains(first));
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), mount.source() + QLatin1String("/added.ttf")));
        ORV_TRY_VERIFY(listed().contains(added));
    } else {
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), mount.source() + QLatin1String("/added.ttf")));
        ORV_TRY_VERIFY(user.read(QStringLiteral("fontslog")).contains("cannot be started"));
        QVERIFY(!listed().contains(first));
    }
    QVERIFY(!getService(port).isEmpty());
    QVERIFY2(mount.waitsEntered().isEmpty(), qPrintable(mount.waitsEntered()));

    QVERIFY(signalService(service, SIGTERM));
    QVERIFY(orvtest::waitForEnd(service));
    QVERIFY2(!mount.watchdogFreed(), "the service waited for the share");
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QVERIFY2(mount.waitsEntered().isEmpty(), qPrintable(mount.waitsEntered()));
    mount.set(QJsonObject());
}

void TestProgram::startBesideAShareInAFontFolder_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("caches");
    QTest::newRow("mounted in the font folder, its cache out of date") << "depth 1" << "stale";
    QTest::newRow("mounted in the font folder, no caches") << "depth 1" << "missing";
    QTest::newRow("mounted in the font folder, caches valid") << "depth 1" << "fresh";
    QTest::newRow("mounted three folders down, its cache out of date") << "depth 3" << "stale";
    QTest::newRow("a link to its font, its cache out of date") << "linked file" << "stale";
    QTest::newRow("a link to it, its cache out of date") << "linked folder" << "stale";
}

// A share mounted inside the user's font folder at any depth, or reached
// from it through a link, fails and is counted for every call of the
// service's own process while it answers its children. fontconfig's scan of
// the folder that holds it stats every entry before it weighs it, with the
// folder's cache out of date or missing: the service's own fonts (Qt's, the
// application's) leave it out, and its font reaches the library through the
// share's worker.
void TestProgram::startBesideAShareInAFontFolder()
{
    QFETCH(QString, layout);
    QFETCH(QString, caches);
    UserEnvironment user;
    const QString fonts = user.home() + QLatin1String("/.local/share/fonts");
    const QString holder = layout == QLatin1String("depth 3") ? fonts + QLatin1String("/a/b") : fonts;
    const bool linked = layout.startsWith(QLatin1String("linked"));
    const QString point = linked ? user.root.path() + QLatin1String("/share") : holder + QLatin1String("/share");
    QVERIFY(QDir().mkpath(holder));
    orvtest::SlowMount mount(user.root.path() + QLatin1String("/share-source"), point, user.root.path());
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/share.ttf")));
    QString listed = point + QLatin1String("/share.ttf");
    if (layout == QLatin1String("linked file")) {
        listed = fonts + QLatin1String("/linked.ttf");
        QVERIFY(QFile::link(point + QLatin1String("/share.ttf"), listed));
    } else if (layout == QLatin1String("linked folder")) {
        QVERIFY(QFile::link(point, fonts + QLatin1String("/linked")));
        listed = fonts + QLatin1String("/linked/share.ttf");
    }
    const QString program = user.programCopy();
    if (caches != QLatin1String("missing"))
        QVERIFY(user.run({}, QStringLiteral("fc-cache")).ok());
    if (caches == QLatin1String("stale")) {
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), holder + QLatin1String("/added.ttf")));
        // Later than the cache, whatever the clock's grain.
        QVERIFY(orvtest::runProcess(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("+2 seconds"), holder})
                    .ok());
    }
    mount.set({{QStringLiteral("trip"), program}});
    // A new library takes the installed fonts, the share's among them.
    QFile::remove(user.file(QStringLiteral("fontslog")));

    const orvtest::ProcessResult started = user.run({"--async"}, program);
    QCOMPARE(started.exitCode, 0);
    QVERIFY2(started.output.startsWith("Port: ") && !started.output.startsWith("Port: 0"), started.output.constData());
    const quint16 port = quint16(started.output.mid(6).trimmed().toInt());
    ORV_TRY_VERIFY(libraryFiles(port).contains(QFile::encodeName(listed)));
    QVERIFY(!getService(port).isEmpty());
    const pid_t service = user.servicePid();
    QVERIFY(service > 0);
    user.stopService();
    QVERIFY(::kill(service, 0) != 0);
    QVERIFY2(!mount.waitsEntered().contains(QLatin1String("trip ")), qPrintable(mount.waitsEntered()));
}

// A folder of fontconfig's on a share that stalls for the thread that
// draws and answers (the process's first, which the share tells by its
// name): the start answers. fontconfig's own start there (Qt's fonts, the
// application font's match) stats every folder it reads fonts from, in the
// kernel for as long as the share stalls; the service's own fontconfig
// leaves the share out (its children and the reader read it).
void TestProgram::startBesideAStalledShare_data()
{
    QTest::addColumn<QJsonObject>("stall");
    QTest::addColumn<bool>("inLibrary");
    QTest::addColumn<bool>("linked");
    const QJsonObject stall{{QStringLiteral("getattr"), QStringLiteral("stall")},
                            {QStringLiteral("readdir"), QStringLiteral("stall")}};
    QJsonObject mainThread = stall;
    mainThread.insert(QStringLiteral("programs"), QJsonArray{QStringLiteral("Orvane")});
    // The thread that draws and answers, which fontconfig's start in the
    // process stats every folder from.
    QTest::newRow("for the main thread") << mainThread << false << false;
    // Every thread of the service and every program it starts.
    QTest::newRow("for everyone") << stall << false << false;
    // The check of the library's files at the start looks at the share's.
    QTest::newRow("for everyone, its font in the library") << stall << true << false;
    // A local font folder holds a link to the share's font: fontconfig in
    // the process and the check read the link's file.
    QTest::newRow("for everyone, a local link to its font in the library") << stall << true << true;
}

void TestProgram::startBesideAStalledShare()
{
    QFETCH(QJsonObject, stall);
    QFETCH(bool, inLibrary);
    QFETCH(bool, linked);
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/first.ttf")));
    if (linked)
        QVERIFY(QFile::link(mount.path() + QLatin1String("/first.ttf"),
                            user.root.path() + QLatin1String("/fonts/linked.ttf")));
    QVERIFY(user.run({}, QStringLiteral("fc-cache")).ok());
    const auto storedFonts = [&user] {
        const orvtest::ProcessResult counted = orvtest::runProcess(
            QStringLiteral("sqlite3"),
            {user.file(QStringLiteral("vez.db")),
             QStringLiteral("select count(*) from ") + scrambleSqlString(QLatin1String("font"))});
        return counted.output.trimmed() + counted.errors.trimmed();
    };
    const QByteArray stored = linked ? "5" : "4";
    if (inLibrary) {
        // The first start of a new library takes the installed fonts, the
        // share's among them.
        QFile::remove(user.file(QStringLiteral("fontslog")));
        QCOMPARE(user.run({"--async"}).exitCode, 0);
        ORV_TRY_VERIFY(user.read(QStringLiteral("fontslog")).contains("||||2||||"));
        ORV_TRY_COMPARE(storedFonts(), stored);
        user.stopService();
    }
    mount.set(stall);
    mount.freeAtTheHangBound();

    const orvtest::ProcessResult started = user.run({"--async"});
    QVERIFY2(!mount.watchdogFreed(), "the start waited for the share");
    QCOMPARE(started.exitCode, 0);
    QVERIFY2(started.output.startsWith("Port: ") && !started.output.startsWith("Port: 0"), started.output.constData());
    const pid_t service = user.servicePid();
    QVERIFY(service > 0);
    // The share's font is neither gone nor changed: the share did not tell.
    if (inLibrary)
        QCOMPARE(storedFonts(), stored);
    user.stopService();
    QVERIFY2(!mount.watchdogFreed(), "the end waited for the share");
    QVERIFY(::kill(service, 0) != 0);
    mount.set(QJsonObject());
}

namespace {

// The processes alive now that began a wait on the share.
QSet<qint64> waitingOnShare(const orvtest::SlowMount &mount)
{
    QSet<qint64> waiting;
    const QStringList lines = mount.waitsEntered().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const qint64 pid = line.section(QLatin1Char('\t'), 1, 1).toLongLong();
        const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid > 0 && !fields.isEmpty() && fields.first() != "Z")
            waiting.insert(pid);
    }
    return waiting;
}

} // namespace

// A share that stops answering altogether holds the children that looked at
// it, and they outlive the service that started them (a killed process ends
// only once the share answers). The next starts find the share held by them:
// they start no child of their own there and tell the user it does not
// answer, instead of leaving more children to it each time.
void TestProgram::startsBesideAStalledShareAddNoChildren()
{
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/first.ttf")));
    QVERIFY(user.run({}, QStringLiteral("fc-cache")).ok());
    const QString stall = QStringLiteral("stall");
    mount.set(QJsonObject{{QStringLiteral("getattr"), stall},
                          {QStringLiteral("readdir"), stall},
                          {QStringLiteral("open"), stall},
                          {QStringLiteral("read"), stall},
                          {QStringLiteral("statfs"), stall}});
    mount.freeAtTheHangBound();
    const auto freeShare = qScopeGuard([&mount] { mount.set(QJsonObject()); });

    QSet<qint64> left;
    for (int start = 1; start <= 3; ++start) {
        QProcess service;
        const QString portFile = user.runFolder() + QStringLiteral("/start-%1.port").arg(start);
        const QString logFile = user.root.path() + QStringLiteral("/start-%1.log").arg(start);
        user.startService(service, portFile, logFile);
        QVERIFY(waitForPortFile(service, portFile));
        const auto told = [&logFile] {
            QFile log(logFile);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("an earlier start left");
        };
        // The first start's children wait on the share. A later start's
        // either wait beside them, or it tells why the share is not looked at.
        if (start == 1)
            ORV_TRY_VERIFY(!waitingOnShare(mount).isEmpty());
        else
            ORV_TRY_VERIFY(!(waitingOnShare(mount) - left).isEmpty() || told());
        QVERIFY(signalService(service, SIGTERM));
        QVERIFY(orvtest::waitForEnd(service));
        if (start == 1) {
            left = waitingOnShare(mount);
            continue;
        }
        const QSet<qint64> added = waitingOnShare(mount) - left;
        QVERIFY2(added.isEmpty(),
                 qPrintable(QStringLiteral("%1 more children wait on the share after start %2").arg(added.size()).arg(start)));
    }
    QVERIFY2(!mount.watchdogFreed(), "a start waited for the share");
}

// Short of threads (the user's processes at the limit, ulimit -u) or of
// memory (ulimit -v), a start either ends at once, saying why, or runs: it
// never gives its port and then dies, nor waits for good for a thread that
// was never made, and SIGTERM then ends it within the README's bound.
void TestProgram::startShortOfThreadsOrMemory_data()
{
    QTest::addColumn<QString>("limit");
    QTest::newRow("5 processes") << "--nproc=5";
    QTest::newRow("9 processes") << "--nproc=9";
    QTest::newRow("11 processes") << "--nproc=11";
    QTest::newRow("13 processes") << "--nproc=13";
    QTest::newRow("16 processes") << "--nproc=16";
    QTest::newRow("20 processes") << "--nproc=20";
    QTest::newRow("300 MB") << "--as=314572800";
    QTest::newRow("500 MB") << "--as=524288000";
}

void TestProgram::startShortOfThreadsOrMemory()
{
    QFETCH(QString, limit);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (setpriv.isEmpty() || prlimit.isEmpty())
        QSKIP("needs setpriv and prlimit (util-linux)");
    UserEnvironment user;
    // A first scan of every installed font, whose analyses take processes
    // while the window draws.
    user.installFonts({QStringLiteral("/usr/share/fonts")});
    user.storePort(freePort());
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    // The limit of processes counts every process of the user who is not
    // root: the service runs, over folders it owns, as a user whom no other
    // process is, not as nobody, whose processes other tests run at once
    // have.
    QStringList command{prlimit, limit, orvtest::programPath(QStringLiteral("Orvane")), QStringLiteral("--outfile"),
                        portFile, QStringLiteral("--printStdErr")};
    if (::geteuid() == 0) {
        const QString id = QString::number(1000000 + ::getpid());
        QVERIFY(orvtest::runProcess(QStringLiteral("chown"), {QStringLiteral("-R"), id + QLatin1Char(':') + id,
                                                              user.root.path()})
                    .ok());
        command = QStringList{setpriv, QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                              QStringLiteral("--clear-groups")}
            + command;
    }
    QProcess service;
    service.setProcessEnvironment(user.environment);
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(command.first(), command.mid(1));
    QVERIFY(service.waitForStarted());
    orvtest::waitUntilOrEnded(service, [&] { return QFileInfo(portFile).size() > 0; });
    QFile handedOver(portFile);
    QVERIFY(handedOver.open(QIODevice::ReadOnly));
    const QByteArray told = handedOver.readAll();
    if (told.startsWith('0')) {
        QVERIFY(orvtest::waitForEnd(service));
        const QByteArray output = service.readAll();
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 1);
        QVERIFY2(told.contains("ulimit"), told.constData());
        QVERIFY2(output.contains("ulimit"), output.constData());
        return;
    }
    // It runs (as another user, whom its port does not answer): its first
    // scan goes on meanwhile, then SIGTERM.
    QVERIFY2(told.trimmed().toUInt() > 0, told.constData());
    QVERIFY2(!service.waitForFinished(3000), service.readAll().constData());
    QVERIFY(signalService(service, SIGTERM));
    QVERIFY2(orvtest::waitForEnd(service, 20000), qPrintable(user.root.path()));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
}

void TestProgram::endWhileTheStartWaitsOnAWorker_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::newRow("as the worker starts") << 0;
    QTest::newRow("3 s into the wait") << 3000;
}

// The start's check of the library's files asks a share's worker that never
// says it is ready: SIGTERM meanwhile ends the service, reaped within the
// README's bound with status 0, and nothing of it is destroyed under its
// thread.
void TestProgram::endWhileTheStartWaitsOnAWorker()
{
    QFETCH(int, afterMs);
    UserEnvironment user;
    const auto share = fontShare(user, user.root.path() + QLatin1String("/share"), true);
    orvtest::SlowMount &mount = *share;
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    const QString program = user.programCopy();
    QVERIFY(!program.isEmpty());
    const QString bin = QFileInfo(program).path();
    QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/onshare.ttf")));
    const QByteArray shareFont = QFile::encodeName(mount.path() + QLatin1String("/onshare.ttf"));
    const quint16 port = freePort();
    user.storePort(port);
    const QString portFile = user.root.path() + QLatin1String("/direct.port");
    const QString logFile = user.root.path() + QLatin1String("/service.log");
    QProcessEnvironment environment = user.environment;
    environment.insert(QStringLiteral("PATH"), bin + QLatin1String(":/usr/bin:/bin"));
    const auto start = [&](QProcess &service) {
        QFile::remove(portFile);
        service.setProcessEnvironment(environment);
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.setStandardOutputFile(logFile);
        service.start(program, {QStringLiteral("--outfile"), portFile, QStringLiteral("--printStdErr")});
        return service.waitForStarted();
    };
    {
        QProcess service;
        QVERIFY(start(service));
        QVERIFY(waitForPortFile(service, portFile));
        ORV_TRY_VERIFY(libraryFiles(port).contains(shareFont));
        QVERIFY(signalService(service, SIGTERM));
        QVERIFY(orvtest::waitForEnd(service));
    }
    // The share's worker from now on: one that never says it is ready.
    const QString started = user.root.path() + QLatin1String("/worker-started");
    QVERIFY(QFile::remove(bin + QLatin1String("/orvfontconfigcache")));
    {
        QFile wrapper(bin + QLatin1String("/orvfontconfigcache"));
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        wrapper.write(QStringLiteral("#!/bin/sh\nif [ \"$1\" = --share ]; then echo $$ >> '%1'; exec sleep 600; fi\n"
                                     "exec '%2' \"$@\"\n")
                          .arg(started, orvtest::programPath(QStringLiteral("orvfontconfigcache")))
                          .toUtf8());
    }
    QFile::setPermissions(bin + QLatin1String("/orvfontconfigcache"),
                          QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess service;
    QVERIFY(start(service));
    ORV_TRY_VERIFY(QFileInfo(started).size() > 0);
    QTest::qWait(afterMs);
    QVERIFY(signalService(service, SIGTERM));
    // The README's bound.
    QVERIFY2(orvtest::waitForEnd(service, 20000), qPrintable(user.root.path()));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QFile log(logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray told = log.readAll();
    QVERIFY2(!told.contains("did not end in time") && !told.contains("did not stop in time"), told.constData());
}

ORV_REGISTER_TEST(TestProgram)
#include "tst_program.moc"
