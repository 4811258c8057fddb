/*
 * Writes test bytes to a path; a failed check returns from this helper only, not its caller.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

namespace similaritytest {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace similaritytest
