/*
 * Drives the font list view, its model and its preview delegate: default columns, stored header
 * state, resets, the wait indicator, painting, canceled previews and scrolling. One library of
 * installed faces is built before the first test and shared by the rest, while the settings file
 * is emptied before each test so that header state left by one does not reach the next. Tests that
 * need rows get a loaded view and model from show(); those that look at pixels then repaint until
 * no render is pending. Header tests use a model without rows, since its columns exist without
 * them.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fontlistfixture.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvfontsviewmodelprivate.h"
#include "orvpreviewdelegate.h"
#include "qprogressindicator.h"
#include "similarfontsgroup.h"
#include "uitestenvironment.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>

#include <algorithm>
#include <memory>

using namespace fontlisttest;

namespace {

// A ranked list without the similarity programs: its members are given,
// and its searches return them at once.
class GivenSimilarGroup : public SimilarFontsGroup
{
public:
    // The null argument stands where the similarity driver goes, so no program can be started. The
    // base takes the number of given fonts as its list length, and m_fonts keeps the same list for
    // the searches.
    GivenSimilarGroup(FontCollectionInterfacePtr source, int referenceId, int method, const QList<StaticFontPtr> &fonts)
        : SimilarFontsGroup(std::move(source), nullptr, referenceId, fonts.size(), {}, method)
        , m_fonts(fonts)
    {
        // Member ids are set in the order of the given fonts, the same order in which the searches
        // return them.
        QList<int> ids;
        for (const StaticFontPtr &font : fonts)
            ids.append(font->id());
        setMemberIds(ids);
    }
    // Criteria and flag are ignored, so a filter change brings the same fonts again.
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr, bool) override
    {
        // The gate is opened before the command is started. The semaphore keeps that permit, so
        // the body passes its acquire() without waiting and ends with m_fonts. A cancel that comes
        // before the body looks still ends it as Canceled, because the second argument is false.
        QSharedPointer<GateCommand> command(new GateCommand(m_fonts, false));
        command->open();
        return command;
    }

private:
    QList<StaticFontPtr> m_fonts;
};

// The result is indexed by logical column and holds the place on screen, which is the form
// SidColumnOrders is stored in. For three columns shown in the order 2, 0, 1 it is {1, 2, 0}.
QList<int> visualPositions(const QHeaderView *header)
{
    QList<int> positions;
    for (int c = 0; c < header->count(); ++c)
        positions.append(header->visualIndex(c));
    return positions;
}

// Resolves against the folder of the test program, not the current directory, so images land one
// level above the binary wherever the test is started from.
QString buildFile(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../") + name);
}

} // namespace

class TestFontsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestEnvironment> m_environment;
    // Built after the environment and dropped before it, see cleanupTestCase().
    std::unique_ptr<groupstest::Library> m_library;
    // Fonts read back from the repository by id, in the order in which they were added; not the
    // records that were handed to add().
    QList<StaticFontPtr> m_fonts;

    // A view over a proxy showing the given group, loaded.
    struct Shown
    {
        // Members are destroyed in reverse order, so the view goes first, while the model it shows
        // still exists.
        std::unique_ptr<OrvFontsViewModel> model{new OrvFontsViewModel};
        std::unique_ptr<OrvFontsView> view{new OrvFontsView};
    };

    // Model and view each keep a preview size of their own, so both are set, and before the group,
    // so that no row is loaded at another size. The caller owns the result; dropping it ends view
    // and model.
    std::unique_ptr<Shown> show(FontGroupPtr group, int previewSize, const QSize &size = QSize(720, 420))
    {
        std::unique_ptr<Shown> shown(new Shown);
        shown->view->setSortingEnabled(true);
        shown->view->setAlternatingRowColors(true);
        shown->view->setIndentation(0);
        shown->view->setModel(shown->model.get());
        shown->model->setPreviewSize(previewSize);
        shown->view->setPreviewSize(previewSize);
        shown->model->setFontGroup(group);
        // The whole group is expected as rows, which holds only while no filter narrows the list.
        // If the rows don't arrive there is just a warning, since the QtTest check macros return
        // without a value and can't be used in a function that returns one.
        const int expected = group->fontCount();
        if (!orvtest::waitFor([&] { return shown->model->rowCount() == expected; }))
            qWarning("the group never arrived");
        shown->view->resize(size);
        shown->view->header()->resizeSection(2, 430); // room to see the previews
        shown->view->show();
        return shown;
    }

    // Paints until every preview on screen is there.
    static QImage settledGrab(Shown &shown)
    {
        // Renders are counted by the source model behind the proxy, not by the proxy.
        OrvFontsViewModelPrivate *source = shown.model->sourceFontsModel();
        // Each paint asks for the previews it lacks; a few paints first, so
        // that every row on screen has asked.
        int paints = 0;
        // Each round paints, which asks for missing previews, and then runs the event loop, which
        // lets finished ones arrive. The counter is tested first, so the pending count is not
        // looked at before the fourth paint; a zero seen earlier could just mean that nothing had
        // been asked for yet.
        orvtest::waitFor([&] {
            shown.view->grab();
            QCoreApplication::processEvents();
            return ++paints > 3 && source->pendingRenderCount() == 0;
        });
        // One more paint, because the last previews may have arrived after the paint of the final
        // round.
        return shown.view->grab().toImage();
    }

private slots:
    void initTestCase()
    {
        m_environment.reset(new UiTestEnvironment);
        m_library.reset(new groupstest::Library);
        // The records have no ids yet; add() gives them, and the comparison below makes sure that
        // none was left out before the fonts are read back.
        QList<StaticFontPtr> records = installedRecords(*m_library, 60);
        const QList<int> ids = m_library->add(records);
        QCOMPARE(ids.size(), records.size());
        m_library->buildGroups();
        for (int id : ids)
            m_fonts.append(m_library->repository->font(id));
    }

    // QtTest calls this before each test function and each data row. The file is emptied first and
    // the restart follows, so that the settings start from the empty file.
    void init() { m_environment->writeSettingsFile(QByteArray()); m_environment->restart(); }

    void cleanupTestCase()
    {
        // The reverse of the order in initTestCase(): the library goes while the environment still
        // stands.
        m_library.reset();
        m_environment.reset();
    }

    void defaultsWithoutSettings()
    {
        OrvFontsViewModel model;
        OrvFontsView view;
        view.setSortingEnabled(true);
        QCOMPARE(view.previewSize(), 20);
        QCOMPARE(view.previewText(), QString());
        view.setModel(&model);
        view.show();
        // Collects logical column numbers, not places on screen. Column 0, the rank, starts
        // hidden, as do the columns from 5 on.
        QList<int> shown;
        for (int c = 0; c < model.columnCount(); ++c) {
            if (!view.isColumnHidden(c))
                shown.append(c);
        }
        QCOMPARE(shown, (QList<int>{1, 2, 3, 4}));
        QCOMPARE(view.header()->sectionSize(1), 48);
        // Wide enough for a font's own preview text at the preview size.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(20);
        QVERIFY(view.header()->sectionSize(2)
                >= QFontMetrics(font).horizontalAdvance(QStringLiteral("DejaVu Sans Condensed Bold")));
        QCOMPARE(view.header()->sortIndicatorSection(), 0);
        QCOMPARE(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
        // Actions don't share the column numbers. Column 1, the icon column, has an empty title
        // and no action, so action 0 is column 0 and from there action i is column i + 1:
        // "Preview" at 1 is column 2, and "Online Source" at 19 is column 20. Later columns have
        // no action.
        const QList<QAction *> actions = view.headerActions();
        QCOMPARE(actions.size(), 20);
        QCOMPARE(actions.first()->text(), QStringLiteral("#"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("Preview"));
        QCOMPARE(actions.last()->text(), QStringLiteral("Online Source"));
        // Checked actions mirror the shown columns 2, 3 and 4; column 1 is shown as well but has
        // no action to check.
        for (QAction *action : actions)
            QCOMPARE(action->isChecked(), action->text() == "Preview" || action->text() == "Font Name" || action->text() == "Style");
        // With this policy Qt builds the header's context menu from the actions added to the
        // header itself.
        QCOMPARE(view.header()->contextMenuPolicy(), Qt::ActionsContextMenu);
    }

    void headerStateStoredAndRestored()
    {
        // The settings have to be in place before the view gets its model, as the header state is
        // restored from them by then. Widths are indexed by column: 200 belongs to column 2, -1 to
        // column 3 and 0 to column 4.
        OrvUiSettings *settings = OrvUiSettings::instance();
        // Widths: 0 or less is the default width; the last entry is unused.
        settings->setValue(OrvUiSettings::SidColumnWidths, QVariant::fromValue(QList<int>{30, 48, 200, -1, 0, 333}));
        settings->setValue(OrvUiSettings::SidVisibleColumns, QVariant::fromValue(QList<int>{2, 3, 4, 5}));
        settings->setValue(OrvUiSettings::SidSortColumnIndex, 3);
        // 1 is Qt::DescendingOrder.
        settings->setValue(OrvUiSettings::SidSortOrder, 1);
        {
            // The block ends view and model before the restart, so the checks after it see what
            // remains stored once the view is gone.
            OrvFontsViewModel model;
            OrvFontsView view;
            view.setSortingEnabled(true);
            view.setModel(&model);
            const int defaultWidth = view.header()->defaultSectionSize();
            QCOMPARE(view.header()->sectionSize(2), 200);
            QCOMPARE(view.header()->sectionSize(3), defaultWidth);
            QCOMPARE(view.header()->sectionSize(4), defaultWidth);
            QVERIFY(view.header()->sectionSize(5) != 333); // the last visible column stretches
            QVERIFY(view.isColumnHidden(1)); // a hand-written list without 1
            QCOMPARE(view.header()->sortIndicatorSection(), 3);
            QCOMPARE(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        }
        // Nothing changed by the user: the same state is stored again.
        settings = m_environment->restart();
        // The pointer is taken anew from restart() before it is read. The entries -1 and 0 come
        // back as they were written, not replaced by the widths shown for them, and no column
        // order is stored because none was moved.
        QCOMPARE(settings->value(OrvUiSettings::SidColumnWidths).value<QList<int>>(),
                 (QList<int>{30, 48, 200, -1, 0, 333}));
        QCOMPARE(settings->value(OrvUiSettings::SidColumnOrders).value<QList<int>>(), QList<int>{});
        QCOMPARE(settings->value(OrvUiSettings::SidSortColumnIndex).toInt(), 3);
        QCOMPARE(settings->value(OrvUiSettings::SidSortOrder).toInt(), 1);
        QCOMPARE(settings->value(OrvUiSettings::SidPreviewSize).toInt(), 20);
    }

    void columnPositionsRestored()
    {
        // Every arrangement of the first six columns (the rest in place)
        // comes back exactly, and the view keeps what it restored.
        QList<int> first = {0, 1, 2, 3, 4, 5};
        // The list starts sorted, so next_permutation() passes through all 6! = 720 arrangements
        // and returns false when it is back at the first. Started from another arrangement it
        // would stop early, which the count after the loop would show.
        int checked = 0;
        do {
            // The stored list covers all 28 columns: the permuted first six, then 6 to 27 in their
            // own places.
            QList<int> stored = first;
            for (int c = 6; c < 28; ++c)
                stored.append(c);
            OrvUiSettings::instance()->setValue(OrvUiSettings::SidColumnOrders, QVariant::fromValue(stored));
            OrvFontsViewModel model;
            OrvFontsView view;
            view.setModel(&model);
            QVERIFY2(visualPositions(view.header()) == stored,
                     qPrintable(QStringLiteral("stored %1").arg(QStringList([&] {
                                                                   QStringList t;
                                                                   for (int v : first)
                                                                       t.append(QString::number(v));
                                                                   return t;
                                                               }())
                                                                   .join(','))));
            ++checked;
        } while (std::next_permutation(first.begin(), first.end()));
        QCOMPARE(checked, 720);
        // Entries out of range or negative change nothing; a short list
        // leaves the other columns.
        OrvUiSettings::instance()->setValue(OrvUiSettings::SidColumnOrders,
                                            QVariant::fromValue(QList<int>{-1, 40, 0}));
        OrvFontsViewModel model;
        std::unique_ptr<OrvFontsView> view(new OrvFontsView);
        view->setModel(&model);
        // Entry 2 of the list is 0, so column 2 moves to the front and pushes columns 0 and 1 one
        // place on. The entries -1 and 40 for those two columns are skipped.
        QCOMPARE(view->header()->visualIndex(2), 0);
        QCOMPARE(view->header()->visualIndex(0), 1);
        QCOMPARE(view->header()->visualIndex(1), 2);
        // A user's move is remembered and stored.
        view->header()->moveSection(5, 1);
        // moveSection() takes places on screen. The order 2, 0, 1, 3, 4, 5 becomes 2, 5, 0, 1, 3,
        // 4, so the positions by column begin 2, 3, 0, 4, 5, 1. They are read before the view is
        // destroyed and compared with what is stored afterwards.
        const QList<int> moved = visualPositions(view->header());
        view.reset();
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidColumnOrders).value<QList<int>>(), moved);
    }

    void togglesAndResetState()
    {
        OrvFontsViewModel model;
        // Held by pointer so that the view can be ended in the middle of the test, before the
        // stored sort state is read. The reference below must not be used after that reset.
        std::unique_ptr<OrvFontsView> owner(new OrvFontsView);
        OrvFontsView &view = *owner;
        view.setSortingEnabled(true);
        view.setModel(&model);
        QAction *hash = view.headerActions().at(0);
        // Action 7 is column 8, since column 1 has no action. The toggle is stored at once,
        // without the view being closed.
        QAction *vendor = view.headerActions().at(7);
        QCOMPARE(vendor->text(), QStringLiteral("Vendor"));
        vendor->setChecked(true);
        QVERIFY(!view.isColumnHidden(8));
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidVisibleColumns).value<QList<int>>(),
                 (QList<int>{1, 2, 3, 4, 8}));
        hash->setChecked(true);
        // GroupMode hides "#" and unchecks its action, but this change made by the program is not
        // written to the stored list.
        view.resetState(OrvFontsView::GroupMode);
        QVERIFY(view.isColumnHidden(0));
        QVERIFY(!hash->isChecked());
        // The stored list keeps "#" until the user toggles a column.
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidVisibleColumns).value<QList<int>>(),
                 (QList<int>{0, 1, 2, 3, 4, 8}));
        // Sorts by another column in the other direction first, so that the return to column 0,
        // ascending, can be seen as the work of RankedMode.
        view.header()->setSortIndicator(4, Qt::DescendingOrder);
        view.resetState(OrvFontsView::RankedMode);
        QVERIFY(!view.isColumnHidden(0));
        QVERIFY(hash->isChecked());
        QCOMPARE(view.header()->sortIndicatorSection(), 0);
        QCOMPARE(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
        view.resetState(static_cast<OrvFontsView::ResetStateMode>(7)); // no column changes
        QVERIFY(!view.isColumnHidden(0));
        owner.reset();
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidSortColumnIndex).toInt(), 0);
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidSortOrder).toInt(), 0);
    }

    void waitIndicatorCentred()
    {
        OrvFontsView view;
        view.resize(300, 200);
        view.show();
        // The 32 pixel square is centred by whole-number division: (300 - 32) / 2 = 134 and (200 -
        // 32) / 2 = 84. At a height of 101 the gap is 69, and half of it is cut to 34.
        QCOMPARE(view.waitIndicator()->geometry(), QRect(134, 84, 32, 32));
        view.resize(400, 101);
        QCOMPARE(view.waitIndicator()->geometry(), QRect(184, 34, 32, 32));
        view.showWaitIndicator();
        QVERIFY(view.waitIndicator()->isVisible());
        QVERIFY(view.waitIndicator()->isAnimated());
        // Painting of the rows is off while the indicator shows, so each showWaitIndicator() needs
        // its hideWaitIndicator(), or the list stays frozen.
        QVERIFY(!view.viewport()->updatesEnabled());
        view.hideWaitIndicator();
        QVERIFY(!view.waitIndicator()->isVisible());
        QVERIFY(!view.waitIndicator()->isAnimated());
        QVERIFY(view.viewport()->updatesEnabled());
    }

    // The cell is 20 high and the image starts 5 from its left edge. A height of 6 leaves (20 - 6)
    // / 2 = 7 above; a height of 5 leaves 7.5, cut to 7. An image 30 high fills the cell from its
    // top and shows only 20 rows. At ratio 2, 20 x 12 device pixels cover 10 x 6.
    void delegatePaint_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("expected"); // where the image lands, clipped to the cell
        QTest::newRow("short") << QSize(10, 6) << 1.0 << QRect(5, 7, 10, 6);
        QTest::newRow("odd gap truncated") << QSize(10, 5) << 1.0 << QRect(5, 7, 10, 5);
        QTest::newRow("taller than the cell") << QSize(10, 30) << 1.0 << QRect(5, 0, 10, 20);
        QTest::newRow("ratio 2") << QSize(20, 12) << 2.0 << QRect(5, 7, 10, 6);
    }

    void delegatePaint()
    {
        QFETCH(QSize, imageSize);
        QFETCH(qreal, ratio);
        QFETCH(QRect, expected);
        QImage preview(imageSize, QImage::Format_ARGB32_Premultiplied);
        preview.fill(Qt::red);
        preview.setDevicePixelRatio(ratio);
        QStandardItemModel model(1, 1);
        // The delegate finds the image in the display role and the cell size in the size hint
        // role, so a plain item model can stand in for the font model.
        model.setData(model.index(0, 0), preview, Qt::DisplayRole);
        model.setData(model.index(0, 0), QSize(2, 20), Qt::SizeHintRole);
        QTreeView view;
        OrvPreviewDelegate delegate(&view);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        // The canvas has 20 rows above and below the cell. Drawing that ignores the cell's own
        // offset, or spills over its edges, therefore shows up in the red area measured below.
        option.rect = QRect(0, 20, 100, 20); // the second row of a canvas
        QImage canvas(100, 60, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        QCOMPARE(delegate.sizeHint(option, model.index(0, 0)), QSize(2, 20));
        // Grows into the bounding box of all pure red pixels; joining with a null rectangle gives
        // the other one. Without any red it stays null and the comparison fails.
        QRect red;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (canvas.pixel(x, y) == qRgb(255, 0, 0))
                    red |= QRect(x, y, 1, 1);
            }
        }
        QCOMPARE(red, expected.translated(0, 20));
    }

    void scrolledAwayPreviewsCanceled()
    {
        std::unique_ptr<Shown> shown = show(m_library->group(SystemFontGroupList::AllFontsGroupId), 20, QSize(600, 240));
        OrvFontsView &view = *shown->view;
        OrvFontsViewModelPrivate *source = shown->model->sourceFontsModel();
        view.grab(); // paints the first rows: their previews are queued
        // These are indexes of the source model, hence the mapToSource() in the comparisons.
        const QModelIndexList top = view.visiblePreviewCells();
        QVERIFY(!top.isEmpty());
        QCOMPARE(top.first().row(), shown->model->mapToSource(shown->model->index(0, 2)).row());
        QVERIFY(source->pendingRenderCount() > 0);
        view.scrollToBottom();
        // The first rows left the screen: their renders are canceled.
        QCOMPARE(source->pendingRenderCount(), 0);
        // Nothing has been painted at the new place before the count above was read, so the rows
        // at the bottom had not yet asked for previews and the count can be exactly 0.
        const QModelIndexList bottom = view.visiblePreviewCells();
        QCOMPARE(bottom.last(), shown->model->mapToSource(shown->model->index(shown->model->rowCount() - 1, 2)));
        const QImage image = settledGrab(*shown);
        QVERIFY(!image.isNull());
        QCOMPARE(source->pendingRenderCount(), 0);
    }

    // Rows come into view vertically only, whether clicked, reached by key
    // or made current in place of another group's: the columns stay where
    // the user scrolled them, so the status icons do not leave the view.
    void selectionKeepsHorizontalOffset()
    {
        std::unique_ptr<Shown> shown = show(m_library->group(SystemFontGroupList::AllFontsGroupId), 20, QSize(400, 240));
        OrvFontsView &view = *shown->view;
        // Clicks, keys and scroll ranges need a window that is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = view.horizontalScrollBar();
        // The preview column alone is 430 wide in a view of 400, so there is room to scroll
        // sideways; without it the offset checks would prove nothing.
        QVERIFY(bar->maximum() > 0);
        for (const int offset : {0, bar->maximum() / 3}) {
            bar->setValue(offset);
            view.verticalScrollBar()->setValue(0);
            // The preview cell is wider than the view and runs past its edge.
            const QRect cell = view.visualRect(shown->model->index(2, 2)) & view.viewport()->rect();
            // Cut to the viewport, because the centre of the whole cell could lie outside the
            // view.
            QVERIFY(!cell.isEmpty());
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
            QCOMPARE(view.currentIndex().row(), 2);
            QCOMPARE(bar->value(), offset);
            const int top = view.verticalScrollBar()->value();
            // From row 2, twenty steps lead to row 22. Rows are at least 24 high (20 + 4) and the
            // view is 240, so no more than ten fit and it has to scroll down on the way.
            for (int i = 0; i < 20; ++i)
                QTest::keyClick(view.viewport(), Qt::Key_Down);
            QCOMPARE(view.currentIndex().row(), 22);
            QVERIFY(view.verticalScrollBar()->value() > top);
            QCOMPARE(bar->value(), offset);
        }
        // Still a third of the range, left by the second round; a group switch and a new current
        // row must leave it there.
        const int offset = bar->value();
        shown->model->setFontGroup(m_library->group(SystemFontGroupList::InactiveFontsGroupId));
        ORV_TRY_VERIFY(shown->model->rowCount() > 0);
        view.setCurrentIndex(shown->model->index(0, 2));
        QCOMPARE(bar->value(), offset);
        // The user's own scrolling still moves the columns.
        bar->setValue(0);
        QCOMPARE(view.header()->offset(), 0);
    }

    void screenshots()
    {
        // Two preview sizes over real fonts.
        for (int size : {20, 40}) {
            std::unique_ptr<Shown> shown = show(m_library->group(SystemFontGroupList::AllFontsGroupId), size);
            const QImage image = settledGrab(*shown);
            QVERIFY(image.save(buildFile(QStringLiteral("fontlist-preview-%1.png").arg(size))));
            // The row height follows the size.
            QCOMPARE(shown->view->sizeHintForRow(0) >= size + 4, true);
        }
        // Harmony lists: headline rows carry the reference sample under each
        // preview; body rows a sentence naming the font.
        const QList<StaticFontPtr> members = m_fonts.mid(10, 8);
        // The first of the eight members serves as the reference font, and RankedMode below brings
        // up the rank column.
        for (int method : {int(SimilarFontsGroup::HarmonyHeadline), int(SimilarFontsGroup::HarmonyBody)}) {
            FontGroupPtr group(new GivenSimilarGroup(m_library->repository, members.first()->id(), method, members));
            std::unique_ptr<Shown> shown = show(group, 20);
            shown->view->resetState(OrvFontsView::RankedMode);
            const QImage image = settledGrab(*shown);
            QVERIFY(image.save(buildFile(QStringLiteral("fontlist-harmony-%1.png").arg(method))));
            OrvFontsViewModelPrivate *source = shown->model->sourceFontsModel();
            // An index of the source model, asked directly, so the results don't depend on the
            // order of the proxy.
            const QModelIndex cell = source->index(0, 2);
            if (method == SimilarFontsGroup::HarmonyHeadline) {
                QCOMPARE(cell.data(Qt::SizeHintRole).toSize(), QSize(2, 59)); // 40 + 8 + 6 + 5
                const QImage composed = cell.data().value<QImage>();
                QCOMPARE(composed.height(), 59);
                // A new size renders the reference again before the next paint.
                shown->model->setPreviewSize(30);
                // The size hint follows the new size at once, while the image needs a render and
                // is waited for. The first term is twice the size, 8 stays, and the other two grow
                // with the size.
                QCOMPARE(cell.data(Qt::SizeHintRole).toSize(), QSize(2, 84)); // 60 + 8 + 9 + 7
                ORV_TRY_VERIFY(!cell.data().value<QImage>().isNull());
                QCOMPARE(cell.data().value<QImage>().height(), 84);
            } else {
                // The space shows that a sentence is drawn, not a single word. There is no
                // reference line under it, so the height is just 20 + 4.
                QVERIFY(cell.data(OrvFontsViewModelPrivate::PreviewTextRole).toString().contains(" "));
                QCOMPARE(cell.data(Qt::SizeHintRole).toSize(), QSize(2, 24));
            }
        }
    }
};

ORV_REGISTER_TEST(TestFontsView)
#include "tst_fontsview.moc"
