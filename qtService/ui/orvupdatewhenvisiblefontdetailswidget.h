#pragma once

#include "orvabstractfontdetailswidget.h"

#include <QPointer>

// Passes changes to the wrapped page while it is visible; a change made
// while hidden waits until the page is shown, and only the latest arrives.
class OrvUpdateWhenVisibleFontDetailsWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    explicit OrvUpdateWhenVisibleFontDetailsWidget(OrvAbstractFontDetailsWidget *page, QWidget *parent = nullptr);

    void setUserGroupList(QSharedPointer<FontGroupList> list) override;
    void setCurrentFont(QSharedPointer<vez::StaticFont> font) override;
    void setCurrentGroup(QSharedPointer<FontGroup> group) override;

    OrvAbstractFontDetailsWidget *page() const { return m_page; }

protected:
    void showEvent(QShowEvent *event) override;

protected slots:
    void updateView() override {}

private:
    QPointer<OrvAbstractFontDetailsWidget> m_page;
    bool m_pending = false;
};
