// Scrolling the font list over 10,000 fonts: the time from a jump to the
// end until the previews of the rows on screen are painted, and memory after
// scrolling the whole list page by page. Run by bench_fontlist.py.
#include "findmathingfontscommand.h"
#include "fontgroup.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvfontsviewmodelprivate.h"
#include "orvuisettings.h"
#include "searchcriteria.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Fonts held in memory; only what the list asks of a collection.
class MemoryCollection : public FontCollectionInterface
{
public:
    explicit MemoryCollection(QList<StaticFontPtr> fonts) : m_fonts(std::move(fonts)) {}
    QList<StaticFontPtr> fonts() override { return m_fonts; }
    // The id is the position plus one, so the list has to be filled in id order: id 1 reads index
    // 0. An id outside the list gives a null pointer.
    StaticFontPtr font(int id) override { return m_fonts.value(id - 1); }
    // The criteria are ignored here and in the other searches of this class, so each of them
    // returns the whole list and filtering costs nothing.
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr) override { return m_fonts; }
    // Defined further down, because it creates an AllCommand, which is declared after this class.
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr, bool) override;
    QList<int> findMatchingFontIds(SearchCriteriaPtr) override { return fontIds(); }
    QList<int> fontIds() override
    {
        QList<int> ids;
        // qAsConst keeps the loop from detaching, and so copying, a list that shares its data with
        // another.
        for (const StaticFontPtr &font : qAsConst(m_fonts))
            ids.append(font->id());
        return ids;
    }
    bool containsFont(StaticFontPtr font) override { return font && contains(font->id()); }
    // Holds for the same numbering as font(): with 10,000 fonts, ids 1 to 10000 are contained and
    // 0 is not.
    bool contains(int id) override { return id >= 1 && id <= m_fonts.size(); }
    int fontCount() override { return m_fonts.size(); }
    bool isEmpty() override { return m_fonts.isEmpty(); }

private:
    QList<StaticFontPtr> m_fonts;
};

// A search command that does no searching: it finishes with the list it was built with. The base
// class gets an empty And, since no criteria are looked at here.
class AllCommand : public FindMathingFontsCommand
{
public:
    explicit AllCommand(QList<StaticFontPtr> fonts)
        : FindMathingFontsCommand(SearchCriteria::createAnd(), false), m_all(std::move(fonts))
    {
    }
    // Waits while m_all still exists. The members of this class are destroyed before the base
    // destructor runs, and operator() reads the list.
    ~AllCommand() override { waitForFinished(); }
    void operator()() override
    {
        setState(Running);
        finishSearch(m_all, {}, false);
    }

private:
    QList<StaticFontPtr> m_all;
};

FindMathingFontsCommandPtr MemoryCollection::createFindMatchingFontsCommand(SearchCriteriaPtr, bool)
{
    return FindMathingFontsCommandPtr(new AllCommand(m_fonts));
}

// Keeps its own pointer to the collection with the concrete type and sends searches straight to
// it, so the list's criteria reach AllCommand's maker unchanged and are dropped there.
class MemoryGroup : public FontGroup
{
public:
    explicit MemoryGroup(const QSharedPointer<MemoryCollection> &source)
        : FontGroup(source, QStringLiteral("All")), m_memory(source)
    {
    }
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly) override
    {
        return m_memory->createFindMatchingFontsCommand(criteria, idsOnly);
    }

private:
    QSharedPointer<MemoryCollection> m_memory;
};

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:" is six characters long, so mid(6) leaves the padded number and its unit, of
        // which the first word is taken. If the file cannot be opened there are no such lines and
        // the result is -1.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// True once every preview cell on screen has its image.
bool visiblePainted(OrvFontsView &view, OrvFontsViewModelPrivate *source)
{
    const QModelIndexList cells = view.visiblePreviewCells();
    // No cells means that the view has no rows laid out yet. Counting that as painted would let
    // settle() return before the list has appeared.
    if (cells.isEmpty())
        return false;
    for (const QModelIndex &cell : cells) {
        if (!source->data(cell).isValid())
            return false;
    }
    return true;
}

// Turns the event loop until the previews on screen are there or 10 seconds have passed, then
// paints at once, so a time taken after it includes the final drawing.
void settle(OrvFontsView &view, OrvFontsViewModelPrivate *source)
{
    QElapsedTimer limit;
    limit.start();
    while (!visiblePainted(view, source) && limit.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A short pause between checks, so that waiting does not keep a core busy while previews
        // are being made.
        QThread::usleep(200);
    }
    view.viewport()->repaint();
}

} // namespace

// Builds the records, shows them in the list, and times a jump to the end and then a walk through
// all pages. Each timed step ends with settle(), and the screen before it is settled too, so no
// earlier work leaks into a figure.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int previewSize = argc > 2 ? QByteArray(argv[2]).toInt() : 20;

    QStringList faces;
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {"*.ttf", "*.otf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        faces.append(it.next());
    std::sort(faces.begin(), faces.end());
    QList<StaticFontPtr> fonts;
    for (int i = 0; i < count; ++i) {
        StaticFontPtr font(new vez::StaticFont);
        // Ids start at 1 without gaps, as MemoryCollection's lookup requires.
        font->setId(i + 1);
        // The files are reused in turn, so at least one has to be found under /usr/share/fonts.
        font->setFileName(faces.at(i % faces.size()));
        // Padding to five digits makes the order of the names that of the numbers: "Family 00009"
        // sorts before "Family 00010".
        font->setFamilyName(QStringLiteral("Family %1").arg(i, 5, 10, QLatin1Char('0')));
        font->setStyleName(QStringLiteral("Regular"));
        font->setFileExists(true);
        fonts.append(font);
    }
    // Read after the records exist, so the growth reported later belongs to the list and its
    // previews.
    const long startKiB = residentKiB();

    QSharedPointer<MemoryCollection> collection(new MemoryCollection(fonts));
    FontGroupPtr group(new MemoryGroup(collection));
    {
        // The view is declared after the model and is therefore destroyed before it; both are gone
        // when the block ends.
        OrvFontsViewModel model;
        OrvFontsView view;
        view.setModel(&model);
        model.setPreviewSize(previewSize);
        view.setPreviewSize(previewSize);
        view.resize(900, 700);
        view.header()->resizeSection(2, 420);
        view.show();
        model.setFontGroup(group);
        // This wait has no time limit; it ends when a row has arrived for every font.
        while (model.rowCount() != count)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        OrvFontsViewModelPrivate *source = model.sourceFontsModel();
        settle(view, source);

        QElapsedTimer timer;
        timer.start();
        view.scrollToBottom();
        settle(view, source);
        const qint64 jumpMs = timer.elapsed();
        const int visibleRows = view.visiblePreviewCells().size();

        // The whole list, page by page, from the top.
        view.scrollToTop();
        settle(view, source);
        timer.restart();
        QScrollBar *bar = view.verticalScrollBar();
        // setValue() limits the value to the maximum, so the last step lands on it and the loop
        // ends even when the range is no multiple of the page step.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            settle(view, source);
        }
        const qint64 wholeMs = timer.elapsed();
        const long afterKiB = residentKiB();
        std::printf("fonts=%d size=%d visible_rows=%d jump_ms=%lld whole_list_ms=%lld cache_bytes=%d cache_limit=%d "
                    "rss_start_kib=%ld rss_after_kib=%ld pending=%d\n",
                    count, previewSize, visibleRows, static_cast<long long>(jumpMs), static_cast<long long>(wholeMs),
                    source->previewCacheCost(), OrvFontsViewModelPrivate::PreviewCacheLimit, startKiB, afterKiB,
                    source->pendingRenderCount());
    }
    // Comes after the block, so the settings outlive the model and the view, but still before the
    // application object is destroyed.
    OrvUiSettings::destroyInstance();
    return 0;
}
