#include "fontadderstatuswidget.h"

#include "fontadder.h"
#include "fontadderdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

FontAdderStatusWidget::FontAdderStatusWidget(QWidget *parent)
    : QWidget(parent)
{
    resize(400, 16);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumHeight(16);
    setMaximumSize(400, 20);
    auto *horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    m_lblStatus = new QLabel(tr("Font Scanner paused"), this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setMaximumHeight(16);
    horizontalLayout->addWidget(m_lblStatus);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_progressBar->setMinimumHeight(14);
    m_progressBar->setMaximumHeight(16);
    m_progressBar->setAlignment(Qt::AlignCenter);
    horizontalLayout->addWidget(m_progressBar);
    m_btnResume = new QToolButton(this);
    m_btnResume->setObjectName(QStringLiteral("btnResume"));
    m_btnResume->setText(tr("Resume"));
    m_btnAbort = new QToolButton(this);
    m_btnAbort->setObjectName(QStringLiteral("btnAbort"));
    m_btnAbort->setText(tr("Abort"));
    for (QToolButton *button : {m_btnResume, m_btnAbort}) {
        button->setMinimumHeight(14);
        button->setMaximumHeight(16);
        horizontalLayout->addWidget(button);
    }
}

FontAdderStatusWidget::~FontAdderStatusWidget()
{
    if (m_adder)
        m_adder->disconnect(this);
}

void FontAdderStatusWidget::setFontAdder(QSharedPointer<FontAdder> adder)
{
    if (m_adder)
        m_adder->disconnect(this);
    m_adder = adder;
    if (!m_adder)
        return;
    m_progressBar->setMaximum(m_adder->numberOfFonts());
    m_progressBar->setValue(m_adder->numberOfAddedFonts());
    FontAdder *raw = m_adder.data();
    for (auto signal : {&FontAdder::stateChanged, &FontAdder::numberOfFontsChanged,
                        &FontAdder::numberOfAddedFontsChanged})
        connect(raw, signal, this, &FontAdderStatusWidget::onFontAdderStatusChanged);
    connect(m_btnResume, &QToolButton::clicked, raw, &FontAdder::startAdding);
    connect(m_btnAbort, &QToolButton::clicked, raw, &FontAdder::stopAdding);
    onFontAdderStatusChanged();
}

void FontAdderStatusWidget::onFontAdderStatusChanged()
{
    if (m_adder)
        FontAdderDialog::applyProgress(m_progressBar, *m_adder);
}
