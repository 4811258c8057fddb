/*
 * Draws a spinner turned by the widget's own timer. m_timerId doubles as the running flag, with -1
 * meaning stopped, so each method that starts or kills the timer must keep it in step. Ticks
 * advance m_angle and ask for a repaint.
 */
#include "qprogressindicator.h"

#include <QPainter>
#include <QTimerEvent>

// Fractions are cut off. Width 20 gives outer radius 9 (9.5), inner radius 3 (3.61), bar height 6,
// bar width 2 (2.1) and corner radius 1.
QProgressIndicator::BarGeometry QProgressIndicator::barGeometry(int width)
{
    BarGeometry bars;
    bars.outerRadius = int((width - 1) * 0.5);
    bars.innerRadius = int((width - 1) * 0.5 * 0.38);
    bars.barHeight = bars.outerRadius - bars.innerRadius;
    bars.barWidth = int(width > 32 ? bars.barHeight * 0.23 : bars.barHeight * 0.35);
    bars.cornerRadius = bars.barWidth / 2;
    return bars;
}

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize QProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::startAnimation()
{
    // Starting again resets the angle but never adds a second timer.
    m_angle = 0;
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay, Qt::CoarseTimer);
}

void QProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    // A running timer keeps its old interval, so it is replaced; a stopped spinner only stores the
    // delay.
    const bool running = m_timerId != -1;
    if (running)
        killTimer(m_timerId);
    m_delay = delay;
    m_timerId = running ? startTimer(m_delay, Qt::CoarseTimer) : -1;
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    m_angle = (m_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!m_displayedWhenStopped && !isAnimated())
        return;

    const int width = qMin(this->width(), height());
    const BarGeometry bars = barGeometry(width);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bar lies above the origin, so moving the origin to the centre and rotating places it on
    // the circle.
    const QRect bar(int(-bars.barWidth * 0.5), -(bars.innerRadius + bars.barHeight), bars.barWidth, bars.barHeight);
    for (int i = 0; i < 12; ++i) {
        QColor color = m_color;
        // Bar 0 is opaque, bar 6 half transparent and bar 11 nearly invisible. Each lies 30
        // degrees behind the one before, the same angle as one tick.
        color.setAlphaF(1.0 - (i / 12.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.save();
        painter.translate(rect().center());
        painter.rotate(m_angle - i * 30.0);
        painter.drawRoundedRect(bar, bars.cornerRadius, bars.cornerRadius);
        painter.restore();
    }
}
