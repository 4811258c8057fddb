/*
 * A low strip that mirrors the state of a font adder and offers the few actions that fit it.
 * setFontAdder() attaches the adder; from then on its signals lead to one slot, which reads the
 * state and redraws label, buttons and bar. Resume and Abort act on the adder directly, while Show
 * only sends a request for the dialog and leaves the opening to the receiver.
 */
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
    m_btnShow = new QToolButton(this);
    m_btnShow->setObjectName(QStringLiteral("btnShow"));
    m_btnShow->setText(tr("Show"));
    // Before an adder is attached the strip has its paused look, in which Show has no place.
    m_btnShow->hide();
    connect(m_btnShow, &QToolButton::clicked, this, &FontAdderStatusWidget::dialogRequested);
    // The buttons must stay within the strip, which is at most 20 pixels high.
    for (QToolButton *button : {m_btnResume, m_btnAbort, m_btnShow}) {
        button->setMinimumHeight(14);
        button->setMaximumHeight(16);
        horizontalLayout->addWidget(button);
    }
}

FontAdderStatusWidget::~FontAdderStatusWidget()
{
    // The adder is shared and may outlive the strip.
    if (m_adder)
        m_adder->disconnect(this);
}

// A null adder detaches the strip, which then keeps its last look.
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
    // The adder may be in the middle of a run, and its signals tell only of later changes, so the
    // present state is drawn at once.
    onFontAdderStatusChanged();
}

void FontAdderStatusWidget::onFontAdderStatusChanged()
{
    if (!m_adder)
        return;
    const int state = m_adder->state();
    const bool paused = state & FontAdder::Paused;
    m_lblStatus->setText(paused ? tr("Font Scanner paused") : tr("Font Scanner"));
    // Resume and Abort show only in a pause, Show at all other times, also when idle. For a search
    // alone, applyProgress() would draw the idle 0 of 1, so that case is handled here; once fonts
    // are being added too, the counts are shown.
    m_btnResume->setVisible(paused);
    m_btnAbort->setVisible(paused);
    m_btnShow->setVisible(!paused);
    // A search has no count yet: the bar says that work goes on.
    if (!paused && (state & FontAdder::SearchingForFontFiles) && !(state & FontAdder::AddingFonts))
        m_progressBar->setRange(0, 0);
    else
        FontAdderDialog::applyProgress(m_progressBar, *m_adder);
}
