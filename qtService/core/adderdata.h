#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace vez {
class StaticFont;
}

// The analysis record that orvfontadder prints and the service reads: one
// payload with an INFO part (column name to value) and a FEATURES part
// (character code to the Base64 text of its 61 little-endian floats).
//
// Keys and values are escaped ("%" and "|" become "%25" and "%7C") so that
// text read from a font file can never forge a separator or another field.
namespace adderdata {

// The 51 INFO keys, every one present in every record.
const QStringList &infoKeys();

QString escape(const QString &text);
QString unescape(const QString &text);

// Writing.
QString fieldHashText(const QHash<QString, QString> &fields);
QString adderFontFieldsText(const vez::StaticFont &font);
QString adderFeaturesText(const QHash<ushort, QVector<float>> &features);
QString adderDataText(const vez::StaticFont &font, const QHash<ushort, QVector<float>> &features);
// The frame around the payload, as printed on standard output.
QByteArray adderDataFrame(const QString &payload);
// Prints the frame of the record's payload on standard output, with no line
// end; true when the payload was not empty.
bool printAdderData(const vez::StaticFont &font, const QHash<ushort, QVector<float>> &features);

// Reading. Fails with a message on a malformed payload, an unknown or
// repeated key, or a vector that is not 244 bytes; the outputs are then empty.
bool parseAdderData(const QByteArray &payload, QHash<QString, QString> &info,
                    QHash<int, QList<int>> &features, QString *error = nullptr);

// The environment variable through which the scanner tells each analysis
// how many threads it may use: it runs one analysis per processor thread
// already, and more threads per analysis only compete for the same cores.
extern const char analysisThreadsVariable[];
// The thread count the environment gives, or 0 when it gives none (or no
// positive number).
int analysisThreadsFromEnvironment();

} // namespace adderdata
