/*
 * Answers the window's modal dialogs from handlers that are set up before an action is triggered,
 * because trigger() comes back with the dialog already closed. A handler copies what the dialog
 * showed through look(), then answers it with chooseFiles() or a button, and the checks follow
 * once control is back in the test. One window, one service and two temporary folders serve the
 * whole run, so the tests build on one another in declared order. The adding tests fill the
 * library, exportAllFonts() leaves an archive and a remembered file name that later tests need,
 * and resetLibrary() finally empties the library. Scans go on after their dialog has closed, which
 * is why results are awaited with waitForLibrary().
 */
#include "orvtest.h"
#include "testwait.h"

#include "asynchronouscommandwaitindicatordialog.h"
#include "exportfontscommand.h"
#include "extractfontarchivecommand.h"
#include "fakefontmanagerstrategy.h"
#include "fontadder.h"
#include "fontadderdialog.h"
#include "fontexportprogressdialog.h"
#include "glyphscapedialog.h"
#include "operationprogressdialog.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontrepository.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvuisettings.h"
#include "sidebarwidget.h"
#include "testpaths.h"
#include "textinputdialog.h"
#include "uitestenvironment.h"
#include "urlcatcher.h"
#include "windowfixture.h"
#include "ziparchive.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

using namespace windowtest;

namespace {

// Ends in a slash, so that a file name can be appended to it directly.
const QString LiberationFolder = QStringLiteral("/usr/share/fonts/truetype/liberation2/");

// Gives the entry names in sorted order, so that they can be compared without regard to their
// order in the archive. An archive that cannot be opened yields one odd entry instead of an empty
// list, and a failed comparison then shows the cause.
QStringList archiveEntries(const QString &path)
{
    ZipArchive archive(path);
    if (!archive.open(ZipArchive::ReadMode))
        return {QStringLiteral("unreadable")};
    QStringList entries = archive.entries();
    archive.close();
    entries.sort();
    return entries;
}

// Picks files in Qt's own file dialog as a user would: the folder, then the
// names typed into the name field.
void chooseFiles(QFileDialog *dialog, const QString &folder, const QStringList &names)
{
    // The folder is set before the names, which are typed without a path and are looked up in it.
    // With no names the field stays empty, and a dialog for folders then takes the folder itself.
    dialog->setDirectory(folder);
    QStringList quoted;
    // Qt's dialog reads several names as quoted words with spaces between them: a.ttf and b.ttf
    // are typed as "a.ttf" "b.ttf". A single name goes in as it is, without quotes.
    for (const QString &name : names)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
        ->setText(names.size() == 1 ? names.first() : quoted.join(QLatin1Char(' ')));
    // QFileDialog declares accept() protected while QDialog has it public. The cast makes the call
    // possible, and as the method is virtual it still runs QFileDialog's version.
    static_cast<QDialog *>(dialog)->accept(); // the file dialog's own checks run
}

} // namespace

// Adding fonts through the window's own entry points (file dialogs and
// drops), ZIP export and unpacking, the library reset and the
// identification window, over a real service and scanner.
class TestWindowFileActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Points at a socket that does not exist, so nothing here can talk to the session bus of
        // the desktop the test runs on. It is set before the environment, the service and the
        // window are made.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        m_env.reset(new UiTestEnvironment);
        // The system's active fonts are what a rescan adds: the test picks them.
        m_system = FakeFontManagerStrategy::install();
        QVERIFY(m_fonts.isValid() && m_out.isValid());
        // Copies a font into a subfolder of m_fonts, making the folder first. QFile::copy() does
        // not overwrite and gives false when the source is missing, so a font that is not
        // installed stops the run here.
        const auto copy = [this](const QString &from, const QString &folder) {
            QDir().mkpath(m_fonts.filePath(folder));
            return QFile::copy(from, m_fonts.filePath(folder + QLatin1Char('/') + QFileInfo(from).fileName()));
        };
        QVERIFY(copy(orvtest::dejaVuSans(), QStringLiteral("folder")));
        // Lies one level below the folder chosen in addFolderThroughDialog(), which shows that a
        // scan goes down into subfolders.
        QVERIFY(copy(orvtest::dejaVuSansBold(), QStringLiteral("folder/sub")));
        QVERIFY(copy(orvtest::dejaVuSerif(), QStringLiteral("files")));
        QVERIFY(copy(orvtest::dejaVuSansMono(), QStringLiteral("files")));
        QVERIFY(copy(LiberationFolder + "LiberationMono-Regular.ttf", QStringLiteral("dropped")));
        // This file is never dropped itself. It lies beside the one that is, and dropsOfUriLists()
        // checks that it stays out of the library.
        QVERIFY(copy(LiberationFolder + "LiberationMono-Bold.ttf", QStringLiteral("dropped")));

        QVERIFY(openWindow(m_service, m_window));
        // waitForScanner() uses this dialog without checking the pointer, so it has to exist
        // before the first test.
        ORV_TRY_VERIFY(m_window->fontAdderDialog());
    }

    void cleanupTestCase()
    {
        closeWindow(m_window, m_service);
        // The factory is static and outlives the window. Clearing it here covers a run in which
        // identificationWindow() stopped early, before its own last line.
        OrvFontManagerWindow::setIdentificationWindowFactory({});
    }

    // A cancelled folder dialog leaves no trace; a chosen folder is stored and
    // scanned with what lies below it.
    void addFolderThroughDialog()
    {
        OrvUiSettings *settings = OrvUiSettings::instance();
        Seen seen;
        // The handler runs while trigger() below is still busy with the dialog, so it is set
        // first. By the time trigger() returns, seen is filled.
        const auto cancel = whenModal<QFileDialog>([&](QFileDialog *dialog) {
            seen = look(dialog);
            dialog->reject();
        });
        m_window->findChild<QAction *>("addScanFoldersAction")->trigger();
        QCOMPARE(seen.title, QStringLiteral("Add/Scan Folders"));
        QVERIFY(seen.foldersOnly);
        // chooseFiles() looks for the name field of Qt's own dialog, which a native one would not
        // have.
        QVERIFY(seen.ownDialog);
        // With no folder stored yet, the dialog starts at home. This holds because no earlier test
        // has added a folder.
        QCOMPARE(seen.folder, QDir::homePath());
        QVERIFY(!settings->contains(OrvUiSettings::SidLastAddFoldersPath));
        // State 0 is the adder at rest, the same value waitForScanner() waits for: the cancelled
        // dialog has started no scan.
        QCOMPARE(m_service->fontAdder()->state(), 0);

        const QString folder = m_fonts.filePath(QStringLiteral("folder"));
        const auto choose = whenModal<QFileDialog>([&](QFileDialog *dialog) { chooseFiles(dialog, folder, {}); });
        m_window->findChild<QAction *>("addScanFoldersAction")->trigger();
        QCOMPARE(settings->value(OrvUiSettings::SidLastAddFoldersPath).toString(), folder);
        // The second path lies in the subfolder "sub", although the chosen folder was its parent.
        waitForLibrary({folder + "/DejaVuSans.ttf", folder + "/sub/DejaVuSans-Bold.ttf"});

        // The next folder dialog starts where the last one ended.
        const auto again = whenModal<QFileDialog>([&](QFileDialog *dialog) {
            seen = look(dialog);
            dialog->reject();
        });
        // Calls the window's method directly instead of its action. The dialog now starts in the
        // stored folder, not at home.
        m_window->addScanFolders();
        QCOMPARE(seen.folder, folder);
    }

    // Files chosen together are added; the folder of the first is remembered
    // for the next time.
    void addFilesThroughDialog()
    {
        OrvUiSettings *settings = OrvUiSettings::instance();
        const QString folder = m_fonts.filePath(QStringLiteral("files"));
        Seen seen;
        const auto cancel = whenModal<QFileDialog>([&](QFileDialog *dialog) {
            seen = look(dialog);
            dialog->reject();
        });
        m_window->findChild<QAction *>("addScanFilesAction")->trigger();
        QCOMPARE(seen.title, QStringLiteral("Add/Scan Files"));
        QVERIFY(seen.manyFiles);
        QVERIFY(seen.ownDialog);
        // Still home, although the test before has stored a folder: folders and files are
        // remembered under separate keys, and neither serves as a default for the other.
        QCOMPARE(seen.folder, QDir::homePath());
        QVERIFY(!settings->contains(OrvUiSettings::SidLastAddFilesPath));

        const auto choose = whenModal<QFileDialog>([&](QFileDialog *dialog) {
            chooseFiles(dialog, folder, {"DejaVuSerif.ttf", "DejaVuSansMono.ttf"});
        });
        m_window->findChild<QAction *>("addScanFilesAction")->trigger();
        // What is stored is the folder, not the path of a chosen file.
        QCOMPARE(settings->value(OrvUiSettings::SidLastAddFilesPath).toString(), folder);
        waitForLibrary({folder + "/DejaVuSerif.ttf", folder + "/DejaVuSansMono.ttf"});
    }

    // Only local files count: web links among them are passed over, and a
    // drag of web links alone is refused.
    void dropsOfUriLists()
    {
        const QString dropped = m_fonts.filePath(QStringLiteral("dropped"));
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.org/a.ttf")), QUrl(QStringLiteral("http://example.org/b"))});
        // A drag event starts out as ignored, so isAccepted() turns true only if the window takes
        // it.
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.data(), &refused);
        QVERIFY(!refused.isAccepted());
        // Taken once the adding tests have settled. Both the refused web drop and the mixed drop
        // below are measured against it.
        const int count = m_service->fontRepository()->fontCount();
        QDropEvent webDrop(QPointF(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.data(), &webDrop);
        QCOMPARE(m_service->fontAdder()->state(), 0);
        QCOMPARE(m_service->fontRepository()->fontCount(), count);

        QMimeData mixed;
        // The local file stands between two web links, so a look at just the first or the last
        // address would miss it.
        mixed.setUrls({QUrl(QStringLiteral("https://example.org/c.ttf")),
                       QUrl::fromLocalFile(dropped + "/LiberationMono-Regular.ttf"),
                       QUrl(QStringLiteral("http://example.org/d.ttf"))});
        QVERIFY(mixed.hasFormat(QStringLiteral("text/uri-list")));
        QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.data(), &accepted);
        QVERIFY(accepted.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.data(), &drop);
        // The scan runs on after the drop, so the count is compared only when the file has arrived
        // and the adder rests.
        waitForLibrary({dropped + "/LiberationMono-Regular.ttf"});
        QCOMPARE(m_service->fontRepository()->fontCount(), count + 1);
        // Dropping a file does not bring in its neighbours from the same folder.
        QVERIFY(!inLibrary(dropped + "/LiberationMono-Bold.ttf"));
    }

    // "Export Fonts" without a selection opens nothing; "Export All Fonts"
    // proposes the default name at home, appends the suffix and runs its
    // progress dialog to the end.
    void exportAllFonts()
    {
        // Group -100 lists the whole library: the wait below ends when the list has as many rows
        // as the repository has fonts.
        m_window->form()->sideBar->selectGroup(-100);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), m_service->fontRepository()->fontCount());
        m_window->form()->fontsView->selectionModel()->clear();
        // The braces end this watch before the real export. The save dialog below is a QFileDialog
        // too, and a watch still waiting could reject it.
        bool asked = false;
        {
            const auto watch = whenModal<QFileDialog>([&](QFileDialog *dialog) {
                asked = true;
                dialog->reject();
            });
            m_window->zipChosenFonts();
            QVERIFY(!asked);
        }

        // Has no suffix on purpose: the name typed is "all", and the file expected later is
        // all.zip.
        const QString target = m_out.filePath(QStringLiteral("all"));
        Seen seen;
        const auto save = whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // The proposed name has to be read before chooseFiles() replaces it in the name field.
            seen = look(dialog);
            chooseFiles(dialog, m_out.path(), {QFileInfo(target).fileName()});
        });
        bool finished = false;
        // The save dialog and the progress dialog both come up during the one trigger() call
        // below, so both handlers have to be in place before it.
        const auto progress = whenModal<FontExportProgressDialog>(
            [&](FontExportProgressDialog *dialog) {
                QCOMPARE(dialog->windowTitle(), m_window->windowTitle() + QStringLiteral(" - Export All Fonts"));
                ORV_TRY_VERIFY(dialog->showButton());
                QCOMPARE(dialog->findChild<QLabel *>("lblOperationName")->text(), QStringLiteral("Export finished."));
                const QProgressBar *bar = dialog->findChild<QProgressBar *>("progressBar");
                // The bar counts fonts: its maximum is the size of the library, and it has to
                // arrive there.
                ORV_TRY_COMPARE(bar->value(), bar->maximum());
                QCOMPARE(bar->maximum(), m_service->fontRepository()->fontCount());
                QCOMPARE(dialog->findChild<QDialogButtonBox *>("buttonBox")->buttons().size(), 2);
                screenshot(dialog, QStringLiteral("export-finished.png"));
                // The button reveals the archive's folder and closes the dialog.
                m_opened.clear();
                dialog->showButton()->click();
                // A failed check inside the handler returns from the handler alone and leaves this
                // false, so the check after trigger() also notices a handler that stopped early.
                finished = true;
            });
        m_window->findChild<QAction *>("exportAllAction")->trigger();
        QCOMPARE(seen.title, QStringLiteral("Save File As"));
        QVERIFY(seen.saving);
        QCOMPARE(seen.filters, QStringList({"ZIP files (*.zip)"}));
        QCOMPARE(seen.proposed, QStringList({QDir::homePath() + "/Orvane_fonts.zip"}));
        QVERIFY(finished);
        ORV_TRY_COMPARE(m_opened.urls(), QList<QUrl>({QUrl::fromLocalFile(m_out.path())}));
        const QString archive = target + QStringLiteral(".zip");
        // The name is remembered as written, with the suffix the window appended.
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidLastExportFileName).toString(), archive);
        // Two files of one name (from different folders) get numbered entries.
        QStringList expected;
        for (const StaticFontPtr &font : m_service->fontRepository()->fonts())
            expected.append(QFileInfo(font->fileName()).fileName());
        expected.sort();
        QStringList entries = archiveEntries(archive);
        // Takes the number out again: "DejaVuSans (1).ttf" becomes "DejaVuSans.ttf". The
        // look-ahead only checks for the ending .ttf and leaves it in place.
        entries.replaceInStrings(QRegularExpression(QStringLiteral(" \\(\\d+\\)(?=\\.ttf$)")), QString());
        // Removing numbers can change the order. "DejaVuSans (1).ttf" sorts before
        // "DejaVuSans-Bold.ttf", as a space comes before a hyphen, but "DejaVuSans.ttf" sorts
        // after it, as a dot comes later.
        entries.sort();
        QCOMPARE(entries, expected);
    }

    // The archive the window exported unpacks, through the service's
    // extraction command, into the library's files again; unpacking adds
    // nothing to the library.
    void unpackExportedArchive()
    {
        const QString archive = m_out.filePath(QStringLiteral("all.zip"));
        // Needs the archive written by exportAllFonts(). Run alone, this test stops here.
        QVERIFY(QFileInfo(archive).isFile());
        const QString target = m_out.filePath(QStringLiteral("unpacked"));
        const int count = m_service->fontRepository()->fontCount();
        ExtractFontArchiveCommandPtr command;
        // The call goes by name through the meta-object and gives false if no method matches the
        // name and the argument types as spelled here. The connection is direct because a queued
        // call could not hand back a return value.
        QVERIFY(QMetaObject::invokeMethod(m_service.data(), "extractFontArchive", Qt::DirectConnection,
                                          Q_RETURN_ARG(ExtractFontArchiveCommandPtr, command),
                                          Q_ARG(QString, archive), Q_ARG(QString, target), Q_ARG(bool, false)));
        QVERIFY(command);
        // The command does nothing until started. Waiting for it keeps the checks from reading a
        // half-filled folder.
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);

        QStringList unpacked = QDir(target).entryList(QDir::Files);
        // QDir sorts names without regard to case, while archiveEntries() sorts by character code.
        // Sorting again puts both lists into the same order.
        unpacked.sort();
        QCOMPARE(unpacked, archiveEntries(archive));
        for (const StaticFontPtr &font : m_service->fontRepository()->fonts()) {
            const QString name = QFileInfo(font->fileName()).fileName();
            if (!unpacked.contains(name))
                continue;
            QFile original(font->fileName());
            QFile copy(QDir(target).filePath(name));
            QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
            // Compares the whole contents, so a shortened or altered file fails even if its name
            // is right.
            QCOMPARE(copy.readAll(), original.readAll());
        }
        QCOMPARE(m_service->fontRepository()->fontCount(), count);
    }

    // Both export operations share one remembered name: the dialog proposes
    // the default name in the folder used last. Only a last suffix of zip,
    // in any case, is kept as it is.
    void exportChosenFonts_data()
    {
        // The first column is typed into the name field, the second is the file expected in m_out.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "chosen" << "chosen.zip";
        QTest::newRow("capitals") << "chosen.ZIP" << "chosen.ZIP";
        QTest::newRow("two suffixes") << "chosen.old.zip" << "chosen.old.zip";
        // The last suffix here is bak, so the zip in the middle does not count and another is
        // appended.
        QTest::newRow("zip not last") << "chosen.zip.bak" << "chosen.zip.bak.zip";
    }

    void exportChosenFonts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        // The setting holds a whole file path, of which only the folder matters here: for all.zip
        // in m_out it gives m_out. The first row relies on exportAllFonts() for this value, the
        // later rows on the row before.
        const QString lastFolder =
            QFileInfo(OrvUiSettings::instance()->value(OrvUiSettings::SidLastExportFileName).toString()).absolutePath();
        QCOMPARE(lastFolder, m_out.path());
        OrvFontsView *view = m_window->form()->fontsView;
        const QModelIndex first = view->model()->index(0, 0);
        view->selectionModel()->clear();
        // Makes the first font current and selects its full row in one call, after the old
        // selection is gone, so exactly one font is exported.
        view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString fileName = m_window->fontsModel()->font(first)->fileName();

        Seen seen;
        const auto save = whenModal<QFileDialog>([&](QFileDialog *dialog) {
            seen = look(dialog);
            chooseFiles(dialog, m_out.path(), {typed});
        });
        bool finished = false;
        const auto progress = whenModal<FontExportProgressDialog>([&](FontExportProgressDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), m_window->windowTitle() + QStringLiteral(" - Export"));
            ORV_TRY_VERIFY(dialog->showButton());
            QCOMPARE(dialog->findChild<QLabel *>("lblOperationName")->text(), QStringLiteral("Export finished."));
            finished = true;
            dialog->reject();
        });
        m_window->findChild<QAction *>("exportAction")->trigger();
        // The default name comes back for each row, in the folder used last. After "chosen.ZIP"
        // was written, the next dialog does not propose that name.
        QCOMPARE(seen.proposed, QStringList({m_out.path() + "/Orvane_fonts.zip"}));
        QVERIFY(finished);
        QCOMPARE(OrvUiSettings::instance()->value(OrvUiSettings::SidLastExportFileName).toString(),
                 m_out.filePath(written));
        // The archive holds the one selected font and nothing else from the library.
        QCOMPARE(archiveEntries(m_out.filePath(written)), QStringList({QFileInfo(fileName).fileName()}));
    }

    // A name typed without its suffix is written with it: when that file
    // exists the dialog asks first, and No keeps the dialog open and the
    // file as it was, for every file the window writes.
    void replacingAskedForTypedName_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("suffix");
        // Typed names differ from row to row, so a file left by one row cannot raise the question
        // in another. None has a suffix, which the window has to add before it looks for an
        // existing file.
        QTest::newRow("font listing") << "fontListingAction" << "list1" << "pdf";
        QTest::newRow("sample sheet") << "sampleSheetAction" << "sheet1" << "pdf";
        QTest::newRow("ZIP export") << "exportAction" << "fonts1" << "zip";
    }

    void replacingAskedForTypedName()
    {
        QFETCH(QString, action);
        QFETCH(QString, typed);
        QFETCH(QString, suffix);
        OrvFontsView *view = m_window->form()->fontsView;
        view->selectionModel()->clear();
        view->selectionModel()->setCurrentIndex(view->model()->index(0, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString existing = m_out.filePath(typed + QLatin1Char('.') + suffix);
        const QByteArray old("the user's old file");
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        // No has to come first: the round with Yes replaces the old contents that the round with
        // No compares against.
        for (const bool replace : {false, true}) {
            QStringList questions;
            bool stayedOpen = false;
            bool written = false;
            // Accepts a text input dialog with its text unchanged, should the action show one
            // before the file dialog.
            const auto sampleText = whenModal<TextInputDialog>([](TextInputDialog *dialog) { dialog->accept(); });
            const auto save = whenModal<QFileDialog>([&](QFileDialog *dialog) {
                chooseFiles(dialog, m_out.path(), {typed});
                // The question comes up inside accept(), so it has been answered when
                // chooseFiles() returns. After No the dialog is still open and has to be rejected,
                // or trigger() would not return.
                stayedOpen = dialog->isVisible();
                if (stayedOpen)
                    dialog->reject();
            });
            const auto question = whenModal<QMessageBox>([&](QMessageBox *box) {
                questions.append(box->text());
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            const auto progress = whenModal<OperationProgressDialog>([&](OperationProgressDialog *dialog) {
                ORV_TRY_VERIFY(dialog->showButton());
                written = true;
                dialog->reject();
            });
            m_window->findChild<QAction *>(action)->trigger();
            // Comparing the whole list shows that the question came exactly once and named the
            // file with its suffix: "list1" was typed, and list1.pdf is asked about.
            QCOMPARE(questions, QStringList{QFileInfo(existing).fileName() +
                                            QStringLiteral(" already exists.\nDo you want to replace it?")});
            QCOMPARE(stayedOpen, !replace);
            QCOMPARE(written, replace);
            QFile file(existing);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // After No the old bytes are still there; after Yes they have been replaced.
            QCOMPARE(file.readAll() == old, !replace);
        }
    }

    // Without a maker the actions stay disabled; with one, a second trigger
    // raises the same window, and once it is closed the next trigger makes a
    // new one.
    void identificationWindow()
    {
        QVERIFY(!m_window->findChild<QAction *>("glyphscapeAction")->isEnabled());
        QVERIFY(!m_window->findChild<QAction *>("glyphscapeMenuAction")->isEnabled());
        // Calling the method directly, past the disabled action, makes no window either.
        m_window->glyphscape();
        QVERIFY(!m_window->identificationWindow());

        int made = 0;
        OrvFontManagerWindow::setIdentificationWindowFactory([&made](const QString &title, QWidget *parent) {
            ++made;
            return new GlyphscapeDialog(title, parent);
        });
        // A second manager window is made now that a factory is set. m_window was made without
        // one, and its actions are disabled.
        OrvFontManagerWindow window(nullptr);
        window.setWindowTitle(QStringLiteral("Fonts"));
        QAction *action = window.findChild<QAction *>("glyphscapeAction");
        QVERIFY(action->isEnabled());
        QVERIFY(window.findChild<QAction *>("glyphscapeMenuAction")->isEnabled());
        action->trigger();
        // A QPointer turns null when its object is deleted, which is how the deletion further down
        // is noticed.
        QPointer<QWidget> first = window.identificationWindow();
        QVERIFY(first);
        QVERIFY(qobject_cast<GlyphscapeDialog *>(first));
        QCOMPARE(first->windowTitle(), QStringLiteral("Fonts - Glyphscape"));
        QCOMPARE(first->parentWidget(), static_cast<QWidget *>(&window));
        // Although it has a parent, it is a window of its own and not a widget inside the manager.
        QVERIFY(first->isVisible() && first->isWindow());
        // Hiding is not closing: the window stays known, and the menu action shows the same one
        // again without asking the factory.
        first->hide();
        window.findChild<QAction *>("glyphscapeMenuAction")->trigger();
        QCOMPARE(window.identificationWindow(), first.data());
        QVERIFY(first->isVisible());
        QCOMPARE(made, 1);

        first->close();
        // The manager lets go of a closed window at once, before the object itself is deleted.
        QVERIFY(!window.identificationWindow());
        ORV_TRY_VERIFY(!first); // deleted once control is back in the loop
        action->trigger();
        QCOMPARE(made, 2);
        QVERIFY(window.identificationWindow() && window.identificationWindow()->isVisible());
        // The factory counts in a local variable of this test, so it is withdrawn before that
        // variable goes.
        OrvFontManagerWindow::setIdentificationWindowFactory({});
    }

    // No keeps the library; Yes clears it under the wait dialog and then
    // rescans the system's fonts.
    void resetLibrary()
    {
        // Comes last, as it throws away the fonts that the tests before it gathered and rely on.
        const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
        const int count = repository->fontCount();
        QVERIFY(count > 0);
        QString question;
        {
            const auto no = whenModal<QMessageBox>([&](QMessageBox *box) {
                question = box->windowTitle();
                box->button(QMessageBox::No)->click();
            });
            m_window->findChild<QAction *>("resetLibraryAction")->trigger();
        }
        QCOMPARE(question, m_window->windowTitle() + QStringLiteral(" - Reset Font Library"));
        QCOMPARE(repository->fontCount(), count);
        QCOMPARE(m_service->fontAdder()->state(), 0);

        const QString systemFont = LiberationFolder + QStringLiteral("LiberationSans-Regular.ttf");
        // No earlier test has added this file, so its arrival can only come from the rescan. It is
        // set before the reset, which starts that scan.
        m_system->setActive({FakeFontManagerStrategy::active(systemFont, 2)});
        ShowRecorder<AsynchronousCommandWaitIndicatorDialog> waits;
        {
            const auto yes = whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
            m_window->resetDatabase();
        }
        // The wait dialog has come and gone by now, so a recorder that notes what was shown is
        // asked instead of the dialog itself.
        QCOMPARE(waits.shown.size(), 1);
        QCOMPARE(waits.shown.first().title, m_window->windowTitle());
        QCOMPARE(waits.shown.first().labels, QStringList({"Resetting font library..."}));
        // The library holds the system's fonts alone afterwards.
        waitForLibrary({systemFont});
        // Counted only after the system's font has arrived and the adder rests. A single font then
        // means that the old ones are gone.
        QCOMPARE(repository->fontCount(), 1);
        ORV_TRY_COMPARE(m_window->fontsModel()->rowCount(), 1);
    }

private:
    // What a file dialog showed, read before the test answers it.
    struct Seen
    {
        QString title;
        QString folder;
        QStringList proposed;
        QStringList filters;
        bool foldersOnly = false;
        bool manyFiles = false;
        bool saving = false;
        bool ownDialog = false;
    };

    // Has to be called before the dialog is answered, as typing names or changing the folder would
    // overwrite what the window had proposed.
    static Seen look(QFileDialog *dialog)
    {
        Seen seen;
        seen.title = dialog->windowTitle();
        seen.folder = dialog->directory().absolutePath();
        seen.proposed = dialog->selectedFiles();
        seen.filters = dialog->nameFilters();
        seen.foldersOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen.manyFiles = dialog->fileMode() == QFileDialog::ExistingFiles;
        seen.saving = dialog->acceptMode() == QFileDialog::AcceptSave;
        seen.ownDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        return seen;
    }

    // Compares paths as plain text, so a path must be spelled just as the library stores it.
    bool inLibrary(const QString &path) const
    {
        for (const StaticFontPtr &font : m_service->fontRepository()->fonts()) {
            if (font->fileName() == path)
                return true;
        }
        return false;
    }

    // Waits for both sides of a scan: the adder at rest and its dialog no longer running.
    void waitForScanner()
    {
        ORV_TRY_VERIFY(m_service->fontAdder()->state() == 0);
        ORV_TRY_VERIFY(!m_window->fontAdderDialog()->isExecuting());
    }

    void waitForLibrary(const QStringList &paths)
    {
        // Waits for the fonts first and for rest second. The other way round, the wait could end
        // before the scan had even begun.
        for (const QString &path : paths)
            ORV_TRY_VERIFY2(inLibrary(path), qPrintable(path));
        waitForScanner();
    }

    // Declared first and so destroyed last, after the window and the service that run inside this
    // environment.
    QScopedPointer<UiTestEnvironment> m_env;
    QTemporaryDir m_fonts;
    QTemporaryDir m_out;
    FontManagementServicePtr m_service;
    QScopedPointer<OrvFontManagerWindow> m_window;
    FakeFontManagerStrategy *m_system = nullptr;
    UrlCatcher m_opened;
};

ORV_REGISTER_TEST(TestWindowFileActions)
#include "tst_windowfileactions.moc"
