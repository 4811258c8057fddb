#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

// The service's event log: one line per event (scans, fonts processed or
// refused, service start and stop) appended to "fontslog" in the per-user
// folder, and the time of the last scan activity in "lastscan" (8 bytes,
// little-endian seconds since 1970).
//
// Written from the GUI thread and the service thread: one lock guards the
// entries, the files and the last scan time, and readers get copies.
// logChanged() is emitted after the lock has been released.
class VEZLog : public QObject
{
    Q_OBJECT

public:
    enum EntryType {
        ScanStarted = 1,
        ScanFinished = 2,
        ScanAborted = 3,
        ScanPaused = 4,
        ScanResumed = 5,
        FontProcessed = 6,
        FontError = 7,
        ServiceStarted = 8,
        ServiceStopped = 9,
        Message = 12,
        FontRemoved = 13
    };

    struct Entry
    {
        qint64 time = 0; // seconds since 1970-01-01 UTC
        int type = 0;
        QString text;

        // "time||||type||||text"; the text is escaped so that it can neither
        // end the line nor forge another field.
        QString toLine() const;
        static Entry fromLine(const QString &line);
        QString typeName() const;
    };

    explicit VEZLog(QObject *parent = nullptr);
    ~VEZLog() override;

    static QString logEntryTypeName(int type);

    // The process-wide log, set once by the application object.
    static void setInstance(VEZLog *log);
    static VEZLog *instance();

    // Stores the per-user folder and loads the log from it (once).
    void setFolder(const QString &folder);
    QString folder() const;

    // False when the line could not be written (errorString, when given,
    // says why); without a folder nothing is written, and nothing fails.
    // Such an entry is not lost: it is written, at its time, before the next
    // entry that can be; a line is never left cut short.
    bool addEntry(int type, const QString &text = QString(), QString *errorString = nullptr);

    int entryCount() const;
    // A copy; an entry of type 0 when the index is out of range.
    Entry entryAt(int index) const;
    QList<Entry> entries() const;
    qint64 lastScanTime() const;

    static QString escapeText(const QString &text);
    static QString unescapeText(const QString &text);

signals:
    void logChanged();

private:
    void load();
    QString logFilePath() const;
    QString lastScanFilePath() const;

    mutable QMutex m_mutex;
    QString m_folder;
    QList<Entry> m_entries;
    QList<Entry> m_unwritten;
    bool m_loaded = false;
    qint64 m_lastScanTime = 0;
};
