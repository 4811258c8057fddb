// Loads synthetic font records from a font database into the cached store
// and times criteria searches over them.
//
//   bench_cachedfontstore [record count] [database file]
//
// Without a file a temporary database is made and filled first.

#include "cachedfontrepositorystrategy.h"
#include "fontdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "searchcriteria.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Fills a font database with generated records if it holds none, loads it into a
// CachedFontRepositoryStrategy and prints the time of each step. Every field of a record follows
// from its index, so two runs with the same count search the same data. The cached store is built
// on the relational one, so the database has to be filled before the load. Each criteria tree then
// runs twice on the cached store, for ids and for records, and one search goes through the
// relational store for comparison.
StaticFontPtr syntheticFont(int i)
{
    static const char *const families[] = {"Alpha Sans", "Beta Serif", "Gamma Mono", "Delta Script",
                                           "Epsilon Display", "Zeta Grotesk", "Eta Slab"};
    static const char *const styles[] = {"Regular", "Bold", "Italic", "Bold Italic", "Light"};
    StaticFontPtr font(new vez::StaticFont);
    // Family and style cycle with 7 and 5, which share no factor, so families meet all styles. The
    // names repeat after 1,400 records: 7 and 1407 are both "Alpha Sans 1" in Italic.
    const QString family = QStringLiteral("%1 %2").arg(QLatin1String(families[i % 7])).arg(i / 7 % 200);
    const QString style = QLatin1String(styles[i % 5]);
    font->setFileName(QStringLiteral("/home/user/fonts/%1/%2-%3.ttf").arg(i % 50).arg(family, style));
    font->setOriginalFileName(font->fileName());
    font->setFamilyName(family);
    font->setStyleName(style);
    font->setFullName(family + QLatin1Char(' ') + style);
    font->setPostScriptName(QString(family + QLatin1Char('-') + style).remove(QLatin1Char(' ')));
    font->setBold(style.contains(QLatin1String("Bold")));
    font->setItalic(style.contains(QLatin1String("Italic")));
    font->setFoundry(QStringLiteral("Foundry %1").arg(i % 40));
    font->setFormat(QStringLiteral("ttf"));
    font->setVersion(QStringLiteral("Version 1.%1").arg(i % 10));
    // The product wraps at 32 bits, and since the multiplier is odd, different indices still give
    // different hashes. Records that share their names are told apart by this value.
    font->setFileHash(QStringLiteral("%1").arg(i * 2654435761u, 40, 16, QLatin1Char('0')));
    font->setFaceIndex(i % 3 == 0 ? 1 : 0);
    // 37 shares no factor with 1000, so hwi takes each value from 0 to 999 once per 1,000 records,
    // and a search for hwi below 500 selects half of them on this property.
    font->setHwi(i * 37 % 1000);
    font->setSmartChoiceAll(i * 13 % 100);
    font->setSmartChoiceBody(i * 29 % 100);
    // For index 15 this is {0, 3, 20}. A search for both 0 and 3 therefore finds one record in
    // twelve, those with i % 12 equal to 3.
    font->setSupportedSubsets({0, i % 12, i % 5 + 20});
    font->setDateAdded(QDateTime::fromSecsSinceEpoch(1700000000 + i * 60));
    return font;
}

double milliseconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

void report(const char *what, double ms, int found = -1)
{
    // Zero is a real result and is printed; only a negative count leaves the column out.
    if (found >= 0)
        std::printf("%-58s %10.2f ms  (%d fonts)\n", what, ms, found);
    else
        std::printf("%-58s %10.2f ms\n", what, ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 10000;
    QTemporaryDir dir;
    // The temporary folder is declared before the database objects, so it is deleted after they
    // are gone.
    const QString path = args.size() > 2 ? args.at(2) : dir.filePath(QStringLiteral("vez.db"));

    auto database = QSharedPointer<FontDatabase>::create(path);
    auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
    QElapsedTimer timer;
    // A database that already has fonts is searched as it is; the record count then only shapes
    // the id list below.
    if (relational->fontCount() == 0) {
        QList<StaticFontPtr> fonts;
        for (int i = 0; i < count; ++i)
            fonts.append(syntheticFont(i));
        // Started after the records are made, so that only the insertion is timed.
        timer.start();
        const QList<int> ids = relational->addFonts(fonts);
        report("insert into vez.db (one transaction)", milliseconds(timer), ids.size());
    }

    timer.start();
    CachedFontRepositoryStrategy cached(relational);
    report("load into the cached store", milliseconds(timer), cached.fontCount());

    struct Search
    {
        const char *name;
        SearchCriteriaPtr criteria;
    };
    auto andOf = [](std::initializer_list<SearchCriteriaPtr> children) {
        SearchCriteriaPtr root = SearchCriteria::createAnd();
        for (const SearchCriteriaPtr &child : children)
            root->addChild(child);
        return root;
    };
    auto orOf = [](std::initializer_list<SearchCriteriaPtr> children) {
        SearchCriteriaPtr root = SearchCriteria::createOr();
        for (const SearchCriteriaPtr &child : children)
            root->addChild(child);
        return root;
    };
    QList<int> someIds;
    // Takes ids 1, 11, 21 and so on, assuming that the database numbers its records from 1. With
    // 10,000 records that makes 1,000 ids.
    for (int i = 1; i <= count; i += 10)
        someIds.append(i);
    // The criteria trees are built here, outside the timed stretches of the loop.
    const QList<Search> searches = {
        {"all fonts (empty And)", andOf({})},
        {"familyName contains \"sans\" (any case)",
         andOf({SearchCriteria::createContains("familyName", "sans", Qt::CaseInsensitive)})},
        {"isBold and smartChoiceBody >= 50",
         andOf({SearchCriteria::createEqual("isBold", true),
                SearchCriteria::createGreaterOrEqual("smartChoiceBody", 50)})},
        {"nested And/Or over five properties",
         andOf({orOf({SearchCriteria::createStartsWith("fullName", "Beta", Qt::CaseSensitive),
                      SearchCriteria::createContainsAll("supportedSubsets", {0, 3})}),
                SearchCriteria::createNotEqual("faceIndex", 1),
                SearchCriteria::createLess("hwi", 500)})},
        {"members of a group (id In, 10% of the library)",
         andOf({SearchCriteria::createIn("id", QVariant::fromValue(someIds)),
                SearchCriteria::createEqual("isItalic", false)})},
    };
    for (const Search &search : searches) {
        timer.start();
        const QList<int> ids = cached.findMatchingFontIds(search.criteria);
        report(search.name, milliseconds(timer), ids.size());
        timer.start();
        const QList<StaticFontPtr> fonts = cached.findMatchingFonts(search.criteria);
        report("  same, returning records", milliseconds(timer), fonts.size());
    }

    timer.start();
    const QList<int> sqlIds = relational->findMatchingFontIds(andOf({SearchCriteria::createEqual("isBold", true)}));
    report("for comparison: isBold as SQL on vez.db", milliseconds(timer), sqlIds.size());
    return 0;
}
