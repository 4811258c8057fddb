// The window's operations on the selected fonts: activity, hiding, removal,
// web-font marking, locating the file and copying a cell.
#include "orvfontmanagerwindow.h"

#include "fontactivationdialog.h"
#include "fontmanagementservice.h"
#include "orvfontmanagerwindowform.h"
#include "orvfontsview.h"
#include "orvfontsviewmodel.h"
#include "orvplatform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>

namespace {

// Lists this long ask before their activity changes.
const int ActivationQuestionThreshold = 50;
// The list's columns read for the current row.
const int OnlineSourceColumn = 20;
// Columns are addressed by position, so both numbers have to follow any change in the model's
// column order.
const int HiddenColumn = 27;

} // namespace

// The callers below pass 1 for temporary activation, 2 for permanent activation and 0 for
// deactivation. Other values are worded as deactivation but still reach the dialog unchanged.
void OrvFontManagerWindow::setFontsActivity(const QList<int> &fontIdList, int activityType)
{
    if (!isServiceStarted() || fontIdList.isEmpty())
        return;
    const bool activate = activityType == 1 || activityType == 2;
    // The limit is inclusive: 49 fonts go ahead at once, 50 ask first.
    if (fontIdList.size() >= ActivationQuestionThreshold) {
        const QString text = tr("Are you sure you want to %1 %2 fonts?")
                                 .arg(activate ? tr("activate") : tr("deactivate"))
                                 .arg(fontIdList.size());
        if (QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    const QString title =
        tr("%1 - %2").arg(windowTitle(), activate ? tr("Font Activation") : tr("Font Deactivation"));
    // No service call is made here; the dialog gets the service, the ids and the activity type.
    FontActivationDialog dialog(m_service, fontIdList, activityType, title, this);
    dialog.exec();
}

void OrvFontManagerWindow::activateSelectedFontsTemporarily()
{
    setFontsActivity(selectedFontIds(), 1);
}

void OrvFontManagerWindow::activateSelectedFontsPermanently()
{
    setFontsActivity(selectedFontIds(), 2);
}

void OrvFontManagerWindow::deactivateSelectedFonts()
{
    setFontsActivity(selectedFontIds(), 0);
}

void OrvFontManagerWindow::setFontsHidden(QList<int> fontIdList, bool hidden)
{
    if (!isServiceStarted() || fontIdList.isEmpty())
        return;
    waitFor(m_service->setFontsHidden(fontIdList, hidden), hidden ? tr("Hiding fonts...") : tr("Unhiding fonts..."),
            hidden ? tr("The fonts could not be hidden") : tr("The fonts could not be unhidden"));
}

void OrvFontManagerWindow::setSelectedFontsHidden()
{
    if (!isServiceStarted())
        return;
    const QList<int> ids = selectedFontIds();
    if (ids.isEmpty())
        return;
    // Every selected font follows the current one.
    const QModelIndex current = m_ui->fontsView->selectionModel()->currentIndex();
    // The hidden state of the current row is reversed and given to the whole selection, rather
    // than each font being toggled. If the current font is hidden and three other selected ones
    // are visible, all four are unhidden. Without a valid current row the selection is hidden.
    const bool hidden = current.isValid() && m_model->index(current.row(), HiddenColumn).data().toBool();
    setFontsHidden(ids, !hidden);
}

void OrvFontManagerWindow::removeSelectedFonts()
{
    if (!isServiceStarted())
        return;
    if (QMessageBox::question(this, windowTitle(), tr("Are you sure you want to remove the selected fonts?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Read after the answer, because events are still handled while the question is open: the
    // fonts removed are those selected at this moment.
    const QList<int> ids = selectedFontIds();
    if (ids.isEmpty())
        return;
    waitFor(m_service->removeFonts(ids), tr("Removing fonts..."), tr("The fonts could not be removed"));
}

// Works as a switch steered by the current row. If that row has an online source, the sources of
// all selected fonts are cleared; otherwise one text is asked for and set on the whole selection.
void OrvFontManagerWindow::markSelectedFontsWebfonts()
{
    if (!isServiceStarted())
        return;
    const QItemSelectionModel *selection = m_ui->fontsView->selectionModel();
    const QModelIndex current = selection ? selection->currentIndex() : QModelIndex();
    const bool marked =
        current.isValid() && !m_model->index(current.row(), OnlineSourceColumn).data().toString().isEmpty();
    const QList<int> ids = selectedFontIds();
    if (marked || ids.isEmpty()) {
        waitFor(m_service->clearFontsOnlineSource(ids), tr("Unmarking fonts as Web Fonts..."),
                tr("The fonts could not be unmarked as Web Fonts"));
        return;
    }
    const QString source = QInputDialog::getText(
        this, tr("%1 - %2").arg(windowTitle(), m_markWebFontAction->text()), tr("Enter web font data:"),
        QLineEdit::Normal, QString());
    // A cancelled or empty entry changes nothing. An empty source could not serve as a mark
    // anyway, since the test above takes an empty cell as not marked.
    if (source.isEmpty())
        return;
    waitFor(m_service->setFontsOnlineSource(ids, source, 0), tr("Marking fonts as Web Fonts..."),
            tr("The fonts could not be marked as Web Fonts"));
}

void OrvFontManagerWindow::locateSelectedFontFile()
{
    if (!isServiceStarted())
        return;
    // Uses the current row, not the selection, so one file is shown however many fonts are
    // selected.
    const QModelIndex current = m_ui->fontsView->currentIndex();
    if (!current.isValid())
        return;
    // The model may have no font for the row; then nothing is opened.
    if (const StaticFontPtr font = m_model->font(current))
        OrvPlatform::showFileInFileManager(font->fileName());
}

// Copies the text of the current cell alone, even with several rows selected. Without a current
// cell the clipboard keeps its content.
void OrvFontManagerWindow::copySelectionText()
{
    if (!isServiceStarted())
        return;
    const QModelIndex current = m_ui->fontsView->currentIndex();
    if (current.isValid())
        QApplication::clipboard()->setText(m_model->cellText(current));
}
