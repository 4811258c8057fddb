/*
 * Holds the list, font and group of a details page as weak references and hands them on to a
 * wrapped page. Each setter returns early when its value is already held; a new list or font then
 * calls the subclass's updateView(), while a new group is only stored.
 */
#include "orvabstractfontdetailswidget.h"

#include "fontgroup.h"
#include "fontgrouplist.h"
#include "staticfont.h"

#include <QVBoxLayout>

OrvAbstractFontDetailsWidget::OrvAbstractFontDetailsWidget(QWidget *parent) : QWidget(parent) {}

void OrvAbstractFontDetailsWidget::setUserGroupList(QSharedPointer<FontGroupList> list)
{
    if (userGroupList() == list)
        return;
    m_userGroupList = list;
    updateView();
}

void OrvAbstractFontDetailsWidget::setCurrentFont(QSharedPointer<vez::StaticFont> font)
{
    if (holdsFont(font))
        return;
    m_currentFont = font;
    // The weak reference turns null when the font goes; this flag still tells that a font was
    // given.
    m_fontGiven = !font.isNull();
    updateView();
}

bool OrvAbstractFontDetailsWidget::holdsFont(const QSharedPointer<vez::StaticFont> &font) const
{
    // Once a given font is gone, null compares as true == false here, so setCurrentFont(null) goes
    // on to redraw.
    return m_fontGiven == !font.isNull() && currentFont() == font;
}

void OrvAbstractFontDetailsWidget::setCurrentGroup(QSharedPointer<FontGroup> group)
{
    if (currentGroup() == group)
        return;
    m_currentGroup = group;
}

void OrvAbstractFontDetailsWidget::wrapPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (page)
        layout->addWidget(page);
}

void OrvAbstractFontDetailsWidget::passReferencesTo(OrvAbstractFontDetailsWidget *page) const
{
    if (page->userGroupList() != userGroupList())
        page->setUserGroupList(userGroupList());
    // Comparing the pointers alone would find null equal to null and leave a vanished font drawn
    // on the page.
    if (!page->holdsFont(currentFont()))
        page->setCurrentFont(currentFont());
    if (page->currentGroup() != currentGroup())
        page->setCurrentGroup(currentGroup());
}
