// Filtering a 10,000-font library by typing in the search field: the time
// from the end of the typing delay (the field's report) until the list
// shows the result (rows replaced and the view painted), and until the
// previews of the rows on screen are painted. Run by bench_filtertyping.py.
#include "groupsfixture.h"
#include "orvfontsmodelsearchbox.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvfontsviewmodelprivate.h"
#include "orvsearchbox2.h"
#include "orvuisettings.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Shows a library of generated records in the font list, types three terms into the search field,
// clears it after each, and prints how long rows and previews take to appear. Everything runs on
// one thread's event loop: waitFor keeps it turning until a condition holds, and previewsPainted
// is the condition for the images. Signal handlers write filtering and reported, which the
// conditions read, so they are connected before the action they watch.
bool previewsPainted(OrvFontsView &view, OrvFontsViewModelPrivate *source)
{
    const QModelIndexList cells = view.visiblePreviewCells();
    for (const QModelIndex &cell : cells) {
        if (!source->data(cell).isValid())
            return false;
    }
    return true;
}

// Checks the condition before handling events, so one that already holds costs nothing. After 30
// seconds it returns without a sign of failure, so a time of that size means the condition was not
// met.
void waitFor(const std::function<bool()> &done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so this has to come before it. A
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Points the home, data and config folders at a temporary one, which keeps the run apart from
    // the user's own files.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    QStringList faces;
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {"*.ttf", "*.otf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        faces.append(it.next());
    // The directory iterator promises no order; sorting gives record i the same file in every run
    // on the same fonts.
    std::sort(faces.begin(), faces.end());

    groupstest::Library library;
    QList<StaticFontPtr> records;
    for (int i = 0; i < count; ++i) {
        // Needs at least one font file. With 300 files, record 300 uses the first file again.
        const QString face = faces.at(i % faces.size());
        StaticFontPtr font(new vez::StaticFont);
        font->setFileName(face);
        // Distinct records of the same files: the hash only has to differ.
        font->setFileHash(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256));
        font->setFaceIndex(0);
        font->setFamilyName(QFileInfo(face).completeBaseName() + QStringLiteral(" %1").arg(i));
        font->setStyleName(QStringLiteral("Regular"));
        font->setFormat(QStringLiteral("ttf"));
        font->setFileExists(true);
        font->setDateAdded(QDateTime::fromSecsSinceEpoch(1500000000 + i));
        font->setDateActivated(QDateTime::fromSecsSinceEpoch(0));
        font->setDateDeactivated(QDateTime::fromSecsSinceEpoch(0));
        records.append(font);
    }
    library.add(records);
    library.buildGroups();

    QWidget window;
    window.resize(900, 700);
    auto *layout = new QVBoxLayout(&window);
    OrvFontsViewModel model;
    auto *box = new OrvFontsModelSearchBox;
    auto *view = new OrvFontsView;
    layout->addWidget(box);
    layout->addWidget(view, 1);
    view->setModel(&model);
    view->setPreviewSize(20);
    model.setPreviewSize(20);
    model.setPreviewText(QStringLiteral("The quick brown fox jumps over lazy dog"));
    view->setColumnWidth(2, 430);
    box->setModel(&model);
    window.show();

    bool filtering = false;
    QObject::connect(&model, &OrvFontsViewModel::filteringStatusChanged, [&](bool on) { filtering = on; });
    model.setFontGroup(library.group(SystemFontGroupList::AllFontsGroupId));
    // The initial fill and its previews have to finish first, or their work would be counted in
    // the first term.
    waitFor([&] { return model.rowCount() == count && !filtering; });
    waitFor([&] { return previewsPainted(*view, model.sourceFontsModel()); });

    QElapsedTimer clock;
    qint64 reported = -1;
    QObject::connect(box->searchBox(), &SearchBoxInterface::searchTermChanged, [&] { reported = clock.nsecsElapsed(); });
    clock.start();
    const QStringList terms{QStringLiteral("mono"), QStringLiteral("serif"), QStringLiteral("sans 12")};
    for (const QString &term : terms) {
        for (const bool clearing : {false, true}) {
            // Reset before the input, so that the report of the previous round cannot end the
            // wait.
            reported = -1;
            if (clearing)
                box->searchBox()->clear();
            else
                QTest::keyClicks(box->searchBox(), term);
            // A term has to match at least one font, otherwise this wait runs to its limit.
            waitFor([&] { return reported >= 0 && !filtering && model.rowCount() > 0; });
            // repaint() paints before it returns, so the time taken next includes the drawing of
            // the rows.
            view->viewport()->repaint();
            const qint64 shown = clock.nsecsElapsed();
            waitFor([&] { return previewsPainted(*view, model.sourceFontsModel()); });
            const qint64 painted = clock.nsecsElapsed();
            // Both times count from the field's report: reported at 5,000,000 ns and shown at
            // 12,500,000 ns prints 7500.
            std::printf("%s_rows=%d %s_shown_us=%lld %s_previews_us=%lld\n", clearing ? "clear" : "type",
                        model.rowCount(), clearing ? "clear" : "type", (shown - reported) / 1000,
                        clearing ? "clear" : "type", (painted - reported) / 1000);
        }
    }
    return 0;
}
