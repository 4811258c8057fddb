/*
 * Stores each new reference at once through the base class but restarts one timer with it, so the
 * wrapped page gets them only after a quiet interval.
 */
#include "orvdelayedupdatefontdetailswidget.h"

#include "fontgroup.h"
#include "fontgrouplist.h"
#include "staticfont.h"

OrvDelayedUpdateFontDetailsWidget::OrvDelayedUpdateFontDetailsWidget(OrvAbstractFontDetailsWidget *page,
                                                                     int intervalMs, QWidget *parent)
    : OrvAbstractFontDetailsWidget(parent), m_page(page)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &OrvDelayedUpdateFontDetailsWidget::onDelayTimeout);
    wrapPage(page);
}

void OrvDelayedUpdateFontDetailsWidget::setUserGroupList(QSharedPointer<FontGroupList> list)
{
    OrvAbstractFontDetailsWidget::setUserGroupList(list);
    restartTimer();
}

void OrvDelayedUpdateFontDetailsWidget::setCurrentFont(QSharedPointer<vez::StaticFont> font)
{
    OrvAbstractFontDetailsWidget::setCurrentFont(font);
    restartTimer();
}

void OrvDelayedUpdateFontDetailsWidget::setCurrentGroup(QSharedPointer<FontGroup> group)
{
    OrvAbstractFontDetailsWidget::setCurrentGroup(group);
    restartTimer();
}

void OrvDelayedUpdateFontDetailsWidget::restartTimer()
{
    // Starting a running timer begins the interval anew: with 300 ms, changes at 0, 100 and 200
    // reach the page once, at 500.
    if (m_page)
        m_timer.start();
}

void OrvDelayedUpdateFontDetailsWidget::onDelayTimeout()
{
    if (!m_page)
        return;
    // The timer repeats by default, so it is stopped here.
    m_timer.stop();
    passReferencesTo(m_page);
}
