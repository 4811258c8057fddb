/*
 * Checks the sidebar from its model up to its painted pixels: rows and headings, sorting, drag and
 * drop, selection, context menu requests and the font count badges. init() builds a library of
 * four fonts and three user groups, and hands both group lists to a new widget; cleanup() takes it
 * all down again. Most tests change the user database or the settings and then read the widget's
 * model. Changes to groups and fonts are awaited with the ORV_TRY_ macros, while a changed sort
 * setting must show at once. Negative ids are the rows under Library, ids from addGroup() are user
 * groups, and 0 means no group.
 */
#include "orvtest.h"
#include "testwait.h"

#include "groupsfixture.h"
#include "orvuserdatabase.h"
#include "sidebardelegate.h"
#include "sidebarmodel.h"
#include "sidebarwidget.h"
#include "uitestenvironment.h"
#include "userfontgrouplist.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTreeView>

namespace {

// Qt's MIME spelling for a native Windows clipboard format of the given name. dragAndDrop() tells
// the two formats apart by comparing these pointers, so it has to loop over the constants
// themselves.
const char *const FontIdList = "application/x-qt-windows-mime;value=\"FontIdList\"";
const char *const HiddenFontIdList = "application/x-qt-windows-mime;value=\"HiddenFontIdList\"";

// The count is written as given, not taken from ids, so readIds() can be fed data whose header
// disagrees with its content. idBytes(5, {7, 8}) is 12 bytes: a 4-byte count of 5 and two 4-byte
// ids.
QByteArray idBytes(qint32 count, const QList<int> &ids)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << count;
    for (int id : ids)
        stream << qint32(id);
    return bytes;
}

// Heading 0 is Library and 1 is Groups. The ids come back in row order, so comparing the list
// checks the order as well as the content.
QList<int> childIds(const SideBarModel &model, int heading)
{
    QList<int> ids;
    const QModelIndex parent = model.index(heading, 0);
    for (int r = 0; r < model.rowCount(parent); ++r)
        ids.append(model.index(r, 0, parent).data(SideBarModel::GroupIdRole).toInt());
    return ids;
}

QStringList childNames(const SideBarModel &model, int heading)
{
    QStringList names;
    const QModelIndex parent = model.index(heading, 0);
    for (int r = 0; r < model.rowCount(parent); ++r)
        names.append(model.index(r, 0, parent).data(SideBarModel::NameRole).toString());
    return names;
}

// Gradient steps and antialiased text land a little off the exact colour.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    // The tolerance holds for red, green and blue separately, not for their sum; alpha is ignored.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// QtTest calls init() and cleanup() around each data row, not just around each test function, so a
// row may rename, hide or remove things without affecting the next.
class TestSideBar : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Made first and dropped last in cleanup(), so the library, the group lists and the widget
        // live entirely within its lifetime.
        m_env.reset(new UiTestEnvironment);
        m_library.reset(new groupstest::Library);
        const QStringList faces = groupstest::systemFaces();
        // Needs at least four faces from systemFaces(), because at() must not be called past the
        // end.
        for (int i = 0; i < 4; ++i)
            m_fontIds.append(m_library->addFile(faces.at(i), 1000 + i));
        m_library->buildGroups();
        m_users = m_library->userDatabase;
        // Three groups of different sizes, created in the order B, C, A.
        m_b = m_users->addGroup(QStringLiteral("Beta"), 0);
        m_c = m_users->addGroup(QStringLiteral("Charlie"), 0);
        m_a = m_users->addGroup(QStringLiteral("Alpha"), 0);
        // Beta gets 3 fonts, Alpha 1 and Charlie none. Creation order (B, C, A), name order (A, B,
        // C) and count order (C, A, B) all differ, so sorting by the wrong key cannot pass by
        // chance.
        addFonts(m_b, 3);
        addFonts(m_a, 1);
        // Built after the groups are in the database, which lets rows() and sorting() read them
        // without waiting.
        m_userGroups.reset(new UserFontGroupList(m_library->existing, m_users));
        m_widget.reset(new SideBarWidget);
        m_widget->resize(220, 500);
        m_widget->setGroupLists(m_library->builtIn, m_userGroups);
    }

    void cleanup()
    {
        // Takedown runs against the order of building: the widget goes before the lists it shows,
        // and those before the library.
        m_widget.reset();
        m_userGroups.reset();
        m_library.reset();
        // init() appends, so ids left over from the previous library would stay in front and at(0)
        // would name a font of that one.
        m_fontIds.clear();
        m_env.reset();
    }

    // Library in the list's order (last four without icons), headings not
    // selectable, counts and names of every group; user groups in creation order.
    void rows()
    {
        SideBarModel *model = m_widget->model();
        // Stays attached to the model until the function returns, so the live changes further down
        // are checked for correct row signals too. Violations count as test failures.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, 0).data(SideBarModel::NameRole).toString(), QStringLiteral("Library"));
        QCOMPARE(model->index(1, 0).data(SideBarModel::NameRole).toString(), QStringLiteral("Groups"));
        QCOMPARE(model->index(1, 0).data(Qt::SizeHintRole).toSize(), QSize(2, 30));
        QCOMPARE(model->flags(model->index(0, 0)), Qt::NoItemFlags);
        QCOMPARE(childIds(*model, 0), (QList<int>{-100, -101, -102, -103, -106, -104, -107, -108, -110}));
        for (int r = 0; r < 9; ++r) {
            const QModelIndex row = model->index(r, 0, model->index(0, 0));
            // Rows 0 to 4 (-100, -101, -102, -103, -106) have both icons; rows 5 to 8 (-104, -107,
            // -108, -110) have null images.
            QCOMPARE(row.data(SideBarModel::IconRole).value<QImage>().isNull(), r >= 5);
            QCOMPARE(row.data(SideBarModel::SelectedIconRole).value<QImage>().isNull(), r >= 5);
            QCOMPARE(row.data(Qt::SizeHintRole).toSize(), QSize(2, 20));
        }
        QCOMPARE(model->index(0, 0, model->index(0, 0)).data(SideBarModel::FontCountRole).toInt(), 4);
        QCOMPARE(childIds(*model, 1), (QList<int>{m_b, m_c, m_a}));
        QCOMPARE(childNames(*model, 1), (QStringList{"Beta", "Charlie", "Alpha"}));
        const QModelIndex beta = model->indexOfGroup(m_b);
        QCOMPARE(beta.data(SideBarModel::FontCountRole).toInt(), 3);
        QCOMPARE(beta.data(Qt::ToolTipRole).toString(), QStringLiteral("Beta"));
        QVERIFY(!beta.data(SideBarModel::IconRole).value<QImage>().isNull());
        QCOMPARE(m_widget->groupIds(), m_library->builtIn->groupIds() + m_userGroups->groupIds());
        QCOMPARE(model->group(m_b), m_userGroups->group(m_b));
        QCOMPARE(model->group(-100), m_library->group(-100));
        // 0 is never a group id here; the widget also reports it for an empty selection and for a
        // click on a heading.
        QVERIFY(!model->group(0));

        // Live changes: a built-in count, a rename, a removal, an add.
        QVERIFY(m_library->setHidden({m_fontIds.at(0)}, true));
        // Hiding one font shifts two counts: -110 ends at 1 while -100 drops from 4 to 3.
        ORV_TRY_COMPARE(model->indexOfGroup(-110).data(SideBarModel::FontCountRole).toInt(), 1);
        ORV_TRY_COMPARE(model->indexOfGroup(-100).data(SideBarModel::FontCountRole).toInt(), 3);
        QVERIFY(m_users->updateGroup(m_c, QStringLiteral("Delta"), 0));
        ORV_TRY_COMPARE(model->indexOfGroup(m_c).data(SideBarModel::NameRole).toString(), QStringLiteral("Delta"));
        QCOMPARE(model->indexOfGroup(m_c).data(Qt::ToolTipRole).toString(), QStringLiteral("Delta"));
        QVERIFY(m_users->removeGroup(m_b));
        ORV_TRY_VERIFY(!model->indexOfGroup(m_b).isValid());
        const int e = m_users->addGroup(QStringLiteral("Echo"), 0);
        ORV_TRY_VERIFY(model->indexOfGroup(e).isValid());
        // The renamed group keeps its place in front of Alpha, and the new one is appended:
        // creation order, not name order.
        QCOMPARE(childIds(*model, 1), (QList<int>{m_c, m_a, e}));
    }

    // Sorting by the stored role and order, again at once when either changes;
    // a group added later goes to its place in the list, not its sorted place.
    void sorting_data()
    {
        // An invalid QVariant means that sorting() stores nothing for that setting, so the row
        // runs on its default.
        QTest::addColumn<QVariant>("sortBy");
        QTest::addColumn<QVariant>("order");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("nothing stored: creation, ascending") << QVariant() << QVariant() << QStringList{"Beta", "Charlie", "Alpha"};
        QTest::newRow("name descending") << QVariant(259) << QVariant(1) << QStringList{"Charlie", "Beta", "Alpha"};
        QTest::newRow("name ascending") << QVariant(259) << QVariant(0) << QStringList{"Alpha", "Beta", "Charlie"};
        QTest::newRow("count ascending") << QVariant(258) << QVariant() << QStringList{"Charlie", "Alpha", "Beta"};
        // The order works without a stored role: creation order B, C, A reversed is A, C, B.
        QTest::newRow("creation descending") << QVariant() << QVariant(1) << QStringList{"Alpha", "Charlie", "Beta"};
    }

    // Reads the names straight after setValue() without waiting, so the model has to sort again
    // before that call returns.
    void sorting()
    {
        QFETCH(QVariant, sortBy);
        QFETCH(QVariant, order);
        QFETCH(QStringList, names);
        OrvUiSettings *settings = OrvUiSettings::instance();
        if (order.isValid())
            settings->setValue(OrvUiSettings::SidGroupSortOrder, order);
        if (sortBy.isValid())
            settings->setValue(OrvUiSettings::SidGroupSortBy, sortBy);
        QCOMPARE(childNames(*m_widget->model(), 1), names);
        // The library keeps its order whatever the sort.
        QCOMPARE(childIds(*m_widget->model(), 0).first(), -100);

        // Puts name ascending in force whatever the data row stored. "Aaa" would then sort to row
        // 0, so finding it at row 3, behind the three older groups, shows that adding a group does
        // not sort.
        settings->setValue(OrvUiSettings::SidGroupSortBy, 259);
        settings->setValue(OrvUiSettings::SidGroupSortOrder, 0);
        QCOMPARE(childNames(*m_widget->model(), 1), (QStringList{"Alpha", "Beta", "Charlie"}));
        const int aaa = m_users->addGroup(QStringLiteral("Aaa"), 0);
        ORV_TRY_VERIFY(m_widget->model()->indexOfGroup(aaa).isValid());
        QCOMPARE(m_widget->model()->indexOfGroup(aaa).row(), 3); // last in the list's order
    }

    // Which rows take which drags, and what a drop hands over.
    void dragAndDrop_data()
    {
        // Two values are placeholders that dragAndDrop() resolves: 1 stands for Alpha and 0 for
        // the Library heading. Alpha's real id cannot be used, because QtTest runs the _data
        // function before init() creates the group.
        QTest::addColumn<int>("groupId");
        QTest::addColumn<bool>("ordinaryAccepted");
        QTest::addColumn<bool>("hiddenAccepted");
        // The first two rows mirror each other: -100 takes only hidden fonts and -110 only
        // ordinary ones.
        QTest::newRow("all fonts") << -100 << false << true;
        QTest::newRow("hidden fonts") << -110 << true << false;
        QTest::newRow("active") << -101 << true << true;
        QTest::newRow("inactive") << -102 << true << true;
        QTest::newRow("system") << -103 << false << false;
        QTest::newRow("duplicates") << -106 << false << false;
        QTest::newRow("recently added") << -104 << false << false;
        QTest::newRow("recently activated") << -107 << false << false;
        QTest::newRow("recently deactivated") << -108 << false << false;
        QTest::newRow("user group") << 1 << true << true;
        QTest::newRow("Library heading") << 0 << false << false;
    }

    void dragAndDrop()
    {
        QFETCH(int, groupId);
        QFETCH(bool, ordinaryAccepted);
        QFETCH(bool, hiddenAccepted);
        m_widget->show();
        QTreeView *view = m_widget->treeView();
        const QModelIndex index = groupId == 0 ? m_widget->model()->index(0, 0)
                                               : m_widget->model()->indexOfGroup(groupId == 1 ? m_a : groupId);
        QVERIFY(index.isValid());
        // visualRect() is in viewport coordinates, but the events go to the widget itself, so the
        // point has to be mapped into the widget's.
        const QPoint pos = view->viewport()->mapTo(m_widget.get(), view->visualRect(index).center());

        for (const char *format : {FontIdList, HiddenFontIdList}) {
            QMimeData data;
            data.setData(QString::fromLatin1(format), idBytes(2, {m_fontIds.at(0), m_fontIds.at(1)}));
            QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_widget.get(), &enter);
            // Entering depends on the format alone; whether the row under the pointer takes the
            // fonts is decided at the move.
            QVERIFY(enter.isAccepted());
            QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_widget.get(), &move);
            QCOMPARE(move.isAccepted(), format == FontIdList ? ordinaryAccepted : hiddenAccepted);

            QSignalSpy dropped(m_widget.get(), &SideBarWidget::fontsDropped);
            // Sent directly, so it arrives even after a refused move. The widget is expected to
            // emit once all the same, with the id of the row, or 0 for the heading.
            QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_widget.get(), &drop);
            QCOMPARE(dropped.count(), 1);
            QCOMPARE(dropped.at(0).at(0).value<QList<int>>(), (QList<int>{m_fontIds.at(0), m_fontIds.at(1)}));
            QCOMPARE(dropped.at(0).at(1).toInt(), groupId == 1 ? m_a : groupId);
        }

        QMimeData text;
        text.setText(QStringLiteral("1 2"));
        QDragEnterEvent enter(pos, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        // Starts out ignored, so the check below fails only if the widget accepts plain text.
        enter.ignore();
        QApplication::sendEvent(m_widget.get(), &enter);
        QVERIFY(!enter.isAccepted());
    }

    void readIds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("count 2") << idBytes(2, {7, 8}) << QList<int>{7, 8};
        // Too large a count stops at the end of the data; too small a one, as in the next row,
        // leaves the remaining ids unread.
        QTest::newRow("count says 5, holds 2") << idBytes(5, {7, 8}) << QList<int>{7, 8};
        QTest::newRow("count 1 of 2") << idBytes(1, {7, 8}) << QList<int>{7};
        QTest::newRow("count 0") << idBytes(0, {7, 8}) << QList<int>{};
        QTest::newRow("negative count reads to the end") << idBytes(-1, {7, 8, 9}) << QList<int>{7, 8, 9};
        // Nine bytes: the count, one whole id and a single stray byte. The incomplete id is
        // dropped and the one before it kept.
        QTest::newRow("half an id at the end") << idBytes(3, {7}).append('\x01') << QList<int>{7};
        QTest::newRow("empty") << QByteArray() << QList<int>{};
    }

    void readIds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, ids);
        QCOMPARE(SideBarWidget::readFontIds(bytes), ids);
    }

    // Selection and the context menu request: group id under the point, 0 on a heading.
    void selectionAndContextMenu()
    {
        m_widget->show();
        QSignalSpy selected(m_widget.get(), &SideBarWidget::groupIdSelected);
        QCOMPARE(m_widget->selectedGroupId(), 0);
        QVERIFY(!m_widget->selectedGroup());
        m_widget->selectGroup(m_c);
        QCOMPARE(m_widget->selectedGroupId(), m_c);
        QCOMPARE(m_widget->selectedGroup(), m_userGroups->group(m_c));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toInt(), m_c);
        // An unknown id must leave the present selection alone rather than clear it.
        m_widget->selectGroup(4242); // not shown: nothing
        QCOMPARE(m_widget->selectedGroupId(), m_c);
        m_widget->clearSelection();
        QCOMPARE(m_widget->selectedGroupId(), 0);

        QTreeView *view = m_widget->treeView();
        QSignalSpy menu(m_widget.get(), &SideBarWidget::contextMenuRequested);
        const QPoint onHeading = view->visualRect(m_widget->model()->index(1, 0)).center();
        const QPoint onGroup = view->visualRect(m_widget->model()->indexOfGroup(-101)).center();
        // The rows take about 2 × 30 + 12 × 20 = 300 of the widget's 500 pixels, so a point near
        // the bottom hits none of them.
        const QPoint below(10, view->viewport()->height() - 2);
        for (const QPoint &p : {onHeading, onGroup, below})
            emit view->customContextMenuRequested(p);
        QCOMPARE(menu.count(), 3);
        QCOMPARE(menu.at(0).at(0).toInt(), 0);
        QCOMPARE(menu.at(1).at(0).toInt(), -101);
        QCOMPARE(menu.at(1).at(1).toPoint(), onGroup);
        QCOMPARE(menu.at(2).at(0).toInt(), 0);
    }

    // Badges painted into an image: width from the count's text, colours by
    // row and focus, none for an empty group.
    void badge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("text");
        QTest::newRow("7, other row") << 7 << false << false << QColor(151, 165, 179) << QColor(Qt::white);
        QTest::newRow("1234, other row") << 1234 << false << false << QColor(151, 165, 179) << QColor(Qt::white);
        QTest::newRow("7, current, focus") << 7 << true << true << QColor(Qt::white) << QColor(81, 157, 220);
        QTest::newRow("7, current, no focus") << 7 << true << false << QColor(Qt::white) << QColor(170, 182, 207);
        // The colours stay invalid because badge() returns before comparing them when the count is
        // 0.
        QTest::newRow("0: no badge") << 0 << false << false << QColor() << QColor();
    }

    // Paints one row with the delegate into an image and compares single pixels, so the result
    // does not depend on what the view itself draws.
    void badge()
    {
        QFETCH(int, count);
        QFETCH(bool, current);
        QFETCH(bool, focus);
        QFETCH(QColor, fill);
        QFETCH(QColor, text);
        QStandardItemModel model;
        auto *heading = new QStandardItem;
        model.appendRow(heading);
        auto *item = new QStandardItem;
        item->setData(QStringLiteral("A group name that is long enough to be cut short"), SideBarModel::NameRole);
        item->setData(count, SideBarModel::FontCountRole);
        heading->appendRow(item);
        QTreeView view;
        view.setModel(&model);
        view.expandAll();
        view.resize(220, 100);
        view.show();
        // A second window to take the focus, since the delegate paints the current row differently
        // when the view lacks it.
        QLineEdit other;
        other.show();
        if (focus) {
            view.activateWindow();
            view.setFocus();
            ORV_TRY_VERIFY(view.hasFocus());
        } else {
            other.activateWindow();
            other.setFocus();
            ORV_TRY_VERIFY(!view.hasFocus());
        }
        // Set after the focus has settled: a QTreeView that gains focus without a current index
        // picks one itself, which would spoil the "other row" cases.
        if (current)
            view.setCurrentIndex(item->index());
        else
            view.setCurrentIndex(QModelIndex());

        SideBarDelegate delegate(&view);
        const QRect row(0, 0, 200, 20);
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(QColor(241, 241, 241));
        QPainter painter(&image);
        // Only the rectangle and font are filled in. That the row is current or the view focused
        // can reach the delegate only through the view passed to its constructor.
        QStyleOptionViewItem option;
        option.rect = row;
        option.font = view.font();
        delegate.paint(&painter, option, item->index());
        painter.end();
        image.save(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../") +
            QStringLiteral("sidebar-badge-%1-%2-%3.png").arg(count).arg(current).arg(focus)));

        const QRectF badge = SideBarDelegate::badgeRect(option.font, count, row);
        // Pixel row 3 is the topmost one a badge would cover, as (20 - 13) / 2 gives 3 in whole
        // numbers.
        if (count == 0) {
            // The name runs to the right edge − 5 and nothing badge-coloured is painted.
            for (int x = 150; x < 200; ++x)
                QVERIFY(image.pixelColor(x, 3) != QColor(151, 165, 179));
            return;
        }
        const int textWidth = QFontMetrics(SideBarDelegate::badgeFont(option.font)).horizontalAdvance(QString::number(count));
        // Text narrower than 13 pixels is widened to 13, so a slim "7" gives 13 + 8 = 21, while a
        // longer number grows with its text.
        QCOMPARE(int(badge.width()), qMax(textWidth, 13) + 8);
        // QRect::right() is the last pixel, 199 here, but QRectF::right() is left plus width,
        // hence the + 1: the badge ends at 195.
        QCOMPARE(int(badge.right()), row.right() - 5 + 1);
        QCOMPARE(int(badge.top()), (20 - 13) / 2);
        // Fill at the left end of the badge, away from the rounded corner.
        QCOMPARE(image.pixelColor(int(badge.left()) + 3, 10), fill);
        // Text: some pixel inside close to the text colour.
        bool textSeen = false;
        // Skips the 4 pixels of padding on each side. Fill and text colours differ by far more
        // than 12 in at least one channel, so the fill cannot be mistaken for text.
        for (int x = int(badge.left()) + 4; x < int(badge.right()) - 4 && !textSeen; ++x)
            for (int y = int(badge.top()) + 2; y < int(badge.bottom()) - 1 && !textSeen; ++y)
                textSeen = near(image.pixelColor(x, y), text, 12);
        QVERIFY(textSeen);
        // Nothing of the badge right of its edge.
        QCOMPARE(image.pixelColor(row.right() - 2, 10), current ? image.pixelColor(row.right() - 1, 10) : QColor(241, 241, 241));
        if (current) {
            // Highlight: second line and gradient top in the focus colours.
            QCOMPARE(image.pixelColor(2, 1), focus ? QColor(93, 161, 218) : QColor(176, 188, 211));
            // The gradient is sampled just below the top line and at row 19, the last of the 20.
            QVERIFY(near(image.pixelColor(2, 2), focus ? QColor(107, 174, 225) : QColor(187, 197, 218), 2));
            QVERIFY(near(image.pixelColor(2, 19), focus ? QColor(66, 139, 209) : QColor(158, 172, 198), 2));
        }
    }

private:
    // Takes the first count fonts, so groups overlap: font 0 is in both Beta and Alpha. Groups
    // store font hashes, not repository ids, hence the lookup. A failing QVERIFY leaves just this
    // helper, but QtTest then skips the test because init() has failed.
    void addFonts(int groupId, int count)
    {
        QList<OrvUserDatabase::FontHash> hashes;
        for (int id : m_fontIds.mid(0, count))
            hashes.append(m_library->repository->font(id)->fontHash());
        QVERIFY(m_users->addFontsToGroup(hashes, groupId));
    }

    std::unique_ptr<UiTestEnvironment> m_env;
    std::unique_ptr<groupstest::Library> m_library;
    // Shared with the widget, which receives the same pointer in init().
    QSharedPointer<UserFontGroupList> m_userGroups;
    std::unique_ptr<SideBarWidget> m_widget;
    OrvUserDatabasePtr m_users;
    // Repository ids in the order the files were added; the tests pick fonts by position.
    QList<int> m_fontIds;
    // Ids given out by the database, so the tests compare with these and not with fixed numbers.
    int m_a = 0, m_b = 0, m_c = 0;
};

ORV_REGISTER_TEST(TestSideBar)
#include "tst_sidebar.moc"
