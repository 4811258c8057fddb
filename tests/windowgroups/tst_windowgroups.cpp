/*
 * Drives a font manager window over a running service that has at least 60 real fonts, and checks
 * the group actions, the dialogs behind them and the similarity searches. A dialog blocks the call
 * that opens it, so its answer is armed first and then given by a timer inside the dialog's own
 * event loop. What was stored is read back through a separate SQLite connection to user.db, and
 * what is shown is read from the window's list model. The window, service and connection are built
 * once and shared by the test functions. Functions that create groups delete them again, because
 * later ones compare the entire list of group names.
 */
#include "databaseholder.h"
#include "orvtest.h"
#include "testwait.h"

#include "asynchronouscommandwaitindicatordialog.h"
#include "fontadder.h"
#include "fontgroup.h"
#include "fontlistheaderwidget.h"
#include "fontmanagementservice.h"
#include "groupselectiondialog.h"
#include "orvfontdetailstablewidget.h"
#include "orvfontdetailstabwidget.h"
#include "orvfontmanagerwindow.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontrepository.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvpaths.h"
#include "servicelifecycle.h"
#include "sidebarwidget.h"
#include "systemfontgrouplist.h"
#include "similarfontsgroup.h"
#include "textinputdialog.h"
#include "uitestenvironment.h"
#include "userfontgrouplist.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>

using namespace orvtest;

namespace {

// Answers the next modal dialog from the event loop that runs it.
void whenModal(std::function<void(QWidget *)> answer)
{
    // Must be armed before the call that opens the dialog, since that call does not return until
    // the dialog is closed. The timer polls every 5 ms and its ticks are delivered by the dialog's
    // nested event loop.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        // With no modal widget, or one not yet visible, the tick does nothing and the next one
        // looks again.
        if (!modal || !modal->isVisible())
            return;
        // Stopped before answering, so that a tick delivered while the answer runs cannot answer
        // twice. The timer is deleted later and not here, because this lambda belongs to it and is
        // still running.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Types a name into the name dialog and presses OK (when it is enabled) or
// Cancel.
void answerName(const QString &name, bool ok = true, QString *shownText = nullptr, QString *title = nullptr)
{
    // Captures by value, since answerName() returns before the dialog exists. The strings behind
    // the two pointers have to live until the dialog has closed.
    whenModal([=](QWidget *modal) {
        auto *dialog = qobject_cast<TextInputDialog *>(modal);
        QVERIFY(dialog);
        // Read before the name is set below, so the caller gets the text the dialog proposed and
        // not the typed one.
        if (shownText)
            *shownText = dialog->text();
        if (title)
            *title = dialog->windowTitle();
        if (!ok) {
            dialog->reject();
            return;
        }
        dialog->inputField()->setText(name);
        // click() does nothing on a disabled button, so a name that the validator rejects would
        // leave the dialog open and its caller blocked.
        dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
}

// Presses one button of the next message box, copying its text first if asked. The button must be
// one that the box offers, as button() returns null for others.
void answerQuestion(QMessageBox::StandardButton button, QString *text = nullptr)
{
    whenModal([=](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        if (text)
            *text = box->text();
        box->button(button)->click();
    });
}

// Checks the group in the group chooser and presses OK.
void answerGroup(int groupId)
{
    whenModal([groupId](QWidget *modal) {
        auto *d = qobject_cast<GroupSelectionDialog *>(modal);
        QVERIFY(d);
        for (int row = 0; row < d->groupsWidget()->count(); ++row) {
            // The chooser keeps the group id in the item's user role. If no item has the id,
            // nothing gets checked and OK stays disabled.
            if (d->groupsWidget()->item(row)->data(Qt::UserRole).toInt() == groupId)
                d->groupsWidget()->item(row)->setCheckState(Qt::Checked);
        }
        d->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
}

// Returns at most count font paths, folder by folder and sorted by name within each, so the same
// installation gives the same list. A folder that does not exist adds nothing; the caller has to
// check the size.
QStringList libraryFaces(int count)
{
    QStringList faces;
    const QStringList folders = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
                                 "/usr/share/fonts/opentype/urw-base35"};
    for (const QString &folder : folders) {
        for (const QString &name :
             QDir(folder).entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name))
            faces.append(folder + QLatin1Char('/') + name);
    }
    return faces.mid(0, count);
}

// Gives a path one level above the folder of the test binary. The ".." stays in the result,
// because absoluteFilePath() does not clean paths.
QString buildFile(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../") + name);
}

// A group list that also names an id without a group.
class ListWithGap : public FontGroupList
{
public:
    // The extra id has no group added for it, so a reader of this list has to cope with an id that
    // leads nowhere.
    QList<int> groupIds() const override { return FontGroupList::groupIds() << 4242; }
};

} // namespace

// Qt Test runs the private slots in declaration order, between initTestCase and cleanupTestCase; a
// slot ending in _data supplies the rows for its namesake. The list, selection and search history
// of the window carry over from one function to the next, so a function that depends on a certain
// list selects it first.
class TestWindowGroups : public QObject
{
    Q_OBJECT

private slots:
    // Sets up environment, service, fonts, window and database connection in this order;
    // cleanupTestCase takes them down in reverse. If a check fails here, Qt Test runs none of the
    // test functions.
    void initTestCase()
    {
        m_env.reset(new UiTestEnvironment);
        const QStringList faces = libraryFaces(64);
        // Of the 64 faces asked for, up to four may be missing. The same 60 is the lower bound
        // wherever the full list is awaited.
        QVERIFY(faces.size() >= 60);
        m_service.reset(new FontManagementService);
        QVERIFY(startService(m_service));
        QCOMPARE(m_service->addFonts(faces), FontManagementService::NoError);
        const auto repository = m_service->fontRepository();
        // NoError from addFonts() is not taken as proof that the fonts are in. This waits up to
        // 180000 ms, three minutes, until 60 fonts are counted and the adder's state is back to 0.
        QVERIFY(QTest::qWaitFor(
            [&] { return repository->fontCount() >= 60 && m_service->fontAdder()->state() == 0; }, 180000));
        m_window.reset(new OrvFontManagerWindow(m_service));
        m_window->show();
        ORV_TRY_VERIFY(m_window->fontsModel()->rowCount() >= 60);

        // A named connection leaves the default one alone. It reads the file itself, so the checks
        // see what was stored and not what the service holds in memory.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("userdb-check"));
        m_db.setDatabaseName(QDir(orv::userSettingsFolder()).filePath(QStringLiteral("user.db")));
        QVERIFY(m_db.open());
    }

    void cleanupTestCase()
    {
        m_db.close();
        // Drops the handle to the connection first: removeDatabase() warns and leaves queries
        // unusable while a QSqlDatabase for that name is still around.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("userdb-check"));
        m_window.reset();
        // cleanupTestCase also runs after a failed initTestCase, and the service is still null if
        // that stopped at the font count.
        if (m_service)
            stopService(m_service);
        m_service.reset();
        m_env.reset();
    }

    // The name field: at most 64 characters, the first not white space;
    // OK follows the validator live.
    void textInputDialog_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("okEnabled");
        QTest::newRow("plain") << "group" << "group" << true;
        QTest::newRow("64 characters") << QString(64, 'a') << QString(64, 'a') << true;
        QTest::newRow("70 cut to 64") << QString(70, 'b') << QString(64, 'b') << true;
        // A blank in front stays when it comes with the initial text, unlike a typed one, but it
        // keeps OK disabled.
        QTest::newRow("leading blank") << " group" << " group" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("one character") << "x" << "x" << true;
        QTest::newRow("inner blanks") << "my group 2" << "my group 2" << true;
    }

    void textInputDialog()
    {
        QFETCH(QString, initial);
        QFETCH(QString, expected);
        QFETCH(bool, okEnabled);
        // One non-blank character plus up to 63 more makes the limit of 64. An empty text is only
        // a possible beginning for the validator, not acceptable, so OK is off for it too.
        // Declared before the dialog, the validator is destroyed after it.
        QRegularExpressionValidator validator(QRegularExpression(QStringLiteral("^\\S(.){0,63}")));
        TextInputDialog dialog("Title", QString(), "Group name:", initial, &validator);
        QCOMPARE(dialog.text(), expected);
        QCOMPARE(dialog.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled(), okEnabled);
        // isHidden() and not isVisible(), because the dialog is never shown here and isVisible()
        // would be false for its children in either case.
        QVERIFY(dialog.descriptionLabel()->isHidden());
        QCOMPARE(dialog.objectName(), QStringLiteral("AddGroupDialog"));

        // Typing follows the validator and the length limit.
        dialog.inputField()->clear();
        QTest::keyClicks(dialog.inputField(), QString(" x"));
        QCOMPARE(dialog.text(), QStringLiteral("x")); // a leading blank cannot be typed
        // The field already holds "x", so 81 characters are offered in total and the last 17 are
        // refused.
        QTest::keyClicks(dialog.inputField(), QString(80, 'c'));
        QCOMPARE(dialog.text().size(), 64);
        QVERIFY(dialog.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
    }

    // Covers a dialog without a validator, where even an empty text leaves OK enabled, and the
    // three ways out of getText(): OK, Cancel and closing the window.
    void textInputDialogAnswers()
    {
        TextInputDialog described("T", "Some description", "Label", "abc", nullptr);
        QVERIFY(!described.descriptionLabel()->isHidden());
        QVERIFY(described.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
        described.inputField()->clear();
        QVERIFY(described.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled()); // no validator

        answerName("accepted");
        QCOMPARE(TextInputDialog::getText(nullptr, "T", QString(), "L", "x", nullptr), QStringLiteral("accepted"));
        answerName(QString(), false);
        const QString cancelled = TextInputDialog::getText(nullptr, "T", QString(), "L", "x", nullptr);
        // A null string marks the cancelled dialog, which tells it apart from an empty text that
        // was accepted.
        QVERIFY(cancelled.isNull());
        // Closing a QDialog by its window rejects it, so the result must be the same as for
        // Cancel.
        whenModal([](QWidget *modal) { modal->close(); });
        QVERIFY(TextInputDialog::getText(nullptr, "T", QString(), "L", "x", nullptr).isNull());
    }

    // Items "%1 (%2)" for the groups that exist, OK ("Add") only with a
    // checked item, the checked ids in list order.
    void groupSelectionDialog()
    {
        const int a = m_service->addGroup("chooser a");
        const int b = m_service->addGroup("chooser b");
        const auto source = m_service->userFontGroupList();
        QSharedPointer<ListWithGap> list(new ListWithGap);
        // The real groups are put under their own ids, so the dialog sees a, b and then 4242, for
        // which group() has nothing to return.
        list->addGroup(a, source->group(a));
        list->addGroup(b, source->group(b));

        GroupSelectionDialog dialog("Pick", list);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Pick"));
        QListWidget *items = dialog.groupsWidget();
        QCOMPARE(items->count(), 2); // 4242 has no group
        // The number in brackets is the font count, 0 for a group just created.
        QCOMPARE(items->item(0)->text(), QStringLiteral("chooser a (0)"));
        QCOMPARE(items->item(1)->data(Qt::UserRole).toInt(), b);
        // Items are marked by their check boxes alone; a selection beside them would mean nothing.
        QVERIFY(!(items->item(0)->flags() & Qt::ItemIsSelectable));
        QPushButton *ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
        QCOMPARE(ok->text(), QStringLiteral("Add"));
        QVERIFY(!ok->isEnabled());
        // The second item is checked before the first, so the result {a, b} below shows that the
        // ids come in list order and not in the order of checking.
        items->item(1)->setCheckState(Qt::Checked);
        QVERIFY(ok->isEnabled());
        items->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(dialog.checkedGroupIds(), (QList<int>{a, b}));
        items->item(0)->setCheckState(Qt::Unchecked);
        items->item(1)->setCheckState(Qt::Unchecked);
        QVERIFY(!ok->isEnabled());

        // Cancel after checking, and an empty list, give nothing.
        whenModal([](QWidget *modal) {
            auto *d = qobject_cast<GroupSelectionDialog *>(modal);
            QVERIFY(d);
            d->groupsWidget()->item(0)->setCheckState(Qt::Checked);
            d->reject();
        });
        // The item was checked before the dialog was rejected, so an empty result shows that
        // Cancel discards the marks.
        QVERIFY(GroupSelectionDialog::selectGroups(nullptr, "Pick", list).isEmpty());
        GroupSelectionDialog empty("Pick", QSharedPointer<FontGroupList>(new FontGroupList));
        QCOMPARE(empty.groupsWidget()->count(), 0);
        QVERIFY(!empty.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());

        // groupOperations() starts by expecting no group at all, so both have to go.
        m_service->removeGroup(a);
        m_service->removeGroup(b);
    }

    // Every group operation from the window's actions and dialogs, checked in
    // the user database.
    void groupOperations()
    {
        // The steps build on each other. "Serifs" gets rows 0 to 2, is renamed "Serif faces",
        // duplicated, loses one font, is cleared and then deleted; "Pair" gets rows 3 and 4 and
        // later the first three by a drop. Moving a step changes what the later ones find.
        OrvFontManagerWindow *window = m_window.get();
        SideBarWidget *sideBar = window->form()->sideBar;
        const QString title = window->windowTitle();

        // New group: the dialog proposes "group"; Cancel creates nothing.
        answerName(QString(), false);
        action("newGroupAction")->trigger();
        // Also shows that no earlier function left a group behind.
        QCOMPARE(groupNames().count(), 0);
        QString shown, dialogTitle;
        answerName("Serifs", true, &shown, &dialogTitle);
        action("newGroupAction")->trigger();
        QCOMPARE(shown, QStringLiteral("group"));
        QCOMPARE(dialogTitle, title + " - New Group");
        ORV_TRY_COMPARE(groupNames(), QStringList{"Serifs"});
        const int serifs = groupId("Serifs");

        // Add the first three listed fonts to it through the chooser, the
        // Details page open.
        window->form()->detailsWidget->findChild<QTabWidget *>()->setCurrentIndex(2);
        // The details table shows the current font, which selectRows() sets to the first of its
        // rows.
        auto *details = window->findChild<OrvFontDetailsTableWidget *>();
        sideBar->selectGroup(-100);
        ORV_TRY_VERIFY(window->fontsModel()->rowCount() >= 60);
        selectRows({0, 1, 2});
        const QList<int> three = window->selectedFontIds();
        QCOMPARE(three.size(), 3);
        answerGroup(serifs);
        action("addToGroupsAction")->trigger();
        // The wait dialog held the window until the command had ended.
        QCOMPARE(membersOf(serifs), sorted(three));
        // The current font's details name its new group at once.
        ORV_TRY_COMPARE(details->valueLabel(0)->text(), window->fontsModel()->font(window->form()->fontsView->currentIndex())->familyName());
        // Value 22 lists the names of the font's groups. The family name in value 0 is awaited
        // first, so that the table is known to show the current font.
        ORV_TRY_COMPARE(details->valueLabel(22)->text(), QStringLiteral("Serifs"));

        // New group with fonts: nothing without a selection, else one step.
        window->form()->fontsView->selectionModel()->clear();
        window->addGroupWithSelectedFonts(); // no dialog; a dialog would hang here
        selectRows({3, 4});
        const QList<int> two = window->selectedFontIds();
        answerName("Pair");
        action("newGroupWithFontsAction")->trigger();
        ORV_TRY_COMPARE(groupNames().count(), 2);
        const int pair = groupId("Pair");
        ORV_TRY_COMPARE(membersOf(pair), sorted(two));

        // Rename: an unchanged name sends nothing, a new one renames.
        sideBar->selectGroup(serifs);
        // The list has to show the group's three fonts before the next steps, because
        // removeFromGroupAction later works on rows of this list.
        ORV_TRY_COMPARE(window->fontsModel()->rowCount(), 3);
        answerName("Serifs", true, &shown, &dialogTitle);
        action("renameGroupAction")->trigger();
        QCOMPARE(shown, QStringLiteral("Serifs"));
        QCOMPARE(dialogTitle, title + " - Rename Group");
        answerName("Serif faces");
        action("renameGroupAction")->trigger();
        ORV_TRY_VERIFY(groupNames().contains("Serif faces"));
        // The id is unchanged, so the rename altered the existing group and did not replace it by
        // a new one.
        QCOMPARE(groupId("Serif faces"), serifs);

        // Duplicate under the same name is sent: two groups of that name.
        answerName("Serif faces");
        action("duplicateGroupAction")->trigger();
        ORV_TRY_COMPARE(groupNames().count("Serif faces"), 2);
        // Both groups now have the same name, so the copy is the id that is not serifs: with ids 1
        // and 3 and serifs 1, clone becomes 3.
        int clone = 0;
        for (const int id : groupIds("Serif faces"))
            clone = id != serifs ? id : clone;
        ORV_TRY_COMPARE(membersOf(clone), sorted(three));

        // Remove one font from the shown group.
        selectRows({0});
        // Read before the action, since the row leaves the list once the font is removed from the
        // group.
        const QList<int> removed = window->selectedFontIds();
        action("removeFromGroupAction")->trigger();
        QList<int> rest = sorted(three);
        rest.removeOne(removed.first());
        ORV_TRY_COMPARE(membersOf(serifs), rest);

        // Clear and delete need Yes.
        QString question;
        answerQuestion(QMessageBox::No, &question);
        action("clearGroupAction")->trigger();
        QCOMPARE(question,
                 QStringLiteral("Are you sure that you want to remove all fonts from the group named 'Serif faces'?"));
        // Compared with the list that already lacks the removed font: after No, the two remaining
        // members must still be there.
        QCOMPARE(membersOf(serifs), rest);
        answerQuestion(QMessageBox::Yes);
        action("clearGroupAction")->trigger();
        ORV_TRY_VERIFY(membersOf(serifs).isEmpty());

        answerQuestion(QMessageBox::No, &question);
        action("deleteGroupAction")->trigger();
        QCOMPARE(question, QStringLiteral("Are you sure that you want to delete the group named 'Serif faces'?"));
        // Looks for the id and not the name, because the copy is also called "Serif faces" and
        // would hide a wrong deletion.
        QVERIFY(groupIds("Serif faces").contains(serifs));
        answerQuestion(QMessageBox::Yes);
        action("deleteGroupAction")->trigger();
        ORV_TRY_VERIFY(!groupIds("Serif faces").contains(serifs));
        QCOMPARE(groupIds("Serif faces"), QList<int>{clone});

        // Drops on a user group add; on "Recently Added" nothing happens.
        window->onFontsDroppedOnGroup(three, pair);
        // Rows 0 to 2 and rows 3 and 4 have no font in common, so joining the lists gives five
        // different ids.
        QList<int> union5 = sorted(two + three);
        ORV_TRY_COMPARE(membersOf(pair), union5);

        // A built-in group is never renamed or deleted.
        sideBar->selectGroup(-100);
        window->renameSelectedGroup();
        window->removeSelectedGroup();

        for (const int id : {pair, clone})
            m_service->removeGroup(id);
        ORV_TRY_VERIFY(groupNames().isEmpty());
    }

    // A group created or renamed while another program holds user.db is
    // stored once it lets go, and the window's event loop turns meanwhile:
    // here the loop itself lets go, once it sees the write under way.
    void groupWriteWaitsForHeldDatabase_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("name");
        QTest::newRow("new group") << "newGroupAction" << "Held new";
        QTest::newRow("rename") << "renameGroupAction" << "Held renamed";
    }

    void groupWriteWaitsForHeldDatabase()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, name);
        // The rename row works on this group; for the new-group row it is merely the selected one
        // and must survive under its name.
        const int kept = m_service->addGroup(QStringLiteral("Held kept"));
        QVERIFY(kept > 0);
        QVERIFY(selectUserGroup(kept));
        {
            // The holder lives in this block only, so the lock is gone before the stored names are
            // read below.
            DatabaseHolder holder(orv::userSettingsFolder() + QStringLiteral("user.db"), orvtest::HangMs);
            QVERIFY(holder.isHeld());
            bool releasedByLoop = false;
            QTimer loopTurns;
            // An interval of 0 fires whenever the event loop has nothing else to do, so a tick
            // shows that the loop is turning.
            loopTurns.setInterval(0);
            connect(&loopTurns, &QTimer::timeout, [&] {
                // The name dialog is modal too and is passed over here; only the wait dialog means
                // that the write has begun.
                if (!qobject_cast<AsynchronousCommandWaitIndicatorDialog *>(QApplication::activeModalWidget()))
                    return;
                // True only if the lock was still held at this moment. It stays false when the
                // write ends without the loop having run under the wait dialog, and the check
                // below then fails.
                releasedByLoop = !holder.isReleased();
                holder.release();
                loopTurns.stop();
            });
            loopTurns.start();
            answerName(name);
            // Returns once the write has ended.
            action(actionName)->trigger();
            loopTurns.stop();
            QVERIFY(releasedByLoop);
            QVERIFY(m_window->findChild<QMessageBox *>("refusedActionMessage") == nullptr);
        }
        ORV_TRY_VERIFY(groupNames().contains(name));
        // The renamed group must keep the id of the one selected, with no second group of that
        // name.
        if (actionName == QLatin1String("renameGroupAction"))
            QCOMPARE(groupIds(name), QList<int>{kept});
        // After the new-group row both names exist and both groups are removed. After the rename
        // row "Held kept" finds nothing, and the group is found under its new name.
        for (const int id : groupIds(name) + groupIds(QStringLiteral("Held kept")))
            m_service->removeGroup(id);
        ORV_TRY_VERIFY(groupNames().isEmpty());
    }

    // A group write or a membership change that user.db refuses (held past
    // the busy time) is told with the store's reason; nothing is stored.
    void refusedGroupWriteIsTold_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("told");
        QTest::newRow("new group") << "newGroupAction" << "The group could not be created: database is locked.";
        QTest::newRow("rename") << "renameGroupAction" << "The group could not be renamed: database is locked.";
        QTest::newRow("duplicate") << "duplicateGroupAction"
                                   << "The group could not be duplicated: database is locked.";
        QTest::newRow("add to groups") << "addToGroupsAction"
                                       << "The fonts could not be added to the groups: database is locked.";
        // The two drop rows do not name an action; the test function recognises them by their
        // prefix and calls the drop slot.
        QTest::newRow("drop on a group") << "drop on a group"
                                         << "The fonts could not be added to the groups: database is locked.";
        QTest::newRow("drop on Hidden Fonts") << "drop on Hidden Fonts"
                                              << "The fonts could not be hidden: database is locked.";
    }

    void refusedGroupWriteIsTold()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, told);
        // This and the selections below come before the lock is taken, because creating the group
        // writes to user.db itself.
        const int kept = m_service->addGroup(QStringLiteral("Refused kept"));
        QVERIFY(kept > 0);
        const bool drop = actionName.startsWith(QLatin1String("drop"));
        QList<int> dropped;
        if (actionName == QLatin1String("addToGroupsAction") || drop) {
            QVERIFY(showAllFonts());
            selectRows({0, 1});
            // Drops take the ids directly and open no chooser, so only the action row needs an
            // answer armed.
            if (drop)
                dropped = m_window->selectedFontIds();
            else
                answerGroup(kept);
        } else {
            QVERIFY(selectUserGroup(kept));
            // Serves the new, rename and duplicate rows alike, as they all ask for a name before
            // they write.
            answerName(QStringLiteral("Refused name"));
        }
        {
            DatabaseHolder holder(orv::userSettingsFolder() + QStringLiteral("user.db"), orvtest::HangMs);
            QVERIFY(holder.isHeld());
            // Returns once the write has ended, refused.
            if (actionName == QLatin1String("drop on a group"))
                m_window->onFontsDroppedOnGroup(dropped, kept);
            else if (drop)
                m_window->onFontsDroppedOnGroup(dropped, SystemFontGroupList::HiddenFontsGroupId);
            else
                action(actionName)->trigger();
            // The message is still open after the call has returned, so it is looked up by object
            // name and not answered through whenModal().
            auto *box = m_window->findChild<QMessageBox *>("refusedActionMessage");
            QVERIFY(box && box->isVisible());
            QCOMPARE(box->text(), told);
            // The lock was held up to this point, so the refusal cannot come from a write that met
            // a free database.
            QVERIFY(!holder.isReleased());
            box->button(QMessageBox::Ok)->click();
        }
        // The box has to be gone before the next row, which would otherwise find this one by the
        // same name.
        ORV_TRY_VERIFY(m_window->findChild<QMessageBox *>("refusedActionMessage") == nullptr);
        // Exactly one name: neither "Refused name" nor a copy was stored, and the rename left the
        // old name in place.
        QCOMPARE(groupNames(), QStringList{"Refused kept"});
        QVERIFY(membersOf(kept).isEmpty());
        // The list is empty for the action rows. For the drop on Hidden Fonts it shows that the
        // refused change did not stay in memory either.
        for (const int id : qAsConst(dropped))
            QVERIFY(!m_service->fontRepository()->font(id)->isHidden());
        m_service->removeGroup(kept);
        ORV_TRY_VERIFY(groupNames().isEmpty());
    }

    // The group-name validator of the window: 64 characters at most, the
    // first not white space.
    void windowNameValidator()
    {
        QString shown;
        whenModal([&shown](QWidget *modal) {
            auto *dialog = qobject_cast<TextInputDialog *>(modal);
            QVERIFY(dialog);
            QLineEdit *field = dialog->inputField();
            QPushButton *ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
            field->clear();
            QTest::keyClicks(field, QStringLiteral(" lead"));
            shown = field->text();
            QCOMPARE(ok->isEnabled(), true); // "lead": the blank was refused
            // setText() puts in what typing would refuse, so the validator's verdict must still
            // reach the OK button.
            field->setText(QStringLiteral(" lead"));
            QVERIFY(!ok->isEnabled());
            field->setText(QString(65, 'n'));
            QCOMPARE(field->text().size(), 64);
            dialog->reject();
        });
        // Blocks until the lambda has rejected the dialog; shown is filled by then, which is why
        // it may be captured by reference.
        m_window->addGroup();
        QCOMPARE(shown, QStringLiteral("lead"));
        QVERIFY(groupNames().isEmpty());
    }

    // Similar fonts, every harmony pairing and every smart choice over the
    // real library: the ranked group with the query first where the method
    // has one, titles, and the history back and forth.
    void similaritySearches()
    {
        OrvFontManagerWindow *window = m_window.get();
        SideBarWidget *sideBar = window->form()->sideBar;
        FontListHeaderWidget *header = window->form()->fontListHeader;
        auto *back = header->findChild<QToolButton *>("btnBack");
        auto *forward = header->findChild<QToolButton *>("btnForward");
        auto *titleLabel = header->findChild<QLabel *>("lblTitle");
        QVERIFY(showAllFonts());
        const int serifRow = rowOfFace("DejaVu Serif", "Book");
        QVERIFY(serifRow >= 0);
        // Kept as a font and not as a row, since the rows change with every result.
        const StaticFontPtr query = window->fontsModel()->font(window->fontsModel()->index(serifRow, 0));

        // Pairs an action's object name with the method number and the title its result must have.
        // Methods 1 to 5 start from the current font and name it in the title; 6 to 8 do not.
        struct Case { const char *action; int method; QString title; };
        const QList<Case> cases = {
            {"similarityAction", 1, "Similar fonts to DejaVu Serif Book"},
            {"sameFamilyAction", 2, "Same family harmony for DejaVu Serif Book"},
            {"contrastingStyleAction", 3, "Fonts with contrasting style to DejaVu Serif Book"},
            {"harmonyBodyAction", 4, "Body harmony for DejaVu Serif Book"},
            {"harmonyHeadlineAction", 5, "Headline harmony for DejaVu Serif Book"},
            {"smartChoiceMixAction", 6, "Smart Choice Mix"},
            {"smartChoiceBodyAction", 7, "Smart Choice Body"},
            {"smartChoiceHeadlineAction", 8, "Smart Choice Headline"},
        };
        QList<FontGroupPtr> shownGroups;
        for (const Case &c : cases) {
            // Each search starts from the serif face in "All Fonts".
            QVERIFY(showAllFonts());
            selectRows({rowOfFace("DejaVu Serif", "Book")});
            action(c.action)->trigger();
            // The group passed as previous is the one the list holds right after trigger(), which
            // has to be the old one still; the result replaces it later.
            const auto group = waitForResult(window->fontsModel()->fontGroup());
            QVERIFY2(group, c.action);
            QCOMPARE(group->method(), c.method);
            QVERIFY(!header->isHidden());
            QCOMPARE(titleLabel->text(), c.title);
            // A result belongs to no entry of the side bar, so no group may count as selected
            // while it is shown.
            QCOMPARE(sideBar->selectedGroupId(), 0);
            QVERIFY(!sideBar->findChild<QTreeView *>()->currentIndex().isValid()); // nothing highlighted
            ORV_TRY_VERIFY(window->fontsModel()->rowCount() > 1);
            const StaticFontPtr first = window->fontsModel()->font(window->fontsModel()->index(0, 0));
            // Only these methods put the font searched from at the top; the smart choices give no
            // such promise.
            if (c.method <= 5)
                QCOMPARE(first->id(), query->id());
            // The list is in rank order.
            for (int row = 1; row < window->fontsModel()->rowCount(); ++row) {
                const StaticFontPtr font = window->fontsModel()->font(window->fontsModel()->index(row, 0));
                // Row 0 must have the lowest rank; a font with an equal rank may follow it.
                QVERIFY(group->similarityRank(font) >= group->similarityRank(first));
            }
            // A search from the side bar starts a fresh history.
            QVERIFY(!back->isEnabled());
            QVERIFY(!forward->isEnabled());
            shownGroups.append(group);
        }

        // History: similar, then harmony from the result, back, forward, back
        // and a new search that drops the forward entry.
        QVERIFY(showAllFonts());
        selectRows({rowOfFace("DejaVu Serif", "Book")});
        action("similarityAction")->trigger();
        const FontGroupPtr first = waitForResult(window->fontsModel()->fontGroup());
        QVERIFY(first);
        ORV_TRY_VERIFY(window->fontsModel()->rowCount() > 1);
        // Row 0 is the font searched from, so row 1 makes the next search start from a different
        // one.
        selectRows({1});
        action("harmonyBodyAction")->trigger();
        const FontGroupPtr second = waitForResult(first);
        QVERIFY(second);
        // This search began in a result list, so it is added to the history, while one begun from
        // "All Fonts" starts the history anew.
        QVERIFY(back->isEnabled());
        QVERIFY(!forward->isEnabled());
        QTest::mouseClick(back, Qt::LeftButton);
        // Compares the group objects: going back shows the earlier result again and does not
        // search for it anew.
        ORV_TRY_COMPARE(window->fontsModel()->fontGroup(), first);
        QCOMPARE(titleLabel->text(), QStringLiteral("Similar fonts to DejaVu Serif Book"));
        QVERIFY(!back->isEnabled());
        QVERIFY(forward->isEnabled());
        QTest::mouseClick(forward, Qt::LeftButton);
        ORV_TRY_COMPARE(window->fontsModel()->fontGroup(), second);
        QTest::mouseClick(back, Qt::LeftButton);
        ORV_TRY_COMPARE(window->fontsModel()->fontGroup(), first);
        ORV_TRY_VERIFY(window->fontsModel()->rowCount() > 1);
        selectRows({0});
        action("similarityAction")->trigger(); // the same search again: a new entry
        const FontGroupPtr third = waitForResult(first);
        // The history was first, second with first shown. A new search there replaces what lay
        // ahead, which leaves first, third.
        QVERIFY(third && third != second);
        QVERIFY(back->isEnabled());
        QVERIFY(!forward->isEnabled()); // "second" was dropped
        QTest::mouseClick(back, Qt::LeftButton);
        ORV_TRY_COMPARE(window->fontsModel()->fontGroup(), first);
        QTest::mouseClick(forward, Qt::LeftButton);
        ORV_TRY_COMPARE(window->fontsModel()->fontGroup(), third);
    }

    // Without a current font, similarity and harmony do nothing while smart
    // choice starts from the library's first font and names none.
    void searchesWithoutCurrentFont()
    {
        OrvFontManagerWindow *window = m_window.get();
        QVERIFY(showAllFonts());
        // An invalid index takes away the current font, which the searches start from.
        window->form()->fontsView->setCurrentIndex(QModelIndex());
        const FontGroupPtr allFonts = window->fontsModel()->fontGroup();
        for (auto slot : {&OrvFontManagerWindow::findSimilarFonts, &OrvFontManagerWindow::findHarmonyBody,
                          &OrvFontManagerWindow::findHarmonyHeadline, &OrvFontManagerWindow::findHarmonySameFamily,
                          &OrvFontManagerWindow::findHarmonyContrastingStyle}) {
            (window->*slot)();
            // The same group object right after the call means that the list was left alone.
            QCOMPARE(window->fontsModel()->fontGroup(), allFonts);
        }
        window->findSmartChoiceBody();
        const auto group = waitForResult(allFonts);
        QVERIFY(group);
        // With no current font to start from, the search falls back to the first id in the
        // repository.
        QCOMPARE(group->referenceFontId(), m_service->fontRepository()->fontIds().first());
        QCOMPARE(window->form()->fontListHeader->findChild<QLabel *>("lblTitle")->text(),
                 QStringLiteral("Smart Choice Body"));
    }

    // Leaving a running search for a side-bar group cancels it; the window
    // answers at once and shows the group.
    void cancelRunningSearch()
    {
        OrvFontManagerWindow *window = m_window.get();
        SideBarWidget *sideBar = window->form()->sideBar;
        QVERIFY(showAllFonts());
        const FontGroupPtr allFonts = window->fontsModel()->fontGroup();
        // Three rounds start from rows 0, 1 and 2, so each abandoned search begins from another
        // font.
        for (int round = 0; round < 3; ++round) {
            selectRows({round});
            window->findHarmonyHeadline();
            // The result header appears as soon as the search starts, before there is a result.
            QVERIFY(!window->form()->fontListHeader->isHidden());
            sideBar->selectGroup(-100);
            QVERIFY(window->form()->fontListHeader->isHidden());
            QCOMPARE(window->fontsModel()->fontGroup(), allFonts);
        }
        // Still responsive: a new search shows its result, and the list never
        // took one of the cancelled ones.
        QVERIFY(showAllFonts());
        selectRows({0});
        window->findSimilarFonts();
        const SimilarFontsGroupPtr result = waitForResult(allFonts);
        QVERIFY(result);
        // The abandoned searches were headline harmonies, so the method shows that this result is
        // not a late one of theirs.
        QCOMPARE(result->method(), int(SimilarFontsGroup::Similar));
        ORV_TRY_VERIFY(window->fontsModel()->rowCount() > 1);
    }

    // Screenshots of a similar-fonts result for a serif face and of a
    // harmony result, for looking at.
    void screenshots()
    {
        OrvFontManagerWindow *window = m_window.get();
        // A fixed size keeps the pictures comparable between runs.
        window->resize(1280, 800);
        for (const auto &shot : {qMakePair(QStringLiteral("similarityAction"), QStringLiteral("similar-serif.png")),
                                 qMakePair(QStringLiteral("harmonyBodyAction"), QStringLiteral("harmony-body.png"))}) {
            QVERIFY(showAllFonts());
            const FontGroupPtr all = window->fontsModel()->fontGroup();
            selectRows({rowOfFace("Liberation Serif", "Regular")});
            action(shot.first)->trigger();
            QVERIFY(waitForResult(all));
            QTest::qWait(800); // previews render on the pool; only for the picture
            // Gives for example "windowgroups-similar-serif.png" beside the folder of the test
            // binary.
            QVERIFY(window->grab().save(buildFile(QStringLiteral("windowgroups-") + shot.second)));
        }
    }

private:
    // Finds an action by object name anywhere below the window. A wrong name ends the whole run
    // with a message, so callers need not check for null.
    QAction *action(const QString &name) const
    {
        QAction *found = m_window->findChild<QAction *>(name);
        if (!found)
            qFatal("no action %s", qPrintable(name));
        return found;
    }

    // A user group selected in the side bar, once the side bar has it.
    bool selectUserGroup(int groupId)
    {
        SideBarWidget *sideBar = m_window->form()->sideBar;
        return QTest::qWaitFor(
            [&] {
                // The selection is repeated at each poll, because a group just added may not be in
                // the side bar yet; the id read back tells when it took effect.
                sideBar->selectGroup(groupId);
                return sideBar->selectedGroupId() == groupId;
            },
            orvtest::HangMs);
    }

    // "All Fonts" shown in full.
    bool showAllFonts()
    {
        SideBarWidget *sideBar = m_window->form()->sideBar;
        sideBar->selectGroup(-100);
        // Read after the selection, this is the very group object that the model must come to
        // hold. The rows are awaited separately, as holding the group does not yet mean that they
        // are listed. Returns false if either wait runs out.
        const FontGroupPtr all = sideBar->selectedGroup();
        return orvtest::waitFor([&] { return m_window->fontsModel()->fontGroup() == all; }) &&
               orvtest::waitFor([&] { return m_window->fontsModel()->rowCount() >= 60; });
    }

    // Waits for the list to show a search result other than `previous`.
    SimilarFontsGroupPtr waitForResult(const FontGroupPtr &previous)
    {
        SimilarFontsGroupPtr group;
        (void)orvtest::waitFor(
            [&] {
                // The cast gives null for an ordinary group, so a side-bar group is never taken
                // for a result.
                group = m_window->fontsModel()->fontGroup().dynamicCast<SimilarFontsGroup>();
                return group && group != previous;
            });
        // Checked once more because the wait may have run out with the old result still in group.
        // A null return means that no new result came.
        return group && group != previous ? group : SimilarFontsGroupPtr();
    }

    // Makes the first row current and selects the given rows, as searches use the current font
    // while group actions use the selection. An empty list leaves no current font and no
    // selection.
    void selectRows(const QList<int> &rows)
    {
        OrvFontsView *view = m_window->form()->fontsView;
        view->selectionModel()->clear();
        if (rows.isEmpty())
            return;
        // NoUpdate moves the current index without selecting; the loop below then adds whole rows
        // one at a time, so that earlier ones stay selected.
        view->selectionModel()->setCurrentIndex(m_window->fontsModel()->index(rows.first(), 0),
                                                QItemSelectionModel::NoUpdate);
        for (int row : rows)
            view->selectionModel()->select(m_window->fontsModel()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Needs an exact match of family and style, and looks only at what the list shows at the
    // moment. Returns -1 if the face is not there.
    int rowOfFace(const QString &family, const QString &style) const
    {
        OrvFontsViewModel *model = m_window->fontsModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const StaticFontPtr font = model->font(model->index(row, 0));
            if (font && font->familyName() == family && font->styleName() == style)
                return row;
        }
        return -1;
    }

    QStringList groupNames() const
    {
        QStringList names;
        // GROUP is an SQL keyword, so the table name has to be quoted. Sorting by id gives a fixed
        // order to compare with.
        QSqlQuery query(QStringLiteral("SELECT name FROM 'group' ORDER BY id"), m_db);
        while (query.next())
            names.append(query.value(0).toString());
        return names;
    }

    // Returns a list because names need not be unique: a duplicate may carry the name of its
    // original.
    QList<int> groupIds(const QString &name) const
    {
        QList<int> ids;
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("SELECT id FROM 'group' WHERE name = ? ORDER BY id"));
        query.addBindValue(name);
        query.exec();
        while (query.next())
            ids.append(query.value(0).toInt());
        return ids;
    }

    int groupId(const QString &name) const
    {
        const QList<int> ids = groupIds(name);
        // Gives -1 for no match and also for several, so an ambiguous name never yields an
        // arbitrary group.
        return ids.size() == 1 ? ids.first() : -1;
    }

    // The library ids of a group's fonts as user.db holds them (its own font
    // rows, matched by file hash).
    QList<int> membersOf(int groupId) const
    {
        // user.db numbers its fonts on its own, so its ids cannot be compared with the library's.
        // The file hash links the two: a row with the hash of library font 7 gives 7, whatever its
        // id in user.db.
        QHash<QString, int> byHash;
        const auto repository = m_service->fontRepository();
        for (const int id : repository->fontIds())
            byHash.insert(repository->font(id)->fontHash().trimmed(), id);
        QList<int> ids;
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("SELECT font.filehash FROM belongs_to JOIN font ON font.id = belongs_to.id_font "
                                     "WHERE belongs_to.id_group = ?"));
        query.addBindValue(groupId);
        query.exec();
        while (query.next())
            ids.append(byHash.value(query.value(0).toString(), -1));
        return sorted(ids);
    }

    // Works on its own copy, so the caller's list keeps its order. membersOf() returns ids sorted,
    // and expected lists need the same before they are compared.
    static QList<int> sorted(QList<int> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Members are destroyed in reverse order of declaration, which matches cleanupTestCase: the
    // window goes before the service, and the environment goes last.
    std::unique_ptr<UiTestEnvironment> m_env;
    FontManagementServicePtr m_service;
    std::unique_ptr<OrvFontManagerWindow> m_window;
    QSqlDatabase m_db;
};

ORV_REGISTER_TEST(TestWindowGroups)
#include "tst_windowgroups.moc"
