/*
 * Builds a preferences page over two separate stores: the list of scan folders and the sorting of
 * font groups. loadData() fills the widgets from both, the buttons then change only the widgets,
 * and saveData() writes both back, so an edit is lost unless saveData() runs. Paths are displayed
 * with native separators and converted back when saved. Each combo box entry carries its stored
 * number as item data, which ties the translated text to the setting.
 */
#include "vezscanpathsettings.h"

#include "orvsingletonobject.h"
#include "orvuisettings.h"
#include "scannerfiles.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by all pages of the process; while it is null, chooseFolder() opens the ordinary folder
// dialog.
VEZScanPathSettings::FolderChooser s_folderChooser = nullptr;

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(50);
    label->setFont(font);
    return label;
}

QFrame *sunkenLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Selects the entry holding the stored value; a value no entry holds (a
// damaged or foreign file) selects the first entry, the default, so that a
// later save stores a valid value.
void selectStoredValue(QComboBox *box, OrvUiSettings::SettingId id)
{
    OrvUiSettings *settings = OrvSingletonObject<OrvUiSettings>::instance();
    // With nothing stored the box keeps its current entry. On a new page that is the first one,
    // because a combo box selects the first item it is given.
    if (!settings->contains(id))
        return;
    // findData() looks for the number, not the row: 258 is found at row 2 of the sort box, while 2
    // is found nowhere in it, gives -1 and so selects row 0.
    const int index = box->findData(settings->value(id).toInt());
    box->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

VEZScanPathSettings::VEZScanPathSettings(QWidget *parent)
    : AbstractPreferencesWindowTab(parent)
    , m_sortBy(new QComboBox(this))
    , m_sortOrder(new QComboBox(this))
    , m_paths(new QListWidget(this))
    , m_remove(new QPushButton(tr("Remove"), this))
    , m_edit(new QPushButton(tr("Edit"), this))
    , m_add(new QPushButton(tr("Add"), this))
{
    setObjectName(QStringLiteral("VEZScanPathSettings"));
    m_sortBy->setObjectName(QStringLiteral("cmbGroupSortBy"));
    m_sortOrder->setObjectName(QStringLiteral("cmbGroupSortOrder"));
    m_paths->setObjectName(QStringLiteral("lw_paths"));
    m_remove->setObjectName(QStringLiteral("btn_remove"));
    m_edit->setObjectName(QStringLiteral("btn_edit"));
    m_add->setObjectName(QStringLiteral("btn_add"));

    auto *layout = new QVBoxLayout(this);
    auto *sortHeading = new QVBoxLayout();
    sortHeading->setSpacing(2);
    sortHeading->addWidget(heading(tr("Font group sorting"), this));
    sortHeading->addWidget(sunkenLine(this));
    layout->addLayout(sortHeading);

    auto *sortRow = new QHBoxLayout();
    auto *sortByLabel = new QLabel(tr("Sort by:"), this);
    sortByLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    sortRow->addWidget(sortByLabel);
    for (QComboBox *box : {m_sortBy, m_sortOrder}) {
        box->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    }
    sortRow->addWidget(m_sortBy);
    sortRow->addWidget(new QLabel(tr("Order:"), this));
    sortRow->addWidget(m_sortOrder);
    layout->addLayout(sortRow);

    auto *pathHeading = new QVBoxLayout();
    pathHeading->setSpacing(2);
    pathHeading->addWidget(heading(tr("Custom scan paths"), this));
    pathHeading->addWidget(sunkenLine(this));
    layout->addLayout(pathHeading);

    auto *pathBlock = new QVBoxLayout();
    pathBlock->setSpacing(0);
    m_paths->setAlternatingRowColors(true);
    m_paths->setAttribute(Qt::WA_MacShowFocusRect, false);
    pathBlock->addWidget(m_paths);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_remove);
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    buttons->addWidget(m_edit);
    buttons->addWidget(m_add);
    pathBlock->addLayout(buttons);
    layout->addLayout(pathBlock);

    // The numbers are what gets stored: changing one would make saved settings fall back to the
    // first entry. Texts can change freely, but whichever entry comes first is also the default.
    m_sortBy->addItem(tr("Creation date"), 257);
    m_sortBy->addItem(tr("Name"), 259);
    m_sortBy->addItem(tr("Number of fonts"), 258);
    m_sortOrder->addItem(tr("Ascending"), 0);
    m_sortOrder->addItem(tr("Descending"), 1);

    connect(m_add, &QPushButton::clicked, this, &VEZScanPathSettings::addPath);
    connect(m_edit, &QPushButton::clicked, this, &VEZScanPathSettings::editPath);
    // The signal's item argument is dropped; editPath() works on the current item, which the
    // double click has already set.
    connect(m_paths, &QListWidget::itemDoubleClicked, this, &VEZScanPathSettings::editPath);
    connect(m_remove, &QPushButton::clicked, this, &VEZScanPathSettings::deletePath);
    connect(m_paths, &QListWidget::currentItemChanged, this, &VEZScanPathSettings::updateButtons);
    connect(m_paths, &QListWidget::itemSelectionChanged, this, &VEZScanPathSettings::updateButtons);
    // A new page has no current row, so Edit and Remove start disabled.
    updateButtons();
}

void VEZScanPathSettings::setFolderChooser(FolderChooser chooser)
{
    s_folderChooser = chooser;
}

void VEZScanPathSettings::loadData()
{
    // Clearing first keeps a second load from listing each folder twice; it also discards unsaved
    // changes to the list.
    m_paths->clear();
    for (const QString &path : loadScanPaths())
        m_paths->addItem(QDir::toNativeSeparators(path));
    selectStoredValue(m_sortBy, OrvUiSettings::SidGroupSortBy);
    selectStoredValue(m_sortOrder, OrvUiSettings::SidGroupSortOrder);
    updateButtons();
}

// Tries both stores even when the first fails and returns one message per failure, so an empty
// list means that both reported success.
QStringList VEZScanPathSettings::saveData()
{
    QStringList paths;
    for (int row = 0; row < m_paths->count(); ++row) {
        const QString text = m_paths->item(row)->text();
        // Trimming serves only this test: blank rows are dropped, while a kept path retains its
        // outer spaces, which can belong to a folder name.
        if (!text.trimmed().isEmpty())
            paths.append(QDir::fromNativeSeparators(text));
    }
    QStringList failures;
    QString error;
    // Both saves share the error string, so its text goes into the message before the second save
    // can overwrite it.
    if (!saveScanPaths(paths, &error))
        failures.append(tr("The scan folders could not be saved: %1").arg(error));
    OrvUiSettings *settings = OrvSingletonObject<OrvUiSettings>::instance();
    settings->setValue(OrvUiSettings::SidGroupSortBy, m_sortBy->currentData().toInt());
    settings->setValue(OrvUiSettings::SidGroupSortOrder, m_sortOrder->currentData().toInt());
    if (!settings->sync(&error))
        failures.append(tr("The group sorting could not be saved: %1").arg(error));
    return failures;
}

QString VEZScanPathSettings::chooseFolder()
{
    // The replacement's result is treated like the dialog's: addPath() and editPath() take an
    // empty string as a cancelled choice and leave the list as it was.
    if (s_folderChooser)
        return s_folderChooser(this);
    // Opens in the home folder even when an existing entry is being edited.
    return QFileDialog::getExistingDirectory(this, QString(), QDir::homePath(), QFileDialog::ShowDirsOnly);
}

void VEZScanPathSettings::addPath()
{
    const QString folder = chooseFolder();
    if (!folder.isEmpty())
        m_paths->addItem(QDir::toNativeSeparators(folder));
}

void VEZScanPathSettings::editPath()
{
    QListWidgetItem *item = m_paths->currentItem();
    if (!item)
        return;
    const QString folder = chooseFolder();
    if (!folder.isEmpty())
        item->setText(QDir::toNativeSeparators(folder));
}

void VEZScanPathSettings::deletePath()
{
    const int row = m_paths->currentRow();
    if (row < 0)
        return;
    // takeItem() removes the row and hands its item to the caller, so the item must be deleted
    // here.
    delete m_paths->takeItem(row);
    // After the last row is gone there is no current item, and this turns Edit and Remove off.
    updateButtons();
}

void VEZScanPathSettings::updateButtons()
{
    // The current item decides, not the selection, because editPath() and deletePath() act on the
    // current row.
    const bool hasCurrent = m_paths->currentItem() != nullptr;
    m_edit->setEnabled(hasCurrent);
    m_remove->setEnabled(hasCurrent);
}
