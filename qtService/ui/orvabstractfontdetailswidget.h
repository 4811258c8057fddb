#pragma once

#include <QSharedPointer>
#include <QWeakPointer>
#include <QWidget>

class FontGroup;
class FontGroupList;
namespace vez {
class StaticFont;
}

// A page of the font details: it follows the user group list, the current
// font and the current group the window gives it, without keeping any of
// them alive, and redraws when the list or the font changes.
class OrvAbstractFontDetailsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit OrvAbstractFontDetailsWidget(QWidget *parent = nullptr);

    virtual void setUserGroupList(QSharedPointer<FontGroupList> list);
    virtual void setCurrentFont(QSharedPointer<vez::StaticFont> font);
    virtual void setCurrentGroup(QSharedPointer<FontGroup> group);

    // Strong references; null when nothing is stored or the object is gone.
    QSharedPointer<FontGroupList> userGroupList() const { return m_userGroupList.toStrongRef(); }
    QSharedPointer<vez::StaticFont> currentFont() const { return m_currentFont.toStrongRef(); }
    QSharedPointer<FontGroup> currentGroup() const { return m_currentGroup.toStrongRef(); }
    // Whether the page was given this font last and it is still there. A
    // font removed from the library is gone from the page's reference but
    // still drawn: giving null then clears the page.
    bool holdsFont(const QSharedPointer<vez::StaticFont> &font) const;

protected slots:
    virtual void updateView() = 0;

protected:
    // For the wrapper pages: the wrapped page fills this one.
    void wrapPage(QWidget *page);
    // Passes each stored reference (list, font, group, in this order) to the
    // page whose own differs.
    void passReferencesTo(OrvAbstractFontDetailsWidget *page) const;

private:
    QWeakPointer<FontGroupList> m_userGroupList;
    QWeakPointer<vez::StaticFont> m_currentFont;
    bool m_fontGiven = false;
    QWeakPointer<FontGroup> m_currentGroup;
};
