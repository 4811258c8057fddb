#include "fontdatabase.h"

#include "databaseconnectionfactory.h"
#include "databasetablegateway.h"
#include "encryptedtransformationstrategy.h"
#include "featureserializedtransformationstrategy.h"
#include "fontserializedtransformationstrategy.h"
#include "scramblers.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString fontTable = QStringLiteral("font");

// The application_id of a file that notes its analysis revision: "ORV" and
// the revision in the low byte.
const qint64 revisionTag = 0x4f525600;
const int revisionMask = 0xff;

bool readPragma(QSqlDatabase db, const char *name, qint64 *value)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !query.next())
        return false;
    *value = query.value(0).toLongLong();
    return true;
}
const QString featureTable = QStringLiteral("feature");

// The columns of table "font" in the order of FontDatabase::FontTableColumn.
// Exempt columns hold integers stored as written; every other column holds
// scrambled text.
struct ColumnSpec
{
    const char *name;
    bool exempt;
};

const ColumnSpec fontColumns[] = {
    {"id", true}, {"file_name", false}, {"original_file_name", false}, {"active", true},
    {"face_name", false}, {"style", false}, {"menu_family_name", false},
    {"menu_style_name", false}, {"full_name", false}, {"ps_name", false},
    {"sfnt_ps_name", false}, {"bold", true}, {"italic", true}, {"deleted", true},
    {"mono", false}, {"smallcaps", false}, {"ligature", false}, {"serif", false},
    {"version", false}, {"vendor", false}, {"vendor_url", false}, {"designer", false},
    {"designer_url", false}, {"description", false}, {"trademark", false},
    {"other_info", false}, {"format", false}, {"foundry", false}, {"added", false},
    {"used", false}, {"downloaded", false}, {"rating", false}, {"license", false},
    {"license_url", false}, {"format_details", false}, {"embedding_rights", false},
    {"comments", false}, {"other_info2", false}, {"style_field", true},
    {"serif_style", true}, {"hwi", true}, {"hhe", true}, {"hwe", true},
    {"supported_subsets", false}, {"italic_angle", true}, {"specific_width", true},
    {"specific_height", true}, {"filehash", false}, {"notes", false}, {"tags", false},
    {"latin_metrics_correction", false}, {"full_metrics_correction", false},
    {"sc_all", true}, {"sc_body", true}, {"sc_head", true}, {"face_index", true},
    {"activated", false}, {"deactivated", false}, {"last_seen", false},
    {"filter_bits", false}, {"online_id", true}, {"online_source", false},
    {"is_purchased", true},
};
static_assert(sizeof(fontColumns) / sizeof(fontColumns[0]) == FontDatabase::is_purchased + 1,
              "one entry per font column");

const char *const featureColumns[] = {"font_id", "character", "featuredata"};

// An SQL word of the creation statements that the identifier scramble
// does not know; it is kept out of the scramble (see scrambledStatement).
const QString growingKeyWord = QStringLiteral("AUTOINCREMENT");

// MySQL tables hold every character a font name may have, those outside the
// BMP included (MySQL's "utf8" cannot), and take part in transactions, so a
// font row and its feature row are stored together; kept out of the
// scramble as well.
const QString mysqlCharsetClause = QStringLiteral("CHARSET=utf8mb4");
const QString mysqlEngineClause = QStringLiteral("ENGINE=InnoDB");
const QString mysqlTableOptions = QStringLiteral(" ") + mysqlEngineClause + QStringLiteral(" DEFAULT ") + mysqlCharsetClause;

// Written with the plain names; only SQL words that the identifier scramble
// leaves alone, and the growing-key word, may appear besides them.
QString fontTableStatement(const QString &keyDeclaration, const QString &table = fontTable)
{
    QStringList columns;
    for (const ColumnSpec &column : fontColumns) {
        const QString name = QString::fromLatin1(column.name);
        if (name == QLatin1String("id"))
            columns.append(QStringLiteral("id ") + keyDeclaration);
        else
            columns.append(name + (column.exempt ? QStringLiteral(" INTEGER") : QStringLiteral(" TEXT")));
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(QStringLiteral(", ")));
}

// The key of a SQLite font table: it keeps growing, so that the id of a
// removed font is never handed to another one, also after a restart.
const QString sqliteKeyDeclaration = QStringLiteral("INTEGER PRIMARY KEY ") + growingKeyWord;

const QString featureTableStatement = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS feature (font_id INTEGER, character INTEGER, featuredata BLOB)");
const QString featureIndexStatement =
    QStringLiteral("CREATE INDEX IF NOT EXISTS feature_font_id ON feature (font_id)");
const QString fileNameIndexStatement =
    QStringLiteral("CREATE INDEX IF NOT EXISTS font_file_name ON font (file_name)");

} // namespace

const char *gatewayExecuteFunctionName(FontDatabase::FontTableColumn)
{
    return "DatabaseTableGateway<enum FontDatabase::FontTableColumn>::execute";
}

const char *gatewayExecuteFunctionName(FontDatabase::FeatureTableColumn)
{
    return "DatabaseTableGateway<enum FontDatabase::FeatureTableColumn>::execute";
}

FontDatabase::FontDatabase(const QString &path, QObject *parent)
    : QObject(parent)
    , m_fontColumnNames(fontColumnNameTable())
    , m_featureColumnNames(featureColumnNameTable())
    , m_fontExemptColumns(fontExemptColumnSet())
    , m_featureExemptColumns(featureExemptColumnSet())
{
    DatabaseConnectionFactory::ConnectionDescription description;
    description.driver = QStringLiteral("QSQLITE");
    description.databaseName = path;
    description.port = -1;
    description.numericalPrecisionPolicy = 0;
    description.writeAheadLog = true;

    m_fontTransformation.reset(new EncryptedTransformationStrategy<FontTableColumn>(
        QSharedPointer<FontSerializedTransformationStrategy>::create(), m_fontExemptColumns));
    m_featureTransformation.reset(new EncryptedTransformationStrategy<FeatureTableColumn>(
        QSharedPointer<FeatureSerializedTransformationStrategy>::create(),
        m_featureExemptColumns));

    m_connectionFactory.reset(new DatabaseConnectionFactory(description));

    // A new file gets both tables. A file that lost one of them (an earlier
    // creation that failed half way) is repaired; a file holding only tables
    // of something else is left alone.
    QSqlDatabase db = database();
    const QStringList tables = db.tables(QSql::Tables);
    auto hasTable = [&tables](const QString &plain) {
        return tables.contains(scrambleSqlString(plain), Qt::CaseInsensitive);
    };
    const bool hasFont = hasTable(fontTable);
    const bool hasFeature = hasTable(featureTable);
    if (tables.isEmpty() || hasFont != hasFeature)
        createTables(db, tables.isEmpty());
    else if (hasFont && !hasGrowingKey(db))
        migrateToGrowingKey(db);

    m_fontGateway.reset(new FontGateway(m_connectionFactory, fontTable, id, m_fontColumnNames,
                                        m_fontTransformation));
    m_featureGateway.reset(new FeatureGateway(m_connectionFactory, featureTable, font_id,
                                              m_featureColumnNames, m_featureTransformation));
}

FontDatabase::~FontDatabase() = default;

QSqlDatabase FontDatabase::database() const
{
    return m_connectionFactory->database();
}

FontDatabase::FontGateway *FontDatabase::fontTableGateway() const
{
    return m_fontGateway.data();
}

FontDatabase::FeatureGateway *FontDatabase::featureTableGateway() const
{
    return m_featureGateway.data();
}

QStringList FontDatabase::schemaStatements(const QString &driver, int *count)
{
    QStringList statements;
    if (driver == QLatin1String("QSQLITE")) {
        statements << fontTableStatement(sqliteKeyDeclaration)
                   << featureTableStatement << featureIndexStatement << fileNameIndexStatement;
    } else if (driver == QLatin1String("QMYSQL")) {
        // MySQL cannot index a TEXT column without a prefix length, so only
        // the feature index exists there.
        statements << fontTableStatement(QStringLiteral("INTEGER PRIMARY KEY AUTO_INCREMENT")) + mysqlTableOptions
                   << featureTableStatement + mysqlTableOptions << featureIndexStatement;
    }
    if (count && !statements.isEmpty())
        *count = statements.size();
    return statements;
}

QHash<QString, FontDatabase::FontTableColumn> FontDatabase::fontColumnNameTable()
{
    QHash<QString, FontTableColumn> names;
    for (int i = 0; i <= is_purchased; ++i)
        names.insert(QString::fromLatin1(fontColumns[i].name), FontTableColumn(i));
    return names;
}

QHash<QString, FontDatabase::FeatureTableColumn> FontDatabase::featureColumnNameTable()
{
    QHash<QString, FeatureTableColumn> names;
    for (int i = 0; i <= featuredata; ++i)
        names.insert(QString::fromLatin1(featureColumns[i]), FeatureTableColumn(i));
    return names;
}

QSet<FontDatabase::FontTableColumn> FontDatabase::fontExemptColumnSet()
{
    QSet<FontTableColumn> exempt;
    for (int i = 0; i <= is_purchased; ++i) {
        if (fontColumns[i].exempt)
            exempt.insert(FontTableColumn(i));
    }
    return exempt;
}

QSet<FontDatabase::FeatureTableColumn> FontDatabase::featureExemptColumnSet()
{
    return {font_id, character, featuredata};
}

int FontDatabase::analysisRevision() const
{
    return analysisRevision(database());
}

bool FontDatabase::setAnalysisRevision(int revision)
{
    return setAnalysisRevision(database(), revision);
}

int FontDatabase::analysisRevision(QSqlDatabase db)
{
    qint64 id = 0;
    qint64 version = 0;
    if (!readPragma(db, "application_id", &id))
        return -1;
    if ((id & ~qint64(revisionMask)) == revisionTag)
        return int(id & revisionMask);
    if (!readPragma(db, "user_version", &version))
        return -1;
    return int(qBound<qint64>(0, version, revisionMask));
}

bool FontDatabase::setAnalysisRevision(QSqlDatabase db, int revision)
{
    // A write of its own: the file is switched first, as for any write.
    QSqlError busy;
    if (!DatabaseConnectionFactory::switchPendingToWal(db, &busy)) {
        qDebug().noquote() << "E_1_Cannot note the analysis revision of the font database:" << busy.text();
        return false;
    }
    QSqlQuery query(db);
    if (revision >= 0 && revision <= revisionMask
        && query.exec(QStringLiteral("PRAGMA application_id = %1").arg(revisionTag | revision)))
        return true;
    qDebug().noquote() << "E_1_Cannot note the analysis revision of the font database:" << query.lastError().text();
    return false;
}

bool FontDatabase::createTables(QSqlDatabase db, bool newFile)
{
    int count = 0;
    const QStringList statements = schemaStatements(db.driverName(), &count);
    // All or nothing: a table without its partner would stay broken. Taken
    // for writing at once, so that the lock is waited for here.
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    QSqlError busy;
    if (!DatabaseConnectionFactory::switchPendingToWal(db, &busy)) {
        qDebug().noquote() << "E_1_Failed to start the table creation:" << busy.text();
        return false;
    }
    QSqlQuery begin(db);
    if (!(sqlite ? begin.exec(QStringLiteral("BEGIN IMMEDIATE")) : db.transaction())) {
        qDebug().noquote() << "E_1_Failed to start the table creation:"
                           << (sqlite ? begin.lastError() : db.lastError()).text();
        return false;
    }
    for (const QString &statement : statements) {
        const QString scrambled = scrambledStatement(statement);
        qDebug().noquote() << "Executing:\n" + scrambled;
        QSqlQuery query(db);
        if (!query.exec(scrambled)) {
            qDebug().noquote() << "E_1_Failed to execute the SQL!!!" << query.lastError().text();
            query.finish();
            db.rollback();
            return false;
        }
        qDebug().noquote() << "SQL executed ok";
    }
    // Only a new file holds nothing but what this analysis will write; a
    // file that lost a table keeps the revision of its records.
    if (newFile && db.driverName() == QLatin1String("QSQLITE") && !setAnalysisRevision(db, AnalysisRevision)) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        qDebug().noquote() << "E_1_Failed to execute the SQL!!!" << db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

QString FontDatabase::scrambledStatement(const QString &plain)
{
    // The scramble works word by word, so the pieces around the kept word
    // come out as they would in one piece.
    QString scrambled;
    int from = 0;
    for (;;) {
        int at = -1;
        QString kept;
        for (const QString &word : {growingKeyWord, mysqlCharsetClause, mysqlEngineClause}) {
            const int found = plain.indexOf(word, from);
            if (found >= 0 && (at < 0 || found < at)) {
                at = found;
                kept = word;
            }
        }
        if (at < 0)
            return scrambled + scrambleSqlString(plain.mid(from));
        scrambled += scrambleSqlString(plain.mid(from, at - from)) + kept;
        from = at + kept.size();
    }
}

bool FontDatabase::hasGrowingKey(QSqlDatabase db)
{
    if (db.driverName() != QLatin1String("QSQLITE"))
        return true;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(scrambleSqlString(fontTable));
    if (!query.exec() || !query.next())
        return true; // nothing to migrate that could be read
    return query.value(0).toString().contains(growingKeyWord, Qt::CaseInsensitive);
}

bool FontDatabase::migrateToGrowingKey(QSqlDatabase db)
{
    // Files made before ids were kept unique hand the id of a removed newest
    // font out again. The table is rebuilt with a growing key, rows and ids
    // unchanged, in one transaction: an interrupted migration leaves the old
    // table as it was and runs again at the next open. The counter starts
    // past every id the file still shows, feature rows included.
    const QString table = scrambleSqlString(fontTable);
    const QString rebuilt = scrambleSqlString(QStringLiteral("font_rebuilt"));
    const QString idColumn = scrambleSqlString(QStringLiteral("id"));
    QStringList columnList;
    for (const ColumnSpec &column : fontColumns)
        columnList.append(scrambleSqlString(QString::fromLatin1(column.name)));
    const QString columns = columnList.join(QLatin1Char(','));

    auto run = [&db](const QString &statement, const QVariantList &values = QVariantList()) {
        QSqlQuery query(db);
        bool ok = query.prepare(statement);
        for (const QVariant &value : values)
            query.addBindValue(value);
        ok = ok && query.exec();
        if (!ok)
            qDebug().noquote() << "E_1_Migration statement failed:" << statement << query.lastError().text();
        return ok;
    };
    // Taken for writing at once: another program opening the file at the same
    // time waits instead of migrating it too.
    QSqlError busy;
    if (!DatabaseConnectionFactory::switchPendingToWal(db, &busy)) {
        qDebug().noquote() << "E_1_Cannot migrate" << db.databaseName() << "to unique font ids yet:" << busy.text();
        return false;
    }
    if (!run(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool ok = hasGrowingKey(db)
        || (run(scrambledStatement(fontTableStatement(sqliteKeyDeclaration, QStringLiteral("font_rebuilt"))))
            && run(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 ORDER BY %4").arg(rebuilt, columns, table, idColumn))
            && run(QStringLiteral("DROP TABLE %1").arg(table))
            && run(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, table))
            && run(scrambledStatement(fileNameIndexStatement))
            && run(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?"), {table})
            && run(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?, max(coalesce((SELECT max(%1) FROM %2), 0), "
                                  "coalesce((SELECT max(%3) FROM %4), 0))")
                       .arg(idColumn, table, scrambleSqlString(QStringLiteral("font_id")),
                            scrambleSqlString(featureTable)),
                   {table}));
    if (ok && run(QStringLiteral("COMMIT"))) {
        qDebug().noquote() << "Font ids of" << db.databaseName() << "are kept unique from now on";
        return true;
    }
    run(QStringLiteral("ROLLBACK"));
    qDebug().noquote() << "E_1_Cannot migrate" << db.databaseName()
                       << "to unique font ids; trying again at the next open";
    return false;
}
