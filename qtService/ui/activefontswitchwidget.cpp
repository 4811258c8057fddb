/*
 * Swaps one active font for another in two asynchronous steps, shown on a stack of three pages:
 * button, spinner, result. A click starts the deactivation command; its end state and first result
 * decide whether the activation command follows or the outcome is shown at once. The two command
 * pointers also record progress: each is null until its step begins and is not cleared afterwards.
 * Outcomes are shown through showResult(), which stops the spinner and tells listeners.
 */
#include "activefontswitchwidget.h"

#include "fontactivitychangecommand.h"
#include "fontmanagementservice.h"
#include "qprogressindicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// The stretches on both sides keep the button and the spinner at their own width in the middle.
// The result label goes without them, so it gets the full width to wrap its text in.
QWidget *page(const char *name, QWidget *content, bool centred)
{
    auto *widget = new QWidget;
    widget->setObjectName(QLatin1String(name));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(9, 0, 9, 0);
    if (centred)
        layout->addStretch();
    layout->addWidget(content);
    if (centred)
        layout->addStretch();
    return widget;
}

} // namespace

ActiveFontSwitchWidget::ActiveFontSwitchWidget(QSharedPointer<FontManagementService> service, int activeFontId,
                                               int fontId, bool permanently, QWidget *parent)
    : QWidget(parent), m_service(std::move(service)), m_activeFontId(activeFontId), m_fontId(fontId),
      m_permanently(permanently)
{
    setObjectName(QStringLiteral("ActiveFontSwitchWidget"));
    resize(150, 23);
    setSizePolicy(QSizePolicy::Minimum, sizePolicy().verticalPolicy());
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stackedWidget);

    m_btnActivate = new QPushButton(tr("Activate"));
    m_btnActivate->setObjectName(QStringLiteral("btnActivate"));
    m_stackedWidget->addWidget(page("page", m_btnActivate, true));
    m_waitIndicator = new QProgressIndicator;
    m_waitIndicator->setObjectName(QStringLiteral("waitIndicator"));
    m_stackedWidget->addWidget(page("page_2", m_waitIndicator, true));
    m_lblResult = new QLabel(QStringLiteral("Result"));
    m_lblResult->setObjectName(QStringLiteral("lblResult"));
    m_lblResult->setAlignment(Qt::AlignCenter);
    m_lblResult->setWordWrap(true);
    m_stackedWidget->addWidget(page("page_3", m_lblResult, false));

    m_stackedWidget->setCurrentIndex(0);
    connect(m_btnActivate, &QPushButton::clicked, this, &ActiveFontSwitchWidget::onActivateClicked);
}

ActiveFontSwitchWidget::~ActiveFontSwitchWidget()
{
    // Commands still running report to nobody once the widget is gone.
    for (const auto &command : {m_deactivationCommand, m_activationCommand}) {
        // A pointer is null when its step was never started, for example when the button was not
        // clicked.
        if (command)
            command->disconnect(this);
    }
}

int ActiveFontSwitchWidget::currentPage() const
{
    return m_stackedWidget->currentIndex();
}

void ActiveFontSwitchWidget::onActivateClicked()
{
    // The pointer stays set after the first click, so one widget performs its switch once and a
    // second call cannot start a rival command.
    if (m_deactivationCommand)
        return;
    m_waitIndicator->startAnimation();
    m_stackedWidget->setCurrentIndex(1);
    m_deactivationCommand = m_service->setFontActivityType({m_activeFontId}, orvane::systemfm::ActivityType(0));
    // The member is assigned and the signal connected before start(): a command may change state
    // within start(), and the slot reads the results through the member.
    connect(m_deactivationCommand.data(), &AbstractAsynchronousCommand::stateChanged, this,
            &ActiveFontSwitchWidget::onDeactivationStateChanged);
    m_deactivationCommand->start();
}

// Success has no text here either and falls to the default, so callers handle it themselves and
// test for an empty string before showing anything.
QString ActiveFontSwitchWidget::failureText(int code)
{
    switch (code) {
    case FontActivityChangeCommand::SystemFont:
        return tr("Activity of system fonts can't be changed");
    case FontActivityChangeCommand::NoFileName:
        return tr("Unsupported font on this operating system");
    case FontActivityChangeCommand::ActivationFailed:
    case FontActivityChangeCommand::ConflictingFont:
        return tr("General activation failure");
    default:
        return QString();
    }
}

// With the change "Activated in the system" and an empty error string, the result reads "Activated
// in the system, but the library could not record it: unknown error".
QString ActiveFontSwitchWidget::unrecordedText(const FontActivityChangeCommand &command, const QString &change)
{
    QString reason = command.errorString();
    if (reason.isEmpty())
        reason = tr("unknown error");
    return tr("%1, but the library could not record it: %2").arg(change, reason);
}

void ActiveFontSwitchWidget::onDeactivationStateChanged(AbstractAsynchronousCommand::State state)
{
    if (state == AbstractAsynchronousCommand::Canceled) {
        showResult(QStringLiteral("Canceled"));
        return;
    }
    // Only an end state carries an outcome; the states before it leave the spinner turning. Failed
    // is let through as well, because the result code says what failed.
    if (state != AbstractAsynchronousCommand::Finished && state != AbstractAsynchronousCommand::Failed)
        return;
    // A further end state must not start the activation a second time.
    if (m_activationCommand)
        return;
    const auto results = m_deactivationCommand->results();
    if (results.isEmpty())
        return;
    // The command was given a single font id, so the first result is the one for that font.
    const int code = results.constBegin()->result;
    // A Success code in a Failed command means the system made the change but the library did not
    // record it.
    if (code == FontActivityChangeCommand::Success && state == AbstractAsynchronousCommand::Failed) {
        // Told at once: the activation's record would meet the same refusal.
        showResult(unrecordedText(*m_deactivationCommand, tr("Deactivated in the system")));
        return;
    }
    // Reached only when the old font is deactivated and that is recorded, so the wanted font is
    // not activated while the clashing one is still active.
    if (code == FontActivityChangeCommand::Success) {
        // Type 2 activates permanently and type 1 does not; type 0 was the deactivation above.
        m_activationCommand = m_service->setFontActivityType(
            {m_fontId}, orvane::systemfm::ActivityType(m_permanently ? 2 : 1));
        connect(m_activationCommand.data(), &AbstractAsynchronousCommand::stateChanged, this,
                &ActiveFontSwitchWidget::onActivationStateChanged);
        m_activationCommand->start();
        return;
    }
    const QString text = failureText(code);
    if (!text.isEmpty())
        showResult(text);
}

// Judges the end of the second step as the first was judged, but nothing follows it: success is
// shown as a result too.
void ActiveFontSwitchWidget::onActivationStateChanged(AbstractAsynchronousCommand::State state)
{
    if (state == AbstractAsynchronousCommand::Canceled) {
        showResult(QStringLiteral("Canceled"));
        return;
    }
    if (state != AbstractAsynchronousCommand::Finished && state != AbstractAsynchronousCommand::Failed)
        return;
    const auto results = m_activationCommand->results();
    if (results.isEmpty())
        return;
    const int code = results.constBegin()->result;
    if (code == FontActivityChangeCommand::Success && state == AbstractAsynchronousCommand::Failed) {
        showResult(unrecordedText(*m_activationCommand, tr("Activated in the system")));
        return;
    }
    // Success gets its text here because failureText() returns an empty one for it.
    const QString text = code == FontActivityChangeCommand::Success ? QStringLiteral("Activated") : failureText(code);
    if (!text.isEmpty())
        showResult(text);
}

void ActiveFontSwitchWidget::showResult(const QString &text)
{
    m_waitIndicator->stopAnimation();
    m_lblResult->setText(text);
    m_stackedWidget->setCurrentIndex(2);
    // Emitted last, so a listener that measures the widget finds the new text and page in place.
    emit resultShown();
}
