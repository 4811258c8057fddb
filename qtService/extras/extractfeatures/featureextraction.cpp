/*
 * Reads font feature vectors from an SQL database or a feature XML file and hands them to a
 * FeatureFolderWriter, while FeatureMaxima collects the maxima. Each folder routine gets its
 * source working first and opens the writer only then, so a failed statement or unreadable XML
 * leaves the writer unopened. After that, addFont() yields the index under which the font's rows
 * are stored. Whether the scrambled or the plain statement ran is carried along to decide how
 * texts are read. Listing the font file names shares the statement handling but uses no writer.
 */
#include "featureextraction.h"

#include "featurefolder.h"
#include "featurefolderwriter.h"
#include "featuremaxima.h"
#include "fontattributerecord.h"
#include "fontclassificationstringmapper.h"
#include "orvxmlfeatureparser.h"
#include "scramblers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QtDebug>

namespace sim {

namespace {

constexpr int chunkBytes = 1 + FeatureFolder::RowBytes; // code byte and one vector

// Runs the statement scrambled, else plain; *scrambled tells which ran.
bool execScrambledOrPlain(QSqlQuery &query, const QString &statement, bool *scrambled)
{
    // Must be set before exec(). The rows are only walked with next(), so the driver need not keep
    // those already passed.
    query.setForwardOnly(true);
    if (query.exec(scrambleSqlString(statement))) {
        *scrambled = true;
        return true;
    }
    if (query.exec(statement)) {
        *scrambled = false;
        return true;
    }
    // When both attempts fail, *scrambled is left untouched and lastError() belongs to the plain
    // statement, which is the text the callers log.
    return false;
}

QString filterColumn(QSqlDatabase db)
{
    // The literal 0 takes the column's place in the select list, so the positions after it stay
    // the same and the filter bits read as 0.
    return columnExists(db, QStringLiteral("font"), QStringLiteral("filter_bits")) ? QStringLiteral("o.filter_bits")
                                                                                     : QStringLiteral("0");
}

// The columns both database methods select first, by position.
enum Column {
    // The order must match selectList exactly, since values are fetched by number. Columns a
    // method adds itself start at ScHead + 1, which is 12.
    FaceName, FeatureData, FontId, Hwi, Hwe, Hhe, OtherInfo2, ItalicAngle, SpecificWidth, ScAll, ScBody, ScHead
};

// The text ends with a comma, so a statement must append at least one more column before its
// "from".
const QString selectList = QStringLiteral(
    "select o.face_name,f.featuredata,f.font_id,o.hwi,o.hwe,o.hhe,o.other_info2,o.italic_angle,"
    "o.specific_width,o.sc_all,o.sc_body,o.sc_head,");

// Turns database rows into attribute records; keeps the run's family keys.
class RecordBuilder
{
public:
    explicit RecordBuilder(bool scrambled)
        : m_scrambled(scrambled)
    {
    }

    QString text(const QSqlQuery &query, int column) const
    {
        // Only texts go through here; numbers and feature data are read from the query directly.
        const QString value = query.value(column).toString();
        return m_scrambled ? unscrambleValueString(value) : value;
    }

    // The classification text of the row, when it is not a symbol font.
    bool accepts(const QSqlQuery &query) const
    {
        // The statement's own "not like" sees the text as stored. This test sees it unscrambled
        // and ignores case, so it also catches symbol fonts the query let through.
        if (!text(query, OtherInfo2).contains(QLatin1String("symbol"), Qt::CaseInsensitive))
            return true;
        qDebug() << "M_2_Symbol font left out:" << query.value(FontId).toInt();
        return false;
    }

    // Call this once per font: family groups are numbered in the order their keys first turn up
    // here. filterColumn is a parameter because the two database methods place that column
    // differently.
    FontAttributeRecord build(const QSqlQuery &query, int filterColumn)
    {
        FontAttributeRecord record;
        // A NULL or non-numeric column becomes 0.
        const auto number = [&query](int column) { return qint64(query.value(column).toInt()); };
        record.fontId = number(FontId);
        record.hwi = number(Hwi);
        record.hwe = number(Hwe);
        record.hhe = number(Hhe);
        record.italicAngle = number(ItalicAngle);
        record.specificWidth = number(SpecificWidth);
        record.scAll = number(ScAll);
        record.scBody = number(ScBody);
        record.scHead = number(ScHead);
        // Read as 64 bits without a sign; the int conversion used for the other numbers would lose
        // the upper flags.
        record.filterBits = query.value(filterColumn).toULongLong();
        const QString otherInfo2 = text(query, OtherInfo2);
        record.classBits = classificationBitsFromText(otherInfo2);
        record.serif = otherInfo2.contains(QLatin1String("serif"), Qt::CaseInsensitive) ? 1 : 0;

        const QString key = familyKey(text(query, FaceName));
        int group = m_familyKeys.value(key, -1);
        if (group < 0) {
            // The size before the insertion is the next free number: the first key gets 0, the
            // second 1, and a repeated key finds its old group.
            group = m_familyKeys.size();
            m_familyKeys.insert(key, group);
        }
        record.familyGroup = group;
        qDebug() << "M_2_" << Q_FUNC_INFO << record.fontId << record.filterBits;
        return record;
    }

private:
    bool m_scrambled;
    QHash<QString, int> m_familyKeys; // key (case-sensitive) to its group
};

void logStatementFailure(const QSqlQuery &query, const QString &statement)
{
    qDebug() << "E_0_" << query.lastError().text() << statement;
}

// A vector shorter than one row cannot be used; a longer one is cut to it.
bool usableVector(const QByteArray &data, qint64 fontId, int code)
{
    // Rows are handed on as bare pointers without a length, so this check is what keeps a short
    // blob from being read past its end.
    if (data.size() < FeatureFolder::RowBytes) {
        qDebug() << "W_1_Feature vector of font" << fontId << "character" << code << "has only" << data.size()
                 << "bytes; skipped";
        return false;
    }
    if (data.size() > FeatureFolder::RowBytes)
        qDebug() << "W_1_Feature vector of font" << fontId << "character" << code << "has" << data.size()
                 << "bytes; only the first" << FeatureFolder::RowBytes << "are used";
    return true;
}

void storeRow(FeatureFolderWriter &writer, FeatureMaxima &maxima, int index, int code, const char *row, qint64 fontId)
{
    // row must point to at least RowBytes bytes. A refused row is reported only for common
    // characters; for other codes it is dropped silently.
    if (!writer.setRow(index, code, row) && FeatureFolder::isCommonCharacter(code))
        qDebug() << "W_1_Second vector of font" << fontId << "for character" << code << "dropped";
    // Raised even when setRow() refused the row, so the maxima cover every whole vector read and
    // not just the stored ones.
    maxima.raise(row);
}

} // namespace

QString fontIdClause(const QString &ids)
{
    // The result starts with " and", so it fits only behind an existing "where" condition. For
    // example "5, x,007" gives " and o.id in (5,7)", with x logged and ignored.
    if (ids.isEmpty())
        return QString();
    QStringList numbers;
    for (const QString &part : ids.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (ok)
            numbers.append(QString::number(id));
        else
            qDebug() << "W_0_Not a font id, ignored:" << part;
    }
    // A text such as "," or "x" was meant as a limit. Returning an empty clause here would select
    // every font instead of none.
    if (numbers.isEmpty())
        return QStringLiteral(" and 1=0");
    return QStringLiteral(" and o.id in (") + numbers.join(QLatin1Char(',')) + QLatin1Char(')');
}

bool columnExists(QSqlDatabase db, const QString &table, const QString &column)
{
    // Running the statement is the whole test: no row is fetched, so an empty table counts as
    // having the column. Both names go into the statement unescaped and must be fixed identifiers,
    // not input.
    QSqlQuery query(db);
    bool scrambled = false;
    return execScrambledOrPlain(query, QStringLiteral("select ") + column + QStringLiteral(" from ") + table,
                                &scrambled);
}

QString familyKey(const QString &faceName)
{
    // The list is walked once in this order, so each prefix is removed at most once and the order
    // matters. "Adobe  ITC Avant" loses "Adobe ", then the spare space, then "ITC ". "Adobe The
    // Sans" keeps "The", because that entry has already been passed.
    static const char *const prefixes[] = {"the ", "adobe ", "mt ", "p 22 ", "lust ", "af ",
                                           "archive ", "sasson ", "urv ", " ", "itc ", "kozuka "};
    QString key = faceName;
    for (const char *prefix : prefixes) {
        if (key.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            key.remove(0, int(qstrlen(prefix)));
    }
    key = key.trimmed();
    // Hyphens separate words too, so "Sans-Serif Pro" yields "Sans".
    key.replace(QLatin1Char('-'), QLatin1Char(' '));
    const QStringList parts = key.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A name with no word left returns what remains of it, so fonts with empty names all share one
    // family.
    return parts.isEmpty() ? key : parts.first();
}

quint64 classificationBitsFromText(const QString &text)
{
    FontClassificationStringMapper *mapper = FontClassificationStringMapper::instance();
    quint64 bits = 0;
    for (int n = 1; n <= 15; ++n) {
        const QString name = mapper->toString(vez::StaticFont::Classification(n));
        // An empty name must be skipped, because every text contains the empty string and the bit
        // would be set for all fonts. Bit 0 is never set, as n starts at 1.
        if (!name.isEmpty() && text.contains(name, Qt::CaseInsensitive))
            bits |= quint64(1) << n;
    }
    return bits;
}

bool extractZeroCharacter(QSqlDatabase db, FeatureFolderWriter &writer, FeatureMaxima &maxima, const QString &ids)
{
    // This probe runs a query of its own, before the main statement is built.
    const QString filter = filterColumn(db);
    // Feature rows without a font row drop out despite the left join: their other_info2 is NULL,
    // and "not like" on NULL is not true. The id clause has to come before "order by".
    const QString statement = selectList + filter
        + QStringLiteral(" from feature f left join font o on (f.font_id=o.id) where o.other_info2 not like "
                         "'%symbol%' and f.character=0")
        + fontIdClause(ids) + QStringLiteral(" order by f.font_id");
    QElapsedTimer timer;
    timer.start();

    QSqlQuery query(db);
    bool scrambled = false;
    if (!execScrambledOrPlain(query, statement, &scrambled)) {
        logStatementFailure(query, statement);
        return false;
    }
    // Opened with false because this method adds no info lines.
    if (!writer.open(false)) {
        qDebug() << "E_0_" << writer.errorString();
        return false;
    }

    RecordBuilder builder(scrambled);
    const int filterIndex = ScHead + 1;
    while (query.next()) {
        if (!builder.accepts(query))
            continue;
        // Each row is taken for a new font, so no map from id to index is kept. The font is added
        // before its blob is examined and keeps its record even if no whole vector follows.
        const FontAttributeRecord record = builder.build(query, filterIndex);
        const quint32 id = query.value(FontId).toUInt();
        const int index = writer.addFont(record, id);

        const QByteArray blob = query.value(FeatureData).toByteArray();
        // The division rounds down: with 245-byte chunks, 500 bytes give 2 vectors and the last 10
        // bytes are skipped with a warning.
        const int chunks = blob.size() / chunkBytes;
        if (blob.size() % chunkBytes != 0 || chunks == 0)
            qDebug() << "W_1_Feature data of font" << record.fontId << "holds" << blob.size() << "bytes," << chunks
                     << "whole vectors; the rest is skipped";
        for (int i = 0; i < chunks; ++i) {
            const char *chunk = blob.constData() + i * chunkBytes;
            // The cast fixes the sign whatever the platform's plain char is: a code byte of 200
            // arrives as -56.
            storeRow(writer, maxima, index, static_cast<signed char>(chunk[0]), chunk + 1, record.fontId);
        }
    }
    qDebug() << "M_1_Done in" << timer.elapsed() << "ms";
    return true;
}

bool extractAllCharacters(QSqlDatabase db, FeatureFolderWriter &writer, FeatureMaxima &maxima, const QString &ids)
{
    const QString filter = filterColumn(db);
    const QString from = QStringLiteral(" from feature f left join font o on (f.font_id=o.id) where o.other_info2 "
                                        "not like '%symbol%' and f.`character`!=0");
    const QString head = selectList + QStringLiteral("f.`character`,") + filter;
    // The optional names stand last, so both statements share the positions of all columns before
    // them.
    const QString statementA = head + QStringLiteral(", o.ps_name,o.classname") + from + fontIdClause(ids);
    const QString statementB = head + from + fontIdClause(ids);
    QElapsedTimer timer;
    timer.start();

    QSqlQuery query(db);
    bool scrambled = false;
    // A failure here is taken to mean that the name columns are missing, and the shorter statement
    // is tried next. Only the failure of both ends the run.
    bool withNames = execScrambledOrPlain(query, statementA, &scrambled);
    if (!withNames && !execScrambledOrPlain(query, statementB, &scrambled)) {
        logStatementFailure(query, statementB);
        return false;
    }
    if (!writer.open(withNames)) {
        qDebug() << "E_0_" << writer.errorString();
        return false;
    }

    // Continues the shared columns: Character is 12, Filter 13. PsName and ClassName exist only in
    // the first statement and may be read only when withNames is set.
    enum { Character = ScHead + 1, Filter, PsName, ClassName };
    RecordBuilder builder(scrambled);
    QHash<qint64, int> indexOfId;
    // Remembers rejected fonts, so that a symbol font is tested and logged once and not for each
    // of its characters.
    QSet<qint64> leftOut;
    while (query.next()) {
        const qint64 fontId = query.value(FontId).toInt();
        if (leftOut.contains(fontId))
            continue;
        // Rows of one font need not be adjacent, so its index is looked up for each row; -1 marks
        // a font not yet added.
        int index = indexOfId.value(fontId, -1);
        if (index < 0) {
            if (!builder.accepts(query)) {
                leftOut.insert(fontId);
                continue;
            }
            index = writer.addFont(builder.build(query, Filter), query.value(FontId).toUInt());
            indexOfId.insert(fontId, index);
            // One info line is added right after each new font, which keeps the lines in the same
            // order as the records.
            if (withNames)
                writer.addInfoLine(query.value(PsName).toString().toLocal8Bit(),
                                   query.value(ClassName).toString().toLocal8Bit());
        }
        const int code = query.value(Character).toInt();
        const QByteArray data = query.value(FeatureData).toByteArray();
        if (usableVector(data, fontId, code))
            storeRow(writer, maxima, index, code, data.constData(), fontId);
    }
    qDebug() << "M_1_Done in" << timer.elapsed() << "ms";
    return true;
}

bool extractFromXml(const QString &xmlFile, FeatureFolderWriter &writer, FeatureMaxima &maxima)
{
    QList<XmlFeatureRecord> records;
    // The whole file is parsed before the writer is opened, so malformed XML produces no partial
    // output.
    if (!OrvXmlFeatureParser::parse(xmlFile, records)) {
        qDebug() << "E_0_Cannot read the feature XML" << xmlFile;
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    if (!writer.open(true)) {
        qDebug() << "E_0_" << writer.errorString();
        return false;
    }

    QHash<int, int> indexOfId;
    for (const XmlFeatureRecord &xml : qAsConst(records)) {
        int index = indexOfId.value(xml.id, -1);
        if (index < 0) {
            // Serif flag, face name and format come from the first record of an id; later records
            // add only their vectors. No symbol test is made here.
            FontAttributeRecord record;
            record.fontId = xml.id;
            record.serif = xml.serif ? 1 : 0;
            index = writer.addFont(record, quint32(xml.id));
            indexOfId.insert(xml.id, index);
            writer.addInfoLine(xml.faceName.toLocal8Bit(), xml.format.toLocal8Bit());
        }
        if (usableVector(xml.featureData, xml.id, xml.character))
            storeRow(writer, maxima, index, xml.character, xml.featureData.constData(), xml.id);
    }
    qDebug() << "M_1_Done in" << timer.elapsed() << "ms";
    return true;
}

bool extractFileNames(QSqlDatabase db, std::FILE *out)
{
    QSqlQuery query(db);
    bool scrambled = false;
    const QString statement = QStringLiteral("select distinct file_name from font");
    if (!execScrambledOrPlain(query, statement, &scrambled)) {
        logStatementFailure(query, statement);
        return false;
    }
    while (query.next()) {
        const QString name = query.value(0).toString();
        // Names are written in the local 8-bit encoding, unscrambled first if the scrambled
        // statement was the one that ran.
        const QByteArray line = (scrambled ? unscrambleValueString(name) : name).toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
    }
    std::fflush(out);
    return true;
}

} // namespace sim
