#pragma once

#include "fontfiltersstate.h"
#include "fontgroup.h"

#include <QSortFilterProxyModel>

class OrvFontsViewModelPrivate;

// The font list model the view and the window use: sorts the rows of its own
// OrvFontsViewModelPrivate by the sort role, passes every row, and owns the
// filter state, read from the settings once at construction and written once
// at destruction.
class OrvFontsViewModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit OrvFontsViewModel(QObject *parent = nullptr);
    ~OrvFontsViewModel() override;

    StaticFontPtr font(const QModelIndex &index) const;
    FontGroupPtr fontGroup() const;
    void setFontGroup(FontGroupPtr group);
    void setSystemFontsGroup(FontGroupPtr group);
    void setDuplicateFontsGroup(FontGroupPtr group);
    FontFiltersState *filtersState() { return &m_filtersState; }
    QString cellText(const QModelIndex &index) const;
    // Source-model indexes, as the view collects them.
    void cancelPreviews(const QModelIndexList &indexes);
    OrvFontsViewModelPrivate *sourceFontsModel() const { return m_source; }

public slots:
    void setPreviewText(QString text);
    void setPreviewSize(int size);
    void onFilteringCriteriaChanged();

signals:
    void filteringStatusChanged(bool filtering);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    // An invalid value (a freed record) sorts before any valid one.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    OrvFontsViewModelPrivate *m_source;
    FontFiltersState m_filtersState;
};
