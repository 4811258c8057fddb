#pragma once

#include "fontattributerecord.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace sim {

class FeatureMaxima;

// Writes a reference feature folder (see FeatureFolder) in one run.
//
// Everything goes into a staging folder beside the target ("." + name +
// ".writing-<pid>-<n>"); commit() then puts it in place of the target in one
// step, so a reader sees either the old folder or the complete new one, and a
// run that fails or is killed leaves the old folder whole. Files of the old
// folder that the run did not write are kept.
//
// Rows may arrive in any order: the row of font k for a character lands at
// row k of that character's file. A font without a row for a character that
// other fonts have gets 61 × FLT_MAX there (the vector of a missing glyph);
// a character no font has keeps an empty file. So every non-empty character
// file always holds exactly one row per id.
//
// Use: open(), then addFont() per font and setRow() per vector, then
// finishRows(), writeMaximums(), writeAbout() and commit(). One thread.
class FeatureFolderWriter
{
public:
    // folder: the target; it must exist before commit().
    explicit FeatureFolderWriter(const QString &folder);
    // Removes the staging folder unless it was committed.
    ~FeatureFolderWriter();

    FeatureFolderWriter(const FeatureFolderWriter &) = delete;
    FeatureFolderWriter &operator=(const FeatureFolderWriter &) = delete;

    // Creates the staging folder and opens the 62 character files, ids.bin,
    // features_new.bin and, withInfo, features_info.bin.
    bool open(bool withInfo);

    // Appends the font's record and its id; the font's index.
    int addFont(const FontAttributeRecord &record, quint32 id);
    int fontCount() const { return m_fontCount; }
    // Appends "first||second\n" to features_info.bin (opened withInfo).
    void addInfoLine(const QByteArray &first, const QByteArray &second);

    // Whether font `index` already has a row for code.
    bool hasRow(int index, int code) const;
    // Stores the 244-byte row of font `index` for code. False, storing
    // nothing, when code is not one of the 62 characters, the index is not a
    // font's, or the font already has a row for it.
    bool setRow(int index, int code, const char *row);

    // Fills the missing rows, writes and closes ids.bin, features_new.bin and
    // the character files, and checks that the staging folder lines up.
    bool finishRows();
    bool writeMaximums(const FeatureMaxima &maxima);
    bool writeAbout(const QByteArray &text);
    // Puts the staging folder in place of the target. Refused unless the rows
    // are finished and maximums.bin is written.
    bool commit();

    QString folder() const { return m_folder; }
    QString stagingFolder() const { return m_staging; }
    // Why the last call failed.
    QString errorString() const { return m_error; }

private:
    class RowFile;

    bool fail(const QString &error);
    bool writeSmallFile(const QString &name, const QByteArray &data);
    bool exchangeWithTarget(QString *oldContents);
    void keepForeignEntries(const QString &oldContents);
    void removeStaging();

    QString m_folder;
    QString m_staging;
    QString m_error;
    std::vector<std::unique_ptr<RowFile>> m_rowFiles; // by position in the 62 characters
    std::unique_ptr<RowFile> m_ids;
    std::unique_ptr<RowFile> m_attributes;
    std::unique_ptr<RowFile> m_info;
    int m_fontCount = 0;
    bool m_open = false;
    bool m_rowsFinished = false;
    bool m_maximumsWritten = false;
    bool m_committed = false;
};

} // namespace sim
