/*
 * Builds a new font record from the row a cursor stands on, one setter per column. The caller
 * places the cursor; nothing here moves it or runs a query. Small lambdas turn each column's
 * QVariant into the type its setter takes, and three dates pass through localDate as well. The
 * activity type, the duplicate count and the file-exists flag are not read from the row but start
 * at fixed values.
 */
#include "recordlistfontfactory.h"

namespace {

// The record keeps these dates as given, so they are handed over in local
// time, as the record's own dates read; most are unknown (time 0), made once.
QDateTime localDate(const QDateTime &date)
{
    // Every unknown date shares this one value. The test is in whole seconds, so a time 400 ms
    // after the epoch also counts as 0.
    static const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0);
    return date.toSecsSinceEpoch() == 0 ? epoch : date.toLocalTime();
}

} // namespace

StaticFontPtr RecordListFontFactory::createFont(const RecordCursor<FontDatabase::FontTableColumn> &cursor) const
{
    using DB = FontDatabase;
    // A fresh object for each call: two calls on the same row give two independent records.
    StaticFontPtr font(new vez::StaticFont);
    // These lean on QVariant's conversions, which report no error: text that is not a number comes
    // out of toInt() as 0.
    const auto text = [&cursor](DB::FontTableColumn column) { return cursor.value(column).toString(); };
    const auto integer = [&cursor](DB::FontTableColumn column) { return cursor.value(column).toInt(); };
    const auto flag = [&cursor](DB::FontTableColumn column) { return cursor.value(column).toBool(); };
    const auto date = [&cursor](DB::FontTableColumn column) { return cursor.value(column).toDateTime(); };
    const auto url = [&cursor](DB::FontTableColumn column) { return cursor.value(column).toUrl(); };

    font->setId(integer(DB::id));
    // Set without looking at the disk or at a column.
    font->setFileExists(true);
    font->setFamilyName(text(DB::face_name));
    font->setFileName(text(DB::file_name));
    font->setOriginalFileName(text(DB::original_file_name));
    font->setStyleName(text(DB::style));
    font->setPostScriptName(text(DB::ps_name));
    font->setSfntPostScriptName(text(DB::sfnt_ps_name));
    font->setMenuFamilyName(text(DB::menu_family_name));
    font->setMenuStyleName(text(DB::menu_style_name));
    font->setFullName(text(DB::full_name));
    font->setBold(flag(DB::bold));
    font->setItalic(flag(DB::italic));
    font->setDeleted(flag(DB::deleted));
    // The cast keeps the low eight bits: 255 stays 255, while 256 becomes 0 and -1 becomes 255.
    font->setStyleField(static_cast<uchar>(integer(DB::style_field)));
    font->setSerifStyle(static_cast<uchar>(integer(DB::serif_style)));
    font->setOtherInfo2(text(DB::other_info2));
    font->setHwi(integer(DB::hwi));
    font->setHhe(integer(DB::hhe));
    font->setHwe(integer(DB::hwe));
    font->setSmartChoiceAll(integer(DB::sc_all));
    font->setSmartChoiceBody(integer(DB::sc_body));
    font->setSmartChoiceHead(integer(DB::sc_head));
    font->setOtherInfo(text(DB::other_info));
    // The variant has to hold a QSet<int> itself; another type without a registered converter
    // gives an empty set.
    font->setSupportedSubsets(cursor.value(DB::supported_subsets).value<QSet<int>>());
    font->setItalicAngle(integer(DB::italic_angle));
    font->setSpecificWidth(integer(DB::specific_width));
    font->setSpecificHeight(integer(DB::specific_height));
    font->setVersion(text(DB::version));
    font->setVendor(text(DB::vendor));
    font->setVendorUrl(url(DB::vendor_url));
    font->setDesigner(text(DB::designer));
    font->setDesignerUrl(url(DB::designer_url));
    font->setDescription(text(DB::description));
    font->setTrademark(text(DB::trademark));
    font->setFormat(text(DB::format));
    font->setFoundry(text(DB::foundry));
    font->setDateAdded(date(DB::added));
    font->setDateLastUsed(date(DB::used));
    // Last seen, activated and deactivated go through localDate; added, used and downloaded are
    // handed over as read.
    font->setDateLastSeen(localDate(date(DB::last_seen)));
    font->setDateActivated(localDate(date(DB::activated)));
    font->setDateDeactivated(localDate(date(DB::deactivated)));
    font->setDateDownloaded(date(DB::downloaded));
    font->setLicense(text(DB::license));
    font->setLicenseUrl(url(DB::license_url));
    font->setFileHash(text(DB::filehash));
    font->setLatinMetricsCorrection(text(DB::latin_metrics_correction));
    font->setFullMetricsCorrection(text(DB::full_metrics_correction));
    font->setFaceIndex(integer(DB::face_index));
    font->setOnlineSource(text(DB::online_source));
    font->setOnlineId(integer(DB::online_id));
    font->setPurchased(flag(DB::is_purchased));
    // Activity comes from the running system, duplicates from the repository.
    font->setActivityType(-1);
    font->setDuplicateCount(0);
    return font;
}
