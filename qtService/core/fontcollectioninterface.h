#pragma once

#include "findmathingfontscommand.h"
#include "staticfont.h"

#include <QList>
#include <QObject>

// An observable set of fonts identified by id: the whole library and every
// font group answer the same queries and announce the same changes.
class FontCollectionInterface : public QObject
{
    Q_OBJECT

public:
    FontCollectionInterface() = default;

public slots:
    virtual QList<StaticFontPtr> fonts() = 0;
    virtual StaticFontPtr font(int id) = 0;
    virtual QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr criteria) = 0;
    virtual FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly) = 0;
    virtual QList<int> findMatchingFontIds(SearchCriteriaPtr criteria) = 0;
    virtual QList<int> fontIds() = 0;
    virtual bool containsFont(StaticFontPtr font) = 0;
    virtual bool contains(int id) = 0;
    virtual int fontCount() = 0;
    virtual bool isEmpty() = 0;

signals:
    void fontsAdded(QList<int> fontIdList);
    void fontsRemoved(QList<int> fontIdList);
    void fontsChanged(QList<int> fontIdList);
    void fontCountChanged();
};
