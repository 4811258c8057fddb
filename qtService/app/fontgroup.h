#pragma once

#include "fontcollectioninterface.h"

#include <QList>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>

using FontCollectionInterfacePtr = QSharedPointer<FontCollectionInterface>;

// A set of fonts defined over a source collection: it keeps the ids of the
// source fonts that belong to it, follows the source's signals to keep them
// current, and answers queries by asking the source, restricted to its ids.
// By default membership is a criteria tree; other groups override the three
// source slots.
//
// The slots run in the group's thread; queries may come from any thread.
// The member list has a lock of its own, never held while the source is
// asked or a signal is emitted.
class FontGroup : public FontCollectionInterface
{
    Q_OBJECT

public:
    FontGroup(FontCollectionInterfacePtr source, const QString &name);
    ~FontGroup() override;

    // Stores the criteria and takes the matching source fonts as members,
    // without a signal.
    void setCriteria(SearchCriteriaPtr criteria);
    SearchCriteriaPtr criteria() const;
    // Emits nameChanged() every time, also for the same name.
    void setName(const QString &name);
    FontCollectionInterfacePtr source() const { return m_source; }

    // A copy of the criteria (a new And root when there are none, or when the
    // root is no And group) narrowed to the given ids.
    static SearchCriteriaPtr narrowedToIds(const SearchCriteriaPtr &criteria, const QList<int> &ids);

public slots:
    QList<StaticFontPtr> fonts() override;
    StaticFontPtr font(int id) override;
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr criteria) override;
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly) override;
    QList<int> findMatchingFontIds(SearchCriteriaPtr criteria) override;
    QList<int> fontIds() override;
    bool containsFont(StaticFontPtr font) override;
    bool contains(int id) override;
    int fontCount() override;
    bool isEmpty() override;

    virtual QString name() const;

    virtual void onFontsAddedToSource(QList<int> fontIdList);
    virtual void onFontsRemovedFromSource(QList<int> fontIdList);
    virtual void onSourceFontsChanged(QList<int> fontIdList);

signals:
    void nameChanged();

protected:
    // The member list as it is now.
    QList<int> memberIds() const;
    void setMemberIds(const QList<int> &ids);
    // Appends the ids that are no members yet and returns them: a signal
    // that arrives late (an add queued behind a change of the same font)
    // must not list a font twice.
    QList<int> appendMemberIds(const QList<int> &ids);
    // Takes every occurrence of the ids out of the member list.
    void removeMemberIds(const QList<int> &ids);
    // The end of a change in the source: of the changed ids, the matched ones
    // join or stay (fontsAdded, fontsChanged), the others leave (fontsRemoved).
    void applyChangedMatches(const QList<int> &changedIds, const QList<int> &matched);

private:
    mutable QReadWriteLock m_lock;
    QList<int> m_fontIds;
    const FontCollectionInterfacePtr m_source;
    QString m_name;
    SearchCriteriaPtr m_criteria;
};

using FontGroupPtr = QSharedPointer<FontGroup>;
