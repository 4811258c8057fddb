/*
 * Holds back updates of a wrapped page while it cannot be seen. Each setter first stores the new
 * reference in the base class, then passes it on when visible or just sets m_pending when hidden.
 * The next show event hands over the stored references, so several hidden changes cost one pass.
 */
#include "orvupdatewhenvisiblefontdetailswidget.h"

#include "fontgroup.h"
#include "fontgrouplist.h"
#include "staticfont.h"

OrvUpdateWhenVisibleFontDetailsWidget::OrvUpdateWhenVisibleFontDetailsWidget(OrvAbstractFontDetailsWidget *page,
                                                                             QWidget *parent)
    : OrvAbstractFontDetailsWidget(parent), m_page(page)
{
    wrapPage(page);
}

void OrvUpdateWhenVisibleFontDetailsWidget::setUserGroupList(QSharedPointer<FontGroupList> list)
{
    OrvAbstractFontDetailsWidget::setUserGroupList(list);
    // Also false while a parent is hidden, for instance on a tab that is not current.
    if (!isVisible())
        m_pending = true;
    else if (m_page && m_page->userGroupList() != list)
        m_page->setUserGroupList(list);
}

void OrvUpdateWhenVisibleFontDetailsWidget::setCurrentFont(QSharedPointer<vez::StaticFont> font)
{
    OrvAbstractFontDetailsWidget::setCurrentFont(font);
    if (!isVisible())
        m_pending = true;
    else if (m_page && !m_page->holdsFont(font))
        m_page->setCurrentFont(font);
}

void OrvUpdateWhenVisibleFontDetailsWidget::setCurrentGroup(QSharedPointer<FontGroup> group)
{
    OrvAbstractFontDetailsWidget::setCurrentGroup(group);
    if (!isVisible())
        m_pending = true;
    else if (m_page && m_page->currentGroup() != group)
        m_page->setCurrentGroup(group);
}

void OrvUpdateWhenVisibleFontDetailsWidget::showEvent(QShowEvent *event)
{
    OrvAbstractFontDetailsWidget::showEvent(event);
    // Shown again without a change in between, the page is left as it is.
    if (!m_pending)
        return;
    if (m_page)
        passReferencesTo(m_page);
    m_pending = false;
}
