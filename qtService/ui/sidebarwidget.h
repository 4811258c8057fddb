#pragma once

#include "fontgroup.h"
#include "orvuisettings.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QWidget>

class QFrame;
class QTreeView;
class SideBarModel;

// The column of library views and user groups at the left of the font
// manager window: selection, sorting, the context menu request and fonts
// dropped from the font list onto a group.
class SideBarWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SideBarWidget(QWidget *parent = nullptr);

    void setGroupLists(SystemFontGroupListPtr systemGroups, QSharedPointer<UserFontGroupList> userGroups);

    int selectedGroupId() const;
    FontGroupPtr selectedGroup() const;
    void selectGroup(int groupId);
    QList<int> groupIds() const;
    void clearSelection();

    QTreeView *treeView() const { return m_treeView; }
    SideBarModel *model() const { return m_model; }

    // The ids a drop carries: a big-endian count, then ids until the count is
    // reached or the data ends (a negative count reads to the end).
    static QList<int> readFontIds(const QByteArray &data);

signals:
    void groupIdSelected(int groupId);
    void contextMenuRequested(int groupId, QPoint position);
    void fontsDropped(QList<int> fontIdList, int groupId);

public slots:
    void onGroupSelectionChanged();
    void viewContextMenuRequest(QPoint point);
    void onUiSettingsChanged(OrvUiSettings::SettingId id);
    void sortGroups();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    int groupIdAt(const QPoint &widgetPos) const;

    QFrame *m_frame = nullptr;
    QTreeView *m_treeView = nullptr;
    SideBarModel *m_model = nullptr;
};
