/*
 * Keeps the values of the font list's filters, translates them into a SearchCriteria tree and
 * saves them to a stream. Setters change one field and announce it; buildCriteria() reads the
 * fields and adds nodes for those that narrow the search. Copying, restoring and reading from a
 * stream end in copyFields(), which emits nothing. A new field has to be added to copyFields(),
 * operator== and both stream operators, or it gets lost or goes unnoticed on one of these paths.
 */
#include "fontfiltersstate.h"

#include "orvdatastreamlists.h"
#include "searchcriteria.h"

#include <QDataStream>
#include <QRegularExpression>
#include <QSet>
#include <QVariant>

namespace {

// One band of the weight, width and optical-size filters: band 1 lies below
// the first bound, band n from bound n-1 up to below bound n, band 5 from the
// last bound up.
struct Band
{
    const char *property;
    // Ascending. Four bounds make five bands, and addBand() picks them by value - 2 (lower) and
    // value - 1 (upper).
    int bounds[4];
};

const Band WeightBand{"hwe", {100, 170, 250, 500}};
const Band WidthBand{"specificWidth", {800, 1400, 1800, 2500}};
const Band OpticalSizeBand{"opticalSize", {70, 130, 200, 300}};
// The first bound is 0 because upright is a band of its own: exactly 0, above 0 to below 15, 15 to
// below 30, 30 to below 45, and 45 up.
const Band AngleBand{"italicAngle", {0, 15, 30, 45}};

// Adds at most two conditions to the root, which together enclose the band. Weight 3 gives hwe
// from 170 up to below 250; weight 5 gives only hwe from 500 up.
void addBand(const SearchCriteriaPtr &root, const Band &band, int value)
{
    // 0 is the fields' default and means no filter, so it leaves the tree as it was, like any
    // other value outside 1 to 5.
    if (value < 1 || value > 5)
        return;
    const QString property = QString::fromLatin1(band.property);
    // Compared by address, so the special treatment of angles applies only when AngleBand itself
    // is passed, not a copy of it.
    const bool angle = &band == &AngleBand;
    if (value == 1) {
        // Less than the first bound would mean below 0 for angles, so band 1 asks for exactly 0
        // there.
        root->addChild(angle ? SearchCriteria::createEqual(property, 0)
                             : SearchCriteria::createLess(property, band.bounds[0]));
        return;
    }
    const int lower = band.bounds[value - 2];
    // Every angle above upright belongs to band 2: its lower bound is strict.
    root->addChild(angle && value == 2 ? SearchCriteria::createGreater(property, lower)
                                       : SearchCriteria::createGreaterOrEqual(property, lower));
    // Band 5 is open upwards, and an index of 4 would lie past the end of the bounds.
    if (value < 5)
        root->addChild(SearchCriteria::createLess(property, band.bounds[value - 1]));
}

} // namespace

FontFiltersState::FontFiltersState(QObject *parent)
    : QObject(parent)
{
    registerMetaType();
}

// QObject cannot be copied, so the copy starts as a fresh object without parent or connections and
// takes just the filter values.
FontFiltersState::FontFiltersState(const FontFiltersState &other)
    : QObject()
{
    copyFields(other);
}

// The target keeps its own parent and connections; whoever listens to it is not told of the new
// values.
FontFiltersState &FontFiltersState::operator=(const FontFiltersState &other)
{
    if (this != &other)
        copyFields(other);
    return *this;
}

FontFiltersState::~FontFiltersState() = default;

void FontFiltersState::registerMetaType()
{
    // The initializer of the static runs the lambda once, on the first call, however many states
    // are constructed later.
    static const bool registered = [] {
        qRegisterMetaType<FontFiltersState>("FontFiltersState");
        // QVariant needs the stream operators to save and load a state.
        qRegisterMetaTypeStreamOperators<FontFiltersState>("FontFiltersState");
        // Lets two QVariants compare their states by operator== instead of by address.
        QMetaType::registerEqualsComparator<FontFiltersState>();
        qRegisterMetaType<FontFiltersState::FontActivity>("FontFiltersState::FontActivity");
        return true;
    }();
    Q_UNUSED(registered)
}

// The ids are saved with the state, so changing what a number maps to would alter searches already
// stored. The default fields 0 and 1 give familyName and styleName; buildCriteria() skips an id
// that yields an empty name.
QString FontFiltersState::searchFieldProperty(int fieldId)
{
    switch (fieldId) {
    case 0:
        return QStringLiteral("familyName");
    case 1:
        return QStringLiteral("styleName");
    case 8:
        return QStringLiteral("designer");
    case 10:
        return QStringLiteral("description");
    case 13:
        return QStringLiteral("license");
    case 16:
        return QStringLiteral("foundry");
    case 504:
        return QStringLiteral("userNote");
    default:
        return QString();
    }
}

bool FontFiltersState::restoreFrom(const QVariant &stored)
{
    // The type has to be checked before the cast, because constData() is an untyped pointer. An
    // invalid QVariant fails the check too and ends in the defaults.
    if (stored.userType() == qMetaTypeId<FontFiltersState>()) {
        copyFields(*static_cast<const FontFiltersState *>(stored.constData()));
        return true;
    }
    copyFields(FontFiltersState());
    return false;
}

void FontFiltersState::copyFields(const FontFiltersState &other)
{
    m_userFamily = other.m_userFamily;
    m_textSearch = other.m_textSearch;
    m_foundry = other.m_foundry;
    m_formats = other.m_formats;
    m_searchFields = other.m_searchFields;
    m_sanserifs = other.m_sanserifs;
    m_serifs = other.m_serifs;
    m_symbols = other.m_symbols;
    m_nonsymbols = other.m_nonsymbols;
    m_monospaced = other.m_monospaced;
    m_nonMonospaced = other.m_nonMonospaced;
    m_classes = other.m_classes;
    m_angle = other.m_angle;
    m_width = other.m_width;
    m_weight = other.m_weight;
    m_optsize = other.m_optsize;
    m_unicodeSubsets = other.m_unicodeSubsets;
    m_groups = other.m_groups;
    m_projects = other.m_projects;
    m_tags = other.m_tags;
    m_rating = other.m_rating;
    m_fontActivity = other.m_fontActivity;
}

void FontFiltersState::resetCriteria()
{
    // copyFields() would also put the search fields back to {0, 1}, so they are set aside first
    // and restored afterwards.
    const QList<int> fields = m_searchFields;
    copyFields(FontFiltersState());
    m_searchFields = fields;
}

// Stricter than isDefault(): a state with no formats and one with three are both default there but
// unequal here. The order within lists counts as well.
bool FontFiltersState::operator==(const FontFiltersState &other) const
{
    return m_userFamily == other.m_userFamily && m_textSearch == other.m_textSearch
        && m_foundry == other.m_foundry && m_formats == other.m_formats
        && m_searchFields == other.m_searchFields && m_sanserifs == other.m_sanserifs
        && m_serifs == other.m_serifs && m_symbols == other.m_symbols
        && m_nonsymbols == other.m_nonsymbols && m_monospaced == other.m_monospaced
        && m_nonMonospaced == other.m_nonMonospaced && m_classes == other.m_classes
        && m_angle == other.m_angle && m_width == other.m_width && m_weight == other.m_weight
        && m_optsize == other.m_optsize && m_unicodeSubsets == other.m_unicodeSubsets
        && m_groups == other.m_groups && m_projects == other.m_projects && m_tags == other.m_tags
        && m_rating == other.m_rating && m_fontActivity == other.m_fontActivity;
}

// Three formats count like none, since buildCriteria() adds no format condition in either case.
bool FontFiltersState::isDefault() const
{
    return m_userFamily.isEmpty() && m_textSearch.isEmpty() && m_foundry.isEmpty()
        && (m_formats.isEmpty() || m_formats.size() == 3) && m_sanserifs && m_serifs && m_symbols
        && m_nonsymbols && m_monospaced && m_nonMonospaced && m_classes.isEmpty() && m_angle == 0
        && m_width == 0 && m_weight == 0 && m_optsize == 0 && m_unicodeSubsets.isEmpty()
        && m_groups.isEmpty() && m_projects.isEmpty() && m_tags.isEmpty() && m_rating == -1
        && m_fontActivity == AnyActivity;
}

// The root joins its children with And, so each further filter narrows the result. A state with
// default values returns a root without children.
SearchCriteriaPtr FontFiltersState::buildCriteria() const
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();

    if (!m_textSearch.isEmpty()) {
        const SearchCriteriaPtr words = SearchCriteria::createAnd();
        const QStringList parts = m_textSearch.split(QRegularExpression(QStringLiteral("\\s")), Qt::SkipEmptyParts);
        // Each word must occur in at least one search field, but different words may match
        // different fields. With fields 0 and 1, "arial bold" becomes (familyName or styleName
        // contains arial) and (familyName or styleName contains bold).
        for (const QString &word : parts) {
            const SearchCriteriaPtr anyField = SearchCriteria::createOr();
            for (int field : m_searchFields) {
                const QString property = searchFieldProperty(field);
                if (!property.isEmpty())
                    anyField->addChild(SearchCriteria::createContains(property, word, Qt::CaseInsensitive));
            }
            // A word gets no node when none of the search field ids is known. If that leaves the
            // And empty too, the text adds no condition at all.
            if (!anyField->isEmpty())
                words->addChild(anyField);
        }
        if (!words->isEmpty())
            root->addChild(words);
    }

    // One or two chosen formats become alternatives, as a font matching any of them should pass;
    // putting them under the root directly would demand all at once.
    if (!m_formats.isEmpty() && m_formats.size() != 3) {
        const SearchCriteriaPtr anyFormat = SearchCriteria::createOr();
        for (const QString &format : m_formats)
            anyFormat->addChild(SearchCriteria::createEqual(QStringLiteral("format"), format));
        root->addChild(anyFormat);
    }

    const auto addFlag = [&root](const char *property, bool value) {
        root->addChild(SearchCriteria::createEqual(QString::fromLatin1(property), value));
    };
    // A flag that is off excludes its kind by demanding the opposite value, while a flag that is
    // on adds nothing. Turning off serifs, for example, requires isSerif to be false.
    if (!m_serifs)
        addFlag("isSerif", false);
    if (!m_sanserifs)
        addFlag("isSerif", true);
    if (!m_symbols)
        addFlag("isSymbol", false);
    if (!m_nonsymbols)
        addFlag("isSymbol", true);
    if (!m_monospaced)
        addFlag("isMonospacedClass", false);
    if (!m_nonMonospaced)
        addFlag("isMonospacedClass", true);

    if (!m_foundry.isEmpty())
        root->addChild(SearchCriteria::createEqual(QStringLiteral("foundry"), m_foundry));

    addBand(root, WeightBand, m_weight);
    addBand(root, WidthBand, m_width);
    addBand(root, OpticalSizeBand, m_optsize);
    addBand(root, AngleBand, m_angle);

    if (!m_unicodeSubsets.isEmpty()) {
        // The set drops duplicate subset ids, and their order does not matter.
        const QSet<int> subsets(m_unicodeSubsets.cbegin(), m_unicodeSubsets.cend());
        root->addChild(SearchCriteria::createContainsAll(QStringLiteral("supportedSubsets"), subsets));
    }
    return root;
}

void FontFiltersState::setSearchFields(const QList<int> &fields)
{
    m_searchFields = fields;
    emit changed();
}

// The value is stored before the signal goes out, so a directly connected slot that calls a getter
// or buildCriteria() already sees the new state.
#define ORV_FILTER_SETTER(Name, member, Type) \
    void FontFiltersState::Name(Type value)   \
    {                                         \
        member = value;                       \
        emit changed();                       \
    }

ORV_FILTER_SETTER(setTextSearch, m_textSearch, QString)
ORV_FILTER_SETTER(setUserFamily, m_userFamily, QString)
ORV_FILTER_SETTER(setSerifs, m_serifs, bool)
ORV_FILTER_SETTER(setSanserifs, m_sanserifs, bool)
ORV_FILTER_SETTER(setSymbols, m_symbols, bool)
ORV_FILTER_SETTER(setNonsymbols, m_nonsymbols, bool)
ORV_FILTER_SETTER(setMonospaced, m_monospaced, bool)
ORV_FILTER_SETTER(setNonMonospaced, m_nonMonospaced, bool)
ORV_FILTER_SETTER(setClasses, m_classes, QStringList)
ORV_FILTER_SETTER(setAngle, m_angle, int)
ORV_FILTER_SETTER(setWidth, m_width, int)
ORV_FILTER_SETTER(setWeight, m_weight, int)
ORV_FILTER_SETTER(setOptsize, m_optsize, int)
ORV_FILTER_SETTER(setFontActivity, m_fontActivity, FontFiltersState::FontActivity)
ORV_FILTER_SETTER(setFoundry, m_foundry, QString)
ORV_FILTER_SETTER(setUnicodeSubsets, m_unicodeSubsets, QList<int>)
ORV_FILTER_SETTER(setGroups, m_groups, QList<int>)
ORV_FILTER_SETTER(setProjects, m_projects, QList<int>)
ORV_FILTER_SETTER(setTags, m_tags, QList<int>)
ORV_FILTER_SETTER(setRating, m_rating, int)
ORV_FILTER_SETTER(setFormats, m_formats, QStringList)

#undef ORV_FILTER_SETTER

void FontFiltersState::clear()
{
    // The fields are reset before either signal, so slots of both find the cleared state; the
    // chosen search fields survive. Listeners of cleared() run ahead of the reload that changed()
    // asks for.
    resetCriteria();
    emit cleared();
    emit changed();
}

QDataStream &operator<<(QDataStream &stream, const FontFiltersState &state)
{
    // This order is the storage format and must match operator>> exactly. No field names or
    // version are written, so moving, adding or removing a field makes states saved earlier
    // unreadable or misread.
    stream << state.m_userFamily << state.m_textSearch << state.m_foundry;
    orv::writeStringList(stream, state.m_formats);
    orv::writeIntList(stream, state.m_searchFields);
    stream << state.m_sanserifs << state.m_serifs << state.m_symbols << state.m_nonsymbols
           << state.m_monospaced << state.m_nonMonospaced;
    orv::writeStringList(stream, state.m_classes);
    // The casts fix the stored width at four bytes, matching the qint32 variables that operator>>
    // reads into.
    stream << qint32(state.m_angle) << qint32(state.m_width) << qint32(state.m_weight)
           << qint32(state.m_optsize);
    orv::writeIntList(stream, state.m_unicodeSubsets);
    orv::writeIntList(stream, state.m_groups);
    orv::writeIntList(stream, state.m_projects);
    orv::writeIntList(stream, state.m_tags);
    stream << qint32(state.m_rating) << qint32(state.m_fontActivity);
    return stream;
}

// A value that ends early or is damaged gives the default state: half a
// filter would hide fonts for reasons the user cannot see.
QDataStream &operator>>(QDataStream &stream, FontFiltersState &state)
{
    // Values are gathered in a local state, so the target is not touched until the whole input has
    // been read.
    FontFiltersState read;
    stream >> read.m_userFamily >> read.m_textSearch >> read.m_foundry;
    orv::readStringList(stream, read.m_formats);
    orv::readIntList(stream, read.m_searchFields);
    stream >> read.m_sanserifs >> read.m_serifs >> read.m_symbols >> read.m_nonsymbols
        >> read.m_monospaced >> read.m_nonMonospaced;
    orv::readStringList(stream, read.m_classes);
    qint32 angle = 0, width = 0, weight = 0, optsize = 0, rating = -1, activity = 0;
    stream >> angle >> width >> weight >> optsize;
    orv::readIntList(stream, read.m_unicodeSubsets);
    orv::readIntList(stream, read.m_groups);
    orv::readIntList(stream, read.m_projects);
    orv::readIntList(stream, read.m_tags);
    stream >> rating >> activity;
    read.m_angle = angle;
    read.m_width = width;
    read.m_weight = weight;
    read.m_optsize = optsize;
    read.m_rating = rating;
    read.m_fontActivity = FontFiltersState::FontActivity(activity);
    // A single check at the end is enough, because QDataStream keeps its first error status
    // through later reads.
    state.copyFields(stream.status() == QDataStream::Ok ? read : FontFiltersState());
    return stream;
}
