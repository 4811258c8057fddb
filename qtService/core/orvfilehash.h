#pragma once

#include <QString>

namespace orv {

// SHA-1 of a font file's bytes as 40 lower-case hexadecimal digits; empty
// when the file cannot be read or holds nothing. An empty file whose data
// lives in its resource fork is hashed through the fork.
QString computeFileHash(const QString &path);

// The same hash of bytes already in memory (a font file as read); empty
// when there are none.
QString computeDataHash(const QByteArray &bytes);

} // namespace orv
