/*
 * Wraps the generated form of the header strip: button clicks are passed on as the widget's own
 * signals, and the setters write straight to the form's widgets without keeping state here.
 */
#include "fontlistheaderwidget.h"

#include "orvuiresources.h"
#include "ui_fontlistheaderwidget.h"

#include <QToolButton>

FontListHeaderWidget::FontListHeaderWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::FontListHeaderWidget)
{
    orv::initUiResources();
    m_ui->setupUi(this);
    connect(m_ui->btnBack, &QToolButton::clicked, this, &FontListHeaderWidget::backButtonClicked);
    connect(m_ui->btnForward, &QToolButton::clicked, this, &FontListHeaderWidget::forwardButtonClicked);
}

FontListHeaderWidget::~FontListHeaderWidget()
{
    // The Ui object is a plain struct outside the QObject tree, so it needs an explicit delete;
    // the widgets it points to are children of this one.
    delete m_ui;
}

void FontListHeaderWidget::setBackButtonEnabled(bool enabled)
{
    m_ui->btnBack->setEnabled(enabled);
}

void FontListHeaderWidget::setForwardButtonEnabled(bool enabled)
{
    m_ui->btnForward->setEnabled(enabled);
}

void FontListHeaderWidget::setTitle(const QString &title)
{
    m_ui->lblTitle->setText(title);
}
