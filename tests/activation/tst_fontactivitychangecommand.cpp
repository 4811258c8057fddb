/*
 * Runs font activation and deactivation commands and checks three things: the result code of each
 * font, the records in the library, and the files fontconfig then lists. Each test builds its own
 * Library in a temporary folder, passes ids to run(), and compares the codes as one string made by
 * resultText(). The system side sits behind the shared SystemFontManager, whose strategy init()
 * sets to the Linux one; two tests swap in a stub to force a conflict or a cancel. Changes are
 * announced with a delay, so several checks poll or wait before they compare.
 */
#include "orvtest.h"
#include "testwait.h"

#include "cachedfontrepositorystrategy.h"
#include "fontactivitychangecommand.h"
#include "fontconfigenvironment.h"
#include "fontdatabase.h"
#include "fontmanagerstrategylinux.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "systemfontmanager.h"
#include "systemfontsgroup.h"
#include "testpaths.h"
#include "testmount.h"
#include "testprocess.h"
#include "orvpaths.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

using namespace orvane::systemfm;
using orvtest::FontconfigEnvironment;
using Result = FontActivityChangeCommand::FontActivityResult;

namespace {

// A strategy that refuses every file because of a conflict with another file.
class ConflictStrategy : public FontManagerStrategyInterface
{
public:
    explicit ConflictStrategy(QString otherFile)
        : m_otherFile(std::move(otherFile))
    {
    }
    // No font is reported active, so the conflict does not come from here but only from the answer
    // of activateFontPermanently().
    QSet<SystemFontDescriptor> activeFonts() override { return {}; }
    QStringList activeFontFiles() override { return {}; }
    QHash<QString, int> activateFontPermanently(const QString &, const QSet<QString> &names, const QStringList &,
                                                QHash<QString, QString> *conflictingFiles) override
    {
        // Every requested name is blamed on the same other file. The map is written without a null
        // check, so the caller has to pass one.
        for (const QString &name : names)
            conflictingFiles->insert(name, m_otherFile);
        return statusForAll(names, Conflict);
    }
    // Announces at once, without the delay the Linux strategy has.
    void notifyFontsChanged() override { emit activeFontsChanged(); }

private:
    QString m_otherFile;
};

// A strategy that activates every file and cancels the command at the first.
class CancelingStrategy : public FontManagerStrategyInterface
{
public:
    QSet<SystemFontDescriptor> activeFonts() override { return {}; }
    QStringList activeFontFiles() override { return {}; }
    QHash<QString, int> activateFontPermanently(const QString &path, const QSet<QString> &names, const QStringList &,
                                                QHash<QString, QString> *) override
    {
        files.append(path);
        // The cancel arrives while the command is still inside this call, and Done is returned all
        // the same, so the file in hand counts as changed. Without a command set, the strategy
        // just activates.
        if (command)
            command->cancel();
        return statusForAll(names, Done);
    }
    // Counts the calls instead of emitting, so a test can tell exactly how often the command
    // announced a change.
    void notifyFontsChanged() override { ++notifications; }

    // Not owned. The test sets it after building the command and before starting it.
    FontActivityChangeCommand *command = nullptr;
    QStringList files;
    int notifications = 0;
};

// A group of the fonts the test names.
class ChosenGroup : public FontGroup
{
public:
    // The membership is fixed by the ids given here, so a test can make a single face of a file a
    // member.
    ChosenGroup(FontCollectionInterfacePtr source, const QList<int> &ids)
        : FontGroup(std::move(source), QStringLiteral("Chosen"))
    {
        setMemberIds(ids);
    }
};

// The library over vez.db and user.db in a temporary folder, with the
// system fonts group, as the service builds them.
struct Library
{
    // Built from the bottom up: the database file, the relational strategy on it, the cache in
    // front of that, then the repository, and last the group that reads from the repository. The
    // database pointer is kept so that a test can open a second strategy on the same data.
    Library()
    {
        database = QSharedPointer<FontDatabase>::create(dir.filePath(QStringLiteral("vez.db")));
        auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        userDatabase = OrvUserDatabasePtr::create();
        userDatabase->open(dir.filePath(QStringLiteral("user.db")));
        repository.reset(new OrvFontRepository(FontRepositoryStrategyPtr(new CachedFontRepositoryStrategy(relational)),
                                               userDatabase));
        systemFonts.reset(new SystemFontsGroup(repository));
    }
    // The group is built over the repository, so it is released first.
    ~Library()
    {
        systemFonts.reset();
        repository.reset();
    }

    // Adds a record without reading the font file, so a test can give any name, face index or
    // path, even an empty one. The hash comes from the path: two faces of one collection share it,
    // while a copy under another path gets its own. Returns the id the repository gave the font.
    int add(const QString &path, const QString &postScriptName, int faceIndex = 0)
    {
        StaticFontPtr font(new vez::StaticFont);
        font->setFileName(path);
        font->setFileHash(QStringLiteral("hash of ") + path);
        font->setFaceIndex(faceIndex);
        font->setPostScriptName(postScriptName);
        font->setFullName(postScriptName);
        font->setFamilyName(postScriptName);
        font->setFormat(QStringLiteral("ttf"));
        // Set for every record, also where the test means the file to be missing, so the record
        // itself gives no hint of that.
        font->setFileExists(true);
        // Second 0 of the epoch stands for "no date"; the tests compare with 0 to see that a date
        // was not set.
        font->setDateActivated(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        font->setDateDeactivated(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        userDatabase->addFont(font->fontHash(), 0, 0, false);
        return repository->addFonts({font}).value(0);
    }

    // Declared first and so destroyed last: the databases inside the folder are released before
    // the folder is removed.
    QTemporaryDir dir;
    QSharedPointer<FontDatabase> database;
    OrvUserDatabasePtr userDatabase;
    OrvFontRepositoryPtr repository;
    FontGroupPtr systemFonts;
};

// Runs one command to its end and returns its results. If currentFonts is given, it receives the
// PostScript name of the current font at each change, in order.
QHash<int, Result> run(Library &library, const QList<int> &ids, ActivityType activity,
                       QStringList *currentFonts = nullptr)
{
    FontActivityChangeCommandPtr command(
        new FontActivityChangeCommand(library.repository, library.systemFonts, ids, activity));
    if (currentFonts) {
        // The direct connection runs the lambda at the moment of the signal. A queued one would
        // wait for the event loop, which is blocked in waitForFinished(), and would then read a
        // later current font. The lambda holds the raw pointer, since a shared one stored in the
        // command's own connection would keep the command alive.
        QObject::connect(command.data(), &FontActivityChangeCommand::currentFontChanged, command.data(),
                         [command = command.data(), currentFonts] {
                             currentFonts->append(command->currentFont()->postScriptName());
                         }, Qt::DirectConnection);
    }
    command->start();
    command->waitForFinished();
    // Only a warning: the caller's comparison of the results decides whether the test fails.
    if (command->state() != AbstractAsynchronousCommand::Finished)
        qWarning() << "command ended in state" << command->state();
    return command->results();
}

// Joins the codes in the order of ids, because a QHash has no order of its own. A conflict adds
// the other font's id in brackets: code 0, then code 18 against font 5, gives "0 18(5)".
QString resultText(const QHash<int, Result> &results, const QList<int> &ids)
{
    QStringList parts;
    for (int id : ids) {
        const Result result = results.value(id);
        parts.append(result.conflictingFontId == -1
                         ? QString::number(result.result)
                         : QStringLiteral("%1(%2)").arg(result.result).arg(result.conflictingFontId));
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test function and each
// data row. The fixture fonts are therefore shared by all tests, while the fontconfig environment
// is new each time.
class TestFontActivityChangeCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_activation_fonts.py"),
                                          {m_fixtures.path(), orvtest::dejaVuSans(), orvtest::dejaVuSansBold(),
                                           orvtest::dejaVuSerif()})
                    .ok());
        // QFile::copy() does not create folders. The copy gives a second file with the same font
        // in it, which the conflict tests need.
        QDir().mkpath(fixture(QStringLiteral("copy")));
        QVERIFY(QFile::copy(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), fixture(QStringLiteral("copy/Beta.ttf"))));
    }

    void init()
    {
        // The environment is in place before the strategy is made, so the strategy starts out with
        // this test's folders.
        m_env.reset(new FontconfigEnvironment);
        SystemFontManager::instance()->setStrategy(new FontManagerStrategyLinux);
    }

    // The manager is one instance for the whole program and outlives each test, so a stub takes
    // the place of the platform strategy between tests.
    void cleanup()
    {
        // The platform strategy goes before its folders do.
        SystemFontManager::instance()->setStrategy(new ConflictStrategy(QString()));
        m_env.reset();
    }

    // Every result code through the command over a real library and real
    // fontconfig; the records carry the activity and its dates.
    void resultCodes()
    {
        Library library;
        const QString alpha = fixture(QStringLiteral("plain/Orvtest Alpha.ttf"));
        const QString trio = fixture(QStringLiteral("collection/Orvtest Trio.ttc"));
        const QString beta = fixture(QStringLiteral("spare/Orvtest Beta.ttf"));
        const QString betaCopy = fixture(QStringLiteral("copy/Beta.ttf"));
        const int a = library.add(alpha, QStringLiteral("OrvtestAlpha-Regular"));
        // Three library fonts in one file: activation and deactivation act on the file, while
        // results and records are kept for each face.
        const int t0 = library.add(trio, QStringLiteral("OrvtestTrioOne-Regular"), 0);
        const int t1 = library.add(trio, QStringLiteral("OrvtestTrioTwo-Regular"), 1);
        const int t2 = library.add(trio, QStringLiteral("OrvtestTrioThree-Regular"), 2);
        const int b = library.add(beta, QStringLiteral("OrvtestBeta-Regular"));
        const int b2 = library.add(betaCopy, QStringLiteral("OrvtestBeta-Regular"));
        const int missingFile = library.add(fixture(QStringLiteral("plain/gone.ttf")), QStringLiteral("Gone"));
        const int noFile = library.add(QString(), QStringLiteral("NoFile"));
        const int system = library.add(orvtest::dejaVuSans(), QStringLiteral("DejaVuSans"));
        const int system2 = library.add(orvtest::dejaVuSans(), QStringLiteral("DejaVuSans-Second"), 1);
        // A precondition of the refusals further down: the font has to be in the system fonts
        // group before its deactivation can be refused.
        QVERIFY(library.systemFonts->contains(system));
        const int unknown = 9999;

        QSignalSpy changed(SystemFontManager::instance(), &SystemFontManager::activeFontsChanged);
        // One second of slack, in case a date is kept in whole seconds: an activation at 5.7 s
        // stored as 5 s still lies after a start noted as 4.6 s.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        // The order matters for the conflict: b stands before b2 and so takes the shared
        // PostScript name. The expected codes follow this list: 0 for the first five, 18 with the
        // id of b for b2, 17 for the missing file, 23 for the empty path and 20 for the id the
        // library does not know.
        const QList<int> ids{a, t0, t1, t2, b, b2, missingFile, noFile, unknown};
        QStringList taken;
        QHash<int, Result> results = run(library, ids, Permanent, &taken);
        // A second font of one PostScript name in another file is refused,
        // naming the font taken first.
        QCOMPARE(resultText(results, ids), QStringLiteral("0 0 0 0 0 18(%1) 17 23 20").arg(b));
        QCOMPARE(results.value(b2).fontId, b2);
        // Seven signals for nine ids: not every id becomes the current font.
        QCOMPARE(taken.size(), 7);

        // Seen by other programs, after one notification of the change.
        QStringList listed = m_env->listedFiles();
        QVERIFY(listed.contains(alpha));
        QVERIFY(listed.contains(trio));
        QVERIFY(listed.contains(beta));
        QVERIFY(!listed.contains(betaCopy));
        ORV_TRY_VERIFY(changed.count() > 0);
        // The first announcement has arrived; three more delay periods give a second one time to
        // show up, so the count of 1 means that the whole command was announced once.
        QTest::qWait(3 * FontManagerStrategyLinux::UpdateDelayMs);
        QCOMPARE(changed.count(), 1);

        for (int id : {a, t0, t1, t2, b}) {
            const StaticFontPtr font = library.repository->font(id);
            QCOMPARE(font->activityType(), int(Permanent));
            QVERIFY(font->dateActivated() >= before);
            QCOMPARE(font->dateDeactivated().toSecsSinceEpoch(), qint64(0));
        }
        QCOMPARE(library.repository->font(b2)->activityType(), int(Inactive));
        // Stored: a store that starts from the file reads the dates.
        {
            // A new strategy on the same database, without the cache, so the dates come from what
            // was stored and not from the font objects already in memory.
            RelationalFontRepositoryStrategy stored(library.database);
            QVERIFY(stored.font(a)->dateActivated() >= before);
            QCOMPARE(stored.font(b2)->dateActivated().toSecsSinceEpoch(), qint64(0));
        }

        // The PostScript name belongs to an active font of another file.
        results = run(library, {b2}, Temporary);
        // b is not part of this command. It is named because the first command left it active, so
        // a conflict is found across commands as well as within one.
        QCOMPARE(resultText(results, {b2}), QStringLiteral("18(%1)").arg(b));
        // The same font again from its own file is no conflict.
        results = run(library, {a}, Temporary);
        QCOMPARE(resultText(results, {a}), QStringLiteral("0"));
        // The activity moves from Permanent to Temporary although the file was active already. The
        // comparison is retried because the record may catch up only after the command has ended.
        ORV_TRY_COMPARE(library.repository->font(a)->activityType(), int(Temporary));
        QVERIFY(m_env->listedFiles().contains(alpha));

        // Deactivation: the operating system's file stays, as a whole.
        const QList<int> off{a, system, t0, system2};
        results = run(library, off, Inactive);
        // Both fonts of the operating system's file get 19, and the refusals do not stop the fonts
        // listed between and after them.
        QCOMPARE(resultText(results, off), QStringLiteral("0 19 0 19"));
        listed = m_env->listedFiles();
        QVERIFY(!listed.contains(alpha));
        // Only the first face was named in the command, yet the collection is gone from the list,
        // since a file can only be taken out as a whole.
        QVERIFY(!listed.contains(trio));
        QVERIFY(listed.contains(orvtest::dejaVuSans()));
        ORV_TRY_COMPARE(library.repository->font(a)->activityType(), int(Inactive));
        QVERIFY(library.repository->font(a)->dateDeactivated() >= before);
        // Deactivation sets its own date and resets the activation date to 0.
        QCOMPARE(library.repository->font(a)->dateActivated().toSecsSinceEpoch(), qint64(0));
        // The other faces of the collection went with its file.
        QCOMPARE(library.repository->font(t1)->activityType(), int(Inactive));
        // Neither add() nor a command made this font active; the library marks it so itself, and
        // the refused deactivation must leave that as it is.
        QCOMPARE(library.repository->font(system)->activityType(), int(Permanent));
        QCOMPARE(library.repository->font(system2)->dateDeactivated().toSecsSinceEpoch(), qint64(0));
    }

    // One font of a file belongs to the system fonts group, another of the
    // same file does not: the file is refused as a whole and stays active,
    // and neither font is stored as inactive.
    void fileWithASystemFontIsRefusedWhole()
    {
        Library library;
        const QString trio = fixture(QStringLiteral("collection/Orvtest Trio.ttc"));
        const int t0 = library.add(trio, QStringLiteral("OrvtestTrioOne-Regular"), 0);
        const int t1 = library.add(trio, QStringLiteral("OrvtestTrioTwo-Regular"), 1);
        QCOMPARE(resultText(run(library, {t0, t1}, Permanent), {t0, t1}), QStringLiteral("0 0"));
        // Waits until the record shows the activation, so that the check at the end proves it was
        // kept and not merely never set.
        ORV_TRY_COMPARE(library.repository->font(t1)->activityType(), int(Permanent));

        // From here on only the first face counts as a system font. The next run() passes this
        // group to its command.
        library.systemFonts.reset(new ChosenGroup(library.repository, {t0}));
        // The face outside the group comes first, so its 19 shows that the whole file is looked at
        // before the fonts are answered one by one.
        QCOMPARE(resultText(run(library, {t1, t0}, Inactive), {t1, t0}), QStringLiteral("19 19"));
        QVERIFY(m_env->listedFiles().contains(trio));
        // Gives a delayed update time to arrive, so a record wrongly changed by it would be
        // noticed below.
        QTest::qWait(3 * FontManagerStrategyLinux::UpdateDelayMs);
        for (int id : {t0, t1}) {
            QCOMPARE(library.repository->font(id)->activityType(), int(Permanent));
            QCOMPARE(library.repository->font(id)->dateDeactivated().toSecsSinceEpoch(), qint64(0));
        }
    }

    // An empty list changes nothing but still announces.
    void emptyListStoresNothing()
    {
        Library library;
        const int a = library.add(fixture(QStringLiteral("plain/Orvtest Alpha.ttf")), QStringLiteral("A"));
        QSignalSpy changed(SystemFontManager::instance(), &SystemFontManager::activeFontsChanged);
        // Made after add(), so only what the command does to the repository is counted.
        QSignalSpy fontsChanged(library.repository.data(), &OrvFontRepository::fontsChanged);
        QVERIFY(run(library, {}, Permanent).isEmpty());
        // The broadcast still happens.
        ORV_TRY_VERIFY(changed.count() > 0);
        QCOMPARE(library.repository->font(a)->dateActivated().toSecsSinceEpoch(), qint64(0));
        // Checked after the broadcast has arrived: the system side announced a change, but no
        // record in the library was touched.
        QCOMPARE(fontsChanged.count(), 0);
    }

    // A strategy that refuses a file for a conflict names the other file;
    // the command finds the font of it with the same PostScript name.
    void conflictReportedByTheSystem()
    {
        Library library;
        const QString other = fixture(QStringLiteral("copy/Beta.ttf"));
        const int mine = library.add(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), QStringLiteral("Beta"));
        // Same PostScript name, different file. The strategy reports only a path, so the command
        // has to work out this id from the path and the name.
        const int theirs = library.add(other, QStringLiteral("Beta"));
        SystemFontManager::instance()->setStrategy(new ConflictStrategy(other));
        const QHash<int, Result> results = run(library, {mine}, Permanent);
        // Were the other font's id 2, the text would be "18(2)".
        QCOMPARE(resultText(results, {mine}), QStringLiteral("18(%1)").arg(theirs));
        QCOMPARE(library.repository->font(mine)->activityType(), int(Inactive));
    }

    // A cancel takes effect after the file in hand: what was changed is
    // stored and announced, the rest keeps result 0 and its record.
    void cancelAfterTheFileInHand()
    {
        Library library;
        const int a = library.add(fixture(QStringLiteral("plain/Orvtest Alpha.ttf")), QStringLiteral("A"));
        const int b = library.add(fixture(QStringLiteral("spare/Orvtest Beta.ttf")), QStringLiteral("B"));
        auto *strategy = new CancelingStrategy;
        SystemFontManager::instance()->setStrategy(strategy);
        FontActivityChangeCommandPtr command(
            new FontActivityChangeCommand(library.repository, library.systemFonts, {a, b}, Permanent));
        // Has to be set before start(), or the strategy would have nothing to cancel and both
        // files would be activated.
        strategy->command = command.data();
        command->start();
        command->waitForFinished();
        // A cancelled command still ends as Finished, so the state alone does not tell whether all
        // files were handled.
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(strategy->files.size(), 1);
        QCOMPARE(strategy->notifications, 1);
        // The 0 of the font that was not reached looks the same as a success; only the dates below
        // tell the two apart.
        QCOMPARE(resultText(command->results(), {a, b}), QStringLiteral("0 0"));
        // Progress ends at 2, the number of fonts, although the strategy saw a single file.
        QCOMPARE(command->progressCurrent(), 2);
        // The test does not assume which file the command takes first. If the strategy saw the
        // Beta file, first is b and second is a.
        const int first = strategy->files.first() == library.repository->font(a)->fileName() ? a : b;
        const int second = first == a ? b : a;
        QVERIFY(library.repository->font(first)->dateActivated().toSecsSinceEpoch() > 0);
        QCOMPARE(library.repository->font(second)->dateActivated().toSecsSinceEpoch(), qint64(0));
    }

    void temporaryActivationThatCannotBeRecorded_data()
    {
        QTest::addColumn<bool>("full"); // a full disk, else a read-only folder
        QTest::newRow("read-only settings folder") << false;
        QTest::newRow("full settings disk") << true;
    }

    // A temporary activation that cannot be recorded in the settings folder
    // fails as one does that cannot write the fontconfig file: result 17,
    // nothing linked, the record inactive. A permanent activation needs no
    // such record and goes on.
    void temporaryActivationThatCannotBeRecorded()
    {
        QFETCH(bool, full);
        Library library;
        const QString alpha = fixture(QStringLiteral("plain/Orvtest Alpha.ttf"));
        const QString beta = fixture(QStringLiteral("spare/Orvtest Beta.ttf"));
        const int a = library.add(alpha, QStringLiteral("OrvtestAlpha-Regular"));
        const int b = library.add(beta, QStringLiteral("OrvtestBeta-Regular"));
        const QString folder = orv::userSettingsFolder();
        // The folder is about to be covered by a mount, so an empty path has to fail here.
        QVERIFY(!folder.isEmpty());
        // Recorded while the folder takes it: the next command checks anew.
        QCOMPARE(resultText(run(library, {b}, Temporary), {b}), QStringLiteral("0"));
        // The tmpfs is small so that it fills quickly, and it hides what the folder held before;
        // the read-only bind leaves the earlier contents readable. The object has to live to the
        // end of the test, because the checks below rely on the mount.
        const orvtest::TestMount mount =
            full ? orvtest::TestMount::tmpfs(folder, 64 * 1024) : orvtest::TestMount::readOnlyBind(folder);
        // Mounting is not possible on every machine, so the test is skipped there instead of
        // failing.
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        if (full)
            QVERIFY(mount.fill());

        QCOMPARE(resultText(run(library, {a}, Temporary), {a}), QStringLiteral("17"));
        QVERIFY(!m_env->listedFiles().contains(alpha));
        QCOMPARE(library.repository->font(a)->activityType(), int(Inactive));
        // The mount is still in place. This font was recorded as temporary before it, and making
        // it permanent succeeds although the folder takes no new data.
        QCOMPARE(resultText(run(library, {b}, Permanent), {b}), QStringLiteral("0"));
        QVERIFY(m_env->listedFiles().contains(beta));
    }

    // Many fonts in one command: ORV_ACTIVATION_BULK=1000 by hand, a few here.
    void manyFontsInOneCommand()
    {
        // If the variable is set but is not a number, the count is 0 and the command gets an empty
        // list.
        const int count = qEnvironmentVariableIsSet("ORV_ACTIVATION_BULK")
            ? qEnvironmentVariableIntValue("ORV_ACTIVATION_BULK")
            : 40;
        Library library;
        const QString folder = library.dir.filePath(QStringLiteral("many"));
        QDir().mkpath(folder);
        const QString source = fixture(QStringLiteral("plain/Orvtest Alpha.ttf"));
        QList<int> ids;
        QList<StaticFontPtr> records;
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("%1/font %2.ttf").arg(folder).arg(i);
            // Hard links: many files without the disk space of many copies.
            if (::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) != 0)
                QVERIFY(QFile::copy(source, path));
            // Each record gets its own PostScript name although all files hold the same font; with
            // one shared name, all but the first would be refused as conflicts.
            ids.append(library.add(path, QStringLiteral("Many-%1").arg(i)));
        }
        QSignalSpy changed(SystemFontManager::instance(), &SystemFontManager::activeFontsChanged);
        QElapsedTimer clock;
        clock.start();
        QHash<int, Result> results = run(library, ids, Permanent);
        // Taken before the wait below, so it covers the command alone, while the second reading
        // also includes the delayed announcement.
        const qint64 activation = clock.elapsed();
        // Until the library has the new picture: the debounce and the update.
        ORV_TRY_VERIFY(changed.count() > 0);
        const qint64 seen = clock.elapsed();
        // Counting the zeros and comparing with count catches both a refused font and a missing
        // result.
        int done = 0;
        for (const Result &result : qAsConst(results))
            done += result.result == 0 ? 1 : 0;
        QCOMPARE(done, count);
        // Activation leaves the source folder as it was: no font file is moved away or added.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), count);
        // One listed path for each font, counted by the folder name in the path. After the
        // deactivation the same filter has to find none.
        QCOMPARE(m_env->listedPaths().filter(QStringLiteral("/orvane/")).size(), count);

        clock.restart();
        results = run(library, ids, Inactive);
        const qint64 deactivation = clock.elapsed();
        done = 0;
        for (const Result &result : qAsConst(results))
            done += result.result == 0 ? 1 : 0;
        QCOMPARE(done, count);
        QCOMPARE(m_env->listedPaths().filter(QStringLiteral("/orvane/")).size(), 0);
        qInfo("%d fonts: activation %lld ms (new picture in the library after %lld ms), deactivation %lld ms "
              "(each with the cache refresh)",
              count, activation, seen, deactivation);
    }

private:
    QString fixture(const QString &relative) const { return m_fixtures.path() + QLatin1Char('/') + relative; }

    // Lives as long as the test object, because its fonts are used by every test; the environment
    // below is replaced for each one.
    QTemporaryDir m_fixtures;
    std::unique_ptr<FontconfigEnvironment> m_env;
};

// A class with Q_OBJECT defined in a .cpp file needs its moc output included after the class, as
// the last line does.
ORV_REGISTER_TEST(TestFontActivityChangeCommand)
#include "tst_fontactivitychangecommand.moc"
