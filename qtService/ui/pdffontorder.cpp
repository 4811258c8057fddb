/*
 * Reorders a list of font ids in place: priority fonts, then the other known fonts, then ids
 * without a record. One pass collects the sort keys, and the list is rebuilt from them after
 * sorting.
 */
#include "pdffontorder.h"

#include "vezpdfgenerator.h"

#include <algorithm>
#include <vector>

namespace {

struct OrderKey
{
    int id = 0;
    bool priority = false;
    QString name;
};

} // namespace

void sortFontIdsByPriority(QList<int> &fontIds, const QStringList &priorityNames,
                           const FontCollectionInterfacePtr &source)
{
    std::vector<OrderKey> present;
    QList<int> missing;
    present.reserve(size_t(fontIds.size()));
    for (int id : qAsConst(fontIds)) {
        // A null source makes every id count as missing, so the list keeps its order.
        const StaticFontPtr font = source ? source->font(id) : StaticFontPtr();
        if (!font) {
            missing.append(id);
            continue;
        }
        // Nothing separates the two names, so family "A" with style "bC" sorts the same as "Ab"
        // with "C".
        present.push_back({id, !priorityNames.isEmpty() && priorityNames.contains(font->postScriptName()),
                           font->familyName() + font->styleName()});
    }
    // The stable sort keeps fonts with equal keys in their given order.
    std::stable_sort(present.begin(), present.end(), [](const OrderKey &a, const OrderKey &b) {
        if (a.priority != b.priority)
            return a.priority;
        // QString's operator< compares UTF-16 code units.
        return a.name < b.name;
    });
    fontIds.clear();
    for (const OrderKey &key : present)
        fontIds.append(key.id);
    fontIds.append(missing);
}

void sortFontIdsByPriority(QList<int> &fontIds, const QStringList &priorityNames)
{
    sortFontIdsByPriority(fontIds, priorityNames, VEZPdfGenerator::fontRepository());
}
