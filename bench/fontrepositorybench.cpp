// Opens a font library (vez.db and user.db) the way the service does and
// times its start-up and the typical queries of the window and the HTTP
// service through OrvFontRepository.
//
//   bench_fontrepository [font count] [folder]
//
// The library is made first, by a child process of this program, when the
// folder holds none, so that the memory figures of the measuring process
// cover opening and querying only.

#include "cachedfontrepositorystrategy.h"
#include "fontdatabase.h"
#include "fontmanagerstrategyinterface.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "searchcriteria.h"
#include "systemfontmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using orvane::systemfm::SystemFontDescriptor;

namespace {

// Times the start-up, the queries and the changes of a font library through OrvFontRepository. The
// program has two roles: with this option first it writes the two databases and exits, otherwise
// it runs itself that way if vez.db is absent, and then measures. libraryFont computes a record
// from its index, and the stored fonts, the active files and the fonts added late all come from
// it, so their file names agree. The measurements build on one another: edits and additions change
// the state that later steps see.
const char *const generateOption = "--generate";

// One font in 25 is a copy of the one before it (same content, other folder).
StaticFontPtr libraryFont(int i)
{
    static const char *const families[] = {"Avenir Sans", "Bodoni Serif", "Courier Mono", "Didot Display",
                                           "Futura Grotesk", "Garamond Text", "Helvetica Neue", "Script One"};
    static const char *const styles[] = {"Regular", "Bold", "Italic", "Bold Italic", "Light", "Black"};
    // Index 26 takes its names, hash and scores from 25, but the folder and the date added still
    // use 26, which makes it a second file with the same content.
    const int original = i % 25 == 1 ? i - 1 : i;
    // Families and styles repeat together after 24 records, while the number rises every 48.
    // Records 0 and 24 are thus both "Avenir Sans 0" in Regular, in different folders and with
    // different hashes.
    const QString family = QStringLiteral("%1 %2").arg(QLatin1String(families[original % 8])).arg(original / 48);
    const QString style = QLatin1String(styles[original % 6]);
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(QStringLiteral("/home/user/Fonts/%1/%2-%3.otf").arg(i % 120).arg(family, style));
    font->setOriginalFileName(font->fileName());
    font->setFamilyName(family);
    font->setStyleName(style);
    font->setFullName(family + QLatin1Char(' ') + style);
    // "Bold Italic" counts as bold through its first word, and Black is counted as bold as well.
    font->setBold(style.startsWith(QLatin1String("Bold")) || style == QLatin1String("Black"));
    font->setItalic(style.contains(QLatin1String("Italic")));
    font->setFoundry(QStringLiteral("Type Foundry %1").arg(original % 60));
    font->setFormat(QStringLiteral("otf"));
    font->setVersion(QStringLiteral("Version 2.%1").arg(original % 7));
    // The product wraps at 64 bits, but with an odd multiplier different originals keep different
    // hashes. A copy has the hash of its original, which is what makes the two duplicates.
    font->setFileHash(QStringLiteral("%1").arg(quint64(original) * 11400714819323198485ull, 40, 16, QLatin1Char('0')));
    font->setHwi(original * 31 % 1000);
    font->setSmartChoiceBody(original * 17 % 100);
    font->setSupportedSubsets({0, original % 9, 20 + original % 4});
    font->setDateAdded(QDateTime::fromSecsSinceEpoch(1750000000 + i * 30));
    return font;
}

// The files the system reports as active: every tenth font, one in three of
// them permanently.
class BenchFontManagerStrategy : public orvane::systemfm::FontManagerStrategyInterface
{
public:
    QSet<SystemFontDescriptor> activeFonts() override { return m_active; }
    QStringList activeFontFiles() override { return {}; }
    void notifyFontsChanged() override { emit activeFontsChanged(); }
    void setActive(QSet<SystemFontDescriptor> active)
    {
        // The new set is stored before the signal goes out, so a listener that calls activeFonts()
        // in response gets the new one.
        m_active = std::move(active);
        emit activeFontsChanged();
    }

private:
    QSet<SystemFontDescriptor> m_active;
};

// Takes every tenth index from shift on and recomputes the record for its file name. With shift 0,
// index 0 gets type 2, 10 and 20 get 1, and 30 gets 2. Shifts 0 and 5 have no index in common.
QSet<SystemFontDescriptor> activeSet(int count, int shift)
{
    QSet<SystemFontDescriptor> active;
    for (int i = shift; i < count; i += 10)
        active.insert(SystemFontDescriptor(libraryFont(i)->fileName(), QString(), QString(), i % 3 == 0 ? 2 : 1));
    return active;
}

// Runs in the child process; the return value becomes its exit status, which the parent passes on
// if it is not 0. An existing vez.db is not expected here, since the parent calls this only when
// there is none.
int generate(int count, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    QList<StaticFontPtr> fonts;
    for (int i = 0; i < count; ++i)
        fonts.append(libraryFont(i));
    {
        auto database = QSharedPointer<FontDatabase>::create(folder + QStringLiteral("/vez.db"));
        RelationalFontRepositoryStrategy relational(database);
        relational.addFonts(fonts);
    }
    // The schema through the user database itself; the rows in one
    // transaction, as a long-used library would have gathered them.
    const QString userPath = folder + QStringLiteral("/user.db");
    {
        // The block releases the user database object before the same file is opened again below
        // over a plain connection.
        const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
        if (!userDatabase->open(userPath))
            return 1;
    }
    {
        // The connection has a name of its own. The block ends the life of db and query before
        // removeDatabase() is called, because Qt requires that no object still uses a connection
        // being removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
        db.setDatabaseName(userPath);
        db.open();
        // Without an open transaction SQLite would commit every insert separately, which is far
        // slower for thousands of rows.
        db.transaction();
        QSqlQuery query(db);
        // The note and the family go in first: the font rows below refer to each by id 1, the
        // first id in an empty table.
        query.exec(QStringLiteral("INSERT INTO note (text) VALUES ('Used in the spring catalogue')"));
        query.exec(QStringLiteral("INSERT INTO user_defined_family (family_name) VALUES ('Headlines')"));
        query.prepare(QStringLiteral("INSERT INTO font (filehash, ranking, id_note, hidden, id_user_defined_family) "
                                     "VALUES (?, ?, ?, ?, ?)"));
        for (int i = 0; i < fonts.size(); ++i) {
            // Values are bound by position, so these calls have to keep the order of the columns
            // above. Font 200, for example, gets ranking 2, the note, the hidden mark and the
            // family.
            query.addBindValue(fonts.at(i)->fontHash());
            query.addBindValue(i % 6);
            query.addBindValue(i % 50 == 0 ? 1 : 0);
            query.addBindValue(i % 20 == 0);
            query.addBindValue(i % 40 == 0 ? 1 : 0);
            query.exec();
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
    std::printf("%-52s %10.1f ms  (%d fonts)\n", "generate vez.db and user.db (child process)",
                timer.nsecsElapsed() / 1e6, count);
    return 0;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is in KiB and is a high-water mark that does not fall again. RUSAGE_SELF
    // leaves out the child that generated the library.
    return usage.ru_maxrss;
}

long currentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void report(const char *what, const QElapsedTimer &timer, int found = -1)
{
    // The clock is read first, so printing is not counted. The arguments are evaluated before the
    // call, however, so a fontCount() passed as found is part of the time.
    const double ms = timer.nsecsElapsed() / 1e6;
    if (found >= 0)
        std::printf("%-52s %10.2f ms  (%d)\n", what, ms, found);
    else
        std::printf("%-52s %10.2f ms\n", what, ms);
    // Shows each line at once even when the output goes to a pipe, where it would otherwise be
    // held in a buffer.
    std::fflush(stdout);
}

SearchCriteriaPtr andOf(std::initializer_list<SearchCriteriaPtr> children)
{
    SearchCriteriaPtr root = SearchCriteria::createAnd();
    for (const SearchCriteriaPtr &child : children)
        root->addChild(child);
    return root;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Without the program name, and below without the option, the count is at 0 and the folder at
    // 1 in both roles.
    args.removeFirst();
    const bool generating = !args.isEmpty() && args.first() == QLatin1String(generateOption);
    if (generating)
        args.removeFirst();
    const int count = args.isEmpty() ? 10000 : args.at(0).toInt();
    QTemporaryDir temporary;
    // Without a folder argument the library lives in the temporary folder and is deleted at the
    // end. The child is always given a folder.
    const QString folder = args.size() > 1 ? args.at(1) : temporary.path();
    if (generating)
        return generate(count, folder);

    QDir().mkpath(folder);
    // Only the presence of vez.db is checked. For an existing library the count should be the one
    // it was made with, because the active files and the id loop below are worked out from it.
    if (!QFile::exists(folder + QStringLiteral("/vez.db"))) {
        // Blocks until the child has ended and lets its output through. A child that cannot start
        // or crashes gives a negative code, which also ends this run.
        const int code = QProcess::execute(app.applicationFilePath(),
                                           {QLatin1String(generateOption), QString::number(count), folder});
        if (code != 0)
            return code;
    }

    auto *system = new BenchFontManagerStrategy;
    system->setActive(activeSet(count, 0));
    // The strategy already holds its active set and is installed before the repository is built,
    // so that the activity is there during start-up.
    orvane::systemfm::SystemFontManager::instance()->setStrategy(system);
    const long baseKilobytes = currentKilobytes();

    // Start-up, in the order of the service.
    QElapsedTimer total;
    // Runs on through all the steps up to the total, while timer is restarted for each of them.
    total.start();
    QElapsedTimer timer;
    timer.start();
    const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
    userDatabase->open(folder + QStringLiteral("/user.db"));
    report("open user.db", timer);
    timer.start();
    auto database = QSharedPointer<FontDatabase>::create(folder + QStringLiteral("/vez.db"));
    auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
    report("open vez.db", timer);
    timer.start();
    FontRepositoryStrategyPtr cached(new CachedFontRepositoryStrategy(relational));
    report("load the cached store", timer, cached->fontCount());
    timer.start();
    OrvFontRepository repository(cached, userDatabase);
    report("build the repository (activity, user data, duplicates)", timer, repository.fontCount());
    report("START-UP TOTAL", total);
    const long startedKilobytes = currentKilobytes();
    timer.start();
    {
        // The inner block destroys this second repository before the report, so its destruction is
        // timed too. It shares the cached store with the first one, which stays alive.
        OrvFontRepository withoutUserData(cached, nullptr);
    }
    report("for comparison: a repository without user.db", timer);

    std::printf("\n");
    timer.start();
    QList<StaticFontPtr> all = repository.fonts();
    report("fonts(): every record with its user data", timer, all.size());
    timer.start();
    int found = 0;
    // Asks for ids 1, 11, 21 and so on, 1,000 of them for 10,000 fonts, and counts those for which
    // a record came back.
    for (int id = 1; id <= count; id += 10)
        found += repository.font(id) ? 1 : 0;
    report("font(id) for every tenth id", timer, found);
    timer.start();
    const QStringList foundries = repository.foundries();
    report("foundries()", timer, foundries.size());

    struct Search
    {
        const char *name;
        SearchCriteriaPtr criteria;
    };
    // The empty And has to stay first: the search after the large update takes its criteria from
    // searches.first().
    const QList<Search> searches = {
        {"all fonts (empty And)", andOf({})},
        {"active fonts (activityType > 0)", andOf({SearchCriteria::createGreater("activityType", 0)})},
        {"hidden fonts", andOf({SearchCriteria::createEqual("isHidden", true)})},
        {"duplicated fonts (duplicateCount > 0)", andOf({SearchCriteria::createGreater("duplicateCount", 0)})},
        {"family starts with \"Bodoni\", not hidden",
         andOf({SearchCriteria::createStartsWith("familyName", "Bodoni", Qt::CaseSensitive),
                SearchCriteria::createEqual("isHidden", false)})},
        {"name contains \"avenir\", italic, active",
         andOf({SearchCriteria::createContains("fullName", "avenir", Qt::CaseInsensitive),
                SearchCriteria::createEqual("isItalic", true), SearchCriteria::createGreater("activityType", 0)})},
    };
    for (const Search &search : searches) {
        timer.start();
        const QList<int> ids = repository.findMatchingFontIds(search.criteria);
        report(search.name, timer, ids.size());
        timer.start();
        const QList<StaticFontPtr> fonts = repository.findMatchingFonts(search.criteria);
        report("  same, returning records", timer, fonts.size());
    }

    std::printf("\n");
    timer.start();
    // The signal is emitted inside this call, so the work of directly connected listeners is
    // timed, along with the building of the new set.
    system->setActive(activeSet(count, 5));
    report("system activity change (half the active set moves)", timer);

    QList<StaticFontPtr> edited;
    for (int i = 0; i < 100; ++i) {
        // Spreads the edits over the library: with 10,000 fonts the step is 100 and the indices
        // run from 0 to 9900. The division drops the remainder, so with fewer than 100 fonts the
        // step is 0 and the first record is taken each time.
        const StaticFontPtr font = all.at(i * (all.size() / 100));
        font->setUserNote(QStringLiteral("Bench note %1").arg(i % 5));
        font->setUserRanking(i % 6);
        edited.append(font);
    }
    timer.start();
    // Along with the records goes the list of properties that were set on them, so the names here
    // have to match the setters used in the loop.
    const bool updated = repository.updateFonts(edited, {QStringLiteral("userNote"), QStringLiteral("userRanking")});
    report("updateFonts: note and ranking of 100 fonts", timer, updated ? 100 : 0);

    QList<StaticFontPtr> many;
    for (int i = 0; i < 1000; ++i) {
        // The same spread with a finer step: 2,500 fonts give a step of 2 and indices 0 to 1998,
        // leaving the end of the list untouched.
        const StaticFontPtr font = all.at(i * (all.size() / 1000));
        font->setUserNote(QStringLiteral("Batch note %1").arg(i % 7));
        font->setUserRanking((i + 1) % 6);
        font->setHidden(i % 9 == 0);
        many.append(font);
    }
    timer.start();
    const bool manyUpdated = repository.updateFonts(
        many, {QStringLiteral("userNote"), QStringLiteral("userRanking"), QStringLiteral("isHidden")});
    report("updateFonts: note, ranking, hidden of 1,000 fonts", timer, manyUpdated ? 1000 : 0);
    timer.start();
    const QList<int> afterChange = repository.findMatchingFontIds(searches.first().criteria);
    report("all fonts again, right after that change", timer, afterChange.size());

    QList<StaticFontPtr> added;
    // Continues the numbering after the stored fonts, so the new files do not collide with them:
    // for 10,000 fonts these are indices 10000 to 10199.
    for (int i = 0; i < 200; ++i)
        added.append(libraryFont(count + i));
    timer.start();
    // Has to be paired with the flush below. Both batches are added in between, and the flush is
    // inside the timed stretch, so the cost of notifying is counted.
    repository.deferNotifications();
    repository.addFonts(added.mid(0, 100));
    repository.addFonts(added.mid(100));
    repository.flushDeferredNotifications();
    report("scan: add 200 fonts in two batches, held back", timer, repository.fontCount());
    timer.start();
    repository.removeFonts(added);
    report("remove those 200 fonts", timer, repository.fontCount());

    std::printf("\nmemory: %ld kB before start-up, %ld kB after start-up, %ld kB peak (maximum resident set)\n",
                baseKilobytes, startedKilobytes, peakKilobytes());
    return 0;
}
