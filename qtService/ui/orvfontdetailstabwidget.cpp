/*
 * Hosts three font detail pages in tabs and passes the group list, current font and current group
 * on to them. The calls go to the wrappers in m_outerPages, which decide when the page inside is
 * brought up to date, so feeding a page directly would bypass them. The base class gets each value
 * first, so that this widget's own getters agree with its pages.
 */
#include "orvfontdetailstabwidget.h"

#include "fontgroup.h"
#include "fontgrouplist.h"
#include "orvcharactermapwidget.h"
#include "orvdelayedupdatefontdetailswidget.h"
#include "orvfontdetailstablewidget.h"
#include "orvupdatewhenvisiblefontdetailswidget.h"
#include "orvwaterfallwidget.h"
#include "staticfont.h"

#include <QTabWidget>
#include <QVBoxLayout>

OrvFontDetailsTabWidget::OrvFontDetailsTabWidget(QWidget *parent) : OrvAbstractFontDetailsWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    m_characterMap = new OrvCharacterMapWidget;
    m_waterfall = new OrvWaterfallWidget;
    m_details = new OrvFontDetailsTableWidget;
    // The delay is the outer wrapper and the visibility check the inner one, so a change goes
    // through the delay before visibility is considered.
    const auto delayed = [](OrvAbstractFontDetailsWidget *page) {
        return new OrvDelayedUpdateFontDetailsWidget(new OrvUpdateWhenVisibleFontDetailsWidget(page), DelayMs);
    };
    // The order is that of the tabs added below. The details page has no delay.
    m_outerPages = {delayed(m_characterMap), delayed(m_waterfall), new OrvUpdateWhenVisibleFontDetailsWidget(m_details)};
    m_tabs->addTab(m_outerPages[0], tr("Character Map"));
    m_tabs->addTab(m_outerPages[1], tr("Waterfall"));
    m_tabs->addTab(m_outerPages[2], tr("Details"));
}

void OrvFontDetailsTabWidget::setUserGroupList(QSharedPointer<FontGroupList> list)
{
    OrvAbstractFontDetailsWidget::setUserGroupList(list);
    for (OrvAbstractFontDetailsWidget *page : qAsConst(m_outerPages))
        page->setUserGroupList(list);
}

void OrvFontDetailsTabWidget::setCurrentFont(QSharedPointer<vez::StaticFont> font)
{
    OrvAbstractFontDetailsWidget::setCurrentFont(font);
    for (OrvAbstractFontDetailsWidget *page : qAsConst(m_outerPages))
        page->setCurrentFont(font);
}

void OrvFontDetailsTabWidget::setCurrentGroup(QSharedPointer<FontGroup> group)
{
    OrvAbstractFontDetailsWidget::setCurrentGroup(group);
    for (OrvAbstractFontDetailsWidget *page : qAsConst(m_outerPages))
        page->setCurrentGroup(group);
}
