/*
 * Keeps the record of a PDF job that one thread fills while others watch or cancel it. Getters
 * copy a value under the read lock. setState, begin and setProgressCurrent take m_signalOrder
 * first, store under the write lock, release that and then emit; the remaining setters store
 * without a signal.
 */
#include "fontsamplejob.h"

#include <QMutexLocker>

FontSampleJob::FontSampleJob(const QString &fileName, const QString &sampleText, const QList<int> &fontIds)
    : m_fileName(fileName)
    , m_sampleText(sampleText)
    , m_fontIds(fontIds)
{
    // Lets the state travel through queued connections, which look the type up by name.
    qRegisterMetaType<FontSampleJob::State>("FontSampleJob::State");
}

QString FontSampleJob::fileName() const
{
    QReadLocker locker(&m_lock);
    return m_fileName;
}

QString FontSampleJob::sampleText() const
{
    QReadLocker locker(&m_lock);
    return m_sampleText;
}

QList<int> FontSampleJob::fontIds() const
{
    QReadLocker locker(&m_lock);
    return m_fontIds;
}

int FontSampleJob::fontCount() const
{
    QReadLocker locker(&m_lock);
    return m_fontIds.size();
}

FontSampleJob::State FontSampleJob::state() const
{
    QReadLocker locker(&m_lock);
    return m_state;
}

bool FontSampleJob::isCanceled() const
{
    QReadLocker locker(&m_lock);
    return m_state == Canceled;
}

int FontSampleJob::progressTotal() const
{
    QReadLocker locker(&m_lock);
    return m_progressTotal;
}

int FontSampleJob::progressCurrent() const
{
    QReadLocker locker(&m_lock);
    return m_progressCurrent;
}

int FontSampleJob::finishedFontCount() const
{
    QReadLocker locker(&m_lock);
    return m_finishedFontCount;
}

QString FontSampleJob::errorString() const
{
    QReadLocker locker(&m_lock);
    return m_errorString;
}

int FontSampleJob::errorCode() const
{
    QReadLocker locker(&m_lock);
    return m_errorCode;
}

void FontSampleJob::setState(State state)
{
    // Recursive, so a directly connected slot may call setState or cancelJob from inside the emit
    // without deadlock.
    QMutexLocker order(&m_signalOrder);
    {
        QWriteLocker locker(&m_lock);
        m_state = state;
    }
    emit stateChanged(state);
}

bool FontSampleJob::begin()
{
    QMutexLocker order(&m_signalOrder);
    {
        QWriteLocker locker(&m_lock);
        // Test and store share one write lock, so a cancel cannot slip in between: it either comes
        // first and makes this return false without a signal, or follows and replaces Running.
        if (m_state == Canceled)
            return false;
        m_state = Running;
    }
    emit stateChanged(Running);
    return true;
}

void FontSampleJob::setProgressTotal(int total)
{
    // Sends no signal: listeners get the total with the next setProgressCurrent.
    QWriteLocker locker(&m_lock);
    m_progressTotal = total;
}

void FontSampleJob::setProgressCurrent(int current)
{
    QMutexLocker order(&m_signalOrder);
    int total = 0;
    {
        QWriteLocker locker(&m_lock);
        m_progressCurrent = current;
        total = m_progressTotal;
    }
    emit progressCurrentChanged(total, current);
}

void FontSampleJob::setFinishedFontCount(int count)
{
    QWriteLocker locker(&m_lock);
    m_finishedFontCount = count;
}

void FontSampleJob::setErrorCode(int code)
{
    QWriteLocker locker(&m_lock);
    m_errorCode = code;
}

void FontSampleJob::setErrorString(const QString &text)
{
    QWriteLocker locker(&m_lock);
    m_errorString = text;
}

void FontSampleJob::cancelJob()
{
    setState(Canceled);
}
