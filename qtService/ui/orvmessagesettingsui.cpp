/*
 * Fills a list with one checkable row per canned message and writes the ticks back. loadData()
 * stores each message's id in its row, and saveData() relies on it to know which choice a row
 * stands for.
 */
#include "orvmessagesettingsui.h"

#include "orvmessage.h"
#include "ui_orvmessagesettingsui.h"

OrvMessageSettingsUI::OrvMessageSettingsUI(QWidget *parent)
    : AbstractPreferencesWindowTab(parent)
    , m_ui(new Ui::OrvMessageSettingsUI)
{
    m_ui->setupUi(this);
    m_ui->lw_messages->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The list lies on the page's own background without a frame. A style
    // sheet for that would restyle its rows' check boxes too, both states
    // alike.
    m_ui->lw_messages->viewport()->setAutoFillBackground(false);
}

OrvMessageSettingsUI::~OrvMessageSettingsUI()
{
    // Frees only the struct of pointers; the widgets are children of the page and go with it.
    delete m_ui;
}

void OrvMessageSettingsUI::loadData()
{
    m_ui->lw_messages->clear();
    const QList<int> ids = messageIds();
    for (int id : ids) {
        // Given the list as parent, the item adds itself to it and is owned by it.
        auto *item = new QListWidgetItem(messageText(id), m_ui->lw_messages);
        item->setData(Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(isMessageEnabled(id) ? Qt::Checked : Qt::Unchecked);
    }
}

QStringList OrvMessageSettingsUI::saveData()
{
    QString error;
    for (int row = 0; row < m_ui->lw_messages->count(); ++row) {
        const QListWidgetItem *item = m_ui->lw_messages->item(row);
        const int id = item->data(Qt::UserRole).toInt();
        QString failure;
        // A row without an id reads as 0 and is skipped. A failure does not stop the loop, so the
        // other choices are still tried; the last reason is the one reported.
        if (id != 0 && !setMessageEnabled(id, item->checkState() != Qt::Unchecked, &failure))
            error = failure;
    }
    if (error.isEmpty())
        return QStringList();
    return {tr("The message choices could not be saved: %1").arg(error)};
}
