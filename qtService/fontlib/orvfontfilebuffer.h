#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The bytes of one font file, read once per process and shared by every
// face opened on it in any thread. FreeType reads faces from memory, and an
// analysis opens the same file many times (one face per worker thread).
class OrvFontFileBuffer
{
public:
    using Data = std::shared_ptr<const QByteArray>;

    // Files larger than this are refused: no real font comes near it, and
    // reading one would take that much memory.
    static constexpr qint64 MaximumFileSize = qint64(1) << 30;

    // The whole file, or null when it cannot be read, is empty or is larger
    // than MaximumFileSize. A file that changed on disk (size or modification
    // time) since the shared copy was read is read again.
    static Data acquire(const QString &path);
};
