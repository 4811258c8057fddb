/*
 * Runs the two font programs, orvfontadder and orvextractfeatures, as separate processes against a
 * private MariaDB server and against SQLite files, then checks their exit codes, their messages
 * and the rows or files they leave. The server is started once before the tests, and its socket
 * path goes into the environment, which is how the child processes reach it. A test usually has
 * orvfontadder make a database, feeds it installed fonts through command lines built by the small
 * helpers, and looks at the result over a Qt SQL connection of its own. Database names, SQLite
 * files and output folders draw on one shared counter, so tests do not meet each other's data. The
 * last test stops and restarts the shared server, so it has to stay at the end.
 */
#include "addersatonce.h"
#include "mariadbserver.h"
#include "orvtest.h"
#include "testpaths.h"
#include "testprocess.h"

#include "scramblers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

const QString user = QStringLiteral("orvtest");
const QString password = QStringLiteral("s3cret-pw");

// Takes whole statements as well as single table or column names. A name looked up through
// tables(), record() or field() must pass through here too, so that it has the same form as in the
// statements.
QString sql(const QString &plain) { return scrambleSqlString(plain); }

// One face to add: a font file and the face's position in it. The index matters for collections,
// where one path stands for several faces.
struct Face
{
    QString path;
    int index = 0;
};

// Real faces of the install script's font packages, in a fixed order: a
// collection's two faces first, then whole folders of single faces.
QList<Face> realFaces(int count)
{
    // Two faces of one file come first, so even a short list covers faces that differ only in
    // their index.
    QList<Face> faces{{QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"), 0},
                      {QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"), 1}};
    for (const char *folder : {"truetype/dejavu", "truetype/liberation2", "opentype/urw-base35", "truetype/adf",
                               "opentype/linux-libertine", "truetype/open-sans"}) {
        const QDir dir(QStringLiteral("/usr/share/fonts/") + QLatin1String(folder));
        // Sorting by name keeps the order the same from run to run on one machine, so a position
        // such as faces[3] keeps its meaning. A folder that does not exist gives no names and is
        // passed over.
        for (const QString &name : dir.entryList({"*.ttf", "*.otf"}, QDir::Files, QDir::Name))
            faces.append({dir.filePath(name), 0});
    }
    // If fewer than count faces are installed the list is simply shorter, so callers compare its
    // size before they index into it.
    return faces.mid(0, count);
}

QStringList faceArguments(const Face &face)
{
    return {"-i", face.path, "-g", QString::number(face.index)};
}

// The input is for runs whose password argument is "-": the tests then pass the password followed
// by a newline.
orvtest::ProcessResult adder(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    return orvtest::runProgram(orvtest::programPath(QStringLiteral("orvfontadder")), arguments, input);
}

orvtest::ProcessResult extractor(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    return orvtest::runProgram(orvtest::programPath(QStringLiteral("orvextractfeatures")), arguments, input);
}

// The adder is given the driver as "mysql" and reports it as QMYSQL, while the extractor is given
// QMYSQL directly. That is why there are two argument helpers.
QStringList mysqlArguments(const QString &database, const QString &pass = password)
{
    return {"-d", database, "-r", "mysql", "-u", user, "-p", pass};
}

QStringList extractMysqlArguments(const QString &database, const QString &pass = password)
{
    return {"-d", database, "-r", "QMYSQL", "-u", user, "-p", pass};
}

// Gives the first column of the first row as a number. A failed statement or an empty result gives
// -1, which no COUNT(*) can return, so the caller's comparison fails and the warning shows the
// database error.
int rowCount(QSqlDatabase db, const QString &plainStatement)
{
    QSqlQuery query(db);
    if (!query.exec(sql(plainStatement)) || !query.next()) {
        qWarning() << query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

// Collects the first column of every row, repeats included. After a failed statement next()
// returns false at once, so the list comes back empty and the caller's comparison fails.
QList<int> column(QSqlDatabase db, const QString &plainStatement)
{
    QList<int> values;
    QSqlQuery query(db);
    if (!query.exec(sql(plainStatement)))
        qWarning() << query.lastError().text();
    while (query.next())
        values.append(query.value(0).toInt());
    return values;
}

// The folder's files, name to bytes; about.txt holds the command line and is
// left out.
QMap<QString, QByteArray> folderFiles(const QString &path)
{
    // QMap keeps its keys sorted, so two folders can be compared without regard to the order in
    // which their files were written or listed. A file that cannot be opened gets no entry and
    // shows up as a missing name.
    QMap<QString, QByteArray> files;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (name == QLatin1String("about.txt"))
            continue;
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

} // namespace

// Qt Test calls the private slots as tests in the order they are declared, and a slot ending in
// _data supplies the rows for the test of the same name. The helpers above the slots are not run
// as tests.
class TestMySqlDatabase : public QObject
{
    Q_OBJECT

    orvtest::MariaDbServer m_server;
    // Holds the SQLite files and the extractor's output folders, and is removed with its contents
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    // Raised before each use and shared by MariaDB databases, SQLite files and the folders of the
    // failure tests. A run may thus produce orv1, then fonts2.db, then bad-3, and no number comes
    // twice.
    int m_databases = 0;

    // A new database on the server, its tables made by orvfontadder.
    QString createdDatabase()
    {
        // The server must have the database and its user before orvfontadder can make tables in
        // it. A failure of either step gives an empty name, which callers must check before they
        // go on.
        const QString name = QStringLiteral("orv%1").arg(++m_databases);
        QString error;
        if (!m_server.addDatabase(name, user, password, &error)) {
            qWarning() << error;
            return QString();
        }
        const orvtest::ProcessResult created = adder(QStringList{"--createDatabase"} + mysqlArguments(name));
        return created.ok() ? name : QString();
    }

    // The SQLite counterpart: there is no server step, and the path itself serves as the database
    // name. An empty string means that the program failed.
    QString createdSqliteDatabase()
    {
        const QString path = m_dir.filePath(QStringLiteral("fonts%1.db").arg(++m_databases));
        return adder({"--createDatabase", "-d", path}).ok() ? path : QString();
    }

    QSqlDatabase mysqlConnection(const QString &database)
    {
        // The result of open() is not passed on. Callers either check isOpen() or let their first
        // query fail with the reason.
        QSqlDatabase db = m_server.connection(QStringLiteral("test-") + database, database, user, password);
        db.open();
        return db;
    }

    QSqlDatabase sqliteConnection(const QString &path)
    {
        // The file path doubles as the connection name. Calling addDatabase with a name already in
        // use would replace that connection, so an existing one is fetched instead.
        QSqlDatabase db = QSqlDatabase::contains(path) ? QSqlDatabase::database(path)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        db.setDatabaseName(path);
        db.open();
        return db;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so a machine without the server is not
        // counted as a failure. A missing Qt driver, checked next, does fail.
        if (orvtest::MariaDbServer::serverBinary().isEmpty())
            QSKIP("No MariaDB server binary (mariadbd); scripts/install-deps.sh installs mariadb-server-core");
        QVERIFY2(QSqlDatabase::isDriverAvailable(QStringLiteral("QMYSQL")),
                 "Qt's MySQL driver is missing; scripts/install-deps.sh installs libqt5sql5-mysql");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // How the programs find the server: the client library reads it.
        qputenv("MYSQL_UNIX_PORT", QFile::encodeName(m_server.socketPath()));
    }

    void cleanupTestCase() { m_server.stop(); }

    // The tables are made with text columns that read as text, blobs that
    // hold a whole feature row, and a character set for every character.
    void createDatabaseMakesTheTables()
    {
        QString error;
        QVERIFY2(m_server.addDatabase(QStringLiteral("orvcreate"), user, password, &error), qPrintable(error));
        // Calls the adder directly instead of using createdDatabase(), because this test needs the
        // exact output, a second run on the same database, and the password given as "-" and
        // supplied through the input.
        const QStringList arguments{"--createDatabase", "--printStdErr", "-d", "orvcreate", "-r", "mysql", "-u", user,
                                    "-p", "-"};
        for (int run = 0; run < 2; ++run) { // a second run finds the tables and changes nothing
            const orvtest::ProcessResult created = adder(arguments, password.toUtf8() + "\n");
            QCOMPARE(created.exitCode, 0);
            QCOMPARE(created.output, QByteArray("Creating database orvcreate (QMYSQL)....\nTables created\n"));
            // With --printStdErr the program reports its settings. The password line must be there
            // but masked, and the real password must not appear anywhere in the error output.
            QVERIFY(created.errors.contains("DB Password: ********\n"));
            QVERIFY(!created.errors.contains(password.toUtf8()));
        }

        QSqlDatabase db = mysqlConnection(QStringLiteral("orvcreate"));
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QVERIFY(db.tables().contains(sql("font")));
        QVERIFY(db.tables().contains(sql("feature")));
        const QSqlRecord font = db.record(sql("font"));
        QCOMPARE(font.count(), 63);
        QCOMPARE(font.field(sql("face_name")).type(), QVariant::String);
        QCOMPARE(font.field(sql("hwi")).type(), QVariant::Int);
        QCOMPARE(db.record(sql("feature")).field(sql("featuredata")).type(), QVariant::ByteArray);

        QSqlQuery query(db);
        // As the programs do: the driver's own choice cannot carry every character.
        QVERIFY(query.exec("SET NAMES utf8mb4"));
        QVERIFY(query.exec(
            "SELECT table_collation, engine FROM information_schema.tables WHERE table_schema = 'orvcreate'"));
        // Counted because a query that returns no rows would skip the loop and pass its checks
        // without testing anything.
        int tables = 0;
        while (query.next()) {
            QVERIFY2(query.value(0).toString().startsWith("utf8mb4"), qPrintable(query.value(0).toString()));
            QCOMPARE(query.value(1).toString(), QStringLiteral("InnoDB"));
            ++tables;
        }
        QCOMPARE(tables, 2);

        // A name beyond the BMP and a full 62-character row fit.
        const QString name = QString::fromUtf8("Fraktur \xF0\x9D\x94\x89 Sans");
        // This is 62 * 245 = 15190 bytes, far beyond the 255 a TINYBLOB holds, so a column type
        // that is too small shows up as a failed insert or a shortened value.
        const QByteArray blob(62 * 245, '\x7f');
        QVERIFY(query.prepare(sql("INSERT INTO font (face_name) VALUES (?)")));
        query.addBindValue(name);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        // character is a reserved word in MySQL and MariaDB, hence the backticks.
        QVERIFY(query.prepare(sql("INSERT INTO feature (font_id, `character`, featuredata) VALUES (1, 0, ?)")));
        query.addBindValue(blob);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY(query.exec(sql("SELECT face_name FROM font")) && query.next());
        // The name contains a character that takes four bytes in UTF-8, one more than MySQL's
        // three-byte utf8 can store. Reading it back unchanged therefore needs utf8mb4 in both the
        // column and the connection.
        QCOMPARE(query.value(0).toString(), name);
        QVERIFY(query.exec(sql("SELECT featuredata FROM feature")) && query.next());
        QCOMPARE(query.value(0).toByteArray(), blob);
    }

    // The same faces in MariaDB and in SQLite give the same reference folder.
    void mysqlAndSqliteGiveTheSameFolder()
    {
        const QString mysql = createdDatabase();
        const QString sqlite = createdSqliteDatabase();
        QVERIFY(!mysql.isEmpty() && !sqlite.isEmpty());

        // The first 20 faces go into both databases in the loop below. The last, faces[20], is
        // held back as the unknown face for the existence check.
        const QList<Face> faces = realFaces(21);
        QCOMPARE(faces.size(), 21);
        for (int i = 0; i < 20; ++i) {
            // Ids start at 1 in a new database, so faces[0] must report 1 and faces[19] must
            // report 20. Equal ids on both sides matter later, when the extracted folders are
            // compared byte for byte.
            const QByteArray inserted = "Font inserted, id:" + QByteArray::number(i + 1) + "\n";
            const orvtest::ProcessResult intoMysql = adder(mysqlArguments(mysql) + faceArguments(faces[i]));
            QCOMPARE(intoMysql.errors, inserted);
            QCOMPARE(intoMysql.exitCode, 0);
            const orvtest::ProcessResult intoSqlite = adder(QStringList{"-d", sqlite} + faceArguments(faces[i]));
            QCOMPARE(intoSqlite.errors, inserted);
            QCOMPARE(intoSqlite.exitCode, 0);
        }

        // The existence check finds a stored face and lets a new one through.
        const orvtest::ProcessResult stored =
            adder(QStringList{"--checkIfExists"} + mysqlArguments(mysql) + faceArguments(faces[3]));
        // Finding the face already stored counts as success: the program says so and ends with 0
        // without inserting.
        QCOMPARE(stored.output, QByteArray("Checking is font exists...Font is already in database... exiting...\n"));
        QCOMPARE(stored.exitCode, 0);
        // The new face goes into both databases so that their contents stay equal for the
        // extraction below. Its id is 21 in MariaDB too, which shows that the refused face before
        // it used up no id.
        for (const QString &database : {mysql, sqlite}) {
            const QStringList target = database == mysql ? mysqlArguments(mysql) : QStringList{"-d", sqlite};
            const orvtest::ProcessResult fresh = adder(QStringList{"--checkIfExists"} + target + faceArguments(faces[20]));
            QCOMPARE(fresh.output, QByteArray("Checking is font exists...Font is not found in database...\n"));
            QCOMPARE(fresh.errors, QByteArray("Font inserted, id:21\n"));
        }
        QCOMPARE(rowCount(mysqlConnection(mysql), "SELECT COUNT(*) FROM font"), 21);

        for (const QString &method : {QStringLiteral("zerocharacter"), QStringLiteral("allcharacters")}) {
            const QString mysqlFolder = m_dir.filePath(QStringLiteral("from-mysql-") + method);
            const QString sqliteFolder = m_dir.filePath(QStringLiteral("from-sqlite-") + method);
            // The password goes in through the input here, which covers that route for the
            // extractor as well. The file name extraction further down passes it as an argument.
            const orvtest::ProcessResult fromMysql =
                extractor(extractMysqlArguments(mysql, "-") + QStringList{"-f", mysqlFolder, "--createfolder", "-m", method},
                          password.toUtf8() + "\n");
            QVERIFY2(fromMysql.exitCode == 0, fromMysql.errors.constData());
            const orvtest::ProcessResult fromSqlite =
                extractor({"-d", sqlite, "-f", sqliteFolder, "--createfolder", "-m", method});
            QVERIFY2(fromSqlite.exitCode == 0, fromSqlite.errors.constData());

            const QMap<QString, QByteArray> expected = folderFiles(sqliteFolder);
            // Two empty folders would also compare as equal, so the SQLite side must first prove
            // to hold a full set of files.
            QVERIFY(expected.size() > 60);
            // The analysis program writes one row per font under character 0,
            // which only the first method reads.
            QCOMPARE(expected.value("ids.bin").size(), method == QLatin1String("zerocharacter") ? 21 * 4 : 0);
            const QMap<QString, QByteArray> actual = folderFiles(mysqlFolder);
            // Comparing the names first catches files that exist on one side only. The loop after
            // it then reports the first file whose bytes differ.
            QCOMPARE(actual.keys(), expected.keys());
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QVERIFY2(actual.value(it.key()) == it.value(), qPrintable(method + ": " + it.key()));
        }

        const orvtest::ProcessResult mysqlNames = extractor(extractMysqlArguments(mysql) + QStringList{"--extractfilenames"});
        const orvtest::ProcessResult sqliteNames = extractor({"-d", sqlite, "--extractfilenames"});
        QCOMPARE(mysqlNames.exitCode, 0);
        // Keeps two empty outputs from passing the comparison below.
        QVERIFY(mysqlNames.output.contains("DejaVu"));
        // Distinct names, in whatever order the engine gives them.
        auto sortedLines = [](const QByteArray &text) {
            QList<QByteArray> lines = text.split('\n');
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        QCOMPARE(sortedLines(mysqlNames.output), sortedLines(sqliteNames.output));
    }

    // Eight processes at once write 200 faces into one database: each face
    // lands once, with its feature row, under the id its process reported.
    void concurrentInsertsStoreEveryFaceOnce_data()
    {
        QTest::addColumn<bool>("mysql");
        QTest::newRow("sqlite") << false;
        QTest::newRow("mariadb") << true;
    }

    void concurrentInsertsStoreEveryFaceOnce()
    {
        QFETCH(bool, mysql);
        const QString database = mysql ? createdDatabase() : createdSqliteDatabase();
        QVERIFY(!database.isEmpty());
        const QStringList target = mysql ? mysqlArguments(database) : QStringList{"-d", database};
        const QList<Face> faces = realFaces(200);
        QCOMPARE(faces.size(), 200);

        // The outer loop tops the pool up to this many processes, waits briefly, then clears out
        // the finished ones. It goes on after the last face has been started until the pool is
        // empty.
        const int parallel = 8;
        std::vector<std::unique_ptr<QProcess>> running;
        QList<int> reported;
        QStringList failures;
        int next = 0;
        while (next < faces.size() || !running.empty()) {
            while (int(running.size()) < parallel && next < faces.size()) {
                auto process = std::make_unique<QProcess>();
                process->start(orvtest::programPath(QStringLiteral("orvfontadder")),
                               target + faceArguments(faces[next]) + QStringList{"--useReducedCharset"});
                // Processes need not finish in the order they were started, so each carries the
                // index of its face for the failure message. The index moves on only after the
                // arguments above were built from it.
                process->setProperty("face", next++);
                running.push_back(std::move(process));
            }
            // No event loop runs in this function, so this wait is what lets a QProcess notice
            // that its program has ended. The limit of 50 ms returns control to the sweep and the
            // refill even while the oldest process is still busy.
            running.front()->waitForFinished(50);
            for (auto it = running.begin(); it != running.end();) {
                QProcess &process = **it;
                if (process.state() != QProcess::NotRunning) {
                    ++it;
                    continue;
                }
                const QByteArray errors = process.readAllStandardError();
                // The pattern is anchored at the start, so a warning printed ahead of the id line
                // makes the run a failure even if it ended with 0.
                const QRegularExpressionMatch match =
                    QRegularExpression(QStringLiteral("^Font inserted, id:(\\d+)\\n$")).match(QString::fromLatin1(errors));
                if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && match.hasMatch())
                    reported.append(match.captured(1).toInt());
                else
                    failures.append(faces[process.property("face").toInt()].path + ": " + QString::fromLocal8Bit(errors));
                // Erasing destroys the QProcess, so the reference to it must not be used
                // afterwards. erase() returns the next element, which is why only the branch for
                // running processes advances the iterator.
                it = running.erase(it);
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        QCOMPARE(reported.size(), 200);
        // A set drops repeats, so a size of 200 means that no two processes reported the same id.
        QCOMPARE(QSet<int>(reported.cbegin(), reported.cend()).size(), 200);

        QSqlDatabase db = mysql ? mysqlConnection(database) : sqliteConnection(database);
        QVERIFY(db.isOpen());
        QCOMPARE(rowCount(db, "SELECT COUNT(*) FROM font"), 200);
        QSqlQuery faceKeys(db);
        // The hash alone would not do: faces of one collection come from the same file and are
        // told apart by face_index.
        QVERIFY(faceKeys.exec(sql("SELECT DISTINCT filehash, face_index FROM font")));
        int distinctFaces = 0;
        while (faceKeys.next())
            ++distinctFaces;
        QCOMPARE(distinctFaces, 200);
        QCOMPARE(rowCount(db, "SELECT COUNT(*) FROM feature"), 200);
        // Every reported id has its font row and exactly one feature row.
        const QList<int> fontIds = column(db, "SELECT id FROM font");
        const QList<int> featureIds = column(db, "SELECT font_id FROM feature");
        // Compares the ids themselves and not just their number, without requiring that they run
        // from 1 to 200 or come in any order.
        QCOMPARE(QSet<int>(fontIds.cbegin(), fontIds.cend()), QSet<int>(reported.cbegin(), reported.cend()));
        QCOMPARE(QSet<int>(featureIds.cbegin(), featureIds.cend()), QSet<int>(reported.cbegin(), reported.cend()));
        // The set comparison above hides repeated font_id values. 200 rows that cover 200
        // different ids leave exactly one row for each font.
        QCOMPARE(featureIds.size(), 200);
        if (!mysql)
            db.close();
    }

    // Processes that add the same faces at once with the existence check
    // store each face once, also when every one of them passed the check
    // before any wrote (the test holds the font table for reading until
    // then): the server's lock holds the others off between their second
    // check and their insert, on whatever machine they run.
    void facesAddedAtOnceAreStoredOnce()
    {
        const QString database = createdDatabase();
        QVERIFY(!database.isEmpty());
        const QList<Face> faces{{orvtest::dejaVuSans(), 0},
                                {QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"), 0},
                                {QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"), 1}};
        // Three faces with three processes each make nine runs. Three of them must insert, and the
        // other six must find the face stored at their second check.
        const int processesPerFace = 3;
        QList<QStringList> runs;
        for (const Face &face : faces) {
            for (int p = 0; p < processesPerFace; ++p)
                runs.append(QStringList{"--checkIfExists", "--useReducedCharset"} + mysqlArguments(database)
                            + faceArguments(face));
        }

        QSqlDatabase holder = m_server.connection(QStringLiteral("holder"), database, user, password);
        QVERIFY(holder.open());
        QSqlQuery hold(holder);
        // A READ lock lets other sessions read the table, so their first check goes through, but
        // makes their writes wait. It belongs to this session, so it has to be released over the
        // same connection.
        QVERIFY2(hold.exec("LOCK TABLES " + sql("font") + " READ"), qPrintable(hold.lastError().text()));
        // The callback releases the lock and captures the query by reference, so hold and its
        // connection must stay alive until this call returns.
        const QList<orvtest::AdderOutcome> outcomes =
            orvtest::addersPastTheirCheck(runs, [&hold] { hold.exec(QStringLiteral("UNLOCK TABLES")); });
        holder.close();

        const QByteArray notFound("Checking is font exists...Font is not found in database...\n");
        int inserted = 0;
        for (const orvtest::AdderOutcome &outcome : outcomes) {
            QVERIFY(outcome.finished && !outcome.crashed);
            QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
            // An inserting process reports its id on the error stream. One that came too late has
            // an empty error stream and the "already in database" line after the "not found" line
            // of its first check. Both end with 0.
            if (outcome.err.startsWith("Font inserted, id:")) {
                QCOMPARE(outcome.out, notFound);
                ++inserted;
            } else {
                QCOMPARE(outcome.out, notFound + "Font is already in database... exiting...\n");
                QCOMPARE(outcome.err, QByteArray());
            }
        }
        QCOMPARE(inserted, faces.size());
        QSqlDatabase db = mysqlConnection(database);
        QCOMPARE(rowCount(db, "SELECT COUNT(*) FROM font"), faces.size());
        // Three rows in all and three different pairs of hash and index together mean one row per
        // face. Either count alone would miss a face stored twice while another is lacking.
        QCOMPARE(rowCount(db, "SELECT COUNT(DISTINCT filehash, face_index) FROM font"), faces.size());
        QCOMPARE(rowCount(db, "SELECT COUNT(*) FROM feature"), faces.size());
    }

    // Each failure ends with exit code 1 and says what went wrong.
    void badInputEndsWithOne_data()
    {
        // The setup column is empty for no database, "tables" for a complete one, and "no feature"
        // for one whose feature table is dropped. In the arguments, %1 stands for the database
        // name and %2 for the output folder, because neither is known until the row runs.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");

        const QStringList face = faceArguments({orvtest::dejaVuSans(), 0}) + QStringList{"--useReducedCharset"};
        QTest::newRow("create, wrong password")
            << "orvfontadder" << "" << (QStringList{"--createDatabase"} + mysqlArguments("orvcreate", "wrong"))
            << QByteArray("Failed to open database\nExiting...\n");
        QTest::newRow("insert, wrong password")
            << "orvfontadder" << "tables" << (mysqlArguments("%1", "wrong") + face)
            << QByteArray("Access denied");
        QTest::newRow("insert, no such database")
            << "orvfontadder" << "" << (mysqlArguments("orvmissing") + face) << QByteArray("Inserting font in DB failed\n");
        QTest::newRow("insert, no feature table")
            << "orvfontadder" << "no feature" << (mysqlArguments("%1") + face)
            << QByteArray("Inserting features in DB failed!\n");
        QTest::newRow("extract, wrong password")
            << "orvextractfeatures" << "tables"
            << (extractMysqlArguments("%1", "wrong") + QStringList{"-f", "%2", "--createfolder", "--printStdErr"})
            << QByteArray("Access denied");
        QTest::newRow("extract, no feature table")
            << "orvextractfeatures" << "no feature"
            << (extractMysqlArguments("%1") + QStringList{"-f", "%2", "--createfolder", "--printStdErr"})
            << QByteArray("doesn't exist");
    }

    void badInputEndsWithOne()
    {
        QFETCH(QString, program);
        QFETCH(QString, setup);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);

        QString database;
        if (!setup.isEmpty()) {
            database = createdDatabase();
            QVERIFY(!database.isEmpty());
            // One stored face, so that an extraction would have something to write.
            QVERIFY(adder(mysqlArguments(database) + faceArguments({orvtest::dejaVuSerif(), 0})).ok());
            if (setup == QLatin1String("no feature")) {
                // The drop comes after the first face has been stored, since storing a face needs
                // both tables.
                QSqlQuery drop(mysqlConnection(database));
                QVERIFY2(drop.exec("DROP TABLE " + sql("feature")), qPrintable(drop.lastError().text()));
            }
        }
        const QString folder = m_dir.filePath(QStringLiteral("bad-%1").arg(++m_databases));
        // Changes only this row's own copy of the arguments. Rows with an empty setup contain no
        // %1, so the empty database name is never put into a command line.
        for (QString &argument : arguments)
            argument = argument.replace("%1", database).replace("%2", folder);

        const orvtest::ProcessResult result = program == QLatin1String("orvfontadder") ? adder(arguments)
                                                                                         : extractor(arguments);
        QCOMPARE(result.exitCode, 1);
        // Both streams are searched together, so a row need not say which one carries its message.
        QVERIFY2((result.output + result.errors).contains(message), (result.output + result.errors).constData());
        QVERIFY(!result.errors.contains("Font inserted"));
        // In the row without a feature table the insert fails at the features, after the font
        // step. A count of 1 shows that the new font row was not left behind without its features.
        if (!database.isEmpty()) // nothing was added beside the one face
            QCOMPARE(rowCount(mysqlConnection(database), "SELECT COUNT(*) FROM font"), 1);
        QVERIFY(!QFile::exists(folder + "/ids.bin"));
    }

    // Runs last: the server stops between two inserts and comes back.
    void serverGoneBetweenInserts()
    {
        const QString database = createdDatabase();
        QVERIFY(!database.isEmpty());
        QCOMPARE(adder(mysqlArguments(database) + faceArguments({orvtest::dejaVuSans(), 0})).errors,
                 QByteArray("Font inserted, id:1\n"));

        // The stored face and the database remain for the restart below. Until then both programs
        // must fail with 1, the adder naming the failed connection.
        m_server.stop();
        const orvtest::ProcessResult gone = adder(mysqlArguments(database) + faceArguments({orvtest::dejaVuSerif(), 0}));
        QCOMPARE(gone.exitCode, 1);
        QVERIFY2(gone.errors.contains("Inserting font in DB failed\n"), gone.errors.constData());
        QVERIFY2(gone.errors.contains("Can't connect"), gone.errors.constData());
        const orvtest::ProcessResult extract =
            extractor(extractMysqlArguments(database) + QStringList{"-f", m_dir.filePath("gone"), "--createfolder"});
        QCOMPARE(extract.exitCode, 1);

        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QSqlDatabase db = mysqlConnection(database);
        QVERIFY(db.isOpen());
        // The count must be 1: 0 would mean that the first face was lost over the restart, and 2
        // that the failed insert had left a row.
        QCOMPARE(rowCount(db, "SELECT COUNT(*) FROM font"), 1);
        QCOMPARE(rowCount(db, "SELECT COUNT(*) FROM feature"), 1);
    }
};

// The class is declared with Q_OBJECT in a source file and not in a header, so the moc output has
// to be included here, after the class definition.
ORV_REGISTER_TEST(TestMySqlDatabase)
#include "tst_mysqldatabase.moc"
