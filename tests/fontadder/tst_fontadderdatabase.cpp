#include "orvtest.h"
#include "testpaths.h"

#include "../database/fontdbfixture.h"
#include "adderrun.h"
#include "addersatonce.h"
#include "advancedfont.h"
#include "orvpaths.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using adderrun::Result;
using namespace fontdbtest;

namespace {

const QString schemaQuery = QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name");

QString fontTable() { return scrambleSqlString(QStringLiteral("font")); }
QString featureTable() { return scrambleSqlString(QStringLiteral("feature")); }

// The bytes of a vector's values, to compare their bits.
template<typename Vector>
QByteArray bytesOf(const Vector &vector)
{
    return QByteArray(reinterpret_cast<const char *>(vector.constData()), int(sizeof(vector.at(0))) * vector.size());
}

// The values a stored record may differ in from the analysed one.
QHash<QString, QString> withoutVolatile(QHash<QString, QString> values)
{
    for (const char *key : {"id", "added", "supported_subsets"})
        values.remove(QLatin1String(key));
    return values;
}

// Every file of a folder with its bytes.
QMap<QString, QByteArray> folderSnapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(QDir(folder).filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

int storedRevision(const QString &path)
{
    return FontDatabase(path).analysisRevision();
}

} // namespace

class TestFontAdderDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_storeSchema;
    int m_files = 0;

    QString newPath() { return m_dir.filePath(QStringLiteral("fonts%1.db").arg(++m_files)); }

    QString createdDatabase()
    {
        const QString path = newPath();
        const Result result = adderrun::run({"--createDatabase", "-d", path});
        return result.exitCode == 0 ? path : QString();
    }

    int fontRows(const QString &path) { return sqlite3(path, "SELECT COUNT(*) FROM " + fontTable()).toInt(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString storePath = m_dir.filePath(QStringLiteral("store.db"));
        { FontDatabase store(storePath); }
        m_storeSchema = sqlite3(storePath, schemaQuery);
        QVERIFY(m_storeSchema.contains(fontTable()));
    }

    // A created database is one the font store takes as its own: same tables,
    // names and types, so it creates nothing when it opens it.
    void tableCreation_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("hexName");
        QTest::addColumn<QString>("version");
        QTest::newRow("version given") << QStringList{"-v", "7"} << false << QStringLiteral("7");
        QTest::newRow("no version") << QStringList{} << false << QStringLiteral("0");
        QTest::newRow("name as hex path text") << QStringList{"-v", "3"} << true << QStringLiteral("3");
    }

    void tableCreation()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, hexName);
        QFETCH(QString, version);
        const QString path = newPath();
        const Result result = adderrun::run(QStringList{"--createDatabase", "-d", hexName ? orv::toHexString(path) : path}
                                            + options);
        QCOMPARE(result.out, "Creating database " + path.toLocal8Bit() + " (QSQLITE)....\nTables created\n");
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version")), version);
        QCOMPARE(sqlite3(path, schemaQuery), m_storeSchema);
        // Its records are those of today's analysis, whatever the user
        // version: the service analyses none of them again.
        QCOMPARE(storedRevision(path), int(FontDatabase::AnalysisRevision));

        LogCapture log;
        FontDatabase store(path);
        QVERIFY(!log.contains(QStringLiteral("Executing:")));
        QCOMPARE(store.fontTableGateway()->count(), 0);
    }

    void tableCreationFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        const QString missing = m_dir.filePath(QStringLiteral("missing/fonts.db"));
        QTest::newRow("folder that does not exist")
            << QStringList{"--createDatabase", "-d", missing}
            << "Creating database " + missing.toLocal8Bit() + " (QSQLITE)....\nFailed to open database\nExiting...\n";
        // This build has no MySQL driver, or no server to reach.
        QTest::newRow("mysql") << QStringList{"--createDatabase", "-d", "fonts", "-r", "mysql", "-u", "bob", "-p", "s3cret"}
                               << QByteArray("Creating database fonts (QMYSQL)....\nFailed to open database\nExiting...\n");
    }

    void tableCreationFailures()
    {
        QFETCH(QStringList, arguments);
        QTEST(adderrun::run(arguments).out, "out");

        // Even with the debug output on, the password never shows.
        const Result verbose = adderrun::run(arguments + QStringList{"--printStdErr"});
        QCOMPARE(verbose.exitCode, 1);
        QVERIFY(!verbose.out.contains("s3cret"));
        QVERIFY(!verbose.err.contains("s3cret"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("missing"))));
    }

    // Table creation on a library that exists keeps the analysis revision
    // of its records, whatever user version it writes: "-v 1" does not make
    // an older release's records current, nor does "-v 0" make a healed
    // library old.
    void tableCreationKeepsTheRevisionOfALibrary_data()
    {
        QTest::addColumn<QString>("userVersion"); // of the library before
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("revision");
        QTest::newRow("an older release's library, -v 1") << "0" << "1" << 0;
        QTest::newRow("an older release's library, -v 7") << "0" << "7" << 0;
        QTest::newRow("a library healed before, -v 0") << "1" << "0" << 1;
    }

    void tableCreationKeepsTheRevisionOfALibrary()
    {
        QFETCH(QString, userVersion);
        QFETCH(QString, given);
        const QString path = newPath();
        // The form an older release left: the tables, no mark of the
        // analysis but its user version.
        { FontDatabase store(path); }
        bool ok = false;
        sqlite3(path, QStringLiteral("PRAGMA application_id = 0; PRAGMA user_version = %1").arg(userVersion), &ok);
        QVERIFY(ok);
        QCOMPARE(storedRevision(path), userVersion.toInt());

        const Result result = adderrun::run({"--createDatabase", "-d", path, "-v", given});
        QVERIFY(result.out.endsWith("Tables created\n")); // all of them there
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version")), given);
        QTEST(storedRevision(path), "revision");
    }

    // A number that is not plain decimal in its range, an empty one, or a
    // number option with nothing after it is a command line refused with the
    // usage and exit code 2, before anything is analysed or written: the
    // database stays as it was, and none is made.
    void malformedNumbersChangeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("warning");
        QTest::addColumn<bool>("created"); // the database exists before
        const QString font = orvtest::dejaVuSans();
        QTest::newRow("-g abc") << QStringList{"-i", font, "-g", "abc"}
                                << QByteArray("--faceIndex takes a decimal number from 0 to 2147483647, not \"abc\"")
                                << true;
        QTest::newRow("-g 0x1") << QStringList{"-i", font, "-g", "0x1"}
                                << QByteArray("--faceIndex takes a decimal number from 0 to 2147483647, not \"0x1\"")
                                << true;
        QTest::newRow("-s abc") << QStringList{"-i", font, "-s", "abc"}
                                << QByteArray("--startid takes a decimal number from -1 to 2147483647, not \"abc\"")
                                << true;
        QTest::newRow("-s 2.0 with the existence check")
            << QStringList{"-i", font, "-s", "2.0", "--checkIfExists"}
            << QByteArray("--startid takes a decimal number from -1 to 2147483647, not \"2.0\"") << true;
        QTest::newRow("-v abc, table creation") << QStringList{"--createDatabase", "-v", "abc"}
                                                << QByteArray("--version takes a decimal number from -2147483648 to "
                                                              "2147483647, not \"abc\"")
                                                << false;
        QTest::newRow("-g ''") << QStringList{"-i", font, "-g", ""}
                               << QByteArray("--faceIndex takes a decimal number from 0 to 2147483647, not \"\"")
                               << true;
        QTest::newRow("--faceIndex=") << QStringList{"-i", font, "--faceIndex="}
                                      << QByteArray("--faceIndex takes a decimal number from 0 to 2147483647, not \"\"")
                                      << true;
        QTest::newRow("-s ''") << QStringList{"-i", font, "-s", ""}
                               << QByteArray("--startid takes a decimal number from -1 to 2147483647, not \"\"")
                               << true;
        QTest::newRow("-v '', table creation")
            << QStringList{"--createDatabase", "-v", ""}
            << QByteArray("--version takes a decimal number from -2147483648 to 2147483647, not \"\"") << false;
        QTest::newRow("bare -g at the end") << QStringList{"-i", font, "-g"}
                                            << QByteArray("Expected an argument after 'g' option") << true;
        QTest::newRow("bare --startid before another option")
            << QStringList{"-i", font, "--startid", "--checkIfExists"}
            << QByteArray("Expected an argument after 'startid' option") << true;
        QTest::newRow("bare -v, table creation") << QStringList{"--createDatabase", "-v"}
                                                 << QByteArray("Expected an argument after 'v' option") << false;
    }

    void malformedNumbersChangeNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, warning);
        QFETCH(bool, created);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("fonts.db"));
        if (created) {
            QCOMPARE(adderrun::run({"--createDatabase", "-d", path}).exitCode, 0);
            QCOMPARE(adderrun::run({"-d", path, "-i", orvtest::dejaVuSerif(), "--useReducedCharset"}).exitCode, 0);
        }
        const QMap<QString, QByteArray> before = folderSnapshot(folder.path());

        const Result result = adderrun::run(QStringList{"-d", path, "--useReducedCharset"} + arguments);
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.startsWith(warning + "\nUsage: orvfontadder "), result.err.constData());
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(folderSnapshot(folder.path()), before);
    }

    // Only table creation makes a database: a name that does not exist is
    // refused with its reason before the analysis, and no empty file is
    // left to pass for a database.
    void missingDatabaseIsNotMade_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("made"); // the name the run must not create
        QTest::addColumn<int>("exitCode");
        const QString font = orvtest::dejaVuSans();
        QTest::newRow("database mode") << QStringList{"-d", "fonts.db", "-i", font} << "fonts.db" << 1;
        QTest::newRow("with the existence check") << QStringList{"-d", "fonts.db", "-i", font, "--checkIfExists"}
                                                  << "fonts.db" << 1;
        QTest::newRow("STDOUT in capitals is a database") << QStringList{"-d", "STDOUT", "-i", font} << "STDOUT" << 1;
        // The check looks into a database named "stdout", which is not there:
        // the face is not stored, and the record is printed.
        QTest::newRow("record mode with the existence check")
            << QStringList{"-d", "stdout", "-i", font, "--checkIfExists"} << "stdout" << 0;
    }

    void missingDatabaseIsNotMade()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, made);
        QTemporaryDir workingDirectory;
        const Result result = adderrun::run(arguments + QStringList{"--useReducedCharset"}, 60000,
                                            workingDirectory.path());
        QVERIFY(result.finished && !result.crashed);
        QTEST(result.exitCode, "exitCode");
        if (result.exitCode != 0) {
            // "STDOUT" is never made absolute.
            const QString shown = made == QLatin1String("STDOUT") ? made : workingDirectory.filePath(made);
            QCOMPARE(result.err, "The database " + shown.toLocal8Bit()
                                     + " does not exist: make it with --createDatabase\n");
            QCOMPARE(result.out, QByteArray());
        } else {
            QVERIFY(result.out.startsWith("Checking is font exists...Font is not found in database...\n"));
            QCOMPARE(result.err, QByteArray("Success"));
        }
        QVERIFY(QDir(workingDirectory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    // A file that holds no library (an empty one, another program's
    // database, no database at all) is named as such before the analysis,
    // not by an internal table name, and is left as it was.
    void notALibraryIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("checkIfExists");
        for (const bool check : {false, true}) {
            const char *const suffix = check ? ", with the existence check" : "";
            QTest::addRow("empty file%s", suffix) << QByteArray() << QString() << check;
            QTest::addRow("text file%s", suffix) << QByteArray("fonts\n") << QString() << check;
            QTest::addRow("another database%s", suffix) << QByteArray() << "CREATE TABLE notes (text)" << check;
        }
    }

    void notALibraryIsRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(bool, checkIfExists);
        QTemporaryDir folder;
        const QString path = folder.filePath("fonts.db");
        const auto bytes = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        };
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        if (!sql.isEmpty()) {
            const QString connection = QStringLiteral("other");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(sql));
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }
        const QByteArray before = bytes();
        QStringList arguments{"-d", path, "-i", orvtest::dejaVuSans(), "--useReducedCharset"};
        if (checkIfExists)
            arguments.append("--checkIfExists");
        const Result result = adderrun::run(arguments);
        QVERIFY(result.finished && !result.crashed);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, "The file " + path.toLocal8Bit()
                                 + " is not a font library: it holds no font tables. Make a library with "
                                   "orvfontadder --createDatabase -d FILE\n");
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(bytes(), before);
    }

    // The rows of a real font read back through the store's own reader equal
    // the analysed record and vectors.
    void realFontReadsBack()
    {
        const QString path = createdDatabase();
        QVERIFY(!path.isEmpty());
        const QString font = orvtest::dejaVuSans();
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        const Result first = adderrun::run({"-d", path, "-i", orv::toHexString(font), "--useReducedCharset"});
        QCOMPARE(first.out, QByteArray());
        QCOMPARE(first.err, QByteArray("Font inserted, id:1\n"));
        QCOMPARE(first.exitCode, 0);
        const Result second = adderrun::run({"-d", path, "-i", font, "--useReducedCharset", "-s", "65"});
        QCOMPARE(second.err, QByteArray("Font inserted, id:65\n"));
        QCOMPARE(second.exitCode, 0);
        const qint64 end = QDateTime::currentSecsSinceEpoch();

        vez::AdvancedFont analyser;
        int status = 0;
        QVERIFY(analyser.load(font, 0, font, &status, true, QByteArray(vez::ReducedCharacterSet)));
        const StaticFontPtr analysed = analyser.staticFont();

        // The store reads both rows as the record it writes itself from the
        // analysed one, and the vectors bit for bit.
        const auto database = QSharedPointer<FontDatabase>::create(path);
        RelationalFontRepositoryStrategy fonts(database);
        RelationalFeatureRepositoryStrategy features(database);
        const StaticFontPtr expected = fonts.font(fonts.addFont(analysed));
        QVERIFY(expected);
        for (int id : {1, 65}) {
            const StaticFontPtr stored = fonts.font(id);
            QVERIFY(stored);
            QCOMPARE(withoutVolatile(stored->columnValues()), withoutVolatile(expected->columnValues()));
            QCOMPARE(stored->supportedSubsets(), analysed->supportedSubsets());
            const qint64 added = stored->dateAdded().toSecsSinceEpoch(); // each run stamps its own time
            QVERIFY(added >= start && added <= end);
            QCOMPARE(stored->postScriptName(), QStringLiteral("DejaVuSans"));
            QCOMPARE(stored->fileName(), font);
            QCOMPARE(stored->fileHash(), analysed->fileHash());

            const FontFeaturesPtr vectors = features.features(id);
            QVERIFY(vectors);
            QCOMPARE(vectors->characters().size(), 11);
            for (const char c : QByteArray(vez::ReducedCharacterSet)) {
                const vez::GlyphFeatureVector *vector = analyser.getFeatures(ushort(uchar(c)));
                QVERIFY(vector);
                QCOMPARE(bytesOf(vectors->features(uchar(c))), bytesOf(*vector));
            }
        }
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT length(%1) FROM %2").arg(scrambleSqlString("featuredata"), featureTable())),
                 QStringLiteral("2695\n2695"));
    }

    void featuresOffWritesAnEmptyFeatureRow()
    {
        const QString path = createdDatabase();
        const Result result = adderrun::run({"-d", path, "-i", orvtest::dejaVuSans(), "--useReducedCharset", "-f", "no"});
        QCOMPARE(result.err, QByteArray("Font inserted, id:1\n"));
        QCOMPARE(result.exitCode, 0);
        const auto database = QSharedPointer<FontDatabase>::create(path);
        const FontFeaturesPtr vectors = RelationalFeatureRepositoryStrategy(database).features(1);
        QVERIFY(vectors);
        QVERIFY(vectors->characters().isEmpty());
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT typeof(%1), length(%1) FROM %2").arg(scrambleSqlString("featuredata"), featureTable())),
                 QStringLiteral("blob|0"));
    }

    // A stored face is found by its file and face index and is not analysed
    // again; another face is.
    void existenceCheck()
    {
        const QString path = createdDatabase();
        const QString font = orvtest::dejaVuSans();
        QCOMPARE(adderrun::run({"-d", path, "-i", font, "--useReducedCharset"}).exitCode, 0);
        QCOMPARE(fontRows(path), 1);

        const Result stored = adderrun::run({"--checkIfExists", "-d", path, "-i", orv::toHexString(font),
                                             "--useReducedCharset"});
        QCOMPARE(stored.out, QByteArray("Checking is font exists...Font is already in database... exiting...\n"));
        QCOMPARE(stored.err, QByteArray());
        QCOMPARE(stored.exitCode, 0);
        QCOMPARE(fontRows(path), 1);

        const Result other = adderrun::run({"--checkIfExists", "-d", path, "-i", orvtest::dejaVuSerif(),
                                            "--useReducedCharset"});
        QCOMPARE(other.out, QByteArray("Checking is font exists...Font is not found in database...\n"));
        QCOMPARE(other.err, QByteArray("Font inserted, id:2\n"));
        QCOMPARE(other.exitCode, 0);
        QCOMPARE(fontRows(path), 2);
    }

    // Processes that add the same faces at once with the existence check
    // store each face once, also when every one of them passed the check
    // before any wrote: the one that comes second finds the face at its
    // write and ends as a run that found it stored does. The two faces of
    // one file are two faces.
    void facesAddedAtOnceAreStoredOnce_data()
    {
        QTest::addColumn<QStringList>("faces"); // path, face index, path, ...
        QTest::addColumn<int>("processesPerFace");
        QTest::newRow("one face, four processes") << QStringList{orvtest::dejaVuSans(), "0"} << 4;
        const QString collection = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
        QTest::newRow("two faces of one file, three processes each")
            << QStringList{collection, "0", collection, "1"} << 3;
    }

    void facesAddedAtOnceAreStoredOnce()
    {
        QFETCH(QStringList, faces);
        QFETCH(int, processesPerFace);
        const QString path = createdDatabase();
        QVERIFY(!path.isEmpty());
        QList<QStringList> runs;
        for (int i = 0; i < faces.size(); i += 2) {
            for (int p = 0; p < processesPerFace; ++p)
                runs.append({"--checkIfExists", "-d", path, "-i", faces.at(i), "-g", faces.at(i + 1),
                             "--useReducedCharset"});
        }

        QList<orvtest::AdderOutcome> outcomes;
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));
            outcomes = orvtest::addersPastTheirCheck(runs, [&holder] { holder.rollback(); });
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));

        const QByteArray notFound("Checking is font exists...Font is not found in database...\n");
        int inserted = 0;
        for (const orvtest::AdderOutcome &outcome : outcomes) {
            QVERIFY(outcome.finished && !outcome.crashed);
            QCOMPARE(outcome.exitCode, 0);
            if (outcome.err.startsWith("Font inserted, id:")) {
                QCOMPARE(outcome.out, notFound);
                ++inserted;
            } else {
                QCOMPARE(outcome.out, notFound + "Font is already in database... exiting...\n");
                QCOMPARE(outcome.err, QByteArray());
            }
        }
        const int faceCount = faces.size() / 2;
        QCOMPARE(inserted, faceCount);
        QCOMPARE(fontRows(path), faceCount);
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT COUNT(DISTINCT %1) FROM %2")
                                   .arg(scrambleSqlString("face_index"), fontTable())).toInt(), faceCount);
        QCOMPARE(sqlite3(path, "SELECT COUNT(*) FROM " + featureTable()).toInt(), faceCount);
    }

    // A library another program holds is waited for once, by the check and
    // the write together (the bound shortened here), then the run ends with
    // 1 and the reason; a check that could not be made says so and no face
    // is analysed for a write that would wait again.
    void heldDatabase_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err"); // with SQLite's reason, "database is locked", after the colon
        QTest::newRow("held for reading too")
            << QStringLiteral("BEGIN EXCLUSIVE")
            << QByteArray("Checking is font exists...Font could not be looked for in database...\n")
            << QByteArray("Cannot look for the font in the database: \n");
        QTest::newRow("held for writing")
            << QStringLiteral("BEGIN IMMEDIATE")
            << QByteArray("Checking is font exists...Font is not found in database...\n")
            << QByteArray("Cannot begin the write: \nInserting font in DB failed\n");
    }

    void heldDatabase()
    {
        QFETCH(QString, hold);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const QString path = createdDatabase();
        QVERIFY(!path.isEmpty());
        Result result;
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QVERIFY(QSqlQuery(holder).exec(hold));
            qputenv("ORV_ADDER_LOCK_WAIT_S", "1");
            result = adderrun::run({"--checkIfExists", "-d", path, "-i", orvtest::dejaVuSans(), "--useReducedCharset"});
            qunsetenv("ORV_ADDER_LOCK_WAIT_S");
            holder.rollback();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        QVERIFY(result.finished && !result.crashed);
        QCOMPARE(result.out, out);
        const int colon = err.indexOf(':') + 2;
        QVERIFY2(result.err.startsWith(err.left(colon)) && result.err.endsWith(err.mid(colon))
                     && result.err.mid(colon).startsWith("database is locked"),
                 result.err.constData());
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(fontRows(path), 0);
    }

    // A failed insert is a failed run: exit code 1, with its message.
    void failedInsertEndsWithOne_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("fontRowsAfter");
        QTest::newRow("layout without a column") << QStringLiteral("drop column") << QByteArray("Inserting font in DB failed\n") << 0;
        QTest::newRow("no feature table") << QStringLiteral("drop feature") << QByteArray("Inserting features in DB failed!\n") << 0;
    }

    void failedInsertEndsWithOne()
    {
        QFETCH(QString, setup);
        QTemporaryDir workingDirectory;
        const QString path = createdDatabase();
        const QString name = path;
        {
            const QString sql = setup == QLatin1String("drop column")
                ? QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(fontTable(), scrambleSqlString("online_source"))
                : QStringLiteral("DROP TABLE %1").arg(featureTable());
            bool ok = false;
            sqlite3(path, sql, &ok);
            QVERIFY(ok);
        }
        const Result result = adderrun::run({"-d", name, "-i", orvtest::dejaVuSans(), "--useReducedCharset"}, 60000,
                                            workingDirectory.path());
        QCOMPARE(result.out, QByteArray());
        QTEST(result.err, "err");
        QCOMPARE(result.exitCode, 1);
        QVERIFY(QFileInfo::exists(path));
        bool ok = false;
        const QString rows = sqlite3(path, "SELECT COUNT(*) FROM " + fontTable(), &ok);
        QTEST(ok ? rows.toInt() : -1, "fontRowsAfter");
    }
};

ORV_REGISTER_TEST(TestFontAdderDatabase)
#include "tst_fontadderdatabase.moc"
