#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QString>

// The record of one PDF job (a font listing or a sample sheet): its inputs,
// state, progress, error code and, when it was refused or failed, the reason. The renderer (a pool thread) and the
// window (the GUI thread) use it at once, so every member is guarded.
//
// Signals are sent after the data lock is released, so that a slot connected
// directly may read the job; a second, recursive lock held from the store to
// the end of the emit keeps the signals in the order the values were stored.
class FontSampleJob : public QObject
{
    Q_OBJECT

public:
    // A refused job ends Canceled, one whose PDF could not be written
    // Failed; both carry their reason in errorString().
    enum State { Idle = 0, Running = 1, Finished = 2, Canceled = 3, Failed = 4 };
    Q_ENUM(State)

    FontSampleJob(const QString &fileName, const QString &sampleText, const QList<int> &fontIds);

    QString fileName() const;
    QString sampleText() const;
    QList<int> fontIds() const;
    int fontCount() const;
    State state() const;
    bool isCanceled() const;
    int progressTotal() const;
    int progressCurrent() const;
    int finishedFontCount() const;
    // Why the job was refused or failed, for the user; empty otherwise.
    QString errorString() const;

    void setState(State state);
    // Running, unless the job was canceled before its work began (false
    // then, and it stays canceled).
    bool begin();
    void setProgressTotal(int total);
    void setProgressCurrent(int current);
    void setFinishedFontCount(int count);
    void setErrorCode(int code);
    // Set before the final state, so that whoever hears of it can say why.
    void setErrorString(const QString &text);

public slots:
    void cancelJob();

signals:
    void stateChanged(FontSampleJob::State state);
    void progressCurrentChanged(int progressTotal, int progressCurrent);

private:
    // The code is for diagnosis only: callers go by the state.
    friend class TestPdfJobs;
    int errorCode() const;

    mutable QReadWriteLock m_lock;
    QRecursiveMutex m_signalOrder;
    QString m_fileName;
    QString m_sampleText;
    QList<int> m_fontIds;
    QString m_errorString;
    int m_finishedFontCount = 0;
    int m_errorCode = 0;
    State m_state = Idle;
    int m_progressTotal = 0;
    int m_progressCurrent = 0;
};

using FontSampleJobPtr = QSharedPointer<FontSampleJob>;

Q_DECLARE_METATYPE(FontSampleJobPtr)
