// The window's operations on font files and other windows: adding files and
// folders (dialogs and drops), rescan and reset of the library, PDF listings
// and sample sheets, ZIP export, the identification window
// and the support page.
#include "orvfontmanagerwindow.h"

#include "aboutdialog.h"
#include "asynchronouscommandwaitindicatordialog.h"
#include "cleardatabasecommand.h"
#include "debuglog.h"
#include "exportfontscommand.h"
#include "fontexportprogressdialog.h"
#include "fontmanagementservice.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "orvuisettings.h"
#include "printprogressdialog.h"
#include "textinputdialog.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpressionValidator>
#include <QUrl>

namespace {

// Only marked for extraction here: printFontListing() passes it to tr() each time it asks for the
// sample text, so the words follow the translation in use then. The context has to stay the
// window's class name, or tr() would not find the entry.
const char *const DefaultSampleText =
    QT_TRANSLATE_NOOP("OrvFontManagerWindow", "The quick brown fox jumps over lazy dog");

// File dialogs are Qt's own, so that they look alike on every desktop and
// can be driven in process.
const QFileDialog::Options DialogOptions = QFileDialog::DontUseNativeDialog;

// Reduces dragged data to paths on this computer, in the order given. Links such as an https
// address are dropped, and null data or data without URLs gives an empty list. Both drag handlers
// below go through it, so they agree on what counts as a file.
QStringList localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.scheme() == QLatin1String("file") && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// The name as written: the suffix is added unless it is already the last one.
QString withSuffix(const QString &fileName, const QString &suffix)
{
    // Only the part after the last dot counts, in either case: with "pdf", "fonts.PDF" stays as it
    // is, while "fonts.v2" becomes "fonts.v2.pdf".
    if (QFileInfo(fileName).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return fileName;
    return fileName + QLatin1Char('.') + suffix;
}

// Asks before replacing the file that will be written, which is the typed
// name with its suffix: Qt's own question looks at the name as typed only,
// and a file "name.pdf" would be replaced silently when "name" is typed.
class SaveFileDialog : public QFileDialog
{
public:
    SaveFileDialog(QWidget *parent, const QString &proposed, const QString &filter, const QString &suffix)
        : QFileDialog(parent, OrvFontManagerWindow::tr("Save File As"), QFileInfo(proposed).absolutePath(), filter)
        , m_suffix(suffix)
    {
        // Options come first because Qt wants DontUseNativeDialog set before other properties
        // change. DontConfirmOverwrite silences Qt's question, so that accept() below is the only
        // place that asks.
        setOptions(DialogOptions | DontConfirmOverwrite);
        setAcceptMode(AcceptSave);
        selectFile(QFileInfo(proposed).fileName());
    }

    // The path to write, or an empty string when nothing is chosen. accept() asks about this same
    // value and askSaveFileName() returns it, so the file confirmed is the file written.
    QString fileName() const
    {
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : withSuffix(files.first(), m_suffix);
    }

    // With "list" typed and "list.pdf" in the folder, the question names "list.pdf". Any answer
    // but Yes returns without calling the base class, which keeps the dialog open for another
    // name.
    void accept() override
    {
        const QStringList files = selectedFiles();
        // A folder is opened by the dialog itself, not written to.
        if (files.size() == 1 && !QFileInfo(files.first()).isDir()) {
            const QFileInfo target(fileName());
            if (target.exists() && !target.isDir()
                && QMessageBox::warning(this, windowTitle(),
                                        OrvFontManagerWindow::tr("%1 already exists.\nDo you want to replace it?")
                                            .arg(target.fileName()),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                       != QMessageBox::Yes)
                return;
        }
        QFileDialog::accept();
    }

private:
    QString m_suffix;
};

} // namespace

// One factory shared by all windows. The local static is built on first call, so the setter works
// even during the start-up of other static objects. It starts empty, and glyphscape() then does
// nothing.
OrvFontManagerWindow::IdentificationWindowFactory &OrvFontManagerWindow::identificationWindowFactory()
{
    static IdentificationWindowFactory factory;
    return factory;
}

// Takes effect when a window next has to make its identification window; one that is already open
// is kept.
void OrvFontManagerWindow::setIdentificationWindowFactory(IdentificationWindowFactory factory)
{
    identificationWindowFactory() = std::move(factory);
}

// The common end of the folder dialog, the file dialog and a drop. The request goes to the service
// first, then followUserScan() takes over; without a started service or without paths neither
// happens.
void OrvFontManagerWindow::addFontPaths(const QStringList &paths)
{
    if (!isServiceStarted() || paths.isEmpty())
        return;
    m_service->addFonts(paths, QString(), 0);
    followUserScan();
}

void OrvFontManagerWindow::addScanFolders()
{
    if (!isServiceStarted())
        return;
    OrvUiSettings *settings = OrvUiSettings::instance();
    const QString start = settings->value(OrvUiSettings::SidLastAddFoldersPath).toString();
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Add/Scan Folders"), start,
                                                             DialogOptions | QFileDialog::ShowDirsOnly);
    // Empty means the dialog was cancelled. Returning before setValue() keeps the folder
    // remembered from the last real choice.
    if (folder.isEmpty())
        return;
    settings->setValue(OrvUiSettings::SidLastAddFoldersPath, folder);
    addFontPaths({folder});
}

void OrvFontManagerWindow::addScanFiles()
{
    if (!isServiceStarted())
        return;
    OrvUiSettings *settings = OrvUiSettings::instance();
    const QString start = settings->value(OrvUiSettings::SidLastAddFilesPath).toString();
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Add/Scan Files"), start, QString(), nullptr, DialogOptions);
    if (files.isEmpty())
        return;
    // Remembers the folder, not the file: choosing /a/b/x.ttf stores /a/b, where the next dialog
    // opens.
    settings->setValue(OrvUiSettings::SidLastAddFilesPath, QFileInfo(files.first()).absolutePath());
    addFontPaths(files);
}

// One local file is enough to accept the drag, so a mixed set of files and web links gets in;
// dropEvent() then keeps the local ones. File types are not looked at here.
void OrvFontManagerWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void OrvFontManagerWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    addFontPaths(paths);
    // The window the files were dragged from usually still has the focus, so this one is brought
    // to the front after the request.
    activateWindow();
    raise();
}

void OrvFontManagerWindow::rescanFonts()
{
    if (!isServiceStarted())
        return;
    const QString text =
        tr("Orvane will try to find new fonts amongst the fonts installed on your operating system, and in your "
           "custom scan paths, and add/scan the ones which are not yet added.\nThis might take a while. Are you "
           "sure you want to continue?");
    // Both parts go into one arg() call, which fills the markers in a single pass: a "%2" inside
    // the window title would stay as it is. Closing the question with Escape counts as No.
    if (QMessageBox::question(this, tr("%1 - %2").arg(windowTitle(), tr("Rescan Fonts")), text,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    m_service->rescanFonts();
    followUserScan();
}

void OrvFontManagerWindow::resetDatabase()
{
    if (!isServiceStarted())
        return;
    const QString text = tr("Orvane will re-add/scan the fonts installed on your operating system, and in your "
                            "custom scan paths.\nThis might take a while. Are you sure you want to continue?");
    if (QMessageBox::question(this, tr("%1 - %2").arg(windowTitle(), tr("Reset Font Library")), text,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // No failure text is given and the result is not looked at. The rescan is requested only once
    // waitFor() has returned, so the order of the two requests must stay.
    waitFor(m_service->clearDatabase(), tr("Resetting font library..."));
    // The library is filled again even when clearing failed.
    m_service->rescanFonts();
    followUserScan();
}

// Proposes the default name in the folder used last: with /home/docs/old.pdf stored and
// "Orvane_sample.pdf" as default, the dialog starts at /home/docs/Orvane_sample.pdf. The settingId
// has to be an OrvUiSettings::SettingId value whose setting holds a file path. An empty result
// means that nothing was chosen, and callers stop there.
QString OrvFontManagerWindow::askSaveFileName(int settingId, const QString &defaultName, const QString &filter,
                                              const QString &suffix)
{
    OrvUiSettings *settings = OrvUiSettings::instance();
    const auto id = OrvUiSettings::SettingId(settingId);
    const QString last = settings->value(id).toString();
    SaveFileDialog dialog(this, QFileInfo(last).absolutePath() + QLatin1Char('/') + defaultName, filter, suffix);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QString fileName = dialog.fileName();
    if (fileName.isEmpty())
        return QString();
    // Stored as soon as the dialog is accepted, so the folder is remembered even if writing the
    // file fails later.
    settings->setValue(id, fileName);
    return fileName;
}

// Asks for the sample text, then for the file, and creates the job only when both are given. For
// all fonts the id list stays empty, as that case has a service call of its own; for chosen fonts
// an empty selection ends it before any dialog.
void OrvFontManagerWindow::printFontListing(bool allFonts)
{
    if (!isServiceStarted())
        return;
    const QList<int> ids = allFonts ? QList<int>() : selectedFontIds();
    if (!allFonts && ids.isEmpty())
        return;
    const QString title = allFonts ? tr("%1 - Create Font Listing of All Fonts").arg(windowTitle())
                                   : tr("%1 - Create Font Listing").arg(windowTitle());
    const QString sample = TextInputDialog::getText(this, title, QString(), tr("Sample text:"),
                                                    tr(DefaultSampleText), m_sampleTextValidator);
    if (sample.isEmpty())
        return;
    const QString fileName = askSaveFileName(OrvUiSettings::SidLastFontListingFileName,
                                             QStringLiteral("Orvane_list_preview.pdf"), tr("PDF files (*.pdf)"),
                                             QStringLiteral("pdf"));
    if (fileName.isEmpty())
        return;
    const FontSampleJobPtr job = allFonts ? m_service->createFontSampleForAllFonts(fileName, sample)
                                          : m_service->createFontSampleForFonts(ids, fileName, sample);
    // Without a job there is no progress to show, so the operation ends here without a message.
    if (!job)
        return;
    PrintProgressDialog dialog(job, tr("%1 - Font Listing").arg(windowTitle()), tr("Creating Font Listing..."),
                               this);
    dialog.exec();
}

void OrvFontManagerWindow::printAllFonts()
{
    printFontListing(true);
}

void OrvFontManagerWindow::printChosenFonts()
{
    printFontListing(false);
}

void OrvFontManagerWindow::printSampleOfChosenFonts()
{
    if (!isServiceStarted())
        return;
    const QList<int> ids = selectedFontIds();
    if (ids.isEmpty())
        return;
    const QString fileName = askSaveFileName(OrvUiSettings::SidLastSampleSheetFileName,
                                             QStringLiteral("Orvane_sample.pdf"), tr("PDF files (*.pdf)"),
                                             QStringLiteral("pdf"));
    if (fileName.isEmpty())
        return;
    // Unlike the font listing, the sheet asks for no sample text: the service gets a null string
    // in its place.
    const FontSampleJobPtr job = m_service->createFontSampleSheetFotFonts(ids, fileName, QString());
    if (!job)
        return;
    PrintProgressDialog dialog(job, tr("%1 - Create Sample Sheet").arg(windowTitle()),
                               tr("Creating Sample Sheet..."), this);
    dialog.exec();
}

// Expects a command that is not yet started and starts it before the progress dialog opens. The
// pointer is taken by value, so the command lives at least until exec() returns.
void OrvFontManagerWindow::runExport(QSharedPointer<ExportFontsCommand> command, const QString &title,
                                     const QString &text)
{
    // No command: the fonts have no files to export.
    if (!command)
        return;
    command->start();
    FontExportProgressDialog dialog(command, title, text, this);
    dialog.exec();
}

void OrvFontManagerWindow::zipAllFonts()
{
    if (!isServiceStarted())
        return;
    const QString fileName = askSaveFileName(OrvUiSettings::SidLastExportFileName, QStringLiteral("Orvane_fonts.zip"),
                                             tr("ZIP files (*.zip)"), QStringLiteral("zip"));
    if (fileName.isEmpty())
        return;
    runExport(m_service->exportAllFonts(fileName), tr("%1 - Export All Fonts").arg(windowTitle()),
              tr("Exporting All Fonts..."));
}

void OrvFontManagerWindow::zipChosenFonts()
{
    if (!isServiceStarted())
        return;
    const QList<int> ids = selectedFontIds();
    if (ids.isEmpty())
        return;
    // Uses the same setting as zipAllFonts(), so both exports open in the folder of whichever ran
    // last. The ids were read before this dialog and are the ones exported.
    const QString fileName = askSaveFileName(OrvUiSettings::SidLastExportFileName, QStringLiteral("Orvane_fonts.zip"),
                                             tr("ZIP files (*.zip)"), QStringLiteral("zip"));
    if (fileName.isEmpty())
        return;
    runExport(m_service->exportFonts(fileName, ids), tr("%1 - Export").arg(windowTitle()), tr("Exporting Fonts..."));
}

// Keeps one identification window per font manager window: the first call makes it, later calls
// bring it to the front, and after glyphscapeClosed() the next call makes a new one.
void OrvFontManagerWindow::glyphscape()
{
    if (!m_glyphscape) {
        const IdentificationWindowFactory &make = identificationWindowFactory();
        if (!make)
            return;
        m_glyphscape = make(tr("%1 - %2").arg(windowTitle(), tr("Glyphscape")), this);
        // The factory may return null. The member then stays null, and the next call tries again.
        if (!m_glyphscape)
            return;
        // The maker's widget is only known as a widget here: its closed()
        // signal is reached by name.
        if (!connect(m_glyphscape.data(), SIGNAL(closed()), this, SLOT(glyphscapeClosed())))
            orv::debugLog("W_1_") << "OrvFontManagerWindow: the identification window has no closed() signal";
    }
    m_glyphscape->show();
    m_glyphscape->raise();
    m_glyphscape->activateWindow();
}

// Runs as a slot of the signal sent by the very widget to be removed, so deleteLater() is used:
// deleting it at once would destroy it in the middle of its own signal. The pointer is cleared
// right away, so glyphscape() cannot show a window that waits for deletion.
void OrvFontManagerWindow::glyphscapeClosed()
{
    if (m_glyphscape)
        m_glyphscape->deleteLater();
    m_glyphscape = nullptr;
}

void OrvFontManagerWindow::showHelp()
{
    // The two parts are joined without a separator, so WebsiteUrl has to end with a slash.
    OrvPlatform::openUrl(QUrl(QLatin1String(AboutDialog::WebsiteUrl) + QStringLiteral("support/")));
}
