/*
 * Turns the texts of an analysis record into a font record, and merges such a record with one
 * already stored. Small converters make numbers, flags, bytes, URLs and sets from text, with
 * defaults in place of errors. For a replacement, a complete new record is built first, then the
 * stored values overwrite its writable properties except those in one name list. That list thus
 * decides which side wins.
 */
#include "adderdatafontfactory.h"

#include <QDateTime>
#include <QMetaProperty>
#include <QStringList>

namespace {

// A signed decimal 32-bit number; anything else reads as 0.
int toInt(const QString &text)
{
    bool ok = false;
    // Base 10 is explicit, so "0x10" fails and reads as 0, as does "2147483648", one past the
    // range.
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Negative numbers count as set too; a word such as "true" is no number and reads as false.
bool toFlag(const QString &text)
{
    return toInt(text) != 0;
}

// Keeps the low eight bits instead of clamping: "300" gives 300 & 255 = 44, and "-1" gives 255.
uchar toByte(const QString &text)
{
    return static_cast<uchar>(toInt(text) & 0xff);
}

QUrl toUrl(const QString &text)
{
    return QUrl(text, QUrl::TolerantMode);
}

// Empty parts are skipped, so an empty text gives an empty set, not one holding 0. "3,,1,3" gives
// 1 and 3; a part that is no number adds 0.
QSet<int> toIntSet(const QString &text)
{
    QSet<int> values;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        values.insert(toInt(part));
    return values;
}

} // namespace

StaticFontPtr AdderDataFontFactory::createFont(const QHash<QString, QString> &info) const
{
    StaticFontPtr font(new vez::StaticFont);
    // A key missing from the record gives a null string, so its setter still runs, with an empty
    // text, 0, false or an empty set.
    const auto text = [&info](const char *key) { return info.value(QLatin1String(key)); };
    // Dates are whole seconds since 1970; an empty text or the "unknown"
    // marker of the analysis program gives 1970 itself, a valid date.
    const auto date = [&text](const char *key) {
        return vez::StaticFont::dateFromSecondsText(text(key));
    };

    // Keys are column names, not property names: "face_name" fills the family name. A misspelled
    // key raises no error and just gives the default.
    font->setFileName(text("file_name"));
    font->setOriginalFileName(text("original_file_name"));
    font->setFamilyName(text("face_name"));
    font->setStyleName(text("style"));
    font->setMenuFamilyName(text("menu_family_name"));
    font->setMenuStyleName(text("menu_style_name"));
    font->setFullName(text("full_name"));
    font->setPostScriptName(text("ps_name"));
    font->setSfntPostScriptName(text("sfnt_ps_name"));
    font->setFileHash(text("filehash"));
    font->setBold(toFlag(text("bold")));
    font->setItalic(toFlag(text("italic")));
    font->setDeleted(toFlag(text("deleted")));
    font->setMonospaced(toFlag(text("mono")));
    font->setSmallCaps(toFlag(text("smallcaps")));
    font->setLigature(toFlag(text("ligature")));
    font->setVersion(text("version"));
    font->setVendor(text("vendor"));
    font->setVendorUrl(toUrl(text("vendor_url")));
    font->setDesigner(text("designer"));
    font->setDesignerUrl(toUrl(text("designer_url")));
    font->setDescription(text("description"));
    font->setTrademark(text("trademark"));
    font->setOtherInfo(text("other_info"));
    font->setFormat(text("format"));
    font->setFoundry(text("foundry"));
    font->setDateAdded(date("added"));
    font->setDateLastUsed(date("used"));
    font->setDateDownloaded(date("downloaded"));
    font->setLicense(text("license"));
    font->setLicenseUrl(toUrl(text("license_url")));
    font->setOtherInfo2(text("other_info2"));
    font->setStyleField(toByte(text("style_field")));
    font->setSerifStyle(toByte(text("serif_style")));
    font->setHwi(toInt(text("hwi")));
    font->setHhe(toInt(text("hhe")));
    font->setHwe(toInt(text("hwe")));
    font->setSupportedSubsets(toIntSet(text("supported_subsets")));
    font->setItalicAngle(toInt(text("italic_angle")));
    font->setSpecificWidth(toInt(text("specific_width")));
    font->setSpecificHeight(toInt(text("specific_height")));
    font->setLatinMetricsCorrection(text("latin_metrics_correction"));
    font->setFullMetricsCorrection(text("full_metrics_correction"));
    font->setSmartChoiceAll(toInt(text("sc_all")));
    font->setSmartChoiceBody(toInt(text("sc_body")));
    font->setSmartChoiceHead(toInt(text("sc_head")));
    font->setFaceIndex(toInt(text("face_index")));
    font->setDateActivated(date("activated"));
    font->setDateDeactivated(date("deactivated"));
    font->setDateLastSeen(date("last_seen"));
    font->setOnlineSource(text("online_source"));
    font->setOnlineId(toInt(text("online_id")));
    font->setPurchased(toFlag(text("is_purchased")));
    return font;
}

// Without a stored record this equals createFont(). Otherwise the new record is changed and
// returned, and the stored one is only read.
StaticFontPtr AdderDataFontFactory::createReplacement(const QHash<QString, QString> &info,
                                                      const StaticFontPtr &stored) const
{
    const StaticFontPtr font = createFont(info);
    if (!stored)
        return font;
    // The analysis dates its record when it starts reading the file.
    const QDateTime read = font->dateAdded();
    const QStringList analysed = analysedPropertyNames();
    const QMetaObject *meta = font->metaObject();
    // Starting at propertyOffset() leaves out properties inherited from base classes. "hwi" is in
    // the list and keeps its analysed value; the date added is not, so `read` has to be taken
    // before this loop can replace it.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isWritable() && !analysed.contains(QLatin1String(property.name())))
            property.write(font.data(), property.read(stored.data()));
    }
    // The hashes can differ here only because "fileHash" is in the list and the loop skipped it;
    // once copied, they would always be equal.
    if (font->fileHash() != stored->fileHash())
        font->setDateLastSeen(read);
    // The key of the user's data stays, unless the store chooses anew.
    if (stored->isFontHashByWrittenName())
        font->setFontHashByWrittenName(true);
    return font;
}

// Names the properties whose new values survive createReplacement(). One left out, or spelled
// differently from its declaration, silently takes the stored value; one added takes the analysed
// value, or the default when its key is missing.
QStringList AdderDataFontFactory::analysedPropertyNames()
{
    static const QStringList names = {
        QStringLiteral("familyName"), QStringLiteral("styleName"), QStringLiteral("menuFamilyName"),
        QStringLiteral("menuStyleName"), QStringLiteral("fullName"), QStringLiteral("postScriptName"),
        QStringLiteral("sfntPostScriptName"), QStringLiteral("isBold"), QStringLiteral("isItalic"),
        QStringLiteral("isMonospaced"), QStringLiteral("isSmallCaps"), QStringLiteral("isLigature"),
        QStringLiteral("serifStyle"), QStringLiteral("version"), QStringLiteral("vendor"),
        QStringLiteral("vendorUrl"), QStringLiteral("designer"), QStringLiteral("designerUrl"),
        QStringLiteral("description"), QStringLiteral("trademark"), QStringLiteral("otherInfo"),
        QStringLiteral("format"), QStringLiteral("foundry"), QStringLiteral("license"),
        QStringLiteral("licenseUrl"), QStringLiteral("otherInfo2"), QStringLiteral("styleField"),
        QStringLiteral("hwi"), QStringLiteral("hhe"), QStringLiteral("hwe"), QStringLiteral("supportedSubsets"),
        QStringLiteral("italicAngle"), QStringLiteral("specificWidth"), QStringLiteral("specificHeight"),
        QStringLiteral("latinMetricsCorrection"), QStringLiteral("fullMetricsCorrection"),
        QStringLiteral("smartChoiceAll"), QStringLiteral("smartChoiceBody"), QStringLiteral("smartChoiceHead"),
        QStringLiteral("fileHash"), QStringLiteral("dateLastSeen"),
    };
    return names;
}
