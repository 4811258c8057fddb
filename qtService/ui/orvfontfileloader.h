#pragma once

#include "orvfontfilebuffer.h"

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QStringList>

// The bytes of the font files the window draws, read off the thread that
// draws the window and answers requests: a local file on the shared pool, a
// file on a share by the share's reader (OrvShareFileReader), so that a
// share that answers slowly or not at all holds neither the window nor the
// end. Whoever asked keeps the bytes while it shows the font: nothing is
// kept here, so that a font changed or gone is not drawn as it was. GUI
// thread only.
class OrvFontFileLoader : public QObject
{
    Q_OBJECT
public:
    // Files read at once; more wait, the last asked for first.
    static constexpr int MaximumReads = 4;

    explicit OrvFontFileLoader(QObject *parent = nullptr);
    ~OrvFontFileLoader() override;

    // The window's loader, owned by the application object.
    static OrvFontFileLoader *instance();

    // Reads the file, once however often it is asked for meanwhile:
    // finished() tells.
    void read(const QString &path);
    bool isReading(const QString &path) const;
    // Whether the file's share did not answer the read under way or the
    // last one: a read under way then waits on for the share.
    bool isShareSilent(const QString &path) const { return m_silent.contains(path); }
    // What the window says of a font whose share does not answer.
    static QString shareSilentText() { return tr("The share that holds the font file does not answer."); }

signals:
    // data is null when the file could not be read (gone, unreadable,
    // empty or larger than a font can be, or its share does not answer).
    void finished(const QString &path, const OrvFontFileBuffer::Data &data);
    // The file's share did not answer for a while: the read waits on, and
    // finished() comes once it answers.
    void shareSilent(const QString &path);

private:
    void startReads();

    QSet<QString> m_reads;
    QStringList m_waiting;
    QSet<QString> m_silent;
};

Q_DECLARE_METATYPE(OrvFontFileBuffer::Data)
