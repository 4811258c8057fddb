#pragma once

#include "testprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace orvtest {

// A user of their own for fontconfig: temporary HOME and XDG folders (the
// runtime folder with mode 0700, as the session manager makes it), set in
// this process, and so for the fontconfig tools it starts. fontconfig's
// caches go to the temporary cache folder before the system's. The previous
// environment comes back when the object goes.
class FontconfigEnvironment
{
public:
    FontconfigEnvironment()
    {
        const QString base = m_root.path();
        for (const char *folder : {"home", "data", "config", "cache"})
            QDir().mkpath(base + QLatin1Char('/') + QLatin1String(folder));
        writeConfig(QByteArray());
        set("HOME", base + QLatin1String("/home"));
        set("XDG_DATA_HOME", base + QLatin1String("/data"));
        set("XDG_CONFIG_HOME", base + QLatin1String("/config"));
        set("XDG_CACHE_HOME", base + QLatin1String("/cache"));
        set("FONTCONFIG_FILE", base + QLatin1String("/fonts.conf"));
        newRuntimeFolder();
    }

    ~FontconfigEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

    bool isValid() const { return m_root.isValid(); }

    // fontconfig's rescan interval from now on. The last one its
    // configuration names holds: the system's own, named after the user's
    // configuration is read, holds over one there.
    void setRescanInterval(int seconds)
    {
        writeConfig("  <config><rescan><int>" + QByteArray::number(seconds) + "</int></rescan></config>\n");
    }
    QString root() const { return m_root.path(); }
    QString dataFolder() const { return root() + QLatin1String("/data"); }
    QString userFontsFolder() const { return dataFolder() + QLatin1String("/fonts"); }
    QString configFolder() const { return root() + QLatin1String("/config"); }
    QString runtimeFolder() const { return m_runtime; }

    // A new session: the old runtime folder goes, as at the end of the
    // user's last session, and a new empty one takes its place.
    void newRuntimeFolder()
    {
        if (!m_runtime.isEmpty())
            QDir(m_runtime).removeRecursively();
        m_runtime = root() + QStringLiteral("/runtime-%1").arg(++m_sessions);
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        set("XDG_RUNTIME_DIR", m_runtime);
    }

    // The files `fc-list : file` names, links resolved to what they point at.
    QStringList listedFiles() const
    {
        QStringList files;
        const QStringList paths = listedPaths();
        for (const QString &path : paths)
            files.append(resolved(path));
        return files;
    }

    // The raw lines, links not resolved.
    QStringList listedPaths() const
    {
        const ProcessResult result = runProcess(QStringLiteral("fc-list"),
                                                {QStringLiteral(":"), QStringLiteral("file")});
        QStringList files;
        const QStringList lines = QString::fromUtf8(result.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines)
            files.append(pathOf(line));
        return files;
    }

    // The file `fc-match` picks for a family, link resolved.
    QString matchedFile(const QString &family) const
    {
        const ProcessResult result = runProcess(QStringLiteral("fc-match"),
                                                {QStringLiteral("-f"), QStringLiteral("%{file}"), family});
        return resolved(QString::fromUtf8(result.output).trimmed());
    }

    // The family fontconfig lists for the file (its first face, first name),
    // as `fc-list` prints it; empty when it lists no such file.
    QString listedFamily(const QString &file) const
    {
        const ProcessResult result = runProcess(QStringLiteral("fc-list"),
                                                {QStringLiteral("--format"), QStringLiteral("%{file}\t%{family[0]}\n")});
        const QStringList lines = QString::fromUtf8(result.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            if (line.section(QLatin1Char('\t'), 0, 0) == file)
                return line.section(QLatin1Char('\t'), 1);
        }
        return QString();
    }

    static QString resolved(const QString &path)
    {
        const QFileInfo info(path);
        return info.isSymLink() ? QDir::cleanPath(info.symLinkTarget()) : path;
    }

private:
    void writeConfig(const QByteArray &after)
    {
        QFile conf(m_root.path() + QLatin1String("/fonts.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                   "<fontconfig>\n  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n"
                   "  <include>/etc/fonts/fonts.conf</include>\n" + after + "</fontconfig>\n");
    }

    // A line of `fc-list : file` is the path, a colon and a blank.
    static QString pathOf(const QString &line)
    {
        QString path = line.trimmed();
        if (path.endsWith(QLatin1Char(':')))
            path.chop(1);
        return path;
    }

    void set(const char *name, const QString &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        qputenv(name, QFile::encodeName(value));
    }

    QTemporaryDir m_root;
    QString m_runtime;
    int m_sessions = 0;
    QHash<QByteArray, QByteArray> m_saved;
};

} // namespace orvtest
