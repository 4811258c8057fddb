/*
 * Stands in for the extractor and finder programs so that the similarity driver can be tested with
 * real processes but chosen results. FakePrograms writes two shell scripts into a temporary folder
 * and hands their paths to the driver. Both sides communicate through files in the log folder: the
 * setters leave files there before a run, and the scripts record arguments, input and events for
 * the getters to read afterwards. Reports collects what the driver signals back.
 */
#pragma once

#include "orvsimilaritywrapper.h"
#include "scramblers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <QtTest>

// Shell scripts in place of the two similarity programs, in a temporary
// application folder. Each run records its arguments (one a line), its
// standard input and its start and end; files in the log folder steer it:
// a delay, a crash, whether the extractor makes ids.bin, and the (already
// scrambled) output of the finder, per run or for all runs.
namespace drivertest {

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file reads as empty, so asking about a program that has not run yet gives zero
    // runs and no events.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FakePrograms
{
public:
    FakePrograms()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("app"));
        root.mkpath(QStringLiteral("log"));
        root.mkpath(QStringLiteral("user"));
        // The features path is put into the script text now, whereas the flag file is looked up at
        // each run and can be changed between runs.
        writeScript(extractorPath(), QStringLiteral("extractor"),
                    QStringLiteral("if [ -f \"$log/extractor.makes-ids\" ]; then mkdir -p '%1'; "
                                   "printf 'abcd' > '%1/ids.bin'; printf 'x' > '%1/features_0.bin'; fi\n")
                        .arg(featuresFolder()));
        // Output meant for one run wins over the general one. With neither file present the finder
        // prints nothing.
        writeScript(finderPath(), QStringLiteral("finder"),
                    QStringLiteral("if [ -f \"$log/output-$i\" ]; then cat \"$log/output-$i\"; "
                                   "else cat \"$log/output\" 2>/dev/null; fi\n"));
    }

    QString extractorPath() const { return dir.filePath(QStringLiteral("app/orvextractfeatures")); }
    QString finderPath() const { return dir.filePath(QStringLiteral("app/orvfindsimilar")); }
    QString featuresFolder() const { return dir.filePath(QStringLiteral("user/features")); }
    QString databasePath() const { return dir.filePath(QStringLiteral("user/vez.db")); }
    QString log(const QString &name) const { return dir.filePath(QStringLiteral("log/") + name); }

    OrvSimilarityWrapper *makeDriver(const QString &user = QString(), const QString &password = QString()) const
    {
        // The driver is created without a parent here, so the caller has to delete it.
        return new OrvSimilarityWrapper(extractorPath(), finderPath(), featuresFolder(), {}, databasePath(), 1,
                                        user, password);
    }

    // A folder the finder can be started for.
    void makeFeatures() const
    {
        QDir().mkpath(featuresFolder());
        writeFile(featuresFolder() + QStringLiteral("/ids.bin"), "abcd");
    }
    void setExtractorMakesIds(bool makes) const { flag(QStringLiteral("extractor.makes-ids"), makes); }
    void setDelay(const QString &program, const QString &seconds) const
    {
        writeFile(log(program + QStringLiteral(".delay")), seconds.toLatin1());
    }
    void setCrash(const QString &program) const { flag(program + QStringLiteral(".crash"), true); }
    // The finder's result text, scrambled as the real program prints it.
    void setOutput(const QString &text, int run = 0) const
    {
        // Runs count from 1, which leaves 0 free to mean the general output. With run 2, only the
        // second start prints this text.
        writeFile(log(run > 0 ? QStringLiteral("output-%1").arg(run) : QStringLiteral("output")),
                  scrambleToBase64(text.toUtf8()));
    }
    // Writes the bytes without scrambling, for output the driver cannot be expected to decode
    // normally.
    void setRawOutput(const QByteArray &bytes) const { writeFile(log(QStringLiteral("output")), bytes); }

    QStringList arguments(const QString &program, int run) const
    {
        QString text = QString::fromUtf8(readFile(log(QStringLiteral("%1-%2.args").arg(program).arg(run))));
        // The script ends each argument with a newline. Removing just the last one keeps an empty
        // final argument in the list; a run without arguments gives one empty string.
        text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
    QByteArray input(const QString &program, int run) const
    {
        return readFile(log(QStringLiteral("%1-%2.stdin").arg(program).arg(run)));
    }
    int runs(const QString &program) const
    {
        return readFile(log(program + QStringLiteral(".count"))).trimmed().toInt();
    }
    QStringList events() const
    {
        return QString::fromUtf8(readFile(log(QStringLiteral("events")))).split(QLatin1Char('\n'),
                                                                                 Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;

private:
    void flag(const QString &name, bool on) const
    {
        // The scripts only test whether the file exists, so its content does not matter and
        // switching off means deleting it.
        if (on)
            writeFile(log(name), QByteArray());
        else
            QFile::remove(log(name));
    }

    void writeScript(const QString &path, const QString &name, const QString &work) const
    {
        // Reading standard input waits for its end, so the driver must close the channel before a
        // run can go on. The end event is logged before the crash, and the crash comes before the
        // work, so a crashing run has both events but makes no output and no ids. A run killed
        // during its delay has a start without an end.
        const QString script = QStringLiteral(
            "#!/bin/sh\n"
            "log='%1'\n"
            "i=$(( $(cat \"$log/%2.count\" 2>/dev/null || echo 0) + 1 ))\n"
            "echo $i > \"$log/%2.count\"\n"
            "echo \"%2 start $i\" >> \"$log/events\"\n"
            "printf '%s\\n' \"$@\" > \"$log/%2-$i.args\"\n"
            "cat > \"$log/%2-$i.stdin\"\n"
            "if [ -f \"$log/%2.delay\" ]; then sleep \"$(cat \"$log/%2.delay\")\"; fi\n"
            "echo \"%2 end $i\" >> \"$log/events\"\n"
            "if [ -f \"$log/%2.crash\" ]; then kill -SEGV $$; fi\n")
                                   .arg(dir.filePath(QStringLiteral("log")), name)
            + work;
        writeFile(path, script.toUtf8());
        // The driver starts these paths as programs, so the execute permission is needed as well
        // as the first line of the script.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

// Every report of a driver, in order.
struct Report
{
    OrvSimilarityWrapper::Request request;
    OrvSimilarityWrapper::Result result;
    int error = -1;
};

class Reports : public QObject
{
public:
    explicit Reports(OrvSimilarityWrapper *driver)
    {
        // Using this object as context ends the connection when it is destroyed, so a driver that
        // lives longer cannot append to a dead list.
        connect(driver, &OrvSimilarityWrapper::similarityDone, this,
                [this](OrvSimilarityWrapper::Request request, OrvSimilarityWrapper::Result result, int error) {
                    list.append(Report{request, result, error});
                });
    }
    QList<Report> list;
};

} // namespace drivertest
