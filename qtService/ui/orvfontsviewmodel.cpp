/*
 * Puts a sorting proxy in front of the font table that OrvFontsViewModelPrivate fills and draws.
 * Views hand in proxy indexes, which are mapped to source rows before the source is asked. A
 * change of the filter state goes to the source as new search criteria, and the source then loads
 * matching fonts. The constructor restores that state before the source gets its first criteria,
 * and the destructor saves it before the source goes.
 */
#include "orvfontsviewmodel.h"

#include "orvfontsviewmodelprivate.h"
#include "orvuisettings.h"

OrvFontsViewModel::OrvFontsViewModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(new OrvFontsViewModelPrivate(this))
{
    m_filtersState.setSearchFields({0, 1});
    setSourceModel(m_source);
    setSortRole(OrvFontsViewModelPrivate::SortRole);
    connect(&m_filtersState, &FontFiltersState::changed, this, &OrvFontsViewModel::onFilteringCriteriaChanged);
    connect(m_source, &OrvFontsViewModelPrivate::filteringStatusChanged, this,
            &OrvFontsViewModel::filteringStatusChanged);
    setDynamicSortFilter(true);
    // Only a readable stored state replaces the defaults (and their search
    // fields); the assignment emits nothing.
    FontFiltersState stored;
    if (stored.restoreFrom(OrvUiSettings::instance()->value(OrvUiSettings::SidFilteringCriteria)))
        m_filtersState = stored;
    // The first load uses the stored criteria; nothing else needs to write
    // them back to get them applied.
    m_source->buildCriteria(m_filtersState);
}

OrvFontsViewModel::~OrvFontsViewModel()
{
    OrvUiSettings::instance()->setValue(OrvUiSettings::SidFilteringCriteria, QVariant::fromValue(m_filtersState));
    // Detached before the delete, so the proxy never refers to a source that is gone.
    setSourceModel(nullptr);
    delete m_source;
}

// The search command has already left out the fonts that don't match, so each source row is shown.
bool OrvFontsViewModel::filterAcceptsRow(int, const QModelIndex &) const
{
    return true;
}

// Two invalid values compare false both ways, which keeps the ordering strict.
bool OrvFontsViewModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant l = left.data(sortRole());
    const QVariant r = right.data(sortRole());
    if (!l.isValid() || !r.isValid())
        return !l.isValid() && r.isValid();
    return QSortFilterProxyModel::lessThan(left, right);
}

StaticFontPtr OrvFontsViewModel::font(const QModelIndex &index) const
{
    return m_source->fontAt(mapToSource(index));
}

FontGroupPtr OrvFontsViewModel::fontGroup() const
{
    return m_source->fontGroup();
}

void OrvFontsViewModel::setFontGroup(FontGroupPtr group)
{
    m_source->setFontGroup(group);
}

void OrvFontsViewModel::setSystemFontsGroup(FontGroupPtr group)
{
    m_source->setSystemFontsGroup(group);
}

void OrvFontsViewModel::setDuplicateFontsGroup(FontGroupPtr group)
{
    m_source->setDuplicateFontsGroup(group);
}

QString OrvFontsViewModel::cellText(const QModelIndex &index) const
{
    return m_source->cellText(mapToSource(index));
}

// Passed on unmapped, unlike the index given to font().
void OrvFontsViewModel::cancelPreviews(const QModelIndexList &indexes)
{
    m_source->cancelPreviews(indexes);
}

void OrvFontsViewModel::setPreviewText(QString text)
{
    m_source->setPreviewText(text);
}

void OrvFontsViewModel::setPreviewSize(int size)
{
    m_source->setPreviewSize(size);
}

void OrvFontsViewModel::onFilteringCriteriaChanged()
{
    m_source->buildCriteria(m_filtersState);
}
