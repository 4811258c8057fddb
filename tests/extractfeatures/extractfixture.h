/*
 * Starts orvextractfeatures and builds the small SQLite databases it is tested on. FixtureDatabase
 * creates its tables on construction and keeps a named connection, which its other methods look up
 * again by name; the options given at the start decide columns and scrambling for everything added
 * later. The free functions make the vector bytes that are passed to addFeature(). The connection
 * closes with the object, so a test ends the object's scope before the program reads the file.
 */
#pragma once

#include "testpaths.h"
#include "testprocess.h"

#include "featurefolder.h"
#include "scramblers.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QtTest>

// Running orvextractfeatures and building small font databases for it.
namespace extracttest {

using Run = orvtest::ProgramRun;

inline Run run(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    return orvtest::runBuiltProgram(QStringLiteral("orvextractfeatures"), arguments, input);
}

// A file that cannot be opened reads as empty, so a test that cares about the difference has to
// check separately that the file exists.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One font and character vector of a blob: code byte and 244 vector bytes.
inline QByteArray chunk(int code, const QByteArray &row)
{
    // The cast keeps one byte, so codes above 127 are possible: 233 is stored as E9, which is -23
    // when read as a signed char.
    return QByteArray(1, char(code)) + row;
}

// A row of 61 values: `first`, then `step` apart.
inline QByteArray vector(float first, float step = 0.25f)
{
    // A quarter and its small multiples are exact in binary, so rows can be compared byte for
    // byte. vector(1) runs from 1, 1.25, 1.5 up to 1 + 0.25 * 60 = 16.
    QVector<float> values(sim::FeatureFolder::ValueCount);
    for (int j = 0; j < values.size(); ++j)
        values[j] = first + step * float(j);
    return sim::FeatureFolder::rowBytes(values);
}

// A font database with only the columns the extraction reads, plain or
// scrambled as the font store writes it.
class FixtureDatabase
{
public:
    // The defaults give zero numbers and null texts, so a test sets only what it is about.
    // addFont() stores null texts as empty ones, except psName and className.
    struct Font
    {
        int id = 0;
        QString faceName;
        QString otherInfo2;
        int hwi = 0, hwe = 0, hhe = 0, italicAngle = 0, specificWidth = 0, scAll = 0, scBody = 0, scHead = 0;
        qulonglong filterBits = 0;
        QString psName, className, fileName;
    };

    // Bit flags: a combination such as Scrambled | WithFilterBits is 3, which is no enumerator, so
    // options travel as int.
    enum Option { NoOption = 0, Scrambled = 1, WithFilterBits = 2, WithNames = 4, WithoutFeatureTable = 8 };

    FixtureDatabase(const QString &path, int options)
        : m_path(path)
        , m_options(options)
        , m_name(QStringLiteral("fixture-") + path)
    {
        // The path is part of the connection name, so fixtures for different files can be open
        // together. A second one for the same path would replace the first one's connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // QVERIFY leaves the enclosing function with a plain return, so it fits only constructors
        // and void functions; exec() and insert() are void for that reason.
        QVERIFY(db.open());
        QString columns = QStringLiteral("id INTEGER PRIMARY KEY, face_name TEXT, other_info2 TEXT, hwi INTEGER, "
                                         "hwe INTEGER, hhe INTEGER, italic_angle INTEGER, specific_width INTEGER, "
                                         "sc_all INTEGER, sc_body INTEGER, sc_head INTEGER, file_name TEXT");
        if (options & WithFilterBits)
            columns += QStringLiteral(", filter_bits INTEGER");
        if (options & WithNames)
            columns += QStringLiteral(", ps_name TEXT, classname TEXT");
        exec(QStringLiteral("CREATE TABLE font (") + columns + QLatin1Char(')'));
        if (!(options & WithoutFeatureTable))
            exec(QStringLiteral("CREATE TABLE feature (font_id INTEGER, character INTEGER, featuredata BLOB)"));
    }

    ~FixtureDatabase()
    {
        // The temporary handle dies at the end of this statement. A handle still alive would make
        // removeDatabase() warn that the connection is in use.
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    QString path() const { return m_path; }

    void addFont(const Font &font)
    {
        // Names and values are matched by position, so a new column needs an entry at the same
        // place in both lists, and in the CREATE TABLE text as well.
        QStringList names{"id", "face_name", "other_info2", "hwi", "hwe", "hhe", "italic_angle", "specific_width",
                          "sc_all", "sc_body", "sc_head", "file_name"};
        QVariantList values{font.id, text(font.faceName), text(font.otherInfo2), font.hwi, font.hwe, font.hhe,
                            font.italicAngle, font.specificWidth, font.scAll, font.scBody, font.scHead,
                            text(font.fileName)};
        if (m_options & WithFilterBits) {
            names << "filter_bits";
            values << font.filterBits;
        }
        if (m_options & WithNames) {
            names << "ps_name" << "classname";
            values << font.psName << font.className; // stored as given
        }
        insert(QStringLiteral("font"), names, values);
    }

    // The font id is not checked against the font table, so a test can store a feature without a
    // font. The data is a QVariant so that NULL can be stored too.
    void addFeature(int fontId, int character, const QVariant &data)
    {
        insert(QStringLiteral("feature"), {"font_id", "character", "featuredata"}, {fontId, character, data});
    }

private:
    QVariant text(const QString &value) const
    {
        // An empty text, never NULL: NULL fails every "not like" test.
        const QString stored = (m_options & Scrambled) ? scrambleValueString(value) : value;
        return QVariant(stored.isNull() ? QString(QLatin1String("")) : stored);
    }

    QString sql(const QString &statement) const
    {
        // Scrambles the whole statement, table and column names included. Values are bound
        // afterwards and do not pass through here; text() scrambles those with a function of their
        // own.
        return (m_options & Scrambled) ? scrambleSqlString(statement) : statement;
    }

    void exec(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        QVERIFY2(query.exec(sql(statement)), qPrintable(query.lastError().text()));
    }

    void insert(const QString &table, const QStringList &names, const QVariantList &values)
    {
        QStringList marks;
        for (int i = 0; i < names.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery query(QSqlDatabase::database(m_name));
        QVERIFY(query.prepare(sql(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))))));
        for (const QVariant &value : values)
            query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }

    QString m_path;
    int m_options;
    QString m_name;
};

} // namespace extracttest
