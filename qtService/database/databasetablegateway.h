/*
 * Turns lists of columns, records or search criteria into SQL for one table and hands rows back as
 * a RecordList. Reads build a text with plain names, pass it through prepare, bind their values
 * and end in resultOf, which calls execute. Writes open a DatabaseTransaction first, then prepare,
 * bind and execute, and commit last. Texts are transformed in prepare and values by toDatabase
 * before they are bound, so callers work with plain names and values throughout. The writing
 * methods that take records step through them by moving the cursor the list shares, so the
 * caller's own position in that list changes.
 */
#pragma once

#include "columndatatransformationstrategy.h"
#include "combinedrecordreadstrategy.h"
#include "databaseconnectionfactory.h"
#include "databasetransaction.h"
#include "fontdatabase.h"
#include "objectpropertyrecordreadstrategy.h"
#include "propertymappedcriteria.h"
#include "recordlist.h"
#include "sqlrecordreadstrategy.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <optional>

// All SQL of one table of the font database. Each statement is built from
// fixed patterns and the plain table and column names, passed through the
// table's transformation (which scrambles the identifiers), prepared on the
// calling thread's connection and given its values through "?" placeholders.
// Failures are logged and show to the caller as false, 0, invalid ids or an
// empty result.
template<typename Column>
class DatabaseTableGateway
{
public:
    using TransformationPtr = QSharedPointer<ColumnDataTransformationStrategy<Column>>;

    // nameToColumn is the only source of column names: it is kept as given for reading rows and
    // reversed in the body for writing SQL.
    DatabaseTableGateway(QSharedPointer<DatabaseConnectionFactory> connectionFactory,
                         const QString &table, Column idColumn,
                         const QHash<QString, Column> &nameToColumn,
                         TransformationPtr transformation)
        : m_connectionFactory(std::move(connectionFactory))
        , m_transformation(std::move(transformation))
        , m_table(table)
        , m_idColumn(idColumn)
        , m_nameToColumn(nameToColumn)
    {
        // If two names map to one column, the one visited last is kept, and QHash gives no fixed
        // order, so each column should have a single name here.
        for (auto it = m_nameToColumn.cbegin(); it != m_nameToColumn.cend(); ++it)
            m_columnToName.insert(it.value(), it.key());
    }

    virtual ~DatabaseTableGateway() = default;

    // The SQL texts get their column names from here, directly or through columnNames. A column
    // without an entry gives an empty name. An override does not reach the reading side, because
    // resultOf hands over m_nameToColumn itself.
    virtual QString columnName(Column column) const { return m_columnToName.value(column); }

    virtual QStringList columnNames(const QList<Column> &columns) const
    {
        // Keeps the order of the list: insert pairs these names with its placeholders and values
        // by position.
        QStringList names;
        for (Column column : columns)
            names.append(columnName(column));
        return names;
    }

    // The plain name, as it stands before the transformation.
    QString tableName() const { return m_table; }

    // An order column below 0 means no ordering, a limit of 0 or below no limit.
    RecordList<Column> select(const QList<Column> &columns = QList<Column>(), int orderColumn = -1,
                              bool descending = false, int limit = -1)
    {
        QSqlQuery query(m_connectionFactory->database());
        const QString text = QStringLiteral("SELECT %1 FROM %2").arg(columnList(columns), m_table);
        if (!prepare(query, text, orderColumn, descending, limit))
            return RecordList<Column>();
        // Nothing is bound here, as a select without conditions has no placeholders.
        return resultOf(query);
    }

    // The rows whose id column equals the value; the value is bound.
    RecordList<Column> selectWhereEquals(const QVariant &value,
                                         const QList<Column> &columns = QList<Column>())
    {
        QSqlQuery query(m_connectionFactory->database());
        const QString text = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                 .arg(columnList(columns), m_table, columnName(m_idColumn));
        if (!prepare(query, text))
            return RecordList<Column>();
        // Bound only after the prepare, and in its stored form, since the comparison is made
        // against what the table holds.
        query.addBindValue(m_transformation->toDatabase(m_idColumn, value));
        return resultOf(query);
    }

    // The rows that satisfy flat criteria: an And root (or a root with one
    // child) whose children compare a mapped property. Anything else would
    // become SQL that means something else, so it is refused with an empty
    // result and a log line.
    RecordList<Column> selectMatching(const PropertyMappedCriteria &criteria,
                                      const QList<Column> &columns = QList<Column>(),
                                      int orderColumn = -1, bool descending = false,
                                      int limit = -1);

    // Inserts every row in one transaction (a savepoint when the caller has
    // one open); per row the new id, or an invalid value when that row's
    // insert failed. When the transaction cannot be committed nothing is
    // stored and every entry is invalid.
    QList<QVariant> insert(const RecordList<Column> &records)
    {
        QList<QVariant> ids;
        const QList<Column> columns = records.columns();
        QStringList placeholders;
        for (int i = 0; i < columns.size(); ++i)
            placeholders.append(QStringLiteral("?"));
        const int rows = records.rowCount();
        // One invalid entry per row, so that the result still matches the records by position when
        // nothing was stored.
        auto allFailed = [rows] {
            QList<QVariant> failed;
            for (int row = 0; row < rows; ++row)
                failed.append(QVariant());
            return failed;
        };
        QSqlDatabase db = m_connectionFactory->database();
        DatabaseTransaction transaction(db);
        if (!transaction.isActive()) {
            logTransactionFailure(db);
            return allFailed();
        }
        bool aborted = false;
        {
            // The inner block ends the query's life before the commit below, so no statement of
            // this insert is still open at that point.
            QSqlQuery query(db);
            const QString text = QStringLiteral("INSERT INTO %1 (%2) VALUES(%3)")
                                     .arg(m_table, columnNames(columns).join(QLatin1Char(',')),
                                          placeholders.join(QLatin1Char(',')));
            // Prepared once for all rows: after each execution the next addBindValue starts again
            // at the first placeholder.
            const bool prepared = prepare(query, text);
            for (int row = 0; row < rows; ++row) {
                // The list is const but its cursor is shared through a pointer, so its position
                // can be moved. A list without a source has no row to move to.
                if (records.cursor->source)
                    records.cursor->row = row;
                // The failed prepare is already logged. The loop still runs to give one invalid id
                // per row, and the commit then closes a transaction that changed nothing.
                if (!prepared) {
                    ids.append(QVariant());
                    continue;
                }
                // Values are taken by position, which works because columns is the record list's
                // own column order, unchanged.
                for (int j = 0; j < columns.size(); ++j)
                    query.addBindValue(m_transformation->toDatabase(columns.at(j), records.cursor->valueAt(j)));
                if (execute(query)) {
                    // Read at once, because the next row's insert replaces it.
                    ids.append(query.lastInsertId());
                } else if (DatabaseConnectionFactory::isInTransaction(db)) {
                    ids.append(QVariant()); // only this row is lost
                } else {
                    // SQLite ends the whole transaction on some errors, such as a full disk. The
                    // rows inserted before are then gone too, and going on would store the later
                    // ones outside any transaction.
                    aborted = true; // the database dropped the whole transaction
                    break;
                }
            }
        }
        // After an abort there is nothing left to commit, so the commit is skipped. In both cases
        // the ids collected so far name rows that do not exist and must not be returned.
        if (aborted || !transaction.commit()) {
            logTransactionFailure(db);
            return allFailed();
        }
        return ids;
    }

    // Writes every row's columns under its id, all or nothing. Rows whose id
    // matched no row (a removed font) change nothing; their positions go to
    // `missingRows` when given.
    bool update(const RecordList<Column> &records, QList<int> *missingRows = nullptr)
    {
        // The id column only selects the row and is never assigned. Records that hold no other
        // column count as a success without touching the database, and missingRows is then left as
        // it was.
        QList<Column> columns = records.columns();
        columns.removeAll(m_idColumn);
        if (columns.isEmpty())
            return true;
        QStringList assignments;
        for (Column column : qAsConst(columns))
            assignments.append(QStringLiteral("%1 = ?").arg(columnName(column)));
        QSqlDatabase db = m_connectionFactory->database();
        DatabaseTransaction transaction(db);
        if (!transaction.isActive()) {
            logTransactionFailure(db);
            return false;
        }
        bool ok = true;
        QList<int> missing;
        {
            // As in insert, the block destroys the query before the commit.
            QSqlQuery query(db);
            const QString text = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                     .arg(m_table, assignments.join(QLatin1Char(',')),
                                          columnName(m_idColumn));
            ok = prepare(query, text);
            const int rows = records.rowCount();
            for (int row = 0; ok && row < rows; ++row) {
                if (records.cursor->source)
                    records.cursor->row = row;
                // Looked up by column rather than by position, since taking out the id column has
                // shifted the positions against those of the records.
                for (Column column : qAsConst(columns))
                    query.addBindValue(m_transformation->toDatabase(column, records.cursor->value(column)));
                // Bound last because its placeholder stands in the WHERE, after those of the
                // assignments.
                query.addBindValue(m_transformation->toDatabase(m_idColumn, records.cursor->value(m_idColumn)));
                ok = execute(query);
                // SQLite counts the rows the WHERE matched, even if the new values equal the old
                // ones, so 0 means that no row has this id.
                if (ok && query.numRowsAffected() == 0)
                    missing.append(row);
            }
        }
        // The first failed row ends the loop and the method leaves without a commit. Only a failed
        // commit is logged here, as prepare and execute have logged their own failures.
        if (!ok || !transaction.commit()) {
            if (ok)
                logTransactionFailure(db);
            return false;
        }
        // Filled in only after the commit, so a caller that gets false finds its list unchanged.
        if (missingRows)
            *missingRows = missing;
        return true;
    }

    // Deletes the rows whose id column equals one of the records' ids; long
    // lists in chunks, all in one transaction.
    bool removeIn(const RecordList<Column> &records)
    {
        const int rows = records.rowCount();
        // The ids are collected in stored form first, so the chunks below can be cut from a plain
        // list and bound without another conversion.
        QVariantList ids;
        ids.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            records.cursor->row = row;
            ids.append(m_transformation->toDatabase(m_idColumn, records.cursor->value(m_idColumn)));
        }
        if (ids.isEmpty())
            return true;
        QSqlDatabase db = m_connectionFactory->database();
        DatabaseTransaction transaction(db);
        if (!transaction.isActive()) {
            logTransactionFailure(db);
            return false;
        }
        // One placeholder is needed per id and a statement takes only maxBoundValues of them. With
        // a limit of 3, for example, 7 ids would go out as 3, 3 and 1.
        for (int first = 0; first < ids.size(); first += DatabaseConnectionFactory::maxBoundValues) {
            const QVariantList chunk = ids.mid(first, DatabaseConnectionFactory::maxBoundValues);
            QStringList placeholders;
            for (int i = 0; i < chunk.size(); ++i)
                placeholders.append(QStringLiteral("?"));
            // A new query for each chunk, as the last one may have fewer placeholders. It is
            // destroyed at the end of the round, before the commit.
            QSqlQuery query(db);
            const QString text = QStringLiteral("DELETE FROM %1 WHERE %2 IN(%3)")
                                     .arg(m_table, columnName(m_idColumn), placeholders.join(QLatin1Char(',')));
            // Returning here skips the commit, so the chunks already deleted are not committed
            // either.
            if (!prepare(query, text))
                return false;
            for (const QVariant &id : chunk)
                query.addBindValue(id);
            if (!execute(query))
                return false;
        }
        // The only commit, reached when every chunk has succeeded.
        return transaction.commit();
    }

    bool removeAll()
    {
        QSqlDatabase db = m_connectionFactory->database();
        DatabaseTransaction transaction(db);
        if (!transaction.isActive()) {
            logTransactionFailure(db);
            return false;
        }
        QSqlQuery query(db);
        // The chain stops at the first failure, so a delete that failed is never committed.
        return prepare(query, QStringLiteral("DELETE FROM %1").arg(m_table)) && execute(query) && transaction.commit();
    }

    // A result of 0 stands for an empty table as well as for a failed query; only the log tells
    // them apart.
    int count()
    {
        QSqlQuery query(m_connectionFactory->database());
        if (!prepare(query, QStringLiteral("SELECT COUNT(*) FROM %1").arg(m_table)) || !execute(query))
            return 0;
        return query.next() ? query.value(0).toInt() : 0;
    }

    // Runs a prepared query with its values bound; a failure is logged with
    // the statement and its values.
    bool execute(QSqlQuery &query)
    {
        if (query.exec())
            return true;
        DatabaseConnectionFactory::noteError(query.lastError());
        const QString text = query.lastQuery();
        const QVariantList values = query.boundValues().values();
        qDebug().noquote() << gatewayExecuteFunctionName(Column()) << query.lastError().text()
                           << "error type:" << int(query.lastError().type()) << text;
        // Shows whether a failure came from a text and a value list that do not fit together.
        qDebug().noquote() << "placeHolderCount:" << text.count(QLatin1Char('?'))
                           << "valueCount:" << values.size();
        const QMap<QString, QVariant> bound = query.boundValues();
        for (auto it = bound.cbegin(); it != bound.cend(); ++it)
            qDebug().noquote() << it.key() << it.value();
        return false;
    }

private:
    // An empty list asks for all columns.
    QString columnList(const QList<Column> &columns) const
    {
        return columns.isEmpty() ? QStringLiteral("*") : columnNames(columns).join(QLatin1Char(','));
    }

    // The direction word is added after the identifier scramble, which
    // would otherwise take it for a name.
    bool prepare(QSqlQuery &query, const QString &text, int orderColumn = -1,
                 bool descending = false, int limit = -1)
    {
        // The order of the steps is also the order SQL demands: ORDER BY, then the direction, then
        // LIMIT. For a descending order and a limit of 10, the column name goes through the
        // transformation with the text, and " DESC LIMIT 10" is added to the result.
        QString statement = text;
        if (orderColumn >= 0)
            statement += QStringLiteral(" ORDER BY %1").arg(columnName(Column(orderColumn)));
        statement = m_transformation->transformQuery(statement);
        if (orderColumn >= 0)
            statement += descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        if (limit > 0)
            statement += QStringLiteral(" LIMIT %1").arg(limit);
        // Must be set before the query runs. Qt then need not keep rows it has passed, but the
        // result can be walked only once, forwards.
        query.setForwardOnly(true);
        if (query.prepare(statement))
            return true;
        DatabaseConnectionFactory::noteError(query.lastError());
        qDebug().noquote() << gatewayExecuteFunctionName(Column()) << query.lastError().text()
                           << "error type:" << int(query.lastError().type()) << statement;
        return false;
    }

    // A read that stopped part-way counts as failed: its rows would look
    // like the whole answer.
    RecordList<Column> resultOf(QSqlQuery &query)
    {
        if (!execute(query))
            return RecordList<Column>();
        // The strategy gets the name map and the transformation because the result's columns carry
        // stored names and values, which have to be turned back.
        const auto rows = QSharedPointer<SqlRecordReadStrategy<Column>>::create(query, m_nameToColumn,
                                                                               m_transformation);
        if (!rows->isComplete()) {
            qDebug().noquote() << gatewayExecuteFunctionName(Column()) << "E_1_The read stopped part-way:"
                               << rows->errorText();
            return RecordList<Column>();
        }
        return RecordList<Column>(rows);
    }

    // Reads the error from the connection, not from a query: it serves failures to begin or
    // commit, where no statement of this class failed.
    void logTransactionFailure(const QSqlDatabase &db) const
    {
        DatabaseConnectionFactory::noteError(db.lastError());
        qDebug().noquote() << gatewayExecuteFunctionName(Column()) << db.lastError().text()
                           << "error type:" << int(db.lastError().type());
    }

    QSharedPointer<DatabaseConnectionFactory> m_connectionFactory;
    TransformationPtr m_transformation;
    QString m_table;
    // The column that selectWhereEquals, update and removeIn find their rows by.
    Column m_idColumn;
    // Used when rows are read: from a name to its column.
    QHash<QString, Column> m_nameToColumn;
    // The reverse, built in the constructor and used when SQL is written.
    QHash<Column, QString> m_columnToName;
};

// Works in three steps: the first loop checks the terms and counts their values, then it is
// decided whether an In list must be split, and the last loop builds and runs one statement per
// piece. Everything is checked before the database is asked.
template<typename Column>
RecordList<Column> DatabaseTableGateway<Column>::selectMatching(const PropertyMappedCriteria &criteria,
                                                                const QList<Column> &columns,
                                                                int orderColumn, bool descending,
                                                                int limit)
{
    // A member of a template is compiled only where it is used, so gateways for other column types
    // still build as long as they do not call this.
    static_assert(std::is_same<Column, FontDatabase::FontTableColumn>::value,
                  "criteria map properties to font columns");
    const SearchCriteriaPtr root = criteria.criteria;
    if (!root || root->isEmpty())
        return select(columns);

    auto refuse = [](const QString &why) {
        qDebug().noquote() << "E_1_Search criteria cannot be translated to SQL:" << why;
        return RecordList<Column>();
    };
    const QList<SearchCriteriaPtr> children = root->children();
    if (root->logicalOperator() != SearchCriteria::And && children.size() > 1)
        return refuse(QStringLiteral("the terms of the root are not joined with And"));

    struct Term
    {
        // A set of flags, so several can be set at once and the order of the tests decides. Equal
        // wins over In in both loops, which keeps the count of values in step with the
        // placeholders made later.
        int op;
        Column column;
        QVariant value;
        QVariantList elements; // of an In term, each once
    };
    QList<Term> terms;
    int boundValues = 0;
    // Index in terms of the In term with the most elements, -1 while there is none.
    int largestIn = -1;
    for (const SearchCriteriaPtr &child : children) {
        if (child->isLogical() || !child->isValid())
            return refuse(QStringLiteral("a term is a group or incomplete"));
        const QString property = child->propertyName();
        // The map leads from column to property, so the search runs over its values; the first
        // column mapped to the property is taken.
        auto mapped = criteria.properties.cbegin();
        while (mapped != criteria.properties.cend() && mapped.value() != property)
            ++mapped;
        if (mapped == criteria.properties.cend())
            return refuse(QStringLiteral("property %1 has no column").arg(property));
        const Column column = mapped.key();
        const int op = child->comparisonOperator();
        Term term{op, column, child->value(), QVariantList()};
        if (!(op & SearchCriteria::Equal) && (op & SearchCriteria::In)) {
            // Repeated elements are dropped: the same value in two pieces would return its rows
            // twice.
            const QVariantList elements = SearchCriteria::valueList(term.value);
            for (const QVariant &element : elements) {
                if (!term.elements.contains(element))
                    term.elements.append(element);
            }
            // The term is appended only at the end of the round, so terms.size() is the index it
            // will get. Of two lists of equal length the first is kept.
            if (largestIn < 0 || term.elements.size() > terms.at(largestIn).elements.size())
                largestIn = terms.size();
            boundValues += term.elements.size();
        } else if (op & (SearchCriteria::Contains | SearchCriteria::StartsWith) && !(op & SearchCriteria::Equal)) {
            // LIKE sees the stored text: it only means "contains" where that
            // text is the plain one and holds no LIKE wildcard.
            const QString needle = term.value.toString();
            // The needle must come out of the transformation unchanged. Wildcards are refused
            // because "a_b" would also match "axb": in LIKE an underscore stands for any one
            // character.
            if (SearchCriteria::isIntSet(term.value)
                || m_transformation->toDatabase(column, needle).toString() != needle
                || needle.contains(QLatin1Char('%')) || needle.contains(QLatin1Char('_')))
                return refuse(QStringLiteral("no substring search on column %1").arg(columnName(column)));
            ++boundValues;
        } else if (op & (SearchCriteria::Equal | SearchCriteria::Less | SearchCriteria::Greater
                         | SearchCriteria::GreaterOrEqual)) {
            ++boundValues;
        } else {
            return refuse(QStringLiteral("unknown operator %1").arg(op));
        }
        terms.append(term);
    }

    // A list longer than a statement takes is asked for in pieces (each row
    // has one value, so no row comes twice), all within one read transaction.
    int split = -1;
    if (boundValues > DatabaseConnectionFactory::maxBoundValues) {
        split = largestIn;
        // Pieces would each be sorted and limited on their own, so the joined rows would be
        // neither in order nor within the limit. With Not, a row excluded by one piece would come
        // back through another. The last test keeps room for at least one element per piece, so
        // pieceSize cannot be 0.
        if (orderColumn >= 0 || limit > 0 || (terms.at(split).op & SearchCriteria::Not)
            || boundValues - terms.at(split).elements.size() >= DatabaseConnectionFactory::maxBoundValues)
            return refuse(QStringLiteral("too many values for one statement"));
    }
    // The other terms are repeated in each piece and take their share of the limit first. With a
    // limit of 10, 3 other values and 25 elements, a piece holds 7.
    const int pieceSize = split < 0 ? 0
        : DatabaseConnectionFactory::maxBoundValues - (boundValues - terms.at(split).elements.size());
    // Rounded up: 25 elements in pieces of 7 give (25 + 6) / 7 = 4 statements, the last with 4
    // elements.
    const int pieces = split < 0 ? 1 : (terms.at(split).elements.size() + pieceSize - 1) / pieceSize;

    QSqlDatabase db = m_connectionFactory->database();
    // Needed only for a split: a single statement sees one state of the table by itself, while a
    // write between two pieces could otherwise mix two states. It stays open until the method
    // returns.
    std::optional<DatabaseTransaction> snapshot;
    if (split >= 0) {
        snapshot.emplace(db, DatabaseTransaction::Read);
        if (!snapshot->isActive())
            return RecordList<Column>();
    }
    QList<typename RecordList<Column>::SourcePtr> parts;
    for (int piece = 0; piece < pieces; ++piece) {
        QStringList texts;
        // Placeholders are matched by position, so values are appended in the same order as the
        // terms' texts.
        QVariantList values;
        for (int t = 0; t < terms.size(); ++t) {
            const Term &term = terms.at(t);
            const QString name = columnName(term.column);
            const int op = term.op;
            QString text;
            if (op & SearchCriteria::Equal) {
                text = QStringLiteral("%1 = ?").arg(name);
                values.append(m_transformation->toDatabase(term.column, term.value));
            } else if (op & SearchCriteria::In) {
                // Only the split term is cut; mid returns what is left for the last piece.
                const QVariantList elements = t == split ? term.elements.mid(piece * pieceSize, pieceSize)
                                                         : term.elements;
                QStringList placeholders;
                for (const QVariant &element : elements) {
                    placeholders.append(QStringLiteral("?"));
                    values.append(m_transformation->toDatabase(term.column, element));
                }
                // A term without elements gives "IN()", which SQLite accepts and which is true for
                // no row.
                text = QStringLiteral("%1 IN(%2)").arg(name, placeholders.join(QLatin1Char(',')));
            } else if (op & SearchCriteria::Less) {
                text = QStringLiteral("%1 < ?").arg(name);
                values.append(m_transformation->toDatabase(term.column, term.value));
            } else if (op & SearchCriteria::Greater) {
                text = QStringLiteral("%1 > ?").arg(name);
                values.append(m_transformation->toDatabase(term.column, term.value));
            } else if (op & SearchCriteria::GreaterOrEqual) {
                text = QStringLiteral("%1 >= ?").arg(name);
                values.append(m_transformation->toDatabase(term.column, term.value));
            } else {
                // Only Contains and StartsWith get this far, as the first loop refused unknown
                // operators. A needle "ab" becomes "%ab%" or "ab%". SQLite's LIKE ignores case for
                // ASCII letters by default.
                text = QStringLiteral("%1 LIKE ?").arg(name);
                const QString stored = m_transformation->toDatabase(term.column, term.value).toString();
                values.append((op & SearchCriteria::Contains) ? QStringLiteral("%") + stored + QStringLiteral("%")
                                                              : stored + QStringLiteral("%"));
            }
            // NOT binds less tightly than the comparisons but more tightly than AND, so it negates
            // just this term without brackets. A NULL in the column satisfies neither a comparison
            // with a value nor its negation.
            if (op & SearchCriteria::Not)
                text = QStringLiteral("NOT ") + text;
            texts.append(text);
        }
        QSqlQuery query(db);
        const QString statement = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                      .arg(columnList(columns), m_table, texts.join(QStringLiteral(" AND ")));
        if (!prepare(query, statement, orderColumn, descending, limit))
            return RecordList<Column>();
        for (const QVariant &value : qAsConst(values))
            query.addBindValue(value);
        const RecordList<Column> rows = resultOf(query);
        // One failed piece discards the ones already read, since the rest would pass for the whole
        // answer.
        if (!rows.ok())
            return RecordList<Column>();
        parts.append(rows.source);
    }
    if (parts.size() == 1)
        return RecordList<Column>(parts.first());
    // Joins the pieces' rows into one list, in the order the pieces were read.
    return RecordList<Column>(QSharedPointer<CombinedRecordReadStrategy<Column>>::create(parts));
}
