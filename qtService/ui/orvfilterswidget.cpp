/*
 * Offers the font filters on tabs: check boxes for formats and classes, a foundry box and a
 * checkable list of character blocks. The check boxes are kept in two lists addressed by position,
 * so the order in which the constructor fills them must match FormatValues and the classBox()
 * numbers. A change goes out as a signal with the new value, for formats and blocks as the whole
 * list. The setters for these values work on the same controls and emit the same signals, so a
 * caller who only wants to show stored values has to block them.
 */
#include "orvfilterswidget.h"

#include "orvcompactwidgets.h"
#include "orvfontfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Twice the 26 characters the box gets as its contents length; at an average character width of 7
// pixels the pop-up ends at 364.
constexpr int MaximumFoundryPopupCharacters = 52;

// Block table entries without an item: the two catch-all ranges at its end.
constexpr int CharacterRangeItems = 32;

// The format values written into the criteria, in reading order; the third
// box reads "Type1" but stands for "Type 1".
const char *const FormatValues[] = {"TrueType", "OpenType", "Type 1"};

QCheckBox *makeBox(const char *name, const QString &text)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(QLatin1String(name));
    return box;
}

// The layout makes the tab the parent of the controls, which are created without one, so they are
// deleted with it. The stretch keeps them at the top.
QWidget *makeTab(const char *name, const QList<QWidget *> &controls)
{
    auto *tab = new QWidget;
    tab->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(tab);
    for (QWidget *control : controls)
        layout->addWidget(control);
    layout->addStretch();
    return tab;
}

} // namespace

OrvFiltersWidget::OrvFiltersWidget(QWidget *parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget)
    , m_foundryComboBox(new QComboBox)
    , m_characterRanges(new QListWidget)
{
    setObjectName(QStringLiteral("OrvFiltersWidget"));
    setWindowTitle(tr("Form"));
    resize(397, 133);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));

    QCheckBox *openType = makeBox("openTypeCheckBox", tr("OpenType"));
    QCheckBox *trueType = makeBox("trueTypeCheckBox", tr("TrueType"));
    QCheckBox *type1 = makeBox("type1CheckBox", tr("Type1"));
    // Same order as FormatValues, which is read with the same index; the tab below still shows
    // OpenType first.
    m_formatBoxes = {trueType, openType, type1};
    // The position here is the number passed to classBox(): 0 and 1 for serifs, 2 and 3 for
    // symbols, 4 and 5 for monospacing.
    m_classBoxes = {makeBox("serifCheckBox", tr("Serif")),   makeBox("sansSerifCheckBox", tr("Sans Serif")),
                    makeBox("symbolCheckBox", tr("Symbol")), makeBox("nonSymbolCheckBox", tr("Non Symbol")),
                    makeBox("monoCheckBox", tr("Monospaced")), makeBox("nonMonoCheckBox", tr("Non Monospaced"))};

    m_tabs->addTab(makeTab("formatTab", {openType, trueType, type1}), tr("Format"));
    m_tabs->addTab(makeTab("serifTab", {classBox(0), classBox(1)}), tr("Serif"));
    m_tabs->addTab(makeTab("symbolTab", {classBox(2), classBox(3)}), tr("Symbol"));
    m_tabs->addTab(makeTab("monoTab", {classBox(4), classBox(5)}), tr("Mono"));

    auto *foundryTab = new QWidget;
    foundryTab->setObjectName(QStringLiteral("foundryTab"));
    auto *foundryRow = new QHBoxLayout(foundryTab);
    auto *foundryLabel = new QLabel(tr("Foundry Name:"));
    foundryLabel->setObjectName(QStringLiteral("foundryNameLabel"));
    m_foundryComboBox->setObjectName(QStringLiteral("foundryComboBox"));
    m_foundryComboBox->setMinimumContentsLength(26);
    m_foundryComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Has to follow the contents length, from which it works out the slack: 26 less the default 10
    // lets the box narrow by 16 widths of "X".
    OrvCompactWidgets::allowNarrowing(m_foundryComboBox);
    // A foundry name may be a whole sentence: the pop-up list stays at most
    // about twice the box's width and elides longer names (the tool tip
    // holds the whole name).
    m_foundryComboBox->setItemDelegate(new QStyledItemDelegate(m_foundryComboBox));
    m_foundryComboBox->view()->setTextElideMode(Qt::ElideRight);
    m_foundryComboBox->view()->window()->setMaximumWidth(
        m_foundryComboBox->fontMetrics().averageCharWidth() * MaximumFoundryPopupCharacters);
    foundryRow->addWidget(foundryLabel);
    foundryRow->addWidget(m_foundryComboBox);
    foundryRow->addStretch();
    m_tabs->addTab(foundryTab, tr("Foundry"));

    m_characterRanges->setObjectName(QStringLiteral("lwCharacterRanges"));
    m_characterRanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_characterRanges->setSelectionMode(QAbstractItemView::NoSelection);
    m_characterRanges->setAlternatingRowColors(true);
    for (int index = 0; index < CharacterRangeItems; ++index) {
        auto *item = new QListWidgetItem(OrvFontFile::unicodeBlock(index).name, m_characterRanges);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        // The block index travels with the item, so the range methods read it from there and do
        // not depend on the row.
        item->setData(Qt::UserRole, index);
    }
    m_tabs->addTab(makeTab("characterRangeTab", {m_characterRanges}), tr("Character Range"));
    m_tabs->setCurrentIndex(0);

    // Connected last, so that setting up the boxes and items emits nothing.
    for (QCheckBox *box : qAsConst(m_formatBoxes))
        connect(box, &QCheckBox::stateChanged, this, [this] { emit enabledFormatsChanged(enabledFormats()); });
    connect(classBox(0), &QCheckBox::toggled, this, &OrvFiltersWidget::serifsEnabledChanged);
    connect(classBox(1), &QCheckBox::toggled, this, &OrvFiltersWidget::sansSerifsEnabledChanged);
    connect(classBox(2), &QCheckBox::toggled, this, &OrvFiltersWidget::symbolsEnabledChanged);
    connect(classBox(3), &QCheckBox::toggled, this, &OrvFiltersWidget::nonSymbolsEnabledChanged);
    connect(classBox(4), &QCheckBox::toggled, this, &OrvFiltersWidget::monosEnabledChanged);
    connect(classBox(5), &QCheckBox::toggled, this, &OrvFiltersWidget::nonMonosEnabledChanged);
    connect(m_foundryComboBox, &QComboBox::currentTextChanged, this, &OrvFiltersWidget::currentFoundryChanged);
    connect(m_characterRanges, &QListWidget::itemChanged, this, &OrvFiltersWidget::onCharacterRangeItemChanged);
}

// Gives the criteria values in FormatValues order, not the box labels: with the second and third
// box checked the result is "OpenType", "Type 1". No checked box gives an empty list.
QStringList OrvFiltersWidget::enabledFormats() const
{
    QStringList formats;
    for (int i = 0; i < m_formatBoxes.size(); ++i) {
        if (m_formatBoxes.at(i)->isChecked())
            formats.append(QLatin1String(FormatValues[i]));
    }
    return formats;
}

// Emits once for each box that changes, with the list as it stands then: going from all three to
// OpenType alone sends "OpenType", "Type 1" first and then "OpenType".
void OrvFiltersWidget::setEnabledFormats(QStringList formats)
{
    // No format criterion means every format.
    for (int i = 0; i < m_formatBoxes.size(); ++i)
        m_formatBoxes.at(i)->setChecked(formats.isEmpty() || formats.contains(QLatin1String(FormatValues[i])));
}

bool OrvFiltersWidget::serifsEnabled() const { return classBox(0)->isChecked(); }
bool OrvFiltersWidget::sansSerifsEnabled() const { return classBox(1)->isChecked(); }
bool OrvFiltersWidget::symbolsEnabled() const { return classBox(2)->isChecked(); }
bool OrvFiltersWidget::nonSymbolsEnabled() const { return classBox(3)->isChecked(); }
bool OrvFiltersWidget::monosEnabled() const { return classBox(4)->isChecked(); }
bool OrvFiltersWidget::nonMonosEnabled() const { return classBox(5)->isChecked(); }
void OrvFiltersWidget::setSerifsEnabled(bool enabled) { classBox(0)->setChecked(enabled); }
void OrvFiltersWidget::setSansSerifsEnabled(bool enabled) { classBox(1)->setChecked(enabled); }
void OrvFiltersWidget::setSymbolsEnabled(bool enabled) { classBox(2)->setChecked(enabled); }
void OrvFiltersWidget::setNonSymbolsEnabled(bool enabled) { classBox(3)->setChecked(enabled); }
void OrvFiltersWidget::setMonosEnabled(bool enabled) { classBox(4)->setChecked(enabled); }
void OrvFiltersWidget::setNonMonosEnabled(bool enabled) { classBox(5)->setChecked(enabled); }

QString OrvFiltersWidget::currentFoundry() const
{
    return m_foundryComboBox->currentText();
}

// Replaces the foundries on offer and falls back to the empty entry, so a caller has to select its
// foundry again with setCurrentFoundry(). Repeated names are kept.
void OrvFiltersWidget::setFoundries(QStringList foundries)
{
    // The empty entry stands for any foundry and sorts first.
    if (!foundries.contains(QString()))
        foundries.append(QString());
    // Compares by character code, so capitals come before small letters: "beta", "Alpha" and the
    // empty entry end up as empty, "Alpha", "beta".
    std::sort(foundries.begin(), foundries.end());
    m_foundries = foundries;
    {
        // Clearing and refilling changes the current text, which would otherwise go out as a newly
        // chosen foundry.
        const QSignalBlocker blocker(m_foundryComboBox);
        m_foundryComboBox->clear();
        m_foundryComboBox->addItems(foundries);
        for (int i = 0; i < foundries.size(); ++i)
            m_foundryComboBox->setItemData(i, foundries.at(i), Qt::ToolTipRole);
        m_foundryComboBox->setCurrentIndex(foundries.indexOf(QString()));
    }
    emit foundriesChanged(foundries);
}

// Matches the whole name, case included. A foundry that is not listed leaves the selection as it
// is, which is also the case before setFoundries() has filled the box.
void OrvFiltersWidget::setCurrentFoundry(QString foundry)
{
    const int index = m_foundryComboBox->findText(foundry, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_foundryComboBox->setCurrentIndex(index);
}

QList<int> OrvFiltersWidget::selectedCharacterRanges() const
{
    QList<int> ranges;
    for (int row = 0; row < m_characterRanges->count(); ++row) {
        const QListWidgetItem *item = m_characterRanges->item(row);
        if (item->checkState() == Qt::Checked)
            ranges.append(item->data(Qt::UserRole).toInt());
    }
    return ranges;
}

// Each row whose state changes emits the list as it stands by then, so checking three blocks in an
// unchecked list sends three signals. Numbers outside 0 to 31 have no row and are dropped.
void OrvFiltersWidget::setSelectedCharacterRanges(QList<int> ranges)
{
    for (int row = 0; row < m_characterRanges->count(); ++row) {
        QListWidgetItem *item = m_characterRanges->item(row);
        item->setCheckState(ranges.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
    }
}

void OrvFiltersWidget::onCharacterRangeItemChanged()
{
    emit selectedCharacterRangesChanged(selectedCharacterRanges());
}

// Checks the format and class boxes but unchecks the blocks. Each control that changes emits,
// which is why OrvFilterBindings blocks this widget's signals around the call.
void OrvFiltersWidget::reset()
{
    for (QCheckBox *box : qAsConst(m_formatBoxes))
        box->setChecked(true);
    for (QCheckBox *box : qAsConst(m_classBoxes))
        box->setChecked(true);
    const int any = m_foundryComboBox->findText(QString());
    // There is no empty entry until setFoundries() has run.
    if (any >= 0)
        m_foundryComboBox->setCurrentIndex(any);
    setSelectedCharacterRanges({});
}
