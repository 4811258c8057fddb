#pragma once

#include "testpaths.h"
#include "testprocess.h"

#include "featurefolder.h"
#include "fontattributerecord.h"
#include "scramblers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <QtTest>

#include <cfloat>

// Running orvfindsimilar on small reference folders written by the tests.
namespace findtest {

struct Run : orvtest::ProgramRun
{
    // The decoded result text of the standard output.
    QString text() const { return QString::fromUtf8(decodeScrambledBase64(out)); }
    // The result lines without their line breaks.
    QStringList lines() const { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline Run run(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    return orvtest::runBuiltProgram<Run>(QStringLiteral("orvfindsimilar"), arguments, input);
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// A row of 61 equal values.
inline QByteArray row(float value)
{
    return sim::FeatureFolder::rowBytes(QVector<float>(sim::FeatureFolder::ValueCount, value));
}

inline QByteArray rowOf(const QVector<float> &values)
{
    return sim::FeatureFolder::rowBytes(values);
}

// A reference folder: ids, maxima, character files and attribute records,
// each written as given (so tests can write broken ones).
class Folder
{
public:
    explicit Folder(const QString &path)
        : m_path(path)
    {
        QDir().mkpath(path);
    }

    QString path() const { return m_path; }
    QString file(const QString &name) const { return sim::FeatureFolder::filePath(m_path, name); }

    void setIds(const QVector<quint32> &ids)
    {
        QByteArray data;
        for (quint32 id : ids) {
            char bytes[4];
            qToLittleEndian(id, bytes);
            data.append(bytes, 4);
        }
        writeFile(file(QStringLiteral("ids.bin")), data);
    }
    void setMaxima(float value) { setMaximaBytes(row(value)); }
    void setMaximaBytes(const QByteArray &bytes) { writeFile(file(QStringLiteral("maximums.bin")), bytes); }
    void setRows(char character, const QByteArray &rows)
    {
        writeFile(file(sim::FeatureFolder::featureFileName(int(static_cast<signed char>(character)))), rows);
    }
    void setRecords(const QVector<sim::FontAttributeRecord> &records)
    {
        QByteArray data;
        for (const sim::FontAttributeRecord &record : records)
            data += record.toBytes();
        writeFile(file(QStringLiteral("features_new.bin")), data);
    }

private:
    QString m_path;
};

// The worked folder: ids 10, 20, 30, maxima 1, "a" rows 0, 0.5 and 0.25;
// "b" rows 1, 1 and 0 on request.
inline void writeWorkedFolder(Folder &folder, bool withB = false)
{
    folder.setIds({10, 20, 30});
    folder.setMaxima(1.0f);
    folder.setRows('a', row(0.0f) + row(0.5f) + row(0.25f));
    if (withB)
        folder.setRows('b', row(1.0f) + row(1.0f) + row(0.0f));
}

// Lines as groups of equal scores: the order of fonts with the same score is
// not defined, so each group is compared as a set.
inline QList<QSet<QString>> tieGroups(const QStringList &lines)
{
    QList<QSet<QString>> groups;
    QString lastScore;
    for (const QString &line : lines) {
        const QString score = line.section(QLatin1Char(':'), 1);
        if (groups.isEmpty() || score != lastScore)
            groups.append(QSet<QString>());
        groups.last().insert(line);
        lastScore = score;
    }
    return groups;
}

} // namespace findtest
