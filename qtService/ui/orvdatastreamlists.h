#pragma once

#include <QDataStream>
#include <QList>
#include <QStringList>

// Lists in the data-stream form of the UI settings file (a 32-bit count,
// then the values), read value by value up to the stored count and stopping
// where the data ends: a damaged count must not make the reader reserve
// memory it never fills, as Qt's own list reader does.
namespace orv {

inline void writeIntList(QDataStream &stream, const QList<int> &list)
{
    stream << quint32(list.size());
    for (int value : list)
        stream << qint32(value);
}

inline void readIntList(QDataStream &stream, QList<int> &list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        qint32 value = 0;
        stream >> value;
        if (stream.status() == QDataStream::Ok)
            list.append(value);
    }
}

inline void writeStringList(QDataStream &stream, const QStringList &list)
{
    stream << quint32(list.size());
    for (const QString &text : list)
        stream << text;
}

inline void readStringList(QDataStream &stream, QStringList &list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString text;
        stream >> text;
        if (stream.status() == QDataStream::Ok)
            list.append(text);
    }
}

} // namespace orv
