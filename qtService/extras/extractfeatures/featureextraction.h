#pragma once

#include <QSqlDatabase>
#include <QString>

#include <cstdio>

namespace sim {

class FeatureFolderWriter;
class FeatureMaxima;

// The three ways of filling a reference feature folder and the helpers they
// share. Each routine opens the writer, adds every font with its rows and
// raises the maxima with every whole vector it reads; the caller finishes
// and commits the writer. A database may be scrambled: every statement is
// tried scrambled first and plain second, and the texts read from a
// scrambled one are unscrambled. Fonts whose classification text holds
// "symbol" (any case) stay out.

// Method "zerocharacter": one feature row per font (character 0) holding
// all its vectors as 245-byte chunks (code byte, 244 vector bytes); fonts in
// ascending id order. Only whole chunks are read. ids: the "-i" text.
bool extractZeroCharacter(QSqlDatabase db, FeatureFolderWriter &writer, FeatureMaxima &maxima, const QString &ids);

// Method "allcharacters": one feature row per font and character, in any
// order; fonts in order of first appearance. Writes features_info.bin
// ("ps_name||classname") when the database has both columns.
bool extractAllCharacters(QSqlDatabase db, FeatureFolderWriter &writer, FeatureMaxima &maxima, const QString &ids);

// Feature XML (OrvXmlFeatureParser): one record per distinct id in order of
// first appearance, with only its serif byte and id set; features_info.bin
// gets "face_name||format".
bool extractFromXml(const QString &xmlFile, FeatureFolderWriter &writer, FeatureMaxima &maxima);

// Prints every distinct font file name of the database, one per line, on
// out; false when the statement does not run.
bool extractFileNames(QSqlDatabase db, std::FILE *out);

// Whether "select <column> from <table>" runs (scrambled or plain).
bool columnExists(QSqlDatabase db, const QString &table, const QString &column);

// The family key of a face name: some maker prefixes removed ("The Sans-Serif
// Pro" gives "Sans", "ITC Avant Garde" "Avant"), then the first word.
QString familyKey(const QString &faceName);

// Bit 2^n for every classification n = 1..15 whose name the text contains,
// in any letter case ("Serif Headline" gives 576).
quint64 classificationBitsFromText(const QString &text);

// The SQL clause that limits a statement to the fonts of the "-i" text:
// empty when the text is empty, else " and o.id in (...)" rebuilt from the
// integers of its comma-separated parts alone, so the text never reaches
// the statement; with no integer at all it selects no font.
QString fontIdClause(const QString &ids);

} // namespace sim
