#pragma once

#include "orvfontfilebuffer.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QStringList>

class OrvSpawnedProcess;

// The bytes of the font files the window draws, read by child programs: a
// file on a share that answers slowly or not at all holds its child, never
// the thread that draws the window and answers requests. The end leaves
// such a child to end when the share answers; a thread held so would keep
// the whole process alive, since a request a file system has taken cannot
// be interrupted. Whoever asked keeps the bytes while it shows the font:
// nothing is kept here, so that a font changed or gone is not drawn as it
// was. GUI thread only.
class OrvFontFileLoader : public QObject
{
    Q_OBJECT
public:
    // Children reading at once; more files wait, the last asked for first.
    static constexpr int MaximumReads = 4;

    explicit OrvFontFileLoader(QObject *parent = nullptr);
    ~OrvFontFileLoader() override;

    // The window's loader, owned by the application object.
    static OrvFontFileLoader *instance();

    // Reads the file, once however often it is asked for meanwhile:
    // finished() tells.
    void read(const QString &path);
    bool isReading(const QString &path) const;

signals:
    // data is null when the file could not be read (gone, unreadable,
    // empty or larger than a font can be).
    void finished(const QString &path, const OrvFontFileBuffer::Data &data);

private:
    void startReads();
    void onReadFinished(const QString &path, OrvSpawnedProcess *process, bool ok);

    QHash<QString, OrvSpawnedProcess *> m_reads;
    QStringList m_waiting;
};

Q_DECLARE_METATYPE(OrvFontFileBuffer::Data)
