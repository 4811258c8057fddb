/*
 * Runs an activity change for a list of fonts behind a modal progress dialog and turns its outcome
 * into a report. The constructor only lays out widgets; exec() gets a command from the service,
 * connects to it, starts it and enters the dialog's event loop. The command's signals then drive
 * the bar and the description, and its end leads to checkResults(), which either closes the dialog
 * or swaps the progress view for a table and a tree. A rejection by the user goes the other way
 * and cancels the command, whose pointer is null until exec() sets it.
 */
#include "fontactivationdialog.h"

#include "activefontswitchwidget.h"
#include "fontactivitychangecommand.h"
#include "fontmanagementservice.h"
#include "orvfontrepository.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Turns off focus, editing and selection for the view's own items. Widgets set into cells are
// separate children and still take clicks, which the switch widgets in the conflict table depend
// on.
void makeReadOnlyList(QAbstractItemView *view)
{
    view->setFocusPolicy(Qt::NoFocus);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
}

// The two-argument arg() fills both places in one pass, so a percent sign in a family name is not
// taken for a marker. Chained calls would turn the family "A%2" and the style "Bold" into "ABold
// Bold" instead of "A%2 Bold". The font must not be null.
QString fontName(const StaticFontPtr &font)
{
    return QStringLiteral("%1 %2").arg(font->familyName(), font->styleName());
}

// A file's path, cut in the middle where the column is too narrow; the whole
// path is its tool tip.
QString pathText(const StaticFontPtr &font)
{
    return QDir::toNativeSeparators(font->fileName());
}

// The caller must put the item into a table, which then owns it. The font must not be null.
QTableWidgetItem *pathItem(const StaticFontPtr &font)
{
    auto *item = new QTableWidgetItem(pathText(font));
    item->setToolTip(item->text());
    return item;
}

// Ids in a stable order, so that rows do not move from run to run.
QList<int> sorted(QList<int> ids)
{
    // The list came by value, so the caller's own order is left alone.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// The result widgets are made here as well, but hidden, so that checkResults() has only to fill
// and show them. Nothing is asked of the service before exec().
FontActivationDialog::FontActivationDialog(QSharedPointer<FontManagementService> service,
                                           const QList<int> &fontIds, int activityType, const QString &title,
                                           QWidget *parent)
    : QDialog(parent), m_service(std::move(service)), m_fontIds(fontIds), m_activityType(activityType)
{
    setObjectName(QStringLiteral("FontActivationDialog"));
    resize(500, 350);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_lblDescription = new QLabel(this);
    m_lblDescription->setObjectName(QStringLiteral("lblDescription"));
    layout->addWidget(m_lblDescription);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setMinimumWidth(300);
    m_progressBar->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_progressBar);
    m_lblTableDescription = new QLabel(
        tr("You are trying to activate fonts which would be in conflict with some already active ones. Press the "
           "activate button if you want to activate the given font instead of the already active one!"),
        this);
    m_lblTableDescription->setObjectName(QStringLiteral("lblTableDescription"));
    m_lblTableDescription->setWordWrap(true);
    layout->addWidget(m_lblTableDescription);
    m_tableWidget = new QTableWidget(this);
    m_tableWidget->setObjectName(QStringLiteral("tableWidget"));
    makeReadOnlyList(m_tableWidget);
    layout->addWidget(m_tableWidget);
    m_lblTreeDescription = new QLabel(this);
    m_lblTreeDescription->setObjectName(QStringLiteral("lblTreeDescription"));
    layout->addWidget(m_lblTreeDescription);
    m_treeWidget = new QTreeWidget(this);
    m_treeWidget->setObjectName(QStringLiteral("treeWidget"));
    makeReadOnlyList(m_treeWidget);
    m_treeWidget->setUniformRowHeights(true);
    m_treeWidget->setSortingEnabled(true);
    m_treeWidget->setAnimated(true);
    layout->addWidget(m_treeWidget);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    m_btnClose = new QPushButton(tr("Close"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(m_btnClose);
    m_btnCancel = new QPushButton(tr("Cancel"), this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);

    // Hidden widgets take no room in a layout, so the sizeHint() used at the end of the
    // constructor covers the progress view alone.
    m_btnClose->hide();
    m_lblTreeDescription->hide();
    m_lblTableDescription->hide();
    m_tableWidget->hide();

    m_tableWidget->setColumnCount(4);
    m_tableWidget->setHorizontalHeaderLabels(
        {tr("Action"), tr("Font"), tr("Filename"), tr("Conflicting Font Filename")});
    m_tableWidget->verticalHeader()->hide();
    // Paths share the width left by the button and the name, cut in the
    // middle, so that neither the file's name nor its folder is lost.
    m_tableWidget->setWordWrap(false);
    m_tableWidget->setTextElideMode(Qt::ElideMiddle);
    m_tableWidget->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    // The call without a section sets all columns, so it must come before the exceptions for 0 and
    // 1. With 500 pixels to share, 150 for the button and 110 for the name leave 240, which is 120
    // for each path column.
    m_tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_tableWidget->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_tableWidget->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tableWidget->setColumnWidth(0, 150);

    m_treeWidget->hide();
    m_treeWidget->setColumnCount(2);
    m_treeWidget->setHeaderLabels({tr("Font"), tr("Filename")});
    m_treeWidget->setTextElideMode(Qt::ElideMiddle);
    // Again the general mode first, then the exception: the name column follows its content and
    // the path column takes the rest.
    m_treeWidget->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_treeWidget->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_treeWidget->header()->setStretchLastSection(true);

    // An empty range shows a busy bar until exec() sets the command's total.
    m_progressBar->setRange(0, 0);
    m_progressBar->setValue(0);

    // Types 1 and 2 share the activation text. Another value leaves the label empty, as
    // onCurrentFontChanged() does too.
    if (m_activityType == 1 || m_activityType == 2)
        m_lblDescription->setText(tr("Activating %1 font(s)").arg(m_fontIds.size()));
    else if (m_activityType == 0)
        m_lblDescription->setText(tr("Deactivating %1 font(s)").arg(m_fontIds.size()));

    // The Cancel button, the Escape key and closing the window all end in reject(), so this one
    // connection covers every way of giving up.
    connect(this, &QDialog::rejected, this, &FontActivationDialog::onRejected);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(sizeHint());
}

FontActivationDialog::~FontActivationDialog()
{
    // Others may hold the command through command() and keep it alive longer than the dialog. Its
    // signals are cut before the members go, so that none reaches a half destroyed object.
    if (m_command)
        m_command->disconnect(this);
}

// Without fonts there is nothing to do: no command is made and the dialog is never shown.
// Otherwise the loop's result is returned, Accepted from checkResults() or the Close button,
// Rejected from reject().
int FontActivationDialog::exec()
{
    if (m_fontIds.isEmpty())
        return QDialog::Accepted;
    m_command = m_service->setFontActivityType(m_fontIds, orvane::systemfm::ActivityType(m_activityType));
    m_progressBar->setMaximum(m_command->progressTotal());
    // The connections are made before start(), so that no signal sent from within it is missed.
    connect(m_command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &FontActivationDialog::onCommandStateChanged);
    connect(m_command.data(), &FontActivityChangeCommand::currentFontChanged, this,
            &FontActivationDialog::onCurrentFontChanged);
    connect(m_command.data(), &AbstractAsynchronousCommand::progressChanged, this,
            &FontActivationDialog::onProgressChanged);
    m_command->start();
    // The dialog may be deleted while its event loop runs. After the loop, members may be read
    // only if this pointer is still set; the result is a local and can be returned either way.
    const QPointer<FontActivationDialog> self(this);
    const int result = QDialog::exec();
    // The loop also ends when the service quits: the files not reached yet
    // keep their activity, so that the service need not wait for them.
    if (self && m_command->state() <= AbstractAsynchronousCommand::Running)
        m_command->cancel();
    return result;
}

void FontActivationDialog::onProgressChanged(int progressTotal, int progressCurrent)
{
    // The maximum goes first because QProgressBar ignores a value outside its range. When the
    // total grows from 10 to 20 with 15 done, setting the value first would lose the 15.
    m_progressBar->setMaximum(progressTotal);
    m_progressBar->setValue(progressCurrent);
}

void FontActivationDialog::onCurrentFontChanged()
{
    // The command may have no current font; the last text then stays.
    const StaticFontPtr font = m_command ? m_command->currentFont() : StaticFontPtr();
    if (!font)
        return;
    if (m_activityType == 1 || m_activityType == 2)
        m_lblDescription->setText(tr("Activating %1").arg(fontName(font)));
    else if (m_activityType == 0)
        m_lblDescription->setText(tr("Deactivating %1").arg(fontName(font)));
    else
        m_lblDescription->clear();
}

// Finished and Failed both lead to the report, since a failed command has results per font too. A
// cancelled one closes the dialog without a report, and other states change nothing.
void FontActivationDialog::onCommandStateChanged(AbstractAsynchronousCommand::State state)
{
    if (state == AbstractAsynchronousCommand::Finished || state == AbstractAsynchronousCommand::Failed)
        checkResults();
    else if (state == AbstractAsynchronousCommand::Canceled)
        reject();
}

void FontActivationDialog::onRejected()
{
    // Also reached through the reject() that follows a cancelled state, so cancel() can be called
    // on a command that is already cancelled.
    if (m_command)
        m_command->cancel();
}

// Sorts the results by reason, fills the table and the tree from them, and then decides whether
// the dialog closes or stays open as a report.
void FontActivationDialog::checkResults()
{
    if (!m_command || m_resultsShown)
        return;
    // Set before anything is filled: a second pass would add every failure group to the tree
    // again.
    m_resultsShown = true;
    const auto results = m_command->results();
    // A command that failed changed the system for the fonts it reports
    // done, but the library could not record it: none of them is done.
    const bool unrecorded = m_command->state() == AbstractAsynchronousCommand::Failed;
    QList<int> changedOnly;
    QList<int> general;
    QList<int> conflicts;
    QList<int> system;
    QList<int> unsupported;
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        switch (it->result) {
        case FontActivityChangeCommand::Success:
            // A success needs no mention unless the command as a whole failed. If 3 of 5 fonts
            // report success in a failed command, those 3 ids go to the changed-only list.
            if (unrecorded)
                changedOnly.append(it.key());
            break;
        case FontActivityChangeCommand::ActivationFailed:
            general.append(it.key());
            break;
        case FontActivityChangeCommand::ConflictingFont:
            conflicts.append(it.key());
            break;
        case FontActivityChangeCommand::SystemFont:
            system.append(it.key());
            break;
        case FontActivityChangeCommand::NoFileName:
            unsupported.append(it.key());
            break;
        default:
            break;
        }
    }

    const auto repository = m_service->fontRepository();
    m_tableWidget->setRowCount(conflicts.size());
    int row = 0;
    for (int id : sorted(conflicts)) {
        const StaticFontPtr font = repository->font(id);
        const int otherId = results.value(id).conflictingFontId;
        // A negative id means that no conflicting font was named. The row needs both fonts, as the
        // switch widget takes both ids and the last column shows the other font's path.
        const StaticFontPtr other = otherId >= 0 ? repository->font(otherId) : StaticFontPtr();
        if (font && other) {
            m_tableWidget->setRowCount(row + 1);
            m_tableWidget->setItem(row, 1, new QTableWidgetItem(fontName(font)));
            m_tableWidget->setItem(row, 2, pathItem(font));
            m_tableWidget->setItem(row, 3, pathItem(other));
            auto *switcher = new ActiveFontSwitchWidget(m_service, other->id(), font->id(), true);
            // The table takes ownership of the switch widget.
            m_tableWidget->setCellWidget(row, 0, switcher);
            // The widget is captured rather than its row number; fitRow() looks up the row when
            // the signal comes.
            connect(switcher, &ActiveFontSwitchWidget::resultShown, this, [this, switcher] { fitRow(switcher); });
        }
        ++row;
    }

    addFailureGroup(system, tr("Activity of system fonts can't be changed"));
    addFailureGroup(unsupported, tr("Unsupported font on this operating system"));
    addFailureGroup(general, tr("General activation failure"));
    addFailureGroup(changedOnly, m_activityType != 0 ? tr("Activated in the system, not recorded in the library")
                                                     : tr("Deactivated in the system, not recorded in the library"));
    m_treeWidget->expandAll();

    // Five successes in a finished command leave every list empty, and the dialog accepts itself.
    // The same five in a failed command fill the changed-only list and keep it open. The extra
    // test of the failed state keeps it open even when no font is listed, so that the error text
    // is still shown.
    const bool failures = !general.isEmpty() || !system.isEmpty() || !unsupported.isEmpty() || !changedOnly.isEmpty();
    if (!failures && conflicts.isEmpty() && !unrecorded) {
        accept();
        return;
    }
    m_lblTreeDescription->setVisible(failures);
    m_treeWidget->setVisible(failures);
    m_lblTableDescription->setVisible(!conflicts.isEmpty());
    m_tableWidget->setVisible(!conflicts.isEmpty());
    m_lblTreeDescription->setText(m_activityType != 0 ? tr("Failed to activate the following fonts:")
                                                      : tr("Failed to deactivate the following fonts:"));
    // The work is over, so progress and Cancel give way to the report and Close.
    m_progressBar->hide();
    m_btnCancel->hide();
    if (unrecorded) {
        // The library's own failure, in the store's words: the system keeps
        // the change, and the user must know that the record lacks it.
        QString reason = m_command->errorString();
        if (reason.isEmpty())
            reason = tr("unknown error");
        m_lblDescription->setWordWrap(true);
        m_lblDescription->setText(
            m_activityType != 0
                ? tr("The activation failed: the fonts below were activated in the system, but the library could not "
                     "record it: %1.")
                      .arg(reason)
                : tr("The deactivation failed: the fonts below were deactivated in the system, but the library "
                     "could not record it: %1.")
                      .arg(reason));
    } else {
        // The label still names the last font worked on, which would mislead beside the report.
        m_lblDescription->hide();
    }
    m_btnClose->show();
    // The constructor shrank the dialog to the progress view, so it grows for the lists and is
    // centred anew. For an owner at (100, 100) of 1000 by 800 the centres are (599, 499) and (249,
    // 174), which moves the dialog to (350, 325).
    resize(500, 350);
    if (QWidget *owner = parentWidget())
        move(owner->geometry().center() - rect().center());
}

// Adds one top-level entry with a child per font. An empty list adds nothing, so only reasons that
// occurred appear. Fonts the repository no longer returns are left out.
void FontActivationDialog::addFailureGroup(const QList<int> &fontIds, const QString &text)
{
    if (fontIds.isEmpty())
        return;
    const auto repository = m_service->fontRepository();
    auto *group = new QTreeWidgetItem(m_treeWidget, {text});
    for (int id : sorted(fontIds)) {
        const StaticFontPtr font = repository->font(id);
        if (font) {
            auto *item = new QTreeWidgetItem(group, {fontName(font), pathText(font)});
            item->setToolTip(1, item->text(1));
        }
    }
}

// Called when a switch widget reports its result, whose text may need more lines than the row has.
// Rows only grow here, so a shorter text later does not make the table jump.
void FontActivationDialog::fitRow(QWidget *cellWidget)
{
    for (int row = 0; row < m_tableWidget->rowCount(); ++row) {
        if (m_tableWidget->cellWidget(row, 0) != cellWidget)
            continue;
        // The cell lies inside the grid line that closes the row.
        const int grid = m_tableWidget->showGrid() ? 1 : 0;
        // The height is measured at the real width of the fixed first column. A text that needs 48
        // pixels there asks for a row of 49 with the grid shown.
        const int needed = cellWidget->heightForWidth(m_tableWidget->columnWidth(0)) + grid;
        if (needed > m_tableWidget->rowHeight(row))
            m_tableWidget->setRowHeight(row, needed);
        return;
    }
}
