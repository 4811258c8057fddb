#pragma once

#include "fontattributerecord.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace sim {

// The reference feature folder: flat little-endian files without header or
// padding that all list the same fonts in the same order, so that a font's
// position k in ids.bin (its index) addresses row k of every per-font file.
//
//   ids.bin             n unsigned 32-bit font ids
//   features_<code>.bin one 244-byte vector (61 floats) per font for one of
//                       the 62 common characters; 244 × n bytes, or 0 bytes
//                       when no font holds the character
//   features_new.bin    one 96-byte FontAttributeRecord per font
//   maximums.bin        61 floats: the per-position maxima (FeatureMaxima)
//   features_info.bin   "first||second\n" per font (local 8-bit); optional
//   about.txt           how and when the folder was written; for people
//
// <code> is the character's 8-bit code read as a signed number, in decimal
// without leading zeros ("features_97.bin" for "a"); codes outside the 62
// name files that are never written.
//
// The readers below refuse any file whose size does not fit; they never
// read past what a file holds. The folder counts as present when ids.bin
// exists. All functions are static and thread-safe.
class FeatureFolder
{
public:
    static constexpr int ValueCount = 61;       // values of one vector
    static constexpr int RowBytes = 4 * ValueCount; // 244
    static constexpr int CharacterCount = 62;
    static constexpr int IdBytes = 4;

    // "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    static const char CommonCharacters[CharacterCount + 1];

    static const char IdsFileName[];        // "ids.bin"
    static const char AttributesFileName[]; // "features_new.bin"
    static const char MaximumsFileName[];   // "maximums.bin"
    static const char InfoFileName[];       // "features_info.bin"
    static const char AboutFileName[];      // "about.txt"

    // Whether code (as the file names read it) is one of the 62 characters.
    static bool isCommonCharacter(int code);
    // "features_<code>.bin" for the code as given (callers holding a byte
    // pass it as signed char).
    static QString featureFileName(int code);
    // folder + "/" + fileName.
    static QString filePath(const QString &folder, const QString &fileName);

    // What a character file holds for a folder of `count` fonts.
    enum RowsState {
        RowsMissing,   // no such file, or it cannot be opened
        RowsEmpty,     // 0 bytes: no font holds the character
        RowsComplete,  // exactly 244 × count bytes
        RowsWrongSize  // anything else: the file does not belong to the folder
    };

    // ids.bin whole; false (with a reason in error) when it is missing,
    // cannot be read or is not a whole number of 4-byte ids. With
    // dropPartialId, bytes after the last whole id are ignored instead.
    static bool readIds(const QString &folder, QVector<quint32> &ids, QString *error = nullptr,
                        bool dropPartialId = false);
    // maximums.bin: its first 244 bytes; false when it holds fewer.
    static bool readMaximums(const QString &folder, QVector<float> &maxima, QString *error = nullptr);
    // features_new.bin; false unless it holds exactly 96 × count bytes.
    static bool readAttributes(const QString &folder, int count, QVector<FontAttributeRecord> &records,
                               QString *error = nullptr);
    // The raw rows of features_<code>.bin; rows is filled only for
    // RowsComplete and left empty otherwise.
    static RowsState readFeatureRows(const QString &folder, int code, int count, QByteArray &rows);
    // The state of a character file by its size alone, without reading it.
    static RowsState featureRowsState(const QString &folder, int code, int count);

    // The whole folder lines up: ids.bin is readable, features_new.bin has
    // one record per id, and every character file is empty or has exactly
    // one row per id. maximums.bin and the text files are not looked at.
    static bool checkRows(const QString &folder, QString *error = nullptr);

    // The 61 little-endian floats of a 244-byte row.
    static QVector<float> rowValues(const char *row);
    static QByteArray rowBytes(const QVector<float> &values);
    // One row of 61 × FLT_MAX: the vector of a character without data.
    static QByteArray missingRow();
};

} // namespace sim
