/*
 * Builds the sample fonts, column maps and record lists that the font database tests work with,
 * and gives them two ways to look at an outcome: the sqlite3 program run on the database file, and
 * the log lines caught while a step runs.
 */
#pragma once

#include "databasetablegateway.h"
#include "encryptedtransformationstrategy.h"
#include "fontserializedtransformationstrategy.h"
#include "fontdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "staticfont.h"

#include "testprocess.h"
#include <QtTest>

// Helpers shared by the font database tests.
namespace fontdbtest {

using Column = FontDatabase::FontTableColumn;
using PropertyMap = QHash<FontDatabase::FontTableColumn, QString>;

// Column to record property for every stored column of the font table.
inline PropertyMap propertyMap()
{
    return RelationalFontRepositoryStrategy::fontPropertyMap();
}

// Derived from the full map, so a column added there is inserted too without a change here.
inline PropertyMap insertMap()
{
    PropertyMap map = propertyMap();
    map.remove(FontDatabase::id); // the database assigns the ids
    return map;
}

inline StaticFontPtr makeFont(const QString &fileName, int faceIndex = 0)
{
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(fileName);
    font->setFaceIndex(faceIndex);
    font->setFamilyName(QStringLiteral("Family of ") + fileName);
    font->setFormat(QStringLiteral("ttf"));
    return font;
}

inline RecordList<Column> fontRecords(const QList<StaticFontPtr> &fonts, const PropertyMap &map)
{
    return RecordList<Column>(QSharedPointer<ObjectPropertyRecordReadStrategy<Column, vez::StaticFont>>::create(fonts, map));
}

// Runs the sqlite3 program on a database file; its standard output, trimmed.
inline QString sqlite3(const QString &path, const QString &sql, bool *ok = nullptr)
{
    const orvtest::ProcessResult result
        = orvtest::runProcess(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
    // Without ok, a caller can't tell a failed run from a query that printed nothing.
    if (ok)
        *ok = result.ok();
    return QString::fromUtf8(result.output).trimmed();
}

// Collects debug lines while alive.
class LogCapture
{
public:
    LogCapture()
    {
        // The list is static because a Qt message handler is a plain function with no object
        // behind it. A second capture started inside the first would empty the first one's lines.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    bool contains(const QString &text) const
    {
        for (const QString &line : s_lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        // Qt calls the handler in whichever thread logs, so appends have to take turns.
        static QMutex mutex;
        QMutexLocker locker(&mutex);
        s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace fontdbtest
