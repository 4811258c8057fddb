#pragma once

#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// The Orvane program run by tests as its users run it.
namespace programtest {

// Signals a service the test started. A QProcess whose program has ended
// gives 0 as its pid, and kill(0) would signal the whole process group: the
// test runner and every test running beside this one.
inline bool signalService(const QProcess &service, int signalNumber)
{
    const qint64 pid = service.processId();
    return pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
}

// A user of its own: home, data and runtime folders in a temporary folder.
struct UserEnvironment
{
    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    UserEnvironment()
    {
        QDir(root.path()).mkpath(QStringLiteral("home/.local/share"));
        QDir(root.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(runFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QLatin1String("/.local/share"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runFolder());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The installed fonts, as fontconfig lists them: three DejaVu faces.
        QDir(root.path()).mkpath(QStringLiteral("fonts"));
        for (const QString &font : {orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()})
            QFile::copy(font, root.path() + QLatin1String("/fonts/") + QFileInfo(font).fileName());
        installFonts({root.path() + QLatin1String("/fonts")});
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), root.path() + QLatin1String("/fonts.conf"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QLatin1String("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.path() + QLatin1String("/cache"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        markScanned();
    }
    // The folders fontconfig lists as installed fonts besides the user's
    // font folder; the user's own configuration is read too, so that
    // activations and deactivations by the service take effect as on a real
    // system. (A "xdg" prefix on the font folder would bring the system's
    // data folders too.)
    void installFonts(const QStringList &folders)
    {
        QByteArray dirs;
        for (const QString &folder : folders)
            dirs += "  <dir>" + folder.toUtf8() + "</dir>\n";
        QFile conf(root.path() + QLatin1String("/fonts.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("<?xml version=\"1.0\"?>\n<fontconfig>\n" + dirs + "  <dir>" + home().toUtf8()
                       + "/.local/share/fonts</dir>\n  <cachedir>" + root.path().toUtf8() + "/cache</cachedir>\n"
                         "  <include ignore_missing=\"yes\" prefix=\"xdg\">fontconfig/conf.d</include>\n"
                         "</fontconfig>\n");
    }
    // A library that was scanned before: the service does not scan the
    // installed fonts as it does for a fresh one.
    void markScanned()
    {
        QDir().mkpath(userFolder());
        QFile log(file(QStringLiteral("fontslog")));
        if (log.open(QIODevice::WriteOnly))
            log.write("1700000000||||1||||\n1700000001||||2||||\n");
    }
    ~UserEnvironment() { stopService(); }

    QString home() const { return root.path() + QLatin1String("/home"); }
    QString runFolder() const { return root.path() + QLatin1String("/run"); }
    QString userFolder() const { return home() + QLatin1String("/.local/share/.orvane"); }
    QString file(const QString &name) const { return userFolder() + QLatin1Char('/') + name; }
    QString userId() const { return QString::fromLatin1(home().toUtf8().toHex()); }

    void storePort(quint16 port)
    {
        QDir().mkpath(userFolder());
        QSettings settings(file(QStringLiteral("port.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Port"), port);
    }
    QByteArray read(const QString &name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    orvtest::ProcessResult run(const QStringList &arguments, const QString &program = QString(),
                               const QString &workingFolder = QString()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        process.start(program.isEmpty() ? orvtest::programPath(QStringLiteral("Orvane")) : program, arguments);
        orvtest::ProcessResult result;
        // The launcher bounds its own wait for its service.
        result.finished = process.waitForStarted() && orvtest::waitForEnd(process, -1);
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.output = process.readAllStandardOutput();
        result.errors = process.readAllStandardError();
        return result;
    }

    // A copy of the program in a folder of the user's, beside links to its
    // console programs (and to the children's program, where asked): its
    // children are the ones found beside it, and a FUSE view tells the
    // service's own process from them by what it runs. Its real path; empty
    // when it cannot be made.
    QString programCopy(bool childProgram = true) const
    {
        const QString bin = root.path() + QLatin1String("/bin");
        const QString program = bin + QLatin1String("/Orvane");
        if (!QDir().mkpath(bin) || !QFile::copy(orvtest::programPath(QStringLiteral("Orvane")), program))
            return QString();
        QFile::setPermissions(program, QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QStringList children{QStringLiteral("orvfontadder"), QStringLiteral("orvfindsimilar"),
                             QStringLiteral("orvextractfeatures")};
        if (childProgram)
            children << QStringLiteral("orvfontconfigcache");
        for (const QString &name : qAsConst(children)) {
            if (!QFile::link(orvtest::programPath(name), bin + QLatin1Char('/') + name))
                return QString();
        }
        return QFileInfo(program).canonicalFilePath();
    }

    // The service itself, without the launcher, its messages on the test's
    // standard error, or its whole log in logFile.
    void startService(QProcess &service, const QString &portFile, const QString &logFile = QString()) const
    {
        service.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--outfile"), portFile};
        if (logFile.isEmpty()) {
            service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            service.setStandardOutputFile(QProcess::nullDevice());
        } else {
            service.setProcessChannelMode(QProcess::MergedChannels);
            service.setStandardOutputFile(logFile);
            arguments << QStringLiteral("--printStdErr");
        }
        service.start(orvtest::programPath(QStringLiteral("Orvane")), arguments);
    }

    // The service process holding the user's instance lock. The lock of a
    // service that died names a pid the system may have given to any other
    // process since (a test beside this one, which a stop would end): only a
    // service writing its port into this user's folders counts.
    pid_t servicePid() const
    {
        const QList<QByteArray> lines = read(QStringLiteral("service.lock")).split('\n');
        const pid_t pid = lines.isEmpty() ? 0 : static_cast<pid_t>(lines.first().toLongLong());
        if (pid <= 0 || ::kill(pid, 0) != 0)
            return 0;
        const QStringList arguments = commandLine(pid);
        const int outfile = arguments.indexOf(QStringLiteral("--outfile"));
        return outfile >= 0 && arguments.value(outfile + 1).startsWith(root.path() + QLatin1Char('/')) ? pid : 0;
    }
    static QStringList commandLine(pid_t pid)
    {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList arguments;
        for (const QByteArray &part : f.readAll().split('\0'))
            if (!part.isEmpty())
                arguments << QString::fromLocal8Bit(part);
        return arguments;
    }
    // A signaled service ends as soon as its work lets it; HangMs only
    // catches one that never does.
    static bool waitUntilGone(pid_t pid)
    {
        const QDeadlineTimer hang(orvtest::HangMs);
        while (::kill(pid, 0) == 0 && !hang.hasExpired())
            QThread::msleep(50);
        return ::kill(pid, 0) != 0;
    }
    void stopService() const
    {
        if (const pid_t pid = servicePid()) {
            ::kill(pid, SIGTERM);
            if (!waitUntilGone(pid))
                ::kill(pid, SIGKILL);
        }
    }
};

inline quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace programtest
