#pragma once

#include "orvabstractfontdetailswidget.h"

#include <QVector>

class OrvCharacterMapWidget;
class OrvFontDetailsTableWidget;
class OrvWaterfallWidget;
class QTabWidget;

// The details area of the font manager window: tabs "Character Map",
// "Waterfall" and "Details". The window gives it the user group list, the
// current font and the current group; each page is redrawn only while it
// is visible, the two glyph pages once a burst of changes has settled.
class OrvFontDetailsTabWidget : public OrvAbstractFontDetailsWidget
{
    Q_OBJECT
public:
    static constexpr int DelayMs = 500;

    explicit OrvFontDetailsTabWidget(QWidget *parent = nullptr);

    void setUserGroupList(QSharedPointer<FontGroupList> list) override;
    void setCurrentFont(QSharedPointer<vez::StaticFont> font) override;
    void setCurrentGroup(QSharedPointer<FontGroup> group) override;

    QTabWidget *tabWidget() const { return m_tabs; }
    OrvCharacterMapWidget *characterMapPage() const { return m_characterMap; }
    OrvWaterfallWidget *waterfallPage() const { return m_waterfall; }
    OrvFontDetailsTableWidget *detailsPage() const { return m_details; }

protected slots:
    void updateView() override {}

private:
    QTabWidget *m_tabs;
    OrvCharacterMapWidget *m_characterMap;
    OrvWaterfallWidget *m_waterfall;
    OrvFontDetailsTableWidget *m_details;
    QVector<OrvAbstractFontDetailsWidget *> m_outerPages;
};
