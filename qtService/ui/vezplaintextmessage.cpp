/*
 * Wraps a form whose text and Refresh button the owner controls; a click on Refresh is only passed
 * on as refreshRequested(), and the text stays until the owner changes it.
 */
#include "vezplaintextmessage.h"

#include "shellwindowstyle.h"
#include "ui_vezplaintextmessage.h"

VEZPlainTextMessage::VEZPlainTextMessage(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::VEZPlainTextMessage)
{
    m_ui->setupUi(this);
    // "Courier" is only a name on Linux: ask for any fixed-pitch face behind it.
    QFont font = m_ui->ed_msg->font();
    font.setStyleHint(QFont::TypeWriter);
    m_ui->ed_msg->setFont(font);
    // Hidden until an owner that answers refreshRequested() calls setRefreshVisible(true).
    m_ui->btn_refresh->hide();
    connect(m_ui->btn_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->btn_refresh, &QPushButton::clicked, this, &VEZPlainTextMessage::refreshRequested);
    orv::applyShellToolWindowStyle(this);
}

VEZPlainTextMessage::~VEZPlainTextMessage()
{
    // The form object is no QObject child, so it needs its own delete.
    delete m_ui;
}

void VEZPlainTextMessage::appendPlainText(const QString &text)
{
    m_ui->ed_msg->appendPlainText(text);
}

void VEZPlainTextMessage::clear()
{
    m_ui->ed_msg->clear();
}

void VEZPlainTextMessage::setRefreshVisible(bool visible)
{
    m_ui->btn_refresh->setVisible(visible);
}
