/*
 * Builds a modal dialog with one checkable row per font group and collects the ids of the checked
 * rows. The constructor fills the list and from then on each change of an item re-evaluates the
 * confirm button. selectGroups() wraps the whole course from construction to result in one call.
 */
#include "groupselectiondialog.h"

#include "fontgroup.h"
#include "fontgrouplist.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

GroupSelectionDialog::GroupSelectionDialog(const QString &title, QSharedPointer<FontGroupList> groups,
                                           QWidget *parent)
    : QDialog(parent)
    , m_groups(groups)
    , m_groupsWidget(new QListWidget(this))
    , m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("GroupSelectionDialog"));
    resize(274, 311);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_groupsWidget->setObjectName(QStringLiteral("lwGroups"));
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(m_groupsWidget);
    layout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);

    // Without a group list the dialog still opens, with no rows and a button that stays disabled.
    if (m_groups) {
        for (const int id : m_groups->groupIds()) {
            const FontGroupPtr group = m_groups->group(id);
            // An id whose group cannot be had gets no row.
            if (!group)
                continue;
            auto *item = new QListWidgetItem(QStringLiteral("%1 (%2)").arg(group->name()).arg(group->fontCount()));
            // Leaving out ItemIsSelectable means rows can be checked but not highlighted, so the
            // check marks are the only choice shown.
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
            // The id travels with the row, since the text shows only name and font count;
            // checkedGroupIds() reads it back from the same role.
            item->setData(Qt::UserRole, id);
            m_groupsWidget->addItem(item);
        }
    }

    QPushButton *ok = m_buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Add"));
    // Connected after the rows are filled in, so the slot runs only for later changes; the button
    // was disabled by hand above to match the unchecked rows.
    connect(m_groupsWidget, &QListWidget::itemChanged, this, &GroupSelectionDialog::updateOkButtonState);
}

QList<int> GroupSelectionDialog::checkedGroupIds() const
{
    QList<int> ids;
    for (int row = 0; row < m_groupsWidget->count(); ++row) {
        const QListWidgetItem *item = m_groupsWidget->item(row);
        if (item->checkState() == Qt::Checked)
            ids.append(item->data(Qt::UserRole).toInt());
    }
    return ids;
}

void GroupSelectionDialog::updateOkButtonState()
{
    // Recounts all rows instead of tracking single changes, so it is correct whichever item
    // changed.
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!checkedGroupIds().isEmpty());
}

QList<int> GroupSelectionDialog::selectGroups(QWidget *parent, const QString &title,
                                              QSharedPointer<FontGroupList> groups)
{
    GroupSelectionDialog dialog(title, groups, parent);
    // exec() blocks until the dialog closes, and the rows can still be read afterwards because the
    // dialog lives until the return.
    if (dialog.exec() == QDialog::Accepted)
        return dialog.checkedGroupIds();
    return {};
}
