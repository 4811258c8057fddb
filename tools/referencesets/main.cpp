// Builds the reference sets of the analyser from freely licensed fonts and
// reports how well they work: leave-one-out classification of the class set
// and the spread of the smart-choice scores of probe fonts.
//
//   orvreferencesets LIST OUTPUT_FOLDER [--report-only] [--cache FILE]
//
// LIST has one font a line, tab-separated: set, class word, package, path,
// face index. Sets are "class", "smart_all", "smart_body", "smart_headline"
// and "probe" (fonts that are only scored). Lines starting with '#' are
// comments.

#include "advancedfont.h"
#include "glyphfeatures.h"
#include "orvfilewriter.h"
#include "referenceclassifier.h"
#include "referenceset.h"
#include "referencesetbuilder.h"
#include "smartchoice.h"
#include "staticfont.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

struct Entry
{
    QString set;
    QString classWord;
    QString package;
    QString path;
    int face = 0;
};

// What one face yields. The other fields count only when ok is true: a font refused halfway keeps
// what was read up to then.
struct Analysed
{
    bool ok = false;
    QString postScriptName;
    QString family;
    sim::FeatureMap features;
    int hhe = 0, hwe = 0, hwi = 0;
    bool serif = false;
};

// The cache keeps the vectors as the rows of the full character set.
QDataStream &operator<<(QDataStream &s, const Analysed &a)
{
    // A character's row is found by its place in the full set alone, so a missing one is written
    // as zeros to keep later rows in step. Only refused fonts lack rows, and their ok flag is
    // stored as false.
    QByteArray rows;
    for (const char c : QByteArray(vez::FullCharacterSet))
        rows += sim::featuresToBytes(a.features.value(c, QVector<float>(sim::FeatureValueCount, 0.0f)));
    return s << a.ok << a.postScriptName << a.family << rows << a.hhe << a.hwe << a.hwi << a.serif;
}
QDataStream &operator>>(QDataStream &s, Analysed &a)
{
    // The fields must be read in the order in which operator<< writes them. The stream carries no
    // version mark, so a changed field or character set needs a new cache file.
    QByteArray rows;
    s >> a.ok >> a.postScriptName >> a.family >> rows >> a.hhe >> a.hwe >> a.hwi >> a.serif;
    const QByteArray characters(vez::FullCharacterSet);
    // Stops at the last complete row: with bytes for two and a half rows, only the first two
    // characters get features.
    for (int i = 0; i < characters.size() && (i + 1) * sim::FeatureRowBytes <= rows.size(); ++i)
        a.features.insert(characters.at(i), sim::featuresFromBytes(rows.constData() + i * sim::FeatureRowBytes));
    return s;
}

// A single stream shared by all functions, so their buffered output stays in the order in which it
// was written.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Loads one face and copies out what the sets need. A font that does not load, lacks a character
// of the full set or has a NaN in a compared row comes back with ok false, and main leaves it out.
Analysed analyse(const Entry &entry)
{
    Analysed result;
    vez::AdvancedFont analyser;
    int status = 0;
    if (!analyser.load(entry.path, entry.face, entry.path, &status, true, QByteArray(vez::FullCharacterSet)))
        return result;
    const auto font = analyser.staticFont();
    result.postScriptName = font->postScriptName();
    result.family = font->familyName();
    result.hhe = font->hhe();
    result.hwe = font->hwe();
    result.hwi = font->hwi();
    result.serif = font->hasClassification(vez::StaticFont::Serif);
    result.ok = true;
    for (const char c : QByteArray(vez::FullCharacterSet)) {
        const vez::GlyphFeatureVector *vector = analyser.getFeatures(ushort(c));
        // A reference row never holds a missing glyph.
        if (!vector || vector->contains(FLT_MAX)) {
            result.ok = false;
            out() << "  no glyph '" << c << "' in " << entry.path << "\n";
            break;
        }
        result.features.insert(c, *vector);
    }
    // A NaN in a compared row would put the font out of every comparison
    // for good (its distance becomes the largest float).
    for (const char c : QByteArray(vez::ReducedCharacterSet) + QByteArray(sim::SmartChoiceCharacters)) {
        const QVector<float> row = result.features.value(c);
        // Testing ok first limits the message to the first NaN of a font. It also passes over
        // fonts already refused above, whose missing rows would be empty here.
        if (result.ok && std::any_of(row.cbegin(), row.cend(), [](float v) { return std::isnan(v); })) {
            result.ok = false;
            out() << "  NaN in the row of '" << c << "' of " << entry.path << "\n";
        }
    }
    return result;
}

// Reads the list in file order. A file that cannot be opened gives no entries, a line with fewer
// than five fields is reported and dropped, and fields after the fifth are ignored. A face index
// that is not a number becomes 0.
QList<Entry> readList(const QString &path)
{
    QList<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() < 5) {
            out() << "bad line: " << line << "\n";
            continue;
        }
        entries.append({parts[0], parts[1], parts[2], parts[3], parts[4].toInt()});
    }
    return entries;
}

// With output "out", the class set goes to "out/classfeatures/" and "smart_body" to
// "out/smart_body/features/".
QString folderOf(const QString &output, const QString &set)
{
    if (set == QLatin1String("class"))
        return output + QStringLiteral("/classfeatures/");
    return output + QLatin1Char('/') + set + QStringLiteral("/features/");
}

// Classifies each font of the class set against all the others. The set is read back from folder,
// so it must have been written already, and from these same fonts in this order: index i stands
// for the same font in the set, in entries and in fonts.
void reportLeaveOneOut(const QString &folder, const QList<Entry> &entries, const QList<Analysed> &fonts)
{
    sim::ReferenceSet set;
    if (!set.read(folder, QByteArray(vez::ReducedCharacterSet), true))
        return;
    int right = 0;
    QMap<QString, QPair<int, int>> perClass;
    for (int i = 0; i < set.fontCount(); ++i) {
        // The rows the font may be compared with. Its own is left out, since it would match
        // itself; in a set of three, font 1 is compared with 0 and 2.
        QList<int> keep;
        for (int j = 0; j < set.fontCount(); ++j) {
            if (j != i)
                keep.append(j);
        }
        int row = -1;
        double distance = 0;
        const int got = sim::classifyAgainstSet(set, fonts.at(i).features, keep, &row, &distance);
        const QString word = entries.at(i).classWord;
        // The class word goes through the library's own mapping, so expected and got are class
        // numbers of the same kind.
        const int expected = sim::classForNearestReference(QString(), word, 0.0f);
        const bool ok = got == expected;
        right += ok;
        // A new word starts at 0 and 0. The first number counts the hits and the second the fonts,
        // so three hits among four fonts print as "3/4".
        perClass[word].first += ok;
        perClass[word].second += 1;
        out() << (ok ? "  ok   " : "  MISS ") << word << " " << fonts.at(i).postScriptName << " -> "
              << vez::StaticFont::classificationName(vez::StaticFont::Classification(got)) << " via "
              << sim::ReferenceSet::infoLine(set.info(), row).first << " d=" << distance << "\n";
    }
    out() << "leave-one-out: " << right << " of " << set.fontCount() << " right\n";
    for (auto it = perClass.cbegin(); it != perClass.cend(); ++it)
        out() << "  " << it.key() << ": " << it.value().first << "/" << it.value().second << "\n";
}

// Scores every probe font against the set in folder and prints the spread. Entries and fonts must
// run in parallel, as the class word printed beside a score is taken by index.
void reportScores(const QString &set, const QString &folder, int threshold, const QList<Entry> &entries,
                  const QList<Analysed> &fonts)
{
    QList<int> scores;
    for (int i = 0; i < fonts.size(); ++i) {
        double score = 0;
        sim::getMultiDistance(fonts.at(i).features, folder, &score);
        scores.append(sim::smartChoiceValue(score));
        out() << "  " << set << " " << scores.last() << " " << fonts.at(i).postScriptName << " ("
              << entries.at(i).classWord << ")\n";
    }
    std::sort(scores.begin(), scores.end());
    const int above = int(std::count_if(scores.cbegin(), scores.cend(), [&](int s) { return s >= threshold; }));
    // Without probe fonts there is no first, last or quartile element to read.
    if (scores.isEmpty())
        return;
    // The quartiles are plain elements of the sorted list, not interpolated: eight scores give
    // those at 2, 4 and 6, and a single score gives index 0 three times.
    out() << set << " scores of " << scores.size() << " probe fonts: min " << scores.first() << ", quartiles "
          << scores.at(scores.size() / 4) << " " << scores.at(scores.size() / 2) << " "
          << scores.at(scores.size() * 3 / 4) << ", max " << scores.last() << "; " << above << " at or above "
          << threshold << "\n";
}

} // namespace

// Analyses the listed fonts, writes the sets, then reports on them. Returns 2 for wrong arguments
// and 1 when a set cannot be written. Skipped fonts and a cache or dump that cannot be written are
// only reported, and the result is still 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Options are taken out before the arguments are counted, so they may stand anywhere. One
    // without its value stays in: "LIST OUT --cache" leaves three arguments and ends in the usage
    // text.
    const bool reportOnly = args.removeAll(QStringLiteral("--report-only")) > 0;
    QString cachePath;
    const int cacheAt = args.indexOf(QStringLiteral("--cache"));
    if (cacheAt >= 0 && cacheAt + 1 < args.size()) {
        cachePath = args.at(cacheAt + 1);
        args.erase(args.begin() + cacheAt, args.begin() + cacheAt + 2);
    }
    QString dumpPath;
    const int dumpAt = args.indexOf(QStringLiteral("--dump"));
    if (dumpAt >= 0 && dumpAt + 1 < args.size()) {
        dumpPath = args.at(dumpAt + 1);
        args.erase(args.begin() + dumpAt, args.begin() + dumpAt + 2);
    }
    if (args.size() != 2) {
        std::fputs("usage: orvreferencesets LIST OUTPUT_FOLDER [--report-only] [--cache FILE]\n", stderr);
        return 2;
    }
    // Drops everything sent through Qt's message functions, qWarning() included, so the report
    // stays readable. Take this out when looking into a font that fails; out() and stderr are not
    // affected.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const QList<Entry> entries = readList(args.at(0));
    const QString output = args.at(1);

    QHash<QString, Analysed> cache;
    if (!cachePath.isEmpty()) {
        QFile file(cachePath);
        if (file.open(QIODevice::ReadOnly))
        {
            QDataStream stream(&file);
            int count = 0;
            stream >> count;
            // The stream status ends the loop when the file is shorter than its count says.
            for (int i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
                QString key;
                Analysed font;
                stream >> key >> font;
                cache.insert(key, font);
            }
        }
    }

    // Entries and fonts are appended together, so index i means the same font in both lists of a
    // set. The reports and the dump rely on this.
    QMap<QString, QList<Entry>> setEntries;
    QMap<QString, QList<Analysed>> setFonts;
    QMap<QString, QSet<QString>> setNames;
    int failures = 0;
    for (const Entry &entry : entries) {
        // The face number keeps the faces of a collection apart, as in "a.ttc#0" and "a.ttc#1". A
        // font listed in several sets is analysed once. Nothing in the key tells of a changed
        // file, so after changing a font or the analysis, start with a new cache file.
        const QString key = entry.path + QLatin1Char('#') + QString::number(entry.face);
        if (!cache.contains(key))
            cache.insert(key, analyse(entry));
        const Analysed &font = cache.value(key);
        if (!font.ok) {
            out() << "skipped " << entry.set << " " << entry.path << "\n";
            ++failures;
            continue;
        }
        // The same face twice (under two file names) would count double.
        if (setNames[entry.set].contains(font.postScriptName)) {
            out() << "duplicate " << entry.set << " " << font.postScriptName << " " << entry.path << "\n";
            ++failures;
            continue;
        }
        setNames[entry.set].insert(font.postScriptName);
        setEntries[entry.set].append(entry);
        setFonts[entry.set].append(font);
    }
    // Saved before any set is built, so a set that cannot be written does not cost the analyses.
    // Refused fonts are stored too and are not tried again while this cache is used.
    if (!cachePath.isEmpty()) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The cast fixes the width of the count to that of the int read at the start.
        stream << int(cache.size());
        for (auto it = cache.cbegin(); it != cache.cend(); ++it)
            stream << it.key() << it.value();
        QString error;
        if (!OrvFileWriter::save(cachePath, bytes, &error))
            out() << "Cannot write " << cachePath << ": " << error << "\n";
    }

    // The vectors as text, for choosing fonts with other tools.
    if (!dumpPath.isEmpty()) {
        QString text;
        {
            // The inner block ends the stream, which flushes it into text before text is saved.
            QTextStream dump(&text);
            for (auto it = setFonts.cbegin(); it != setFonts.cend(); ++it) {
                for (int i = 0; i < it.value().size(); ++i) {
                    const Entry &entry = setEntries[it.key()].at(i);
                    const Analysed &font = it.value().at(i);
                    dump << entry.set << '\t' << entry.classWord << '\t' << entry.package << '\t' << entry.path
                         << '\t' << font.postScriptName << '\t' << font.family << '\t' << int(font.serif) << '\t'
                         << font.hwe << '\t';
                    for (const char c : QByteArray(vez::FullCharacterSet)) {
                        // Nine significant digits are enough to get the same float back: 0.1f is
                        // written as 0.100000001.
                        for (float v : font.features.value(c))
                            dump << QString::number(double(v), 'g', 9) << ' ';
                    }
                    dump << '\n';
                }
            }
        }
        QString error;
        if (!OrvFileWriter::save(dumpPath, text.toUtf8(), &error))
            out() << "Cannot write " << dumpPath << ": " << error << "\n";
    }

    // Any set name except "probe" gets a folder, a misspelt one included. This loop must finish
    // before the scoring below, which reads the folders written here.
    for (auto it = setFonts.cbegin(); it != setFonts.cend(); ++it) {
        if (it.key() == QLatin1String("probe"))
            continue;
        const bool isClass = it.key() == QLatin1String("class");
        sim::ReferenceSetBuilder builder(isClass);
        for (int i = 0; i < it.value().size(); ++i) {
            const Analysed &font = it.value().at(i);
            builder.addFont({font.postScriptName, isClass ? setEntries[it.key()].at(i).classWord : QString(),
                             font.features, font.hhe, font.hwe, font.hwi, font.serif});
        }
        // Even a report-only run writes the sets, because the reports read them from disk. They
        // then go to the temporary folder and the output folder stays untouched.
        const QString folder = reportOnly ? QDir::tempPath() + QStringLiteral("/orvreferencesets/") + it.key()
                                          : folderOf(output, it.key());
        QString error;
        if (!builder.write(folder, &error)) {
            out() << error << "\n";
            return 1;
        }
        out() << it.key() << ": " << builder.fontCount() << " fonts in " << folder << "\n";
        if (isClass)
            reportLeaveOneOut(folder, setEntries[it.key()], it.value());
    }
    // The lowest score counted as "at or above" for each set: a 50 counts for "smart_body" but not
    // for the two sets at 80.
    const struct
    {
        const char *set;
        int threshold;
    } smartSets[] = {{"smart_all", 80}, {"smart_body", 50}, {"smart_headline", 80}};
    for (const auto &smart : smartSets) {
        const QString set = QString::fromLatin1(smart.set);
        // A set that got no font was not written in this run, so there is nothing to score
        // against.
        if (!setFonts.contains(set))
            continue;
        const QString folder = reportOnly ? QDir::tempPath() + QStringLiteral("/orvreferencesets/") + set
                                          : folderOf(output, set);
        reportScores(set, folder, smart.threshold, setEntries.value(QStringLiteral("probe")),
                     setFonts.value(QStringLiteral("probe")));
    }
    out() << failures << " fonts skipped\n";
    return 0;
}
