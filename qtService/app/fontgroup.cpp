/*
 * Keeps a named, live subset of a font collection as a list of font ids, while the font records
 * themselves stay with the source. The criteria decide which fonts belong: setting them queries
 * the source once for the full list, and afterwards the source's signals drive small queries over
 * just the ids they report. Searches within the group go back to the source with the member ids as
 * an extra restriction. Member ids, criteria and name share one lock, which is held only for
 * reading or changing them, not during queries or signals.
 */
#include "fontgroup.h"

#include "fontgroupfindmathingfontscommand.h"
#include "orvfontrepository.h"
#include "searchcriteria.h"

#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

namespace {

const QString idProperty = QStringLiteral("id");

} // namespace

// Without criteria the group starts with every id the source has; without a source it starts empty
// and follows nothing.
FontGroup::FontGroup(FontCollectionInterfacePtr source, const QString &name)
    : m_source(std::move(source))
    , m_name(name)
{
    // Queued connections can carry the id lists of these signals only once the type is registered
    // by name.
    qRegisterMetaType<QList<int>>("QList<int>");
    if (m_source)
        m_fontIds = m_source->fontIds();

    connect(this, &FontGroup::fontsAdded, this, &FontGroup::fontCountChanged);
    connect(this, &FontGroup::fontsRemoved, this, &FontGroup::fontCountChanged);
    if (!m_source)
        return;
    // Connected ahead of the branch below, so removals are followed the same way for either kind
    // of source.
    connect(m_source.data(), &FontCollectionInterface::fontsRemoved, this, &FontGroup::onFontsRemovedFromSource);
    // Over the library the group follows every write as it happens, also
    // while a scan holds the library's own signals back: what a scan stored
    // and what was answered as done are in the group at once.
    if (auto *library = qobject_cast<OrvFontRepository *>(m_source.data())) {
        connect(library, &OrvFontRepository::fontsAddedAtOnce, this, &FontGroup::onFontsAddedToSource);
        connect(library, &OrvFontRepository::fontsChangedAtOnce, this, &FontGroup::onSourceFontsChanged);
        // Going on would connect the library's ordinary signals too, and one write could then be
        // handled twice.
        return;
    }
    connect(m_source.data(), &FontCollectionInterface::fontsAdded, this, &FontGroup::onFontsAddedToSource);
    connect(m_source.data(), &FontCollectionInterface::fontsChanged, this, &FontGroup::onSourceFontsChanged);
}

FontGroup::~FontGroup() = default;

// Builds criteria that match only within the given ids. An Or(A, B) with ids 3 and 5 becomes
// And(Or(A, B), id in {3, 5}); null criteria leave the id condition alone.
SearchCriteriaPtr FontGroup::narrowedToIds(const SearchCriteriaPtr &criteria, const QList<int> &ids)
{
    SearchCriteriaPtr root;
    if (criteria && criteria->logicalOperator() == SearchCriteria::And) {
        // The clone keeps the id condition out of the caller's criteria, here often the group's
        // own, which would otherwise gather one more with each query.
        root = SearchCriteria::clone(criteria);
    } else {
        // Only an And root is narrowed by one more child; anything else is
        // kept whole under a new one.
        root = SearchCriteria::createAnd();
        if (criteria && criteria->isValid())
            root->addChild(criteria);
    }
    root->addChild(SearchCriteria::createIn(idProperty, QVariant::fromValue(ids)));
    return root;
}

// Replaces the whole member list and emits no signal, so a caller that shows the group has to
// refresh by itself. The query runs before the lock is taken; criteria and ids then change
// together.
void FontGroup::setCriteria(SearchCriteriaPtr criteria)
{
    const QList<int> ids = m_source ? m_source->findMatchingFontIds(criteria) : QList<int>();
    QWriteLocker locker(&m_lock);
    m_criteria = std::move(criteria);
    m_fontIds = ids;
}

SearchCriteriaPtr FontGroup::criteria() const
{
    QReadLocker locker(&m_lock);
    return m_criteria;
}

void FontGroup::setName(const QString &name)
{
    {
        QWriteLocker locker(&m_lock);
        m_name = name;
    }
    // Emitted after the lock is released, since a directly connected slot that calls name() would
    // otherwise block.
    emit nameChanged();
}

QString FontGroup::name() const
{
    QReadLocker locker(&m_lock);
    return m_name;
}

// ---- members

QList<int> FontGroup::memberIds() const
{
    QReadLocker locker(&m_lock);
    return m_fontIds;
}

// Takes the list as it is: no check against source or criteria, no removal of duplicates, no
// signal.
void FontGroup::setMemberIds(const QList<int> &ids)
{
    QWriteLocker locker(&m_lock);
    m_fontIds = ids;
}

// Returns only the ids that were really new, in the order given: members 1, 2 and ids 2, 3, 3 give
// 3. Test and append share one write lock, so two threads cannot both add the same id.
QList<int> FontGroup::appendMemberIds(const QList<int> &ids)
{
    QWriteLocker locker(&m_lock);
    QSet<int> present(m_fontIds.cbegin(), m_fontIds.cend());
    QList<int> appended;
    for (int id : ids) {
        if (present.contains(id))
            continue;
        present.insert(id);
        appended.append(id);
    }
    m_fontIds.append(appended);
    return appended;
}

void FontGroup::removeMemberIds(const QList<int> &ids)
{
    const QSet<int> gone(ids.cbegin(), ids.cend());
    QWriteLocker locker(&m_lock);
    m_fontIds.erase(std::remove_if(m_fontIds.begin(), m_fontIds.end(),
                                   [&gone](int id) { return gone.contains(id); }),
                    m_fontIds.end());
}

// ---- queries

QList<int> FontGroup::fontIds()
{
    return memberIds();
}

bool FontGroup::contains(int id)
{
    return fontIds().contains(id);
}

bool FontGroup::containsFont(StaticFontPtr font)
{
    return font && contains(font->id());
}

int FontGroup::fontCount()
{
    return fontIds().size();
}

bool FontGroup::isEmpty()
{
    return fontIds().isEmpty();
}

// An id outside the group gives null even when the source has that font.
StaticFontPtr FontGroup::font(int id)
{
    if (!m_source || !contains(id))
        return StaticFontPtr();
    return m_source->font(id);
}

QList<StaticFontPtr> FontGroup::fonts()
{
    if (!m_source)
        return {};
    return m_source->findMatchingFonts(narrowedToIds(SearchCriteriaPtr(), fontIds()));
}

// The member ids are read here, so a command already created does not see later changes to the
// group.
FindMathingFontsCommandPtr FontGroup::createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly)
{
    return FindMathingFontsCommandPtr(
        new FontGroupFindMathingFontsCommand(std::move(criteria), m_source, fontIds(), idsOnly));
}

// Blocks the calling thread until the command has finished.
QList<StaticFontPtr> FontGroup::findMatchingFonts(SearchCriteriaPtr criteria)
{
    const FindMathingFontsCommandPtr command = createFindMatchingFontsCommand(std::move(criteria), false);
    command->start();
    command->waitForFinished();
    return command->fonts();
}

QList<int> FontGroup::findMatchingFontIds(SearchCriteriaPtr criteria)
{
    const FindMathingFontsCommandPtr command = createFindMatchingFontsCommand(std::move(criteria), true);
    command->start();
    command->waitForFinished();
    return command->fontIds();
}

// ---- following the source

void FontGroup::onFontsAddedToSource(QList<int> fontIdList)
{
    if (!m_source || fontIdList.isEmpty())
        return;
    const QList<int> matched = m_source->findMatchingFontIds(narrowedToIds(criteria(), fontIdList));
    // Ids that are members already drop out here, so a repeated report emits nothing.
    const QList<int> added = appendMemberIds(matched);
    if (!added.isEmpty())
        emit fontsAdded(added);
}

// Needs no query, as leaving the source ends membership whatever the criteria say. Members 4, 7
// and a report of 7, 9, 7 remove and announce 7 once.
void FontGroup::onFontsRemovedFromSource(QList<int> fontIdList)
{
    const QList<int> members = memberIds();
    const QSet<int> memberSet(members.cbegin(), members.cend());
    QList<int> removed;
    QSet<int> seen;
    for (int id : qAsConst(fontIdList)) {
        if (memberSet.contains(id) && !seen.contains(id)) {
            removed.append(id);
            seen.insert(id);
        }
    }
    if (removed.isEmpty())
        return;
    removeMemberIds(removed);
    emit fontsRemoved(removed);
}

void FontGroup::onSourceFontsChanged(QList<int> fontIdList)
{
    if (fontIdList.isEmpty())
        return;
    // A failed query answers nothing: every changed id then counts as no
    // longer matching.
    const QList<int> matched = m_source ? m_source->findMatchingFontIds(narrowedToIds(criteria(), fontIdList))
                                        : QList<int>();
    applyChangedMatches(fontIdList, matched);
}

// Sorts the changed ids by membership before and match now. With members 1, 2, changed 1, 2, 3, 4
// and matched 2, 3, it announces 3 as added, 1 and 4 as removed and 2 as changed.
void FontGroup::applyChangedMatches(const QList<int> &changedIds, const QList<int> &matched)
{
    QSet<int> changed(changedIds.cbegin(), changedIds.cend());
    const QList<int> members = memberIds();
    const QSet<int> memberSet(members.cbegin(), members.cend());
    QSet<int> stillIn;
    QSet<int> newlyIn;
    for (int id : matched) {
        if (memberSet.contains(id))
            stillIn.insert(id);
        else
            newlyIn.insert(id);
        changed.remove(id);
    }
    // Added, removed, changed: receivers rely on this order. The removed list
    // holds every changed id that does not match, members or not.
    if (!newlyIn.isEmpty())
        emit fontsAdded(appendMemberIds(newlyIn.values()));
    if (!changed.isEmpty()) {
        const QList<int> removed = changed.values();
        removeMemberIds(removed);
        emit fontsRemoved(removed);
    }
    if (!stillIn.isEmpty())
        emit fontsChanged(stillIn.values());
}
