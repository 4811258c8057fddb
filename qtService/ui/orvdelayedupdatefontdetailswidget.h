#pragma once

#include "orvabstractfontdetailswidget.h"

#include <QPointer>
#include <QTimer>

// Holds changes back until they have settled for an interval, then passes
// the latest references to the wrapped page once.
class OrvDelayedUpdateFontDetailsWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    OrvDelayedUpdateFontDetailsWidget(OrvAbstractFontDetailsWidget *page, int intervalMs,
                                      QWidget *parent = nullptr);

    void setUserGroupList(QSharedPointer<FontGroupList> list) override;
    void setCurrentFont(QSharedPointer<vez::StaticFont> font) override;
    void setCurrentGroup(QSharedPointer<FontGroup> group) override;

    OrvAbstractFontDetailsWidget *page() const { return m_page; }

protected slots:
    void updateView() override {}

private slots:
    void onDelayTimeout();

private:
    void restartTimer();

    QPointer<OrvAbstractFontDetailsWidget> m_page;
    QTimer m_timer;
};
