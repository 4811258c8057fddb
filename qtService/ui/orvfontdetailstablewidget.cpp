/*
 * Shows the properties of the current font in a one-column table whose cells are labels and whose
 * vertical header holds the titles. updateView() fills the rows for a new font, writing texts
 * through setValue(), which also sets the tool tip and row height, and addresses through
 * setLink(). Signals of the group list refresh just the groups row, while a change to the shown
 * font reported by the current group refreshes the whole page. A row's number ties together its
 * title, its label in m_labels and its place in the value list, so these orders must change
 * together.
 */
#include "orvfontdetailstablewidget.h"

#include "fontgroup.h"
#include "fontgrouplist.h"
#include "orvplatform.h"
#include "staticfont.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

OrvFontDetailsTableWidget::OrvFontDetailsTableWidget(QWidget *parent) : OrvAbstractFontDetailsWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    m_detailsView = new QTableWidget(RowCount, 1, this);
    m_detailsView->setObjectName(QStringLiteral("detailsView"));
    layout->addWidget(m_detailsView);

    m_detailsView->horizontalHeader()->hide();
    m_detailsView->horizontalHeader()->setStretchLastSection(true);
    m_detailsView->verticalHeader()->setSectionsClickable(false);
    m_detailsView->verticalHeader()->setMinimumSectionSize(20);
    m_detailsView->verticalHeader()->setDefaultSectionSize(20);
    // Titles left-aligned and without the style's vertical padding, so that
    // descenders are not cut in the 20 px rows.
    m_detailsView->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_detailsView->verticalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { padding: 0px 4px; border: none; border-right: 1px solid #c8c8c8;"
                       " border-bottom: 1px solid #e0e0e0; background: #f2f2f2; }"));
    m_detailsView->setFocusPolicy(Qt::NoFocus);
    m_detailsView->setSelectionMode(QAbstractItemView::NoSelection);
    m_detailsView->setCornerButtonEnabled(false);
    m_detailsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_detailsView->setContextMenuPolicy(Qt::CustomContextMenu);

    // The position is the row number: "Vendor URL" is the seventh title, so row 6, which is
    // VendorUrlRow. The 24 titles must match RowCount, and updateView() fills the rows in this
    // same order.
    const QStringList titles = {tr("Font Name"), tr("Style"),        tr("PostScript Name"), tr("Filename"),
                                tr("Version"),   tr("Vendor"),       tr("Vendor URL"),      tr("Designer"),
                                tr("Designer URL"), tr("Description"), tr("Trademark"),     tr("License"),
                                tr("License URL"), tr("Format"),     tr("Foundry"),         tr("Date Added"),
                                tr("Other info2"), tr("Id"),         tr("Bold"),            tr("Italic"),
                                tr("Active"),    tr("Italic angle"), tr("User groups"),     tr("Note")};
    m_detailsView->setVerticalHeaderLabels(titles);
    for (int row = 0; row < RowCount; ++row) {
        auto *label = new QLabel(m_detailsView);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        // A long text must not widen the table: the cell clips it.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        if (row == VendorUrlRow || row == DesignerUrlRow || row == LicenseUrlRow) {
            // With external opening off, the label emits linkActivated instead of opening the
            // address itself, so a click passes through the check in openLocation().
            label->setOpenExternalLinks(false);
            connect(label, &QLabel::linkActivated, this, &OrvFontDetailsTableWidget::openLocation);
        }
        m_detailsView->setCellWidget(row, 0, label);
        // Appended in row order, so that m_labels[row] is the label in that row's cell.
        m_labels.append(label);
    }
    connect(m_detailsView, &QWidget::customContextMenuRequested, this, &OrvFontDetailsTableWidget::showContextMenu);
}

void OrvFontDetailsTableWidget::setUserGroupList(QSharedPointer<FontGroupList> list)
{
    // The previous list has to be fetched before the base class takes the new one. Without the
    // disconnect, the old list would go on refreshing the row, and setting the same list twice
    // would connect it twice.
    if (const QSharedPointer<FontGroupList> previous = userGroupList())
        disconnect(previous.data(), nullptr, this, nullptr);
    OrvAbstractFontDetailsWidget::setUserGroupList(list);
    if (!list)
        return;
    // Fonts added to or removed from a group, and groups renamed or deleted,
    // change the "User groups" row of the font shown.
    connect(list.data(), &FontGroupList::groupFontCountChanged, this, &OrvFontDetailsTableWidget::updateUserGroups);
    connect(list.data(), &FontGroupList::groupRenamed, this, &OrvFontDetailsTableWidget::updateUserGroups);
    connect(list.data(), &FontGroupList::groupRemoved, this, &OrvFontDetailsTableWidget::updateUserGroups);
}

void OrvFontDetailsTableWidget::setCurrentGroup(QSharedPointer<FontGroup> group)
{
    // As with the group list, the old group is let go before the new one is stored, so that its
    // fontsChanged no longer reaches this page.
    if (const QSharedPointer<FontGroup> previous = currentGroup())
        disconnect(previous.data(), nullptr, this, nullptr);
    OrvAbstractFontDetailsWidget::setCurrentGroup(group);
    if (group)
        connect(group.data(), &FontCollectionInterface::fontsChanged, this, &OrvFontDetailsTableWidget::onFontsChanged);
}

// Ids of other fonts are ignored: a change to a large group rebuilds the page only if the font on
// show is among those reported.
void OrvFontDetailsTableWidget::onFontsChanged(QList<int> fontIds)
{
    const QSharedPointer<vez::StaticFont> font = currentFont();
    if (font && fontIds.contains(font->id()))
        updateView();
}

bool OrvFontDetailsTableWidget::isOpenableUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

void OrvFontDetailsTableWidget::openLocation(const QString &text)
{
    // The address comes from the font file: other schemes could start any
    // handler on the desktop.
    if (!isOpenableUrl(text))
        return;
    // Parsed in the same strict mode as the check, so that the address opened is the one that was
    // checked.
    OrvPlatform::openUrl(QUrl(text, QUrl::StrictMode));
}

// Sets just the format, interaction and text. updateView() has emptied the row through setValue()
// beforehand, which cleared the tool tip and gave the row its usual height.
void OrvFontDetailsTableWidget::setLink(int row, const QString &url)
{
    QLabel *label = m_labels[row];
    if (isOpenableUrl(url)) {
        // Escaping keeps quotes and ampersands in the address from ending the attribute or being
        // read as markup. Both place markers are filled by one arg() call, so a "%20" inside the
        // address isn't taken for a further marker.
        const QString escaped = url.toHtmlEscaped();
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(escaped, escaped));
    } else {
        // The label may still be a link from the font shown before, so format and interaction are
        // set back before the text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setText(url);
    }
}

// The row comes from the table's current index; the point only places the menu. Address rows get
// no menu, because a linked label's text is its markup, and that is what copying would put on the
// clipboard.
void OrvFontDetailsTableWidget::showContextMenu(const QPoint &point)
{
    const QModelIndex current = m_detailsView->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    if (row == VendorUrlRow || row == DesignerUrlRow || row == LicenseUrlRow)
        return;
    QMenu menu(this);
    menu.addAction(tr("Copy Text"), this, &OrvFontDetailsTableWidget::copySelectionText);
    menu.exec(m_detailsView->viewport()->mapToGlobal(point));
}

void OrvFontDetailsTableWidget::copySelectionText()
{
    const QModelIndex current = m_detailsView->currentIndex();
    if (!current.isValid())
        return;
    // value() gives null for a row outside the list, where the index operator would not be
    // allowed.
    if (QLabel *label = m_labels.value(current.row()))
        QApplication::clipboard()->setText(label->text());
}

void OrvFontDetailsTableWidget::updateView()
{
    const QSharedPointer<vez::StaticFont> font = currentFont();
    if (!font) {
        // An address row may still be in rich text from the last font. The format goes back to
        // plain first, since fitRow(), called by setValue(), looks at it.
        for (int row = 0; row < m_labels.size(); ++row) {
            m_labels[row]->setTextFormat(Qt::PlainText);
            setValue(row, QString());
        }
        return;
    }
    const auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
    // Stays empty for an activity type other than 0, 1 or 2, which leaves the "Active" row blank.
    QString activity;
    switch (font->activityType()) {
    case 0: activity = tr("Inactive"); break;
    case 1: activity = tr("Temporarily active"); break;
    case 2: activity = tr("Permanently active"); break;
    default: break;
    }
    // Holds rows 0 to 21 in title order. The empty strings at 6, 8 and 12 keep the places of the
    // address rows; leaving one out would move the values after it up by one row.
    const QStringList values = {font->familyName(),
                                font->styleName(),
                                font->postScriptName(),
                                QDir::toNativeSeparators(font->fileName()),
                                font->version(),
                                font->vendor(),
                                QString(),
                                font->designer(),
                                QString(),
                                font->description(),
                                font->trademark(),
                                font->license(),
                                QString(),
                                font->format(),
                                font->foundry(),
                                QLocale::system().toString(font->dateAdded(), QLocale::LongFormat),
                                font->otherInfo2(),
                                QString::number(font->id()),
                                yesNo(font->isBold()),
                                yesNo(font->isItalic()),
                                activity,
                                QString::number(font->italicAngle())};
    for (int row = 0; row < values.size(); ++row)
        setValue(row, values.at(row));
    // Has to follow the loop, which writes empty texts into these three rows and would wipe the
    // links.
    setLink(VendorUrlRow, font->vendorUrl().toString());
    setLink(DesignerUrlRow, font->designerUrl().toString());
    setLink(LicenseUrlRow, font->licenseUrl().toString());

    updateUserGroups();
    setValue(23, font->userNote());
}

// Rebuilds the row from scratch by asking each listed group whether it holds the font: membership
// of "Posters" and "Web" gives "Posters, Web". Signals can call this while no font is shown; the
// row is then emptied. An id whose group can't be found is skipped.
void OrvFontDetailsTableWidget::updateUserGroups()
{
    const QSharedPointer<vez::StaticFont> font = currentFont();
    QStringList groupNames;
    const QSharedPointer<FontGroupList> list = userGroupList();
    if (font && list) {
        for (int id : list->groupIds()) {
            const FontGroupPtr group = list->group(id);
            if (group && group->containsFont(font))
                groupNames.append(group->name());
        }
    }
    setValue(22, groupNames.join(QStringLiteral(", ")));
}

// A value longer than its cell is cut: the whole text is its tool tip,
// escaped, since it comes from the font file.
void OrvFontDetailsTableWidget::setValue(int row, const QString &text)
{
    QLabel *label = m_labels[row];
    label->setText(text);
    label->setToolTip(text.isEmpty() ? QString()
                                     : QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                                           .arg(text.toHtmlEscaped()));
    // Comes after the text is set, because the height is worked out from the label's new contents.
    fitRow(row);
}

// A text of several lines (a note, a licence) gets a row as tall as its
// lines, up to MaxRowLines: a whole licence would push every other row out
// of sight. A longer one shows its first lines whole, the rest is in the tool
// tip. A single line keeps the usual row.
void OrvFontDetailsTableWidget::fitRow(int row)
{
    QLabel *label = m_labels[row];
    const bool lines = label->textFormat() == Qt::PlainText && label->text().contains(QLatin1Char('\n'));
    label->setAlignment(Qt::AlignLeft | (lines ? Qt::AlignTop : Qt::AlignVCenter));
    int height = m_detailsView->verticalHeader()->defaultSectionSize();
    if (lines) {
        const int most = MaxRowLines * label->fontMetrics().lineSpacing();
        // The cell lies inside the grid line that closes the row.
        const int grid = m_detailsView->showGrid() ? 1 : 0;
        // With a line spacing of 15, three lines hint at about 45 px and give 45 + 1 = 46 with the
        // grid shown. Twenty lines hint at 300, are held to 6 * 15 = 90, and give 91. The row
        // never gets lower than the default 20.
        height = qMax(height, qMin(label->sizeHint().height(), most) + grid);
    }
    if (m_detailsView->rowHeight(row) != height)
        m_detailsView->setRowHeight(row, height);
}
