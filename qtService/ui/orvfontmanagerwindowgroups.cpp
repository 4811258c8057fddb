// The window's group operations: each asks the user, then runs the service's
// command on the pool under the wait dialog, so that a write waiting for
// user.db never holds the window; the side bar and group models follow the
// group lists' signals.

#include "orvfontmanagerwindow.h"

#include "asynchronouscommandwaitindicatordialog.h"
#include "fontgroup.h"
#include "fontmanagementservice.h"
#include "groupselectiondialog.h"
#include "orvusergroupsviewmodel.h"
#include "orvfontmanagerwindowform.h"
#include "sidebarwidget.h"
#include "storecommand.h"
#include "systemfontdescriptor.h"
#include "textinputdialog.h"
#include "userfontgrouplist.h"

#include <QDebug>
#include <QMessageBox>
#include <QRegularExpressionValidator>

// Runs a command under the wait dialog, which blocks the window's input (the
// window is still drawn) until the command ends. A refusal is told: the
// window goes on showing what is stored, which would otherwise look as if the
// action had been ignored.
bool OrvFontManagerWindow::waitFor(AbstractAsynchronousCommandPtr command, const QString &text,
                                   const QString &failedText)
{
    // A null command ends here as a plain false with no message, so callers can pass on what the
    // service returns without a check of their own.
    if (!command)
        return false;
    AsynchronousCommandWaitIndicatorDialog dialog(command, windowTitle(), text, this);
    // exec() runs a nested event loop, so this line is left only when the dialog closes. Accepted
    // is the one result that counts as success.
    if (dialog.exec() == QDialog::Accepted)
        return true;
    // A message is shown for the Failed state only. A dialog that ended in another way, or a
    // caller that gave an empty failedText, gets false and nothing more.
    if (command->state() != AbstractAsynchronousCommand::Failed || failedText.isEmpty())
        return false;
    // The reason can be read from a StoreCommand only. For another command type the cast gives
    // null and the message is failedText with a full stop added.
    const auto *store = qobject_cast<const StoreCommand *>(command.data());
    const QString reason = store ? store->errorString() : QString();
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                reason.isEmpty() ? failedText + QLatin1Char('.')
                                                 : tr("%1: %2.").arg(failedText, reason),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("refusedActionMessage"));
    // open() returns at once, so the box lives on the heap and deletes itself when closed; the
    // caller gets its false while the box is still on screen.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

// Looks up the side bar's selected id in the groups model's list. The result is empty when the id
// is not positive, the model or its list is missing, or no group has that id. It serves as text
// and for comparison; the service is told the group by its id.
QString OrvFontManagerWindow::selectedUserGroupName() const
{
    const int groupId = m_ui->sideBar->selectedGroupId();
    if (groupId <= 0 || !m_userGroupsModel || !m_userGroupsModel->groupList())
        return QString();
    const FontGroupPtr group = m_userGroupsModel->groupList()->group(groupId);
    return group ? group->name() : QString();
}

void OrvFontManagerWindow::addGroup()
{
    if (!isServiceStarted())
        return;
    const QString name = TextInputDialog::getText(this, tr("%1 - New Group").arg(windowTitle()), QString(),
                                                  tr("Group name:"), tr("group"), m_groupNameValidator);
    // The id is 0 because the group does not exist yet. An empty name ends the action without a
    // command.
    if (!name.isEmpty())
        waitFor(m_service->writeGroup(GroupWriteCommand::Add, 0, name), tr("Creating group..."),
                tr("The group could not be created"));
}

void OrvFontManagerWindow::addGroupWithSelectedFonts()
{
    if (!isServiceStarted())
        return;
    // The selection is copied before the name dialog opens, so the fonts added later are those
    // selected when the action began.
    const QList<int> fontIds = selectedFontIds();
    if (fontIds.isEmpty())
        return;
    const QString name = TextInputDialog::getText(this, tr("%1 - New Group With Fonts").arg(windowTitle()),
                                                  QString(), tr("Group name:"), tr("group"), m_groupNameValidator);
    if (name.isEmpty())
        return;
    // The command is kept in a variable because its groupId() is read once waitFor() has
    // succeeded: the fonts can be added only when the new group has its id. These are two separate
    // commands, so a failure of the second leaves the new group in place.
    const GroupWriteCommandPtr group = m_service->writeGroup(GroupWriteCommand::Add, 0, name);
    if (waitFor(group, tr("Creating group with fonts..."), tr("The group could not be created")))
        waitFor(m_service->addFontsToGroups({group->groupId()}, fontIds), tr("Creating group with fonts..."),
                tr("The fonts could not be added to the group"));
}

void OrvFontManagerWindow::cloneSelectedGroup()
{
    if (!isServiceStarted())
        return;
    const int groupId = m_ui->sideBar->selectedGroupId();
    // An id of zero or less is treated as no user group selected; the methods below use the same
    // test.
    if (groupId <= 0)
        return;
    const QString name =
        TextInputDialog::getText(this, tr("%1 - Duplicate Group").arg(windowTitle()), QString(), tr("Group name:"),
                                 selectedUserGroupName(), m_groupNameValidator);
    // The same name as the original is allowed: groups are told apart by id.
    if (!name.isEmpty())
        waitFor(m_service->cloneGroup(groupId, name), tr("Duplicating group..."),
                tr("The group could not be duplicated"));
}

void OrvFontManagerWindow::renameSelectedGroup()
{
    if (!isServiceStarted())
        return;
    const int groupId = m_ui->sideBar->selectedGroupId();
    if (groupId <= 0)
        return;
    // Kept to compare with the answer: entering the same name again sends no command.
    const QString oldName = selectedUserGroupName();
    const QString name = TextInputDialog::getText(this, tr("%1 - Rename Group").arg(windowTitle()), QString(),
                                                  tr("Group name:"), oldName, m_groupNameValidator);
    if (!name.isEmpty() && name != oldName)
        waitFor(m_service->writeGroup(GroupWriteCommand::Rename, groupId, name), tr("Renaming group..."),
                tr("The group could not be renamed"));
}

// Returns the selected group's id when the user answers Yes, and 0 when the service is not
// started, no group is selected or the answer is not Yes. As accepted ids are above 0, callers use
// the result directly as their condition. The question must contain %1 for the group's name.
int OrvFontManagerWindow::confirmForSelectedGroup(const char *question)
{
    if (!isServiceStarted())
        return 0;
    const int groupId = m_ui->sideBar->selectedGroupId();
    if (groupId <= 0)
        return 0;
    // tr() gets a variable here, so the callers mark their literals with QT_TR_NOOP; otherwise the
    // translation tools would not find them. For a group named Serif, '%1' becomes 'Serif'.
    const QString text = tr(question).arg(selectedUserGroupName());
    // The id was read before the question opened, so the command later acts on the group named in
    // it even if the selection has changed meanwhile.
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
               ? groupId
               : 0;
}

void OrvFontManagerWindow::removeSelectedGroup()
{
    if (const int groupId =
            confirmForSelectedGroup(QT_TR_NOOP("Are you sure that you want to delete the group named '%1'?")))
        waitFor(m_service->writeGroup(GroupWriteCommand::Remove, groupId), tr("Deleting group..."),
                tr("The group could not be deleted"));
}

void OrvFontManagerWindow::clearGroup()
{
    if (const int groupId = confirmForSelectedGroup(
            QT_TR_NOOP("Are you sure that you want to remove all fonts from the group named '%1'?")))
        waitFor(m_service->writeGroup(GroupWriteCommand::Clear, groupId), tr("Clearing group..."),
                tr("The group could not be cleared"));
}

void OrvFontManagerWindow::addSelectedFontsToGroups()
{
    qDebug() << Q_FUNC_INFO << __FILE__ << __LINE__;
    if (!isServiceStarted())
        return;
    const QList<int> fontIds = selectedFontIds();
    qDebug() << Q_FUNC_INFO << __FILE__ << __LINE__;
    // The model supplies the groups offered in the dialog, so without it there is nothing to
    // choose from.
    if (fontIds.isEmpty() || !m_userGroupsModel)
        return;
    const QList<int> groupIds = GroupSelectionDialog::selectGroups(
        this, tr("%1 - Add To Groups").arg(windowTitle()), m_userGroupsModel->groupList());
    qDebug() << Q_FUNC_INFO << __FILE__ << __LINE__;
    if (!groupIds.isEmpty())
        addFontsToGroups(fontIds, groupIds);
}

// Checks the service and both lists itself, so it can be called with ids from any source. Mind the
// order of the arguments: fonts come first here, groups come first in the service's call.
void OrvFontManagerWindow::addFontsToGroups(QList<int> fontIdList, QList<int> groupIdList)
{
    qDebug() << Q_FUNC_INFO << __FILE__ << __LINE__;
    if (!isServiceStarted() || fontIdList.isEmpty() || groupIdList.isEmpty())
        return;
    qDebug() << Q_FUNC_INFO << __FILE__ << __LINE__;
    waitFor(m_service->addFontsToGroups(groupIdList, fontIdList), tr("Adding fonts to groups..."),
            tr("The fonts could not be added to the groups"));
}

void OrvFontManagerWindow::removeSelectedFontsFromSelectedGroup()
{
    if (!isServiceStarted())
        return;
    const int groupId = m_ui->sideBar->selectedGroupId();
    const QList<int> fontIds = selectedFontIds();
    if (groupId <= 0 || fontIds.isEmpty())
        return;
    // The service takes a list of groups, so the single id is wrapped in a list of one.
    waitFor(m_service->removeFontsFromGroups({groupId}, fontIds), tr("Removing fonts from group..."),
            tr("The fonts could not be removed from the group"));
}

// Turns a group action into a font action: the group's font ids are read and handed on with the
// activity value given by the three slots below.
void OrvFontManagerWindow::setSelectedGroupActivity(int activityType)
{
    if (!isServiceStarted())
        return;
    const int groupId = m_ui->sideBar->selectedGroupId();
    const auto groups = m_service->userFontGroupList();
    // The tests run in this order so that a missing list is never dereferenced; a bad id, a
    // missing list and an unknown group all end in the null check that follows.
    const FontGroupPtr group = groupId > 0 && groups ? groups->group(groupId) : FontGroupPtr();
    if (!group)
        return;
    const QList<int> fontIds = group->fontIds();
    if (fontIds.isEmpty())
        return;
    // The same path as activating selected fonts: the question for many fonts
    // and the dialog with the results of each font.
    setFontsActivity(fontIds, activityType);
}

void OrvFontManagerWindow::activatePermanentlySelectedGroup()
{
    setSelectedGroupActivity(orvane::systemfm::Permanent);
}

void OrvFontManagerWindow::activateTemporarilySelectedGroup()
{
    setSelectedGroupActivity(orvane::systemfm::Temporary);
}

void OrvFontManagerWindow::deactivateSelectedGroup()
{
    setSelectedGroupActivity(orvane::systemfm::Inactive);
}
