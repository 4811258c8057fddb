/*
 * Selects fonts by a query and lists them as JSON, changes their activity or removes them. A query
 * first picks a collection (a group, a similarity search or the library) and then a filter within
 * it; reading passes over values it cannot use, while changes go through readChangeQuery(), which
 * refuses them. Listing relies on two caches, the text of each font and whole answers, and
 * followLibrary() has to run before either is used. Writes are handed to answerAfterWriting() as
 * one function for the work and one for the answer.
 */
#include "fontresourcehandler.h"
#include "databaseconnectionfactory.h"

#include "httpstatus.h"
#include "fontgroup.h"
#include "orvfontrepository.h"
#include "qhttprequest.h"
#include "similarfontsgroup.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSqlError>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <http_parser.h>

namespace api {
namespace rest {

using namespace HttpStatus;

namespace {

// Ids of system groups are negative. The first two feed the flags written with each font; the
// three recent groups are the ones that take a limit.
constexpr int SystemFontsGroupId = -103;
constexpr int DuplicateFontsGroupId = -106;
constexpr int RecentlyAddedGroupId = -104;
constexpr int RecentlyActivatedGroupId = -107;
constexpr int RecentlyDeactivatedGroupId = -108;
// This is also the value chooseCollection() assumes without a "limit", so an explicit limit of 100
// and none at all select alike.
constexpr int DefaultLimit = 100;
constexpr int SimilarityUnlimited = 10000;
constexpr int MaxKeptAnswers = 32;

// The order here is the order of the keys in the answer. fontText() looks each name up in the
// record's meta object; a name not found there reads as an invalid value and is left out.
const char *const FontObjectProperties[] = {
    "familyName", "styleName", "postScriptName", "fileName", "version", "vendor", "vendorUrl",
    "designer", "designerUrl", "description", "trademark", "license", "licenseUrl", "format",
    "foundry", "dateAdded", "userNote", "onlineSource", "otherInfo2", "id", "isBold", "isItalic",
    "activityType", "italicAngle", "isHidden", "supportedSubsets"};

// A decimal integer; fallback when the text is not one (or does not fit).
int toInt(const QString &text, int fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

// A page or page size: a decimal integer, one too large for 64 bits taken
// as the largest of its sign; fallback when the text is no number.
qint64 pagingNumber(const QString &text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        return value;
    // Reached only when the conversion failed: 99999999999999999999 becomes the largest qint64,
    // the same with a minus sign the smallest, and "abc" gives the fallback.
    static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!integer.match(text).hasMatch())
        return fallback;
    return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                             : std::numeric_limits<qint64>::max();
}

QVariantList numberList(const QStringList &pieces)
{
    QVariantList list;
    // A piece that is no number becomes 0 and keeps its place: "3,x,7" gives 3, 0, 7.
    for (const QString &piece : pieces)
        list.append(toInt(piece, 0));
    return list;
}

// The lower and upper bounds of a range class; INT_MIN/INT_MAX for none.
struct Range
{
    int lower;
    int upper;
};

// Marks an open end on either side: addRange() compares both the lower and the upper bound with
// this one value.
constexpr int NoBound = std::numeric_limits<int>::min();

// Turns a class from 1 to 5 into at most two conditions on the property. The lower bound is
// included and the upper one is not, so neighbouring classes such as 800 to 1400 and 1400 to 1800
// do not share 1400. A missing key, text that is no number or a class outside 1 to 5 adds no
// condition.
void addRange(const SearchCriteriaPtr &root, const ResourceHandler::QueryTable &query, const QString &key,
              const QString &property, const Range (&classes)[5])
{
    if (!query.contains(key))
        return;
    const int value = toInt(query.value(key), 0);
    if (value < 1 || value > 5)
        return;
    const Range &range = classes[value - 1];
    if (range.lower != NoBound)
        root->addChild(SearchCriteria::createGreaterOrEqual(property, range.lower));
    if (range.upper != NoBound)
        root->addChild(SearchCriteria::createLess(property, range.upper));
}

// Orders two property values for sorting; the type of the first decides how both are read. Text is
// compared without regard to case, so "arial" and "Arial" are equal and a stable sort leaves them
// as they were. Types not named here are compared as text.
bool lessThan(const QVariant &a, const QVariant &b)
{
    switch (a.userType()) {
    case QMetaType::Bool:
        // False sorts before true.
        return !a.toBool() && b.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::UChar:
    case QMetaType::Double:
        return a.toDouble() < b.toDouble();
    case QMetaType::QDateTime:
        return a.toDateTime() < b.toDateTime();
    case QMetaType::QUrl:
        return a.toUrl().toString().compare(b.toUrl().toString(), Qt::CaseInsensitive) < 0;
    default:
        return a.toString().compare(b.toString(), Qt::CaseInsensitive) < 0;
    }
}

} // namespace

FontResourceHandler::FontResourceHandler(FontServiceInterfacePtr service)
    : m_service(std::move(service))
{
    m_supportedMethods = {HTTP_DELETE, HTTP_GET, HTTP_POST};
}

// Collects the members of the two groups once per answer, as sets, so that each font costs a
// lookup and not a search through a list. Without the group list or a group the set stays empty,
// and the flag is false for each font.
FontResourceHandler::GroupFlags FontResourceHandler::groupFlags() const
{
    GroupFlags flags;
    const SystemFontGroupListPtr groups = m_service->systemFontGroupList();
    if (const FontGroupPtr systemFonts = groups ? groups->group(SystemFontsGroupId) : FontGroupPtr()) {
        const QList<int> ids = systemFonts->fontIds();
        flags.systemFonts = QSet<int>(ids.cbegin(), ids.cend());
    }
    if (const FontGroupPtr duplicates = groups ? groups->group(DuplicateFontsGroupId) : FontGroupPtr()) {
        const QList<int> ids = duplicates->fontIds();
        flags.duplicateFonts = QSet<int>(ids.cbegin(), ids.cend());
    }
    return flags;
}

FontResourceHandler::~FontResourceHandler() = default;

// Brings the caches up to the present state of the library and returns its generation. It drops
// the kept texts itself; the kept answers are left to handleGet(), which compares the generation
// with the one they were made from.
quint64 FontResourceHandler::followLibrary() const
{
    const QSharedPointer<OrvFontRepository> repository = m_service->fontRepository();
    if (!m_watch.isFollowing(repository.data())) {
        // The two groups are watched together with the repository, because membership in them is
        // part of each answer though no part of a font's record.
        QList<FontCollectionInterface *> groups;
        if (const SystemFontGroupListPtr list = m_service->systemFontGroupList()) {
            for (int id : {SystemFontsGroupId, DuplicateFontsGroupId}) {
                if (const FontGroupPtr group = list->group(id))
                    groups.append(group.data());
            }
        }
        m_watch.follow(repository.data(), groups);
    }
    // The kept texts of fonts changed or removed since are dropped.
    bool all = false;
    quint64 generation = 0;
    // The changed ids and the generation come from one call, so the number returned fits the texts
    // that were dropped.
    const QSet<int> changed = m_watch.takeChangedIds(&all, &generation);
    if (all) {
        m_fontTexts.clear();
        return generation;
    }
    for (int id : changed)
        m_fontTexts.remove(id);
    return generation;
}

QJsonObject FontResourceHandler::fontToJson(const StaticFontPtr &font, const QString &host, int port) const
{
    // Needed first, as appendFontJson() takes the font's text from the cache.
    followLibrary();
    QByteArray text;
    appendFontJson(text, font, host, port, groupFlags());
    return QJsonDocument::fromJson(text).object();
}

namespace {

// Escapes UTF-8 text for a JSON string, byte by byte. Bytes of multi-byte characters are 0x80 or
// higher and so can be neither a control character, a quote nor a backslash; they are copied
// unchanged.
void appendEscapedUtf8(QByteArray &out, const QByteArray &utf8)
{
    const char *data = utf8.constData();
    const int size = utf8.size();
    // Runs of bytes that need no escape are copied in one piece.
    int run = 0;
    // The variable run is the first byte not yet written. For a"b the loop stops at index 1,
    // writes a and the escaped quote and sets run to 2; the append after the loop writes b.
    for (int i = 0; i < size; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        switch (byte) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out.append(escape, 6);
        }
        }
    }
    out.append(data + run, size - run);
}

void appendString(QByteArray &out, const QString &text)
{
    out.append('"');
    // A lone surrogate (a file name's byte that is no UTF-8) has no UTF-8
    // of its own: it goes as its \u escape, as QJsonDocument writes it, and
    // a reader gets the name back whole.
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        // A complete pair is one character: both halves are stepped over and left for toUtf8() to
        // convert together.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // The text before the lone surrogate is converted on its own, so that the surrogate never
        // reaches toUtf8(), which would replace it.
        appendEscapedUtf8(out, text.midRef(start, i - start).toUtf8());
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c.unicode()));
        out.append(escape, 6);
        start = i + 1;
    }
    appendEscapedUtf8(out, text.midRef(start).toUtf8());
    out.append('"');
}

// Writes a key with the comma it may need. The last byte of the output decides: an open brace
// means the first key. That works because the values written here end in a quote, a letter, a
// digit or a square bracket. The name is not escaped, so it must not need it.
void appendKey(QByteArray &out, const char *name)
{
    if (out.endsWith('{'))
        out.append('"');
    else
        out.append(",\"");
    out.append(name);
    out.append("\":");
}

} // namespace

// Returns the font's object without its closing brace, since appendFontJson() adds the parts that
// depend on groups, host and position. The reference points into m_fontTexts, so it should be used
// up before another font's text is asked for.
const QByteArray &FontResourceHandler::fontText(const StaticFontPtr &font) const
{
    // The record's properties by name, looked up once.
    static const QVector<QMetaProperty> properties = [] {
        QVector<QMetaProperty> list;
        const QMetaObject &meta = vez::StaticFont::staticMetaObject;
        for (const char *name : FontObjectProperties)
            list.append(meta.property(meta.indexOfProperty(name)));
        return list;
    }();
    // A font not met before gets an empty entry here, whose null text makes the check below fail
    // and the text be built.
    FontText &kept = m_fontTexts[font->id()];
    // A font read anew is another object; its user data and activity are
    // stamped on it.
    if (kept.font == font && kept.userDataStamp == font->userDataStamp() && !kept.text.isNull())
        return kept.text;
    kept.font = font;
    // The stamp is taken before the properties are read. If user data changes in between, the
    // stamp no longer matches at the next call and the text is built again.
    kept.userDataStamp = font->userDataStamp();
    QByteArray &out = kept.text;
    out.clear();
    out.append('{');
    for (const QMetaProperty &property : properties) {
        const QVariant value = property.read(font.data());
        // The value's type chooses the form, not the property's name, so another property of a
        // handled type needs nothing but an entry in FontObjectProperties.
        switch (value.userType()) {
        case QMetaType::QString:
            appendKey(out, property.name());
            appendString(out, value.toString());
            break;
        case QMetaType::Bool:
            appendKey(out, property.name());
            out.append(value.toBool() ? "true" : "false");
            break;
        case QMetaType::Int:
            appendKey(out, property.name());
            out.append(QByteArray::number(value.toInt()));
            break;
        case QMetaType::QUrl: {
            appendKey(out, property.name());
            const QString text = value.toUrl().toString();
            // An unset address is written as null, so that clients can tell it from a text.
            if (text.isEmpty())
                out.append("null");
            else
                appendString(out, text);
            break;
        }
        case QMetaType::QDateTime: {
            appendKey(out, property.name());
            // Spelled out: a generic conversion may add milliseconds or a zone.
            // The store keeps an unknown date as the epoch.
            const QDateTime date = value.toDateTime();
            if (date.isValid() && date.toSecsSinceEpoch() != 0)
                appendString(out, date.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
            else
                out.append("null");
            break;
        }
        default:
            if (qstrcmp(property.name(), "supportedSubsets") == 0) {
                // A QSet has no fixed order; sorting keeps the text of an unchanged font the same
                // each time it is built.
                QList<int> subsets = font->supportedSubsets().values();
                std::sort(subsets.begin(), subsets.end());
                appendKey(out, property.name());
                out.append('[');
                for (int i = 0; i < subsets.size(); ++i) {
                    if (i)
                        out.append(',');
                    out.append(QByteArray::number(subsets.at(i)));
                }
                out.append(']');
            }
            break;
        }
    }
    return out;
}

// Appends one finished font object: the kept text, then the values that may differ from answer to
// answer, then the closing brace. They stay out of the kept text because group membership, the
// host asked for and the position can change while the record does not.
void FontResourceHandler::appendFontJson(QByteArray &out, const StaticFontPtr &font, const QString &host, int port,
                                         const GroupFlags &flags, const int *number) const
{
    out.append(fontText(font));
    const int id = font->id();
    appendKey(out, "isSystemFont");
    out.append(flags.systemFonts.contains(id) ? "true" : "false");
    appendKey(out, "isDuplicateFont");
    out.append(flags.duplicateFonts.contains(id) ? "true" : "false");
    appendKey(out, "characters");
    // The link's escaped text up to the id, made once per host and port.
    if (m_linkPrefix.isNull() || m_linkHost != host || m_linkPort != port) {
        m_linkHost = host;
        m_linkPort = port;
        m_linkPrefix.clear();
        appendString(m_linkPrefix, QStringLiteral("http://%1:%2/characters/").arg(host).arg(port));
        // The closing quote is taken off again so that the id can follow directly. Digits need no
        // escape, so the id is appended raw and the quote is written after it.
        m_linkPrefix.chop(1);
    }
    out.append(m_linkPrefix);
    out.append(QByteArray::number(id));
    out.append('"');
    // A null pointer leaves "#" out, as in fontToJson(). handleGet() passes a number for each
    // font, -1 when the list is not numbered.
    if (number) {
        appendKey(out, "#");
        out.append(QByteArray::number(*number));
    }
    out.append('}');
}

// Splits the Host header, which the links in an answer are built from. Without the header the host
// is empty and the port 80; the same port is used when the header names none or one that is not a
// positive number.
void FontResourceHandler::requestHostAndPort(const QHttpRequest *request, QString *host, int *port)
{
    host->clear();
    *port = 80;
    if (!request->hasHeader(QStringLiteral("host")))
        return;
    const QString value = request->header(QStringLiteral("host"));
    QString portText;
    // An IPv6 literal keeps its brackets and colons: "[::1]:8080".
    if (value.startsWith(QLatin1Char('[')) && value.indexOf(QLatin1Char(']')) > 0) {
        // For "[::1]:8080" the bracket closes at index 4: the first five characters are the host,
        // the colon is at 5 and the port text starts at 6.
        const int close = value.indexOf(QLatin1Char(']'));
        *host = value.left(close + 1);
        if (value.midRef(close + 1).startsWith(QLatin1Char(':')))
            portText = value.mid(close + 2).section(QLatin1Char(':'), 0, 0);
    } else {
        *host = value.section(QLatin1Char(':'), 0, 0);
        portText = value.section(QLatin1Char(':'), 1, 1);
    }
    const int number = toInt(portText, 0);
    *port = number > 0 ? number : 80;
}

// Builds the conditions of a query, to be applied within the collection chosen. Values that cannot
// be read mostly add no condition and so widen the selection; that is why readChangeQuery() checks
// them before a change. The result is empty when nothing in the query restricts the fonts.
SearchCriteriaPtr FontResourceHandler::buildFontFilter(const QueryTable &query)
{
    SearchCriteriaPtr root = SearchCriteria::create();

    if (query.contains(QStringLiteral("id")))
        root->addChild(SearchCriteria::createIn(QStringLiteral("id"),
                                                numberList(splitQueryList(query, QStringLiteral("id")))));
    if (query.contains(QStringLiteral("supported_subsets"))) {
        // A font has to cover all the subsets named, not just one of them; naming a subset twice
        // makes no difference in the set.
        QSet<int> subsets;
        for (const QVariant &value : numberList(splitQueryList(query, QStringLiteral("supported_subsets"))))
            subsets.insert(value.toInt());
        root->addChild(SearchCriteria::createContainsAll(QStringLiteral("supportedSubsets"), subsets));
    }
    if (query.contains(QStringLiteral("foundry")))
        root->addChild(SearchCriteria::createEqual(QStringLiteral("foundry"), query.value(QStringLiteral("foundry"))));

    const QStringList formats = splitQueryList(query, QStringLiteral("format"));
    // Three names stand for all the formats and add no condition. One or two are joined by "or",
    // as a font has a single format.
    if (!formats.isEmpty() && formats.size() != 3) {
        SearchCriteriaPtr any = SearchCriteria::createOr();
        for (const QString &format : formats)
            any->addChild(SearchCriteria::createEqual(QStringLiteral("format"), format));
        root->addChild(any);
    }

    const QString term = query.value(QStringLiteral("textual_search_term"));
    if (!term.isEmpty()) {
        static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
        const QStringList words = term.split(whiteSpace, Qt::SkipEmptyParts);
        QStringList properties = splitQueryList(query, QStringLiteral("textual_search_properties"));
        if (properties.isEmpty())
            properties = QStringList{QStringLiteral("familyName"), QStringLiteral("styleName")};
        // Each word has to occur in at least one of the properties, but not all in the same one:
        // "Sans Bold" finds a font with Sans in its family name and Bold in its style name.
        SearchCriteriaPtr all = SearchCriteria::createAnd();
        for (const QString &word : words) {
            SearchCriteriaPtr any = SearchCriteria::createOr();
            for (const QString &property : qAsConst(properties))
                any->addChild(SearchCriteria::createContains(property, word, Qt::CaseInsensitive));
            if (!any->isEmpty())
                all->addChild(any);
        }
        if (!all->isEmpty())
            root->addChild(all);
    }

    const std::pair<const char *, const char *> flags[] = {
        {"serif", "isSerif"}, {"symbol", "isSymbol"}, {"monospaced", "isMonospacedClass"}};
    for (const auto &flag : flags) {
        const QString key = QString::fromLatin1(flag.first);
        if (!query.contains(key))
            continue;
        const std::optional<bool> value = parseBoolean(query.value(key));
        // A value that is no boolean leaves the flag out of the filter, which is different from
        // false.
        if (value)
            root->addChild(SearchCriteria::createEqual(QString::fromLatin1(flag.second), *value));
    }

    // Weight class 4 starts at 100 as the clients expect, so it also takes
    // the fonts of classes 2 and 3.
    static const Range weight[5] = {{NoBound, 100}, {100, 170}, {170, 250}, {100, 500}, {500, NoBound}};
    static const Range width[5] = {{NoBound, 800}, {800, 1400}, {1400, 1800}, {1800, 2500}, {2500, NoBound}};
    static const Range opticalSize[5] = {{NoBound, 70}, {70, 130}, {130, 200}, {200, 300}, {300, NoBound}};
    addRange(root, query, QStringLiteral("font_weight"), QStringLiteral("hwe"), weight);
    addRange(root, query, QStringLiteral("font_width"), QStringLiteral("specificWidth"), width);
    addRange(root, query, QStringLiteral("optical_size"), QStringLiteral("opticalSize"), opticalSize);
    if (query.contains(QStringLiteral("italic_angle"))) {
        const int value = toInt(query.value(QStringLiteral("italic_angle")), 0);
        const QString angle = QStringLiteral("italicAngle");
        // Class 1 is exactly 0, class 2 lies between 0 and 15 without either, and from class 3 on
        // the lower bound is included: an angle of 15 belongs to class 3 and one of 30 to class 4.
        // Negative angles fall into none of the classes.
        switch (value) {
        case 1:
            root->addChild(SearchCriteria::createEqual(angle, 0));
            break;
        case 2:
            root->addChild(SearchCriteria::createGreater(angle, 0));
            root->addChild(SearchCriteria::createLess(angle, 15));
            break;
        case 3:
        case 4:
            root->addChild(SearchCriteria::createGreaterOrEqual(angle, value == 3 ? 15 : 30));
            root->addChild(SearchCriteria::createLess(angle, value == 3 ? 30 : 45));
            break;
        case 5:
            root->addChild(SearchCriteria::createGreaterOrEqual(angle, 45));
            break;
        default:
            break;
        }
    }
    return root;
}

// Gives the method's number, counted from 1; an unknown or empty name is not found at -1 and
// becomes 0. The order of the list is the numbering that similarFontsGroup() receives, so a name
// must not be inserted or moved.
int FontResourceHandler::sortMethodFromName(const QString &name)
{
    static const QStringList names = {QStringLiteral("similarity"),        QStringLiteral("harmony_family"),
                                      QStringLiteral("harmony_contrast"),  QStringLiteral("harmony_body"),
                                      QStringLiteral("harmony_headline"),  QStringLiteral("smart_choice_mix"),
                                      QStringLiteral("smart_choice_body"), QStringLiteral("smart_choice_headline")};
    return names.indexOf(name) + 1;
}

// Builds the paging links, with pages counted from 0. The last page is (count - 1) / perPage: 250
// fonts at 100 a page end on page 2, and 200 end on page 1, with no empty page after it. "prev" is
// left out on page 0 and "next" on the last page, while "first" and "last" are present in each
// header.
QString FontResourceHandler::linkHeader(const QUrl &requestUrl, const QueryTable &query, const QString &host,
                                        int port, int fontCount)
{
    QUrl url(requestUrl);
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    const qint64 page = pagingNumber(query.value(QStringLiteral("page")), 0);
    const qint64 perPage = pagingNumber(query.value(QStringLiteral("per_page")), 0);
    const auto link = [&](qint64 number, const char *rel) {
        QUrlQuery pageQuery;
        pageQuery.addQueryItem(QStringLiteral("page"), QString::number(number));
        pageQuery.addQueryItem(QStringLiteral("per_page"), QString::number(perPage));
        QUrl target(url);
        target.setQuery(pageQuery);
        return QStringLiteral("<%1>; rel=\"%2\"").arg(target.toString(), QLatin1String(rel));
    };
    // Counted in pages, never in fonts: page * per_page may not fit.
    const qint64 last = fontCount == 0 || perPage <= 0 ? 0 : (fontCount - 1) / perPage;
    QStringList links;
    if (page != 0)
        links.append(link(page - 1, "prev"));
    if (perPage > 0 && page < last)
        links.append(link(page + 1, "next"));
    links.append(link(0, "first"));
    links.append(link(last, "last"));
    return links.join(QLatin1String(", "));
}

// Takes the id from the last segment, or from the one before it when the path ends in "/":
// "/fonts/12" and "/fonts/12/" both give 12. Text that is no number gives 0, which callers take
// for no font.
int FontResourceHandler::idFromPath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    QString last = segments.value(segments.size() - 1);
    if (last.isEmpty() && segments.size() > 1)
        last = segments.value(segments.size() - 2);
    return toInt(last, 0);
}

// Finds the segment as idFromPath() does, but returns no value for text that is no strict number,
// so that a caller can refuse it instead of going on with 0.
std::optional<int> FontResourceHandler::strictIdFromPath(const QHttpRequest *request)
{
    const QStringList segments = pathSegments(request);
    QString last = segments.value(segments.size() - 1);
    if (last.isEmpty() && segments.size() > 1)
        last = segments.value(segments.size() - 2);
    return strictInteger(last);
}

int FontResourceHandler::refusePathId(const QHttpRequest *request, const QString &what, HeaderTable &headers,
                                      QByteArray &body)
{
    return errorAnswer(headers, body, BadRequest,
                       QStringLiteral("The path \"%1\" names no %2 id (a whole number written without sign or "
                                      "leading zero); nothing was changed.")
                           .arg(request->path(), what));
}

// The leading "/" makes the first segment empty: "/fonts/12" gives "", "fonts" and "12". The part
// after the resource's name is therefore at index 2, as handlePost() and handleDelete() expect.
QStringList FontResourceHandler::pathSegments(const QHttpRequest *request)
{
    return request->path().split(QLatin1Char('/'));
}

// Chooses where fonts are looked for, in this order: a system group, a user group, a similarity
// search, the library. A missing or unknown group falls through to the later choices, so
// readChangeQuery() refuses unknown groups before a change comes here. The flag isSimilarity tells
// the caller that the result really is a SimilarFontsGroup.
QSharedPointer<FontCollectionInterface> FontResourceHandler::chooseCollection(const QueryTable &query,
                                                                              bool allowSimilarity,
                                                                              bool *isSimilarity)
{
    *isSimilarity = false;
    const int groupId = toInt(query.value(QStringLiteral("group")), 0);
    const int limit = query.contains(QStringLiteral("limit")) ? toInt(query.value(QStringLiteral("limit")), 0)
                                                              : DefaultLimit;
    const SystemFontGroupListPtr systemGroups = m_service->systemFontGroupList();
    const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
    if (systemGroups && systemGroups->contains(groupId)) {
        const bool recent = groupId == RecentlyAddedGroupId || groupId == RecentlyActivatedGroupId
            || groupId == RecentlyDeactivatedGroupId;
        // Limits of 100 and -1 use the group as it stands. Another limit asks for a group made for
        // this request, and if none is given, the full one serves instead.
        if (recent && limit != DefaultLimit && limit != -1) {
            if (FontGroupPtr limited = m_service->createRecentLimitedFontGroup(groupId, limit))
                return limited;
        }
        return systemGroups->group(groupId);
    }
    if (userGroups && userGroups->contains(groupId))
        return userGroups->group(groupId);
    if (allowSimilarity) {
        const int method = sortMethodFromName(query.value(QStringLiteral("sort_method")));
        const int baseFont = toInt(query.value(QStringLiteral("base_font")), 0);
        // Both a known method and a positive base font are needed; otherwise the request is one
        // over the library.
        if (method != 0 && baseFont > 0) {
            QList<int> candidates;
            for (const QVariant &id : numberList(splitQueryList(query, QStringLiteral("id"))))
                candidates.append(id.toInt());
            const QSharedPointer<SimilarFontsGroup> similar = m_service->similarFontsGroup(
                baseFont, limit == 0 ? SimilarityUnlimited : limit, candidates, method);
            // A search that could not be set up selects nothing, not the
            // library it would have ranked.
            *isSimilarity = !similar.isNull();
            return similar;
        }
    }
    return m_service->fontRepository();
}

// Checks the query of a change strictly and returns 0 when it may go on, otherwise the status of
// an answer already written. Reading passes over a condition it does not understand, but here a
// dropped condition would change or remove more fonts than the client named. The route, the keys
// and their values are checked first, then how the keys fit together, and last whether some
// condition is left.
int FontResourceHandler::readChangeQuery(const QHttpRequest *request, bool removal, QueryTable *query,
                                         HeaderTable &headers, QByteArray &body) const
{
    static const QString GroupKey = QStringLiteral("group");
    static const QString LimitKey = QStringLiteral("limit");
    static const QString SortMethodKey = QStringLiteral("sort_method");
    static const QString BaseFontKey = QStringLiteral("base_font");
    static const QString TermKey = QStringLiteral("textual_search_term");
    static const QString PropertiesKey = QStringLiteral("textual_search_properties");
    QStringList keys = {GroupKey,
                        LimitKey,
                        QStringLiteral("id"),
                        QStringLiteral("supported_subsets"),
                        QStringLiteral("foundry"),
                        QStringLiteral("format"),
                        TermKey,
                        PropertiesKey,
                        QStringLiteral("serif"),
                        QStringLiteral("symbol"),
                        QStringLiteral("monospaced"),
                        QStringLiteral("font_weight"),
                        QStringLiteral("font_width"),
                        QStringLiteral("optical_size"),
                        QStringLiteral("italic_angle")};
    // Activity changes select without similarity, so for them the two keys are left unknown and
    // get refused.
    if (removal)
        keys << SortMethodKey << BaseFontKey;
    const QString route = removal ? QStringLiteral("DELETE /fonts") : QStringLiteral("POST /fonts/activity_change");
    // An empty foundry is a condition of its own: the fonts without one.
    if (const int refused =
            strictQueryItems(request, route, keys, query, headers, body, {QStringLiteral("foundry")}))
        return refused;
    // The result is returned as it is; a 0 lets the change go on without conditions.
    if (query->isEmpty())
        return refuseEmptyQuery(request, headers, body);

    const auto valueText = [query](const QString &key) {
        return QStringLiteral("has the value \"%1\", which ").arg(query->value(key));
    };
    for (const QString &key : {QStringLiteral("id"), QStringLiteral("supported_subsets")}) {
        if (query->contains(key) && !strictIntegerList(query->value(key)))
            return refuseQueryKey(headers, body, key,
                                  valueText(key) + QStringLiteral("is no list of numbers separated by \",\""));
    }
    if (query->contains(QStringLiteral("format"))) {
        // The formats the library's fonts have: three of them name every
        // font, which only holds where no other name may come in.
        static const QStringList formats = {QStringLiteral("OpenType"), QStringLiteral("TrueType"),
                                            QStringLiteral("Type 1")};
        // Split without dropping empty pieces, so a stray comma as in "OpenType," yields an empty
        // name, which is refused.
        const QStringList given = query->value(QStringLiteral("format")).split(QLatin1Char(','));
        for (int i = 0; i < given.size(); ++i) {
            // Three entries select every format; one named twice would do
            // so while naming two.
            if (!formats.contains(given.at(i)) || given.indexOf(given.at(i)) != i)
                return refuseQueryKey(headers, body, QStringLiteral("format"),
                                      valueText(QStringLiteral("format"))
                                          + QStringLiteral("is no list of different font formats (%1)")
                                                .arg(formats.join(QLatin1String(", "))));
        }
    }
    // A term of blanks yields no words and hence no condition, so the filter would let each font
    // through.
    if (query->contains(TermKey) && query->value(TermKey).trimmed().isEmpty())
        return refuseQueryKey(headers, body, TermKey, QStringLiteral("holds no word"));
    if (query->contains(PropertiesKey)) {
        if (!query->contains(TermKey))
            return refuseQueryKey(headers, body, PropertiesKey,
                                  QStringLiteral("applies only with \"%1\"").arg(TermKey));
        const QStringList properties = query->value(PropertiesKey).split(QLatin1Char(','));
        for (const QString &property : properties) {
            // The name goes through propertyKey() first, as the sort key does in handleGet(), and
            // must then be a property of the record.
            if (vez::StaticFont::staticMetaObject.indexOfProperty(SearchCriteria::propertyKey(property).constData())
                < 0)
                return refuseQueryKey(headers, body, PropertiesKey,
                                      valueText(PropertiesKey)
                                          + QStringLiteral("is no list of font properties separated by \",\""));
        }
    }
    for (const QString &key : {QStringLiteral("serif"), QStringLiteral("symbol"), QStringLiteral("monospaced")}) {
        if (query->contains(key) && !strictBoolean(query->value(key)))
            return refuseQueryKey(headers, body, key,
                                  valueText(key)
                                      + QStringLiteral("is no boolean (yes, true, no, false or a whole number)"));
    }
    for (const QString &key : {QStringLiteral("font_weight"), QStringLiteral("font_width"),
                               QStringLiteral("optical_size"), QStringLiteral("italic_angle")}) {
        if (!query->contains(key))
            continue;
        const std::optional<int> value = strictInteger(query->value(key));
        // buildFontFilter() would leave out a class outside 1 to 5, and the change would reach
        // fonts of each class.
        if (!value || *value < 1 || *value > 5)
            return refuseQueryKey(headers, body, key, valueText(key) + QStringLiteral("is no class from 1 to 5"));
    }

    // Stays without a value when no group is given, which the checks of the similarity keys, the
    // limit and the missing condition below depend on.
    std::optional<int> groupId;
    if (query->contains(GroupKey)) {
        groupId = strictInteger(query->value(GroupKey));
        if (!groupId)
            return refuseQueryKey(headers, body, GroupKey, valueText(GroupKey) + QStringLiteral("is no group id"));
        const SystemFontGroupListPtr systemGroups = m_service->systemFontGroupList();
        const UserFontGroupListPtr userGroups = m_service->userFontGroupList();
        if (!(systemGroups && systemGroups->contains(*groupId)) && !(userGroups && userGroups->contains(*groupId)))
            return errorAnswer(headers, body, NotFound,
                               QStringLiteral("No group has the id \"%1\"; nothing was changed.")
                                   .arg(query->value(GroupKey)));
    }
    bool similarity = false;
    if (query->contains(SortMethodKey) || query->contains(BaseFontKey)) {
        // The similarity search is made only on the library: with a group
        // the two keys would be passed over.
        const QString key = query->contains(SortMethodKey) ? SortMethodKey : BaseFontKey;
        if (groupId)
            return refuseQueryKey(headers, body, key, QStringLiteral("does not apply with \"%1\"").arg(GroupKey));
        if (!query->contains(SortMethodKey) || !query->contains(BaseFontKey))
            return refuseQueryKey(headers, body, key,
                                  QStringLiteral("applies only with both \"%1\" and \"%2\"")
                                      .arg(SortMethodKey, BaseFontKey));
        if (sortMethodFromName(query->value(SortMethodKey)) == 0)
            return refuseQueryKey(headers, body, SortMethodKey,
                                  valueText(SortMethodKey) + QStringLiteral("names no similarity method"));
        const std::optional<int> baseFont = strictInteger(query->value(BaseFontKey));
        if (!baseFont || *baseFont < 1)
            return refuseQueryKey(headers, body, BaseFontKey, valueText(BaseFontKey) + QStringLiteral("is no font id"));
        const QSharedPointer<OrvFontRepository> fonts = m_service->fontRepository();
        // An unknown base font is answered with 404 here, before a search is set up for it.
        if (!fonts || !fonts->contains(*baseFont))
            return errorAnswer(headers, body, NotFound,
                               QStringLiteral("No font has the id \"%1\"; nothing was changed.")
                                   .arg(query->value(BaseFontKey)));
        similarity = true;
    }
    if (query->contains(LimitKey)) {
        // chooseCollection() looks at the limit just for the recent groups and a similarity
        // search. Elsewhere it would have no effect, and a client counting on it would change more
        // fonts than intended.
        const bool recent = groupId
            && (*groupId == RecentlyAddedGroupId || *groupId == RecentlyActivatedGroupId
                || *groupId == RecentlyDeactivatedGroupId);
        if (!recent && !similarity)
            return refuseQueryKey(headers, body, LimitKey,
                                  QStringLiteral("applies only to the groups %1, %2 and %3%4")
                                      .arg(RecentlyAddedGroupId)
                                      .arg(RecentlyActivatedGroupId)
                                      .arg(RecentlyDeactivatedGroupId)
                                      .arg(removal ? QStringLiteral(" and to a similarity search") : QString()));
        if (!strictInteger(query->value(LimitKey)))
            return refuseQueryKey(headers, body, LimitKey, valueText(LimitKey) + QStringLiteral("is no number"));
    }
    // Every key read, and still no condition (the three formats together):
    // that is the whole library, which only a request without a query means.
    if (!groupId && !similarity && buildFontFilter(*query)->isEmpty())
        return errorAnswer(headers, body, BadRequest,
                           QStringLiteral("The query \"%1\" selects every font; to act on the whole library, send "
                                          "the request without a query. Nothing was changed.")
                               .arg(queryText(request->query().sent())));
    // Zero is no HTTP status; the callers take it as leave to go on.
    return 0;
}

// Returns the fonts of a query, a similarity search's sorted by rank. When such a search fails,
// the reason goes to failure and the list may be empty, so a caller has to look at failure before
// it takes an empty list for "nothing found".
QList<StaticFontPtr> FontResourceHandler::selectFonts(const QueryTable &query, QString *failure, int *failureError)
{
    bool similarity = false;
    const QSharedPointer<FontCollectionInterface> collection = chooseCollection(query, true, &similarity);
    if (!collection)
        return {};
    QList<StaticFontPtr> fonts = collection->findMatchingFonts(buildFontFilter(query));
    if (similarity) {
        // The static cast is sound because chooseCollection() sets the flag just when it returns a
        // SimilarFontsGroup that is not null.
        const QSharedPointer<SimilarFontsGroup> similar = collection.staticCast<SimilarFontsGroup>();
        if (failure)
            *failure = similar->searchError();
        if (failureError)
            *failureError = similar->searchSystemError();
        // A font without a rank counts as rank 0.
        const QHash<int, int> ranks = similar->similarityRanks();
        // The sort is stable, so fonts of equal rank stay in the order the collection gave them.
        std::stable_sort(fonts.begin(), fonts.end(), [&ranks](const StaticFontPtr &a, const StaticFontPtr &b) {
            return ranks.value(a->id(), 0) < ranks.value(b->id(), 0);
        });
    }
    return fonts;
}

// Returns ids, as an activity change needs nothing else of the records. Similarity is switched
// off, which matches the keys readChangeQuery() accepts for this route.
QList<int> FontResourceHandler::selectFontsForActivityChange(const QueryTable &query)
{
    bool similarity = false;
    const QSharedPointer<FontCollectionInterface> collection = chooseCollection(query, false, &similarity);
    if (!collection)
        return {};
    return collection->findMatchingFontIds(buildFontFilter(query));
}

// Lists the selected fonts. A kept answer is returned at once if the library has not changed;
// otherwise the fonts are selected, sorted, cut to a page and written one by one. Sorting comes
// before paging, so that the pages of one query continue each other.
int FontResourceHandler::handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    // Everything the answer needs of the request is read first: a similarity
    // search waits in an event loop, and the client may leave meanwhile.
    QString host;
    int port = 80;
    requestHostAndPort(request, &host, &port);
    const QUrl url = request->url();
    const QueryTable query = queryItems(request);
    const QString sortBy = query.value(QStringLiteral("sort_by"));
    const bool descending = query.value(QStringLiteral("order")) == QLatin1String("desc");
    // A missing key is told from 0 by -1. Paging needs both values, a page from 0 and a size from
    // 1; without them the whole selection is sent.
    const qint64 page =
        query.contains(QStringLiteral("page")) ? pagingNumber(query.value(QStringLiteral("page")), 0) : -1;
    const qint64 perPage =
        query.contains(QStringLiteral("per_page")) ? pagingNumber(query.value(QStringLiteral("per_page")), 0) : -1;
    const bool paging = page >= 0 && perPage >= 1;
    const bool numbered = !query.value(QStringLiteral("sort_method")).isEmpty();

    // Clients ask the same again and again. An answer over the library
    // itself (no group, no similarity) depends on nothing but the library
    // and the system and duplicated fonts groups: it is kept until they
    // change.
    const bool keep = !query.contains(QStringLiteral("group")) && !query.contains(QStringLiteral("sort_method"));
    // Host and port belong to the key because each font's link contains them; the same query sent
    // to another host name needs another text.
    const QString cacheKey = QStringLiteral("%1:%2%3?%4")
                                 .arg(host)
                                 .arg(port)
                                 .arg(request->path(), QString::fromLatin1(request->query().sent()));
    const quint64 generation = followLibrary();
    // All kept answers go at once when the generation moves, since it is not known which of them a
    // changed font would appear in.
    if (m_answersGeneration != generation) {
        m_answers.clear();
        m_answersGeneration = generation;
    }
    if (keep) {
        const auto kept = m_answers.constFind(cacheKey);
        if (kept != m_answers.constEnd()) {
            headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            if (!kept->link.isEmpty())
                headers.insert(QStringLiteral("Link"), kept->link);
            body = kept->body;
            return Ok;
        }
    }

    QString failure;
    int failureError = 0;
    QList<StaticFontPtr> fonts = selectFonts(query, &failure, &failureError);
    if (!failure.isEmpty())
        return serverError(headers, body, failure, failureError);
    // Keeps the order before sorting. With a sort method this is the order of rank, and a font's
    // place in it becomes its "#" even if the list is sorted by something else.
    const QList<StaticFontPtr> selection = fonts;

    const QByteArray sortProperty = SearchCriteria::propertyKey(sortBy);
    // Sorting by "#", or by a name that is no property, leaves the selection's order, whatever
    // "order" says.
    if (!sortBy.isEmpty() && sortBy != QLatin1String("#")
        && vez::StaticFont::staticMetaObject.indexOfProperty(sortProperty.constData()) >= 0) {
        // The sort keys are read once per font; reading the property in the comparison would
        // repeat it many times.
        QVector<QPair<QVariant, StaticFontPtr>> keyed;
        keyed.reserve(fonts.size());
        for (const StaticFontPtr &font : qAsConst(fonts))
            keyed.append({font->property(sortProperty.constData()), font});
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto &a, const auto &b) {
            // Descending order swaps the arguments instead of negating the result. Fonts that are
            // equal stay in the selection's order both ways, and the comparison remains a strict
            // one, as std::stable_sort requires.
            return descending ? lessThan(b.first, a.first) : lessThan(a.first, b.first);
        });
        fonts.clear();
        for (const auto &entry : qAsConst(keyed))
            fonts.append(entry.second);
    }

    const qint64 count = fonts.size();
    qint64 first = 0;
    qint64 end = count;
    // With 250 fonts and 100 a page, page 2 runs from 200 to 250 and page 3, starting at 300, is
    // answered with 404. Page 0 is accepted even when nothing was selected and gives an empty
    // array.
    if (paging) {
        // A page whose first font's offset does not fit is past any end.
        if (page > 0 && (page > std::numeric_limits<qint64>::max() / perPage || page * perPage >= count))
            return NotFound;
        first = page * perPage;
        end = first + std::min(perPage, count - first);
    }

    // The positions are kept by record object; the shared pointers in selection keep those objects
    // alive while the list is written.
    QHash<const vez::StaticFont *, int> positions;
    if (numbered) {
        for (int i = 0; i < selection.size(); ++i)
            positions.insert(selection.at(i).data(), i);
    }
    // Written object by object: one large JSON array is rebuilt as it grows.
    body.reserve(int(std::min<qint64>(end - first, 100000)) * 1024);
    body.append('[');
    const GroupFlags flags = groupFlags();
    for (qint64 i = first; i < end; ++i) {
        const StaticFontPtr &font = fonts.at(int(i));
        const int number = numbered ? positions.value(font.data(), -1) : -1;
        if (i > first)
            body.append(',');
        appendFontJson(body, font, host, port, flags, &number);
    }
    body.append(']');
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    const QString link = paging ? linkHeader(url, query, host, port, int(count)) : QString();
    if (paging)
        headers.insert(QStringLiteral("Link"), link);
    // A change made while the text was written counts from the next request
    // (the generation was read before). A few dozen answers are kept.
    if (keep && m_answersGeneration == generation) {
        // When the store is full it is emptied as a whole, so no order of use has to be tracked.
        if (m_answers.size() >= MaxKeptAnswers)
            m_answers.clear();
        m_answers.insert(cacheKey, KeptAnswer{body, link});
    }
    return Ok;
}

// Changes the activity of the selected fonts. Path, body and query are checked and the ids are
// settled before the write is handed on, so a refused request changes nothing. The write then
// works with those ids and not with the query.
int FontResourceHandler::handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    // /fonts/activity_change, with or without a closing "/", and nothing
    // after it.
    const QStringList segments = pathSegments(request);
    // "/fonts/activity_change/" splits into four segments with an empty last one; a fifth segment
    // or text in the fourth is refused.
    if (segments.value(2) != QLatin1String("activity_change") || segments.size() > 4
        || !segments.value(3).isEmpty())
        return BadRequest;
    QJsonDocument document;
    if (const int refused = readJsonBody(request, &document, headers, body))
        return refused;
    if (!document.isObject() || !document.object().contains(QStringLiteral("activityType")))
        return BadRequest;
    // Only the three activity types: a text or a fraction must not quietly
    // deactivate the selection.
    const QJsonValue typeValue = document.object().value(QStringLiteral("activityType"));
    // A value that is no number reads as -1; the comparison with whole numbers below also refuses
    // 1.5.
    const double typeNumber = typeValue.toDouble(-1);
    if (!typeValue.isDouble() || (typeNumber != 0 && typeNumber != 1 && typeNumber != 2))
        return BadRequest;
    QueryTable query;
    if (const int refused = readChangeQuery(request, false, &query, headers, body))
        return refused;
    const QList<int> ids = selectFontsForActivityChange(query);
    if (ids.isEmpty())
        return NotFound;
    // Both functions handed to answerAfterWriting() hold these objects by shared pointer, since
    // locals of this call may be gone when they run.
    const auto results = std::make_shared<QList<FontServiceInterface::ActivityResult>>();
    // Whether the library took the change the system made, and why not.
    struct Record
    {
        bool made = true;
        QString reason;
        int systemError = 0;
    };
    const auto record = std::make_shared<Record>();
    return answerAfterWriting(
        headers, body,
        [service = m_service, ids, type = int(typeNumber), results, record] {
            // The store error is cleared first, so that one found afterwards comes from this
            // change. It is kept per thread and therefore has to be read in this same function,
            // not in the one that writes the answer.
            DatabaseConnectionFactory::clearLastError();
            *results = service->setFontActivityType(ids, type, &record->made);
            if (!record->made) {
                const QSqlError error = DatabaseConnectionFactory::lastError();
                record->reason = error.type() == QSqlError::NoError ? QStringLiteral("unknown error")
                                                                    : DatabaseConnectionFactory::errorCause(error);
                record->systemError = DatabaseConnectionFactory::systemError(error);
            }
        },
        [results, record](HeaderTable &answerHeaders, QByteArray &answer) {
            // The system already made the change at this point, so the answer is a server error
            // that says so, in place of the results for each font.
            if (!record->made) {
                return serverError(
                    answerHeaders, answer,
                    QStringLiteral("The activity was changed in the system, but the library could not record it: %1.")
                        .arg(record->reason),
                    record->systemError);
            }
            QJsonArray array;
            for (const FontServiceInterface::ActivityResult &result : qAsConst(*results)) {
                array.append(QJsonObject{{QStringLiteral("id"), result.fontId},
                                         {QStringLiteral("errorCode"), result.errorCode},
                                         {QStringLiteral("conflictingFont"), result.conflictingFont}});
            }
            answerHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            answer = QJsonDocument(array).toJson(QJsonDocument::Compact);
            return Ok;
        });
}

// Removes the selected fonts and answers without content. The query goes through the same checks
// as an activity change, but may also select by similarity. A selection of no fonts is answered
// with 404 before a write is queued.
int FontResourceHandler::handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body)
{
    // Only the collection path itself, /fonts or /fonts/: /fonts/<anything
    // not an id> and /fonts// select nothing.
    const QStringList segments = pathSegments(request);
    // "/fonts" has no third segment and "/fonts/" an empty one, and both pass; "/fonts/12" fails
    // the first test and "/fonts//" the second.
    if (!segments.value(2).isEmpty() || segments.size() > 3)
        return NotFound;
    QueryTable query;
    if (const int refused = readChangeQuery(request, true, &query, headers, body))
        return refused;
    QString failure;
    int failureError = 0;
    const QList<StaticFontPtr> fonts = selectFonts(query, &failure, &failureError);
    // A similarity search that could not be made is no empty result.
    if (!failure.isEmpty())
        return serverError(headers, body, failure, failureError);
    if (fonts.isEmpty())
        return NotFound;
    // Just the ids go into the write, so it does not hold on to the font records.
    QList<int> ids;
    for (const StaticFontPtr &font : fonts)
        ids.append(font->id());
    // Starts as false, so that success is reported only after removeFonts() has returned true.
    const auto removed = std::make_shared<bool>(false);
    return answerAfterWriting(
        headers, body, [service = m_service, ids, removed] { *removed = service->removeFonts(ids); },
        [removed](HeaderTable &, QByteArray &) { return *removed ? NoContent : InternalError; });
}

} // namespace rest
} // namespace api
