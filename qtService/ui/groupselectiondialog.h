#pragma once

#include <QDialog>
#include <QList>
#include <QSharedPointer>

class FontGroupList;
class QDialogButtonBox;
class QListWidget;

// Lists the groups of a group list with check boxes and hands back the ids
// of the checked ones.
class GroupSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    GroupSelectionDialog(const QString &title, QSharedPointer<FontGroupList> groups, QWidget *parent = nullptr);

    // The ids of the checked items, in list order.
    QList<int> checkedGroupIds() const;

    QListWidget *groupsWidget() const { return m_groupsWidget; }
    QDialogButtonBox *buttonBox() const { return m_buttonBox; }

    // Runs the dialog; the checked ids when accepted, else an empty list.
    static QList<int> selectGroups(QWidget *parent, const QString &title, QSharedPointer<FontGroupList> groups);

public slots:
    void updateOkButtonState();

private:
    QSharedPointer<FontGroupList> m_groups;
    QListWidget *m_groupsWidget;
    QDialogButtonBox *m_buttonBox;
};
