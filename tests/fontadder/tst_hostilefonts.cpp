#include "orvtest.h"
#include "testpaths.h"

#include "adderrun.h"
#include "testprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using adderrun::Result;

namespace {

// Runs the program with output discarded and reports its peak resident set
// in bytes (0 when it could not be run), and its exit code.
qint64 peakMemoryOfRun(const QStringList &arguments, int *exitCode)
{
    QList<QByteArray> storage{QFile::encodeName(orvtest::programPath(QStringLiteral("orvfontadder")))};
    for (const QString &argument : arguments)
        storage.append(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 0;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 0;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

// Fonts made to hurt the analyser end in the normal failure, quickly, or are
// analysed within bounded memory.
class TestHostileFonts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_hostile_fonts.py"),
                                          {QStringLiteral("deep"), tempPath(QStringLiteral("deep.ttf")),
                                           QStringLiteral("20000")})
                    .ok());
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_dfont.py"),
                                          {tempPath(QStringLiteral("oneface.dfont")), orvtest::dejaVuSans()})
                    .ok());
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("analyser_fonts.py"),
                                          {QStringLiteral("make"), orvtest::dejaVuSans(), m_dir.path()})
                    .ok());
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("composite chain 20000 deep") << QStringList{"-d", "stdout", "-i", tempPath("deep.ttf")};
        QTest::newRow("second face of a one-face dfont")
            << QStringList{"-d", "stdout", "-i", tempPath("oneface.dfont"), "-g", "1"};
        QTest::newRow("last face index of a one-face dfont")
            << QStringList{"-d", "stdout", "-i", tempPath("oneface.dfont"), "-g", "65535"};
        QTest::newRow("no PostScript name, no family")
            << QStringList{"-d", "stdout", "-i", tempPath("nonames.ttf")};
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        const Result result = adderrun::run(arguments, orvtest::HangMs, QString(), 20);
        QVERIFY(result.finished);
        QVERIFY(!result.crashed);
        QCOMPARE(result.err, QByteArray("Scanning failed!\n"));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        qInfo("%s: %lld ms", QTest::currentDataTag(), result.milliseconds);
    }

    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("first face of a one-face dfont")
            << QStringList{"-d", "stdout", "-i", tempPath("oneface.dfont"), "-g", "0"};
        QTest::newRow("blanks in the PostScript name") << QStringList{"-d", "stdout", "-i", tempPath("blankps.ttf")};
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        const Result result = adderrun::run(arguments);
        QCOMPARE(result.err, QByteArray("Success"));
        QCOMPARE(result.exitCode, 0);
        adderrun::Record record;
        QVERIFY2(adderrun::decode(result.out, record), qPrintable(record.error));
        QVERIFY(!record.info.value(QStringLiteral("ps_name")).isEmpty());
    }

    // The file is read once for every face opened on it: a font padded to
    // 600 MiB is analysed in little more memory than its own size.
    void largeFileReadOnce()
    {
        const qint64 size = qint64(600) << 20;
        const QString padded = tempPath(QStringLiteral("padded.ttf"));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), padded));
        {
            QFile file(padded);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(size)); // sparse: costs no disk
        }
        int exitCode = -1;
        const qint64 peak = peakMemoryOfRun({"-d", "stdout", "-i", padded}, &exitCode);
        QFile::remove(padded);
        QCOMPARE(exitCode, 0);
        qInfo("peak resident set %lld MiB for a %lld MiB font", peak >> 20, size >> 20);
        QVERIFY2(peak > 0 && peak < size + (qint64(100) << 20), qPrintable(QString::number(peak >> 20)));
    }
};

ORV_REGISTER_TEST(TestHostileFonts)
#include "tst_hostilefonts.moc"
