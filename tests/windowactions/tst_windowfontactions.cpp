/*
 * Triggers the window's actions on selected fonts and compares the outcome in several places: the
 * repository in memory, the database files read separately, and the files fontconfig lists. Four
 * font files are added once, and helpers turn a position in m_files into a library id and an id
 * into a row of the list. The tests run in declared order and share that library, so a test that
 * changes the group or a font's activity sets the scene for the next. activationWithConflict()
 * records which Beta file won, and unrecordedActivationIsTold() starts from that. Modal dialogs
 * are answered by handlers installed before the action is triggered.
 */
#include "orvtest.h"
#include "testwait.h"

#include "activefontswitchwidget.h"
#include "databaseholder.h"
#include "fontactivationdialog.h"
#include "fontactivitychangecommand.h"
#include "fontadder.h"
#include "fontmanagerstrategylinux.h"
#include "orvfontdetailstablewidget.h"
#include "orvfontdetailstabwidget.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontrepository.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "sidebarmodel.h"
#include "servicefixture.h"
#include "sidebarwidget.h"
#include "systemfontmanager.h"
#include "testpaths.h"
#include "testprocess.h"
#include "uitestenvironment.h"
#include "windowfixture.h"
#include "urlcatcher.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUrl>

using namespace windowtest;

class TestWindowFontActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An address without a socket behind it keeps the test away from the desktop's own session
        // bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        m_env.reset(new UiTestEnvironment);
        // The activation layer takes its folders from the environment when it
        // is made: one made for an earlier test's user would write there.
        orvane::systemfm::SystemFontManager::instance()->setStrategy(
            new orvane::systemfm::FontManagerStrategyLinux);
        QVERIFY(m_fixtures.isValid());
        // The script builds the small Orvtest fonts from installed DejaVu files, under the folders
        // "plain" and "spare" that are used below.
        QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_activation_fonts.py"),
                                          {m_fixtures.path(), orvtest::dejaVuSans(), orvtest::dejaVuSansBold(),
                                           orvtest::dejaVuSerif()})
                    .ok());
        // Beta twice (one PostScript name, two files): a conflict.
        QDir().mkpath(fixture("copy"));
        QVERIFY(QFile::copy(fixture("spare/Orvtest Beta.ttf"), fixture("copy/Beta.ttf")));
        // The position in this list is how the tests name a font: 0 is Alpha, 1 is Beta, 2 is
        // Gamma and 3 is the second Beta file. A change of order changes what id() returns
        // everywhere.
        m_files = QStringList{fixture("plain/Orvtest Alpha.ttf"), fixture("spare/Orvtest Beta.ttf"),
                              fixture("spare/Orvtest Gamma.ttf"), fixture("copy/Beta.ttf")};

        QVERIFY(openWindow(m_service, m_window));
        // Only hands over the folders. The fonts arrive later, so the wait below needs both the
        // full count and an adder at rest.
        QCOMPARE(m_service->addFonts({fixture("plain"), fixture("spare"), fixture("copy")}),
                 FontManagementService::NoError);
        const auto repository = m_service->fontRepository();
        QVERIFY(QTest::qWaitFor(
            [&] { return repository->fontCount() == m_files.size() && m_service->fontAdder()->state() == 0; },
            Patience));
        // The library gives out the ids, so they are looked up by file path once the fonts are in.
        for (const StaticFontPtr &font : repository->fonts())
            m_ids.insert(font->fileName(), font->id());
        m_window->form()->sideBar->selectGroup(-100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size());
    }

    void cleanupTestCase()
    {
        closeWindow(m_window, m_service);
    }

    // Conflict: both Beta files activated at once, the second clashes with
    // the first. The switch deactivates the first and activates the second
    // permanently, and fontconfig agrees.
    void activationWithConflict()
    {
        const int beta = id(1);
        const int betaCopy = id(3);
        const int alpha = id(0);
        // Alpha has no rival and is activated along with the two that clash, which shows that a
        // conflict does not hold up the other fonts.
        select({alpha, beta, betaCopy});
        bool seen = false;
        const auto watch1 = whenModal<FontActivationDialog>(
            [&](FontActivationDialog *dialog) {
                // The table comes into view when the activation has run into a conflict, so the
                // rest of the handler waits for it.
                ORV_TRY_VERIFY(dialog->tableWidget()->isVisible());
                QCOMPARE(dialog->windowTitle(), m_window->windowTitle() + QStringLiteral(" - Font Activation"));
                // One row for three fonts: Alpha and the first Beta went through, and just the
                // second Beta is reported.
                QCOMPARE(dialog->tableWidget()->rowCount(), 1);
                QVERIFY(dialog->treeWidget()->isHidden());
                QCOMPARE(dialog->findChild<QLabel *>("lblTreeDescription")->text(),
                         QStringLiteral("Failed to activate the following fonts:"));
                QVERIFY(dialog->findChild<QPushButton *>("btnClose")->isVisible());
                QVERIFY(dialog->findChild<QPushButton *>("btnCancel")->isHidden());
                // Whichever of the two went first, the row names the other.
                const QString font = dialog->tableWidget()->item(0, 2)->text();
                const QString clash = dialog->tableWidget()->item(0, 3)->text();
                // Compared as sets, because the order in which the two files were tried is not
                // fixed.
                QCOMPARE(QSet<QString>({font, clash}), QSet<QString>({m_files.at(1), m_files.at(3)}));
                // Kept for unrecordedActivationIsTold(), which needs to know which Beta is active.
                m_activated = font;
                m_deactivated = clash;
                screenshot(dialog, QStringLiteral("activation-conflict.png"));
                auto *switcher = qobject_cast<ActiveFontSwitchWidget *>(dialog->tableWidget()->cellWidget(0, 0));
                QVERIFY(switcher);
                switcher->activateButton()->click();
                // Page 2 of the switch shows the result, so its label is read only after that page
                // is reached.
                ORV_TRY_COMPARE(switcher->currentPage(), 2);
                QCOMPARE(switcher->resultLabel()->text(), QStringLiteral("Activated"));
                dialog->findChild<QPushButton *>("btnClose")->click();
            },
            &seen);
        // The action activates temporarily, which is type 1, and Alpha ends up so. The font
        // activated through the switch gets type 2, permanent, whatever the action was.
        m_window->findChild<QAction *>("activateTemporarilyAction")->trigger();
        QVERIFY(seen);

        const auto repository = m_service->fontRepository();
        ORV_TRY_COMPARE(repository->font(m_ids.value(m_activated))->activityType(), 2);
        ORV_TRY_COMPARE(repository->font(m_ids.value(m_deactivated))->activityType(), 0);
        ORV_TRY_COMPARE(repository->font(alpha)->activityType(), 1);
        // Asks fontconfig for its list, so that the check does not rest on what the library
        // believes about itself.
        const QStringList listed = m_env->user.listedFiles();
        QVERIFY(listed.contains(m_activated));
        QVERIFY(listed.contains(m_files.at(0)));
        QVERIFY(!listed.contains(m_deactivated));
    }

    // Everything succeeds: the dialog closes by itself; fontconfig agrees.
    void deactivationClosesByItself()
    {
        // Alpha is still active from the test before; without that there would be nothing to
        // deactivate.
        select({id(0)});
        bool seen = false;
        // The handler notes the dialog but does not close it. That trigger() returns at all shows
        // that the dialog closed itself.
        const auto watch2 = whenModal<FontActivationDialog>([&](FontActivationDialog *) {}, &seen);
        m_window->findChild<QAction *>("deactivateAction")->trigger();
        QCOMPARE(m_service->fontRepository()->font(id(0))->activityType(), 0);
        QVERIFY(!m_env->user.listedFiles().contains(m_files.at(0)));

        // Permanent activation from the Edit menu's action behaves alike.
        m_window->findChild<QAction *>("activatePermanentlyMenuAction")->trigger();
        QCOMPARE(m_service->fontRepository()->font(id(0))->activityType(), 2);
        QVERIFY(m_env->user.listedFiles().contains(m_files.at(0)));
    }

    // Long lists ask first; ids unknown to the library are passed over.
    void activationQuestion_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("question");
        // The question starts at 50 fonts, so 49 and 50 stand on either side of the limit. Type 0
        // changes the wording to deactivate.
        QTest::newRow("49 asks nothing") << 49 << 1 << QString();
        QTest::newRow("50 activate") << 50 << 2 << QStringLiteral("Are you sure you want to activate 50 fonts?");
        QTest::newRow("120 deactivate") << 120 << 0
                                        << QStringLiteral("Are you sure you want to deactivate 120 fonts?");
    }

    void activationQuestion()
    {
        QFETCH(int, count);
        QFETCH(int, type);
        QFETCH(QString, question);
        QList<int> ids;
        // For a count of 50 this gives 100000 to 100049. The library has no such ids, so no real
        // font changes even where the dialog runs.
        for (int i = 0; i < count; ++i)
            ids.append(100000 + i);
        QString asked;
        const auto watch3 = whenModal<QMessageBox>([&](QMessageBox *box) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        });
        if (question.isEmpty()) {
            // No question: the dialog runs and closes by itself (code 20).
            m_window->setFontsActivity(ids, type);
            // Reaching this line also shows that the activation dialog closed without help.
            QVERIFY(asked.isEmpty());
        } else {
            bool dialogShown = false;
            const auto watch4 = whenModal<FontActivationDialog>([&](FontActivationDialog *dialog) {
                dialogShown = true;
                dialog->reject();
            });
            m_window->setFontsActivity(ids, type);
            QCOMPARE(asked, question);
            // Leaves time for a dialog that might come late. Checked at once, one opened from the
            // event loop would go unnoticed.
            QTest::qWait(100);
            QVERIFY(!dialogShown);
        }
    }

    // All selected fonts follow the current one; the list, the record and a
    // fresh look at the library agree.
    void hideFollowsCurrentFont()
    {
        const auto repository = m_service->fontRepository();
        // The earlier tests' activity changes reach the list late on a busy
        // machine: start from the settled list and the action's own state.
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size());
        ORV_TRY_VERIFY(!repository->font(id(2))->isHidden());
        // The action's text and effect depend on the current font, which select() sets to the
        // first id it is given.
        select({id(2)});
        QAction *hide = m_window->findChild<QAction *>("hideAction");
        ORV_TRY_VERIFY(hide->isEnabled());
        QCOMPARE(hide->text(), QStringLiteral("Hide"));
        // user.db keeps the hidden state under the font's hash and not under its library id.
        const QString hash = repository->font(id(2))->fontHash();
        QVERIFY(!userDatabase().isHidden(hash));
        hide->trigger();
        ORV_TRY_VERIFY(repository->font(id(2))->isHidden());
        QVERIFY(userDatabase().isHidden(hash));
        // The full list leaves out hidden fonts, so three of the four rows remain.
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size() - 1);
        // The hidden font's group, once it counts the font: its current font
        // is hidden, so the action unhides.
        SideBarModel *sideBar = m_window->form()->sideBar->model();
        // The side bar counts later than the repository changes. Choosing the group before it
        // counts the font could show an empty list.
        ORV_TRY_COMPARE(sideBar->indexOfGroup(-110).data(SideBarModel::FontCountRole).toInt(), 1);
        m_window->form()->sideBar->selectGroup(-110);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), 1);
        // The list has new rows after the change of group, so the font is selected again in it.
        select({id(2)});
        QCOMPARE(m_window->findChild<QAction *>("hideAction")->text(), QStringLiteral("Unhide"));
        m_window->findChild<QAction *>("hideAction")->trigger();
        ORV_TRY_VERIFY(!repository->font(id(2))->isHidden());
        QVERIFY(!userDatabase().isHidden(hash));
        // An unhidden font leaves this group at once, and its list is empty again.
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), 0);
        // Goes back to the full list, which the next test expects to find with all its rows.
        m_window->form()->sideBar->selectGroup(-100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size());
    }

    // A hide that user.db refuses (another program holds it for longer than
    // the busy time) is told with its reason; the font stays shown.
    void refusedHideIsTold()
    {
        const auto repository = m_service->fontRepository();
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size());
        ORV_TRY_VERIFY(!repository->font(id(0))->isHidden());
        select({id(0)});
        QAction *hide = m_window->findChild<QAction *>("hideAction");
        ORV_TRY_VERIFY(hide->isEnabled());
        QCOMPARE(hide->text(), QStringLiteral("Hide"));
        {
            orvtest::DatabaseHolder holder(orv::userSettingsFolder() + QStringLiteral("user.db"), orvtest::HangMs);
            QVERIFY(holder.isHeld());
            // Returns once the hide has ended, refused.
            hide->trigger();
            // The message box is already there when trigger() has returned, so it does not block
            // like the modal dialogs and can be looked up directly without a handler.
            auto *box = m_window->findChild<QMessageBox *>("refusedActionMessage");
            QVERIFY(box && box->isVisible());
            QCOMPARE(box->text(), QStringLiteral("The fonts could not be hidden: database is locked."));
            // The lock still stands, so the refusal came from a held database and not from some
            // later failure.
            QVERIFY(!holder.isReleased());
            screenshot(m_window.data(), QStringLiteral("refused-hide-window.png"));
            screenshot(box, QStringLiteral("refused-hide.png"));
            box->button(QMessageBox::Ok)->click();
        }
        QVERIFY(!repository->font(id(0))->isHidden());
        QVERIFY(!userDatabase().isHidden(repository->font(id(0))->fontHash()));
        // Compared without waiting: a refused hide must not have taken the row out of the list at
        // any point.
        QCOMPARE(m_window->fontsModel()->rowCount(), m_files.size());
    }

    // An activation whose record vez.db refuses (another program holds it
    // for longer than the record is tried) is told as failed, with the
    // store's reason, its font as active in the system alone: the list
    // shows the activity the system has, vez.db keeps the font inactive.
    // The conflict switch tells a deactivation alike, and does not go on to
    // activate the other font.
    void unrecordedActivationIsTold()
    {
        const auto repository = m_service->fontRepository();
        const int gamma = id(2);
        ORV_TRY_COMPARE(repository->font(gamma)->activityType(), 0);
        select({gamma});
        // Gathers what the dialog showed, to be compared once it is closed. The values stay empty
        // or false if the tree never appears, and the checks then fail.
        struct Shown
        {
            QString description;
            QStringList groups;
            QStringList fonts;
            bool closeShown = false;
            bool heldThroughout = false;
        } shown;
        bool seen = false;
        // Taken after the selection and just before the action, so that the activation's record is
        // what meets the lock.
        orvtest::DatabaseHolder holder(orv::userSettingsFolder() + QStringLiteral("vez.db"), orvtest::HangMs);
        QVERIFY(holder.isHeld());
        {
            const auto watch = whenModal<FontActivationDialog>(
                [&](FontActivationDialog *dialog) {
                    QTreeWidget *tree = dialog->treeWidget();
                    // Uses a wait that returns a value instead of a checking macro, which would
                    // leave the handler before the close button is clicked.
                    if (QTest::qWaitFor([&] { return tree->isVisible(); }, Patience)) {
                        shown.description = dialog->findChild<QLabel *>("lblDescription")->text();
                        // The top level holds the reasons, and the fonts hang below them with
                        // their file in column 1.
                        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                            shown.groups.append(tree->topLevelItem(i)->text(0));
                            for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
                                shown.fonts.append(tree->topLevelItem(i)->child(j)->text(1));
                        }
                        shown.closeShown = dialog->findChild<QPushButton *>("btnClose")->isVisible();
                        // Shows that the dialog reported the failure while vez.db was still held,
                        // so the record was not merely late.
                        shown.heldThroughout = !holder.isReleased();
                        screenshot(dialog, QStringLiteral("activation-unrecorded.png"));
                    }
                    dialog->findChild<QPushButton *>("btnClose")->click();
                },
                &seen);
            m_window->findChild<QAction *>("activateTemporarilyAction")->trigger();
        }
        QVERIFY(seen);
        QVERIFY(shown.heldThroughout);
        QCOMPARE(shown.description,
                 QStringLiteral("The activation failed: the fonts below were activated in the system, but the "
                                "library could not record it: database is locked."));
        QCOMPARE(shown.groups, QStringList{QStringLiteral("Activated in the system, not recorded in the library")});
        QCOMPARE(shown.fonts, QStringList{m_files.at(2)});
        QVERIFY(shown.closeShown);
        // The repository follows the system here and gives type 1, although the record was
        // refused.
        QCOMPARE(repository->font(gamma)->activityType(), 1);
        QVERIFY(m_env->user.listedFiles().contains(m_files.at(2)));
        // Has to come before the next line, which opens vez.db itself.
        holder.release();
        // A stored date of 0 seconds means that no activation was ever written for Gamma.
        QCOMPARE(storedFonts().font(gamma)->dateActivated().toSecsSinceEpoch(), qint64(0));

        // The switch: the active Beta is deactivated in the system, but the
        // library still holds it active.
        const int active = m_ids.value(m_activated);
        const int other = m_ids.value(m_deactivated);
        ORV_TRY_COMPARE(repository->font(active)->activityType(), 2);
        // Read before the switch is used. The same date afterwards shows that the deactivation
        // never reached the file.
        const QDateTime deactivated = storedFonts().font(active)->dateDeactivated();
        select({other});
        QString result;
        seen = false;
        {
            const auto watch = whenModal<FontActivationDialog>(
                [&](FontActivationDialog *dialog) {
                    QTableWidget *table = dialog->tableWidget();
                    auto *switcher = QTest::qWaitFor([&] { return table->isVisible(); }, Patience)
                                         ? qobject_cast<ActiveFontSwitchWidget *>(table->cellWidget(0, 0))
                                         : nullptr;
                    if (switcher) {
                        // Taken only now, when the conflict is already on show, so that the lock
                        // meets the switch and not the activation before it. It ends with this
                        // block, before the dialog is closed.
                        orvtest::DatabaseHolder held(orv::userSettingsFolder() + QStringLiteral("vez.db"),
                                                     orvtest::HangMs);
                        switcher->activateButton()->click();
                        // If the file could not be held or the result never came, the text stays
                        // empty and the comparison after the dialog fails.
                        if (held.isHeld() && QTest::qWaitFor([&] { return switcher->currentPage() == 2; }, Patience))
                            result = switcher->resultLabel()->text();
                    }
                    dialog->findChild<QPushButton *>("btnClose")->click();
                },
                &seen);
            m_window->findChild<QAction *>("activatePermanentlyMenuAction")->trigger();
        }
        QVERIFY(seen);
        QCOMPARE(result, QStringLiteral("Deactivated in the system, but the library could not record it: database is "
                                        "locked"));
        QCOMPARE(repository->font(active)->activityType(), 0);
        QCOMPARE(storedFonts().font(active)->dateDeactivated(), deactivated);
        QCOMPARE(repository->font(other)->activityType(), 0);
        // Neither Beta is active now: the first was taken out of the system, and the switch
        // stopped before it put the second in.
        QVERIFY(!m_env->user.listedFiles().contains(m_activated));
        QVERIFY(!m_env->user.listedFiles().contains(m_deactivated));
    }

    void webFontMarking()
    {
        const auto repository = m_service->fontRepository();
        QAction *mark = m_window->findChild<QAction *>("markWebFontAction");
        // A cancelled input changes nothing.
        select({id(2)});
        // Answers the input with a cancel. Neither the record nor the file beside the font may
        // exist after it.
        const auto watch5 = whenModal<QInputDialog>([](QInputDialog *dialog) { dialog->reject(); });
        mark->trigger();
        QVERIFY(repository->font(id(2))->onlineSource().isEmpty());
        QVERIFY(!QFile::exists(orv::onlineInfoPath(m_files.at(2))));

        const auto watch6 = whenModal<QInputDialog>([](QInputDialog *dialog) {
            QCOMPARE(dialog->labelText(), QStringLiteral("Enter web font data:"));
            dialog->setTextValue(QStringLiteral("https://fonts.example/gamma"));
            dialog->accept();
        });
        mark->trigger();
        const QString source = QStringLiteral("https://fonts.example/gamma");
        ORV_TRY_COMPARE(repository->font(id(2))->onlineSource(), source);
        // The sidecar beside the font file and the record in vez.db say the same.
        int onlineId = -1;
        QString written;
        QDateTime downloaded;
        QVERIFY(orv::readOnlineInfo(m_files.at(2), &onlineId, &written, &downloaded));
        QCOMPARE(written, source);
        QCOMPARE(onlineId, 0);
        QCOMPARE(storedFonts().font(id(2))->onlineSource(), source);
        QCOMPARE(storedFonts().font(id(2))->onlineId(), 0);
        // Selecting the font again makes the action look at it anew, now as a marked web font.
        select({id(2)});
        ORV_TRY_COMPARE(mark->text(), QStringLiteral("Unmark Web Font"));
        // Unmarking asks nothing.
        bool asked = false;
        // Is there to catch an input dialog that must not come. It would be rejected, and the flag
        // tells that it was shown.
        const auto watch7 = whenModal<QInputDialog>([&](QInputDialog *dialog) {
            asked = true;
            dialog->reject();
        });
        mark->trigger();
        ORV_TRY_VERIFY(repository->font(id(2))->onlineSource().isEmpty());
        QVERIFY(!asked);
        // Unmarking also deletes the file beside the font, not just the entry in vez.db.
        QVERIFY(!QFile::exists(orv::onlineInfoPath(m_files.at(2))));
        QCOMPARE(storedFonts().font(id(2))->onlineSource(), QString());
    }

    void showInFileManagerAndCopy()
    {
        select({id(2)});
        m_urls.clear();
        m_window->findChild<QAction *>("showInExplorerAction")->trigger();
        // What is opened is the folder that holds the font, not the font file.
        ORV_TRY_COMPARE(m_urls.urls(), QList<QUrl>({QUrl::fromLocalFile(fixture("spare"))}));

        // A text column: the cell's text goes to the clipboard.
        OrvFontsView *view = m_window->form()->fontsView;
        // Moves the current cell to column 2 of the same row. NoUpdate leaves the selection as it
        // is, so only the cell whose text is copied changes.
        view->selectionModel()->setCurrentIndex(rowOf(id(2)).sibling(rowOf(id(2)).row(), 2),
                                                QItemSelectionModel::NoUpdate);
        m_window->findChild<QAction *>("copyTextAction")->trigger();
        const QModelIndex current = view->currentIndex();
        QCOMPARE(QApplication::clipboard()->text(), m_window->fontsModel()->cellText(current));
        // Without this, an empty cell and an empty clipboard would count as equal.
        QVERIFY(!QApplication::clipboard()->text().isEmpty());
    }

    // "Remove From Library" asks first; No keeps everything. Yes removes the
    // font from the list and from the details pane.
    void removal()
    {
        const auto repository = m_service->fontRepository();
        // Brings the third tab to the front before the details table is read.
        m_window->form()->detailsWidget->findChild<QTabWidget *>()->setCurrentIndex(2);
        auto *details = m_window->findChild<OrvFontDetailsTableWidget *>();
        select({id(2)});
        // Label 3 of the details shows the font's path with the platform's separators. It is
        // filled here so that its emptying after the removal means something.
        ORV_TRY_COMPARE(details->valueLabel(3)->text(), QDir::toNativeSeparators(m_files.at(2)));
        const auto watch8 = whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
        m_window->findChild<QAction *>("removeFromLibraryAction")->trigger();
        QVERIFY(repository->font(id(2)));
        // Looks into the file as well, because a font dropped from the store alone would still be
        // in memory.
        QVERIFY(storedFonts().ids().contains(id(2)));

        const auto watch9 = whenModal<QMessageBox>([](QMessageBox *box) {
            QCOMPARE(box->text(), QStringLiteral("Are you sure you want to remove the selected fonts?"));
            box->button(QMessageBox::Yes)->click();
        });
        m_window->findChild<QAction *>("removeFromLibraryAction")->trigger();
        ORV_TRY_VERIFY(!repository->font(id(2)));
        // Read once, so that both checks below look at the same state of the file.
        const QSet<int> stored = storedFonts().ids();
        QVERIFY(!stored.contains(id(2)));
        QCOMPARE(stored.size(), m_files.size() - 1);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size() - 1);
        QVERIFY(QFile::exists(m_files.at(2))); // the file itself stays
        ORV_TRY_COMPARE(details->valueLabel(3)->text(), QString());
        // Nor does it come back with another group.
        m_window->form()->sideBar->selectGroup(-110);
        m_window->form()->sideBar->selectGroup(-100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_files.size() - 1);
        QCOMPARE(details->valueLabel(3)->text(), QString());
    }

    // A copy of a system font clashes with the system's own file, whose
    // activity cannot change: the reason wraps in its cell and the row grows
    // to hold it; paths are cut in the middle, whole in their tool tips.
    void systemFontConflictRowFits()
    {
        const QString system = orvtest::dejaVuSansMono();
        // The long folder names make a path too wide for its column, which the cutting of paths
        // and the sideways scroll bar are checked against.
        QDir().mkpath(fixture("system copy with a rather long folder name/and one more level"));
        const QString copy = fixture("system copy with a rather long folder name/and one more level/Mono.ttf");
        QVERIFY(QFile::copy(system, copy));
        const auto repository = m_service->fontRepository();
        // Gamma was removed by the test before while m_files still names it, so the count is taken
        // from the repository itself.
        const int before = repository->fontCount();
        QCOMPARE(m_service->addFonts({system, copy}), FontManagementService::NoError);
        QVERIFY(QTest::qWaitFor(
            [&] { return repository->fontCount() == before + 2 && m_service->fontAdder()->state() == 0; }, Patience));
        // Stays -1 if the copy is not found. No row has that id, and the check below then fails.
        int copyId = -1;
        for (const StaticFontPtr &font : repository->fonts()) {
            if (font->fileName() == copy)
                copyId = font->id();
        }
        ORV_TRY_VERIFY(rowOf(copyId).isValid());
        select({copyId});
        // What the dialog showed, checked once it is closed: a failed check
        // inside would leave the modal dialog open.
        struct Shown
        {
            // With these starting values the checks after the dialog fail if the table or its
            // switch never came up.
            int rows = 0;
            QStringList toolTips;
            int elideMode = -1;
            int sidewaysScroll = -1;
            QString result;
            int lineSpacing = 0;
            int needed = 0;
            int labelHeight = 0;
            bool cellInsideRow = false;
        } shown;
        bool seen = false;
        const auto watch = whenModal<FontActivationDialog>(
            [&](FontActivationDialog *dialog) {
                QTableWidget *table = dialog->tableWidget();
                auto *switcher = QTest::qWaitFor([&] { return table->isVisible(); }, Patience)
                                     ? qobject_cast<ActiveFontSwitchWidget *>(table->cellWidget(0, 0))
                                     : nullptr;
                if (switcher) {
                    shown.rows = table->rowCount();
                    shown.toolTips = QStringList{table->item(0, 2)->toolTip(), table->item(0, 3)->toolTip()};
                    shown.elideMode = table->textElideMode();
                    // A maximum of 0 means there is nothing to scroll to: the columns fit the
                    // width of the table.
                    shown.sidewaysScroll = table->horizontalScrollBar()->maximum();
                    switcher->activateButton()->click();
                    // The new page and its text change the height needed, and pending events are
                    // handled so that the layout and the row follow before they are measured.
                    if (QTest::qWaitFor([&] { return switcher->currentPage() == 2; }, Patience))
                        QCoreApplication::processEvents();
                    QLabel *result = switcher->resultLabel();
                    shown.result = result->text();
                    shown.lineSpacing = result->fontMetrics().lineSpacing();
                    // The height the text needs at the width the label really has. With a line
                    // spacing of 16, a result of 48 would mean three lines, and the label must
                    // then be at least 48 high.
                    shown.needed = result->heightForWidth(result->width());
                    shown.labelHeight = result->height();
                    // bottom() is the last pixel inside the widget. A row at position 0 with a
                    // height of 60 covers 0 to 59, so a cell that fills it has its bottom at 59,
                    // which is less than 60.
                    shown.cellInsideRow =
                        switcher->geometry().bottom() < table->rowViewportPosition(0) + table->rowHeight(0);
                    screenshot(dialog, QStringLiteral("activation-system-conflict.png"));
                }
                dialog->findChild<QPushButton *>("btnClose")->click();
            },
            &seen);
        m_window->findChild<QAction *>("activatePermanentlyMenuAction")->trigger();
        QVERIFY(seen);
        QCOMPARE(shown.rows, 1);
        QCOMPARE(shown.result, QStringLiteral("Activity of system fonts can't be changed"));
        // The reason wraps in its cell, and the cell has all its lines.
        QVERIFY(shown.needed > shown.lineSpacing);
        QVERIFY2(shown.labelHeight >= shown.needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(shown.labelHeight).arg(shown.needed)));
        QVERIFY(shown.cellInsideRow);
        // The tool tips carry the full paths in the order of the columns: the font asked for, then
        // the system's file it clashes with.
        QCOMPARE(shown.toolTips, QStringList({copy, system}));
        QCOMPARE(shown.elideMode, int(Qt::ElideMiddle));
        QCOMPARE(shown.sidewaysScroll, 0);
    }

private:
    // What the library's files hold, read apart from the running service.
    static servicetest::StoredFonts storedFonts()
    {
        // Makes a new reader for each call, so a check sees the file as it is at that moment and
        // not an earlier state.
        return servicetest::StoredFonts(orv::userSettingsFolder() + QStringLiteral("vez.db"));
    }
    static servicetest::SqlTables userDatabase()
    {
        return servicetest::SqlTables(orv::userSettingsFolder() + QStringLiteral("user.db"));
    }

    QString fixture(const char *name) const { return m_fixtures.filePath(QLatin1String(name)); }
    // Gives 0 for a file that the library has not taken in, as the hash has no entry for it.
    int id(int file) const { return m_ids.value(m_files.at(file)); }

    // Finds a font in the list as it stands now. A font outside the chosen group, such as a hidden
    // one, gives an invalid index, and an index found earlier should not be kept across changes.
    QModelIndex rowOf(int fontId) const
    {
        OrvFontsViewModel *model = m_window->fontsModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Column 22 holds the font's library id. The index returned is that of column 0, so
            // callers move to another column with sibling().
            if (model->index(row, 22).data().toInt() == fontId)
                return model->index(row, 0);
        }
        return QModelIndex();
    }

    // The first id becomes the current row.
    void select(const QList<int> &fontIds)
    {
        // Needs at least one id, and the fonts must be listed in the group on show. A font that is
        // not there has no row to select.
        QItemSelectionModel *selection = m_window->form()->fontsView->selectionModel();
        selection->clear();
        QVERIFY(rowOf(fontIds.first()).isValid());
        // Sets the current row without selecting anything. The loop then adds the rows one by one,
        // and selecting them does not move the current one.
        selection->setCurrentIndex(rowOf(fontIds.first()), QItemSelectionModel::NoUpdate);
        for (int fontId : fontIds)
            selection->select(rowOf(fontId), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Declared first, so that it is destroyed after the service and the window that use its
    // folders.
    QScopedPointer<UiTestEnvironment> m_env;
    QTemporaryDir m_fixtures;
    QStringList m_files;
    // From file path to library id, filled once in initTestCase(). Fonts added or removed later do
    // not change it.
    QHash<QString, int> m_ids;
    FontManagementServicePtr m_service;
    QScopedPointer<OrvFontManagerWindow> m_window;
    UrlCatcher m_urls;
    // The two Beta files as activationWithConflict() left them, this one active and the next one
    // not. Both are empty until that test has run.
    QString m_activated;
    QString m_deactivated;
};

ORV_REGISTER_TEST(TestWindowFontActions)
#include "tst_windowfontactions.moc"
