/*
 * Holds one font's record behind a read-write lock, so that threads can share it and each accessor
 * sees a whole value. The values live in a private data object; typed accessors, text access by
 * field number and a column map are three views of it. User data such as the note, ranking and
 * activity is also kept as last stored, which lets a reload or a refused save be merged without
 * losing newer changes. The record's key is a hash of file hash, path and face index; it is
 * cached, and must be renewed after one of these changes. Signals are sent after the lock is
 * released.
 */
#include "staticfont.h"
#include "orvpaths.h"

#include "fontclassificationstringmapper.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QMetaType>
#include <QReadLocker>
#include <QStringList>
#include <QWriteLocker>

#include <limits>
#include <mutex>

namespace vez {

// The values behind a record, with no lock of their own: the owning StaticFont guards them with
// m_lock. The type is defined here, so other code reaches the values through StaticFont. The
// defaults below are what a new record reports before it is filled.
class StaticFontData : public QSharedData
{
public:
    QString familyName;
    QString styleName;
    QString menuFamilyName;
    QString menuStyleName;
    QString fullName;
    QString postScriptName;
    QString sfntPostScriptName;
    QString fileName;
    QString originalFileName;
    // Goes with activityType: changeUserData replaces it only when the stored activity it came
    // with is the one in force.
    QString activeSecondFilePath;
    QString version;
    QString vendor;
    // The URLs are kept as text and parsed on each read, so a text set through setStringField
    // comes back from stringField exactly as it was given.
    QString vendorUrl;
    QString designer;
    QString designerUrl;
    QString description;
    QString trademark;
    QString otherInfo;
    QString license;
    QString licenseUrl;
    QString format;
    QString foundry;
    // Seconds since 1970 as decimal text, with unknownSecondsText for an unknown date.
    // dateLastUsed and dateDownloaded have the same form; the dates of activation, deactivation
    // and last sight below are QDateTime values instead.
    QString dateAdded;
    QString dateLastUsed;
    QDateTime dateActivated;
    QDateTime dateDeactivated;
    QDateTime dateLastSeen;
    QString dateDownloaded;
    // Classification names joined by spaces. hasClassification searches this text and
    // setClassification edits it, so it serves both as a text field and as a set of flags.
    QString otherInfo2;
    // A set has no fixed order, so the comma-separated text made from it may list equal sets
    // differently.
    QSet<int> supportedSubsets;
    // Reached through stringField and setStringField; it has no typed accessor.
    QString extraInfo;
    QString fileHash;
    // Empty means not computed yet. It is derived from fileHash, fileName, faceIndex and
    // fontHashByWrittenName, and their plain setters do not empty it.
    QString fontHashCache;
    // Chooses the form of the key: false hashes the lower-cased path, true the path as written.
    bool fontHashByWrittenName = false;
    QString latinMetricsCorrection;
    QString fullMetricsCorrection;
    QString onlineSource;
    QString userNote;
    QString userDefinedFamilyName;
    int userRanking = 0;
    bool isHidden = false;
    // Stays at -2 until setId is called.
    int id = -2;
    bool isBold = false;
    bool isItalic = false;
    bool isDeleted = false;
    bool isMonospaced = false;
    bool isSmallCaps = false;
    bool isLigature = false;
    uchar styleField = 0;
    uchar serifStyle = 0;
    int hwi = 0;
    int hhe = 0;
    int hwe = 0;
    int smartChoiceAll = 0;
    int smartChoiceBody = 0;
    int smartChoiceHead = 0;
    int italicAngle = 0;
    int specificWidth = 0;
    int specificHeight = 0;
    int faceIndex = 0;
    int onlineId = 0;
    bool isPurchased = false;
    int activityType = 0;
    int duplicateCount = 0;
    bool fileExists = true;
};

namespace {

// What an invalid date is stored as; it reads back as time 0.
const char unknownSecondsText[] = "4294967295";

// Registers the types that Qt must find by name at run time, for queued signal arguments and for
// variants written to a data stream. The constructor calls it, so the types are known as soon as
// one record exists.
void registerMetaTypes()
{
    // Records may be constructed on several threads at once; call_once lets one of them register
    // while the others wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] {
        // The enum is registered both with and without its namespace, because Qt looks types up by
        // the exact text of the name.
        qRegisterMetaType<StaticFont::StringField>("vez::StaticFont::StringField");
        qRegisterMetaType<StaticFont::StringField>("StaticFont::StringField");
        qRegisterMetaTypeStreamOperators<StaticFont::StringField>("vez::StaticFont::StringField");
        qRegisterMetaTypeStreamOperators<StaticFont::StringField>("StaticFont::StringField");
        qRegisterMetaType<QList<int>>("QList<int>");
        qRegisterMetaTypeStreamOperators<QList<int>>("QList<int>");
        qRegisterMetaType<QSet<int>>("QSet<int>");
        qRegisterMetaTypeStreamOperators<QSet<int>>("QSet<int>");
        qRegisterMetaType<StaticFontPtr>("StaticFontPtr");
    });
}

// Gives an empty text for an invalid date, which setStringField reads back as an invalid date. The
// format has whole seconds, so milliseconds are lost on the way through text.
QString dateText(const QDateTime &date)
{
    return date.toString(Qt::TextDate);
}

} // namespace

// Writes the field as a fixed 32-bit integer, so the stream does not depend on the integer type
// chosen for the enum. Stored numbers tie the enumerators down: renumbering them changes what old
// streams mean.
QDataStream &operator<<(QDataStream &stream, StaticFont::StringField field)
{
    return stream << qint32(field);
}

// Accepts whatever number the stream holds. A value that is no enumerator is dealt with later:
// stringField answers it with an empty text and setStringField ignores it.
QDataStream &operator>>(QDataStream &stream, StaticFont::StringField &field)
{
    qint32 value = 0;
    stream >> value;
    field = StaticFont::StringField(value);
    return stream;
}

StaticFont::StaticFont()
    : d(new StaticFontData)
{
    registerMetaTypes();
}

// Defaulted here rather than in the class because releasing the data needs the full definition of
// StaticFontData.
StaticFont::~StaticFont() = default;

// Gives the stored text of a date. Sixty seconds after the start of 1970 UTC becomes "60"; an
// invalid date and one before 1970 both become the unknown marker, since secondsFromText accepts
// no negative number.
QString StaticFont::secondsTextFromDate(const QDateTime &date)
{
    if (!date.isValid())
        return QString::fromLatin1(unknownSecondsText);
    const qint64 seconds = date.toSecsSinceEpoch();
    if (seconds < 0)
        return QString::fromLatin1(unknownSecondsText);
    return QString::number(seconds);
}

// The result is a valid date even for an unknown one. After setDateAdded(QDateTime()), for
// example, dateAdded() returns the start of 1970 UTC, so callers cannot use isValid() to detect an
// unknown date.
QDateTime StaticFont::dateFromSecondsText(const QString &text)
{
    return QDateTime::fromSecsSinceEpoch(secondsFromText(text));
}

qint64 StaticFont::secondsFromText(const QString &text)
{
    // Read as 64 bits so that dates after 2038 survive; only the marker of an
    // unknown date and text that is not a number fall back to time 0.
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    // With "4294967295" the result is 0, while "4294967296", one second later, is kept as a date
    // in 2106. An empty text fails the conversion and gives 0 too.
    if (!ok || seconds < 0 || text == QLatin1String(unknownSecondsText))
        return 0;
    return seconds;
}

// Like the other plain accessors, this locks for one value only. Two calls in a row may see
// different states if another thread writes in between; userData and columnValues read their
// values under a single lock.
int StaticFont::id() const
{
    QReadLocker locker(&m_lock);
    return d->id;
}

void StaticFont::setId(int value)
{
    QWriteLocker locker(&m_lock);
    d->id = value;
}

QString StaticFont::fileName() const
{
    QReadLocker locker(&m_lock);
    return d->fileName;
}

// The path is part of the record's key, but this leaves the cached key alone. Call renewFontHash
// after changing it, or fontHash keeps returning the key of the old path.
void StaticFont::setFileName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->fileName = value;
}

QString StaticFont::originalFileName() const
{
    QReadLocker locker(&m_lock);
    return d->originalFileName;
}

void StaticFont::setOriginalFileName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->originalFileName = value;
}

// The family name of the record itself; a name given by the user is kept apart in
// userDefinedFamilyName, and neither setter touches the other.
QString StaticFont::familyName() const
{
    QReadLocker locker(&m_lock);
    return d->familyName;
}

void StaticFont::setFamilyName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->familyName = value;
}

QString StaticFont::styleName() const
{
    QReadLocker locker(&m_lock);
    return d->styleName;
}

void StaticFont::setStyleName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->styleName = value;
}

QString StaticFont::menuFamilyName() const
{
    QReadLocker locker(&m_lock);
    return d->menuFamilyName;
}

void StaticFont::setMenuFamilyName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->menuFamilyName = value;
}

QString StaticFont::menuStyleName() const
{
    QReadLocker locker(&m_lock);
    return d->menuStyleName;
}

void StaticFont::setMenuStyleName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->menuStyleName = value;
}

QString StaticFont::fullName() const
{
    QReadLocker locker(&m_lock);
    return d->fullName;
}

void StaticFont::setFullName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->fullName = value;
}

QString StaticFont::postScriptName() const
{
    QReadLocker locker(&m_lock);
    return d->postScriptName;
}

void StaticFont::setPostScriptName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->postScriptName = value;
}

QString StaticFont::sfntPostScriptName() const
{
    QReadLocker locker(&m_lock);
    return d->sfntPostScriptName;
}

void StaticFont::setSfntPostScriptName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->sfntPostScriptName = value;
}

bool StaticFont::isBold() const
{
    QReadLocker locker(&m_lock);
    return d->isBold;
}

void StaticFont::setBold(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isBold = value;
}

bool StaticFont::isItalic() const
{
    QReadLocker locker(&m_lock);
    return d->isItalic;
}

void StaticFont::setItalic(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isItalic = value;
}

bool StaticFont::isDeleted() const
{
    QReadLocker locker(&m_lock);
    return d->isDeleted;
}

// Sets the mark and nothing more: the other values stay, and the record remains usable.
void StaticFont::setDeleted(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isDeleted = value;
}

// A flag of its own, separate from isMonospacedClass, which looks for the classification name in
// otherInfo2. Setting one does not change the other.
bool StaticFont::isMonospaced() const
{
    QReadLocker locker(&m_lock);
    return d->isMonospaced;
}

void StaticFont::setMonospaced(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isMonospaced = value;
}

bool StaticFont::isSmallCaps() const
{
    QReadLocker locker(&m_lock);
    return d->isSmallCaps;
}

void StaticFont::setSmallCaps(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isSmallCaps = value;
}

bool StaticFont::isLigature() const
{
    QReadLocker locker(&m_lock);
    return d->isLigature;
}

void StaticFont::setLigature(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isLigature = value;
}

uchar StaticFont::serifStyle() const
{
    QReadLocker locker(&m_lock);
    return d->serifStyle;
}

void StaticFont::setSerifStyle(uchar value)
{
    QWriteLocker locker(&m_lock);
    d->serifStyle = value;
}

QString StaticFont::version() const
{
    QReadLocker locker(&m_lock);
    return d->version;
}

void StaticFont::setVersion(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->version = value;
}

QString StaticFont::vendor() const
{
    QReadLocker locker(&m_lock);
    return d->vendor;
}

void StaticFont::setVendor(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->vendor = value;
}

// Parses the stored text on each call. Tolerant mode lets QUrl correct common mistakes, such as
// unescaped spaces, in text that did not come from a QUrl.
QUrl StaticFont::vendorUrl() const
{
    QReadLocker locker(&m_lock);
    return QUrl(d->vendorUrl, QUrl::TolerantMode);
}

void StaticFont::setVendorUrl(const QUrl &value)
{
    // Converted before the lock is taken, so readers are not held up by the formatting. The other
    // URL and seconds-text setters follow the same order.
    const QString text = value.toString();
    QWriteLocker locker(&m_lock);
    d->vendorUrl = text;
}

QString StaticFont::designer() const
{
    QReadLocker locker(&m_lock);
    return d->designer;
}

void StaticFont::setDesigner(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->designer = value;
}

QUrl StaticFont::designerUrl() const
{
    QReadLocker locker(&m_lock);
    return QUrl(d->designerUrl, QUrl::TolerantMode);
}

void StaticFont::setDesignerUrl(const QUrl &value)
{
    const QString text = value.toString();
    QWriteLocker locker(&m_lock);
    d->designerUrl = text;
}

QString StaticFont::description() const
{
    QReadLocker locker(&m_lock);
    return d->description;
}

void StaticFont::setDescription(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->description = value;
}

QString StaticFont::trademark() const
{
    QReadLocker locker(&m_lock);
    return d->trademark;
}

void StaticFont::setTrademark(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->trademark = value;
}

QString StaticFont::otherInfo() const
{
    QReadLocker locker(&m_lock);
    return d->otherInfo;
}

void StaticFont::setOtherInfo(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->otherInfo = value;
}

QString StaticFont::format() const
{
    QReadLocker locker(&m_lock);
    return d->format;
}

void StaticFont::setFormat(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->format = value;
}

QString StaticFont::foundry() const
{
    QReadLocker locker(&m_lock);
    return d->foundry;
}

void StaticFont::setFoundry(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->foundry = value;
}

// Goes through dateFromSecondsText, so an unknown date appears as time 0. To tell the two apart,
// read the raw text with stringField(DateAddedField).
QDateTime StaticFont::dateAdded() const
{
    QReadLocker locker(&m_lock);
    return dateFromSecondsText(d->dateAdded);
}

void StaticFont::setDateAdded(const QDateTime &value)
{
    const QString text = secondsTextFromDate(value);
    QWriteLocker locker(&m_lock);
    d->dateAdded = text;
}

QDateTime StaticFont::dateLastUsed() const
{
    QReadLocker locker(&m_lock);
    return dateFromSecondsText(d->dateLastUsed);
}

// The date is kept in the record and can be read as a string field, but columnValues does not
// include it.
void StaticFont::setDateLastUsed(const QDateTime &value)
{
    const QString text = secondsTextFromDate(value);
    QWriteLocker locker(&m_lock);
    d->dateLastUsed = text;
}

QDateTime StaticFont::dateDownloaded() const
{
    QReadLocker locker(&m_lock);
    return dateFromSecondsText(d->dateDownloaded);
}

void StaticFont::setDateDownloaded(const QDateTime &value)
{
    const QString text = secondsTextFromDate(value);
    QWriteLocker locker(&m_lock);
    d->dateDownloaded = text;
}

QString StaticFont::license() const
{
    QReadLocker locker(&m_lock);
    return d->license;
}

void StaticFont::setLicense(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->license = value;
}

QUrl StaticFont::licenseUrl() const
{
    QReadLocker locker(&m_lock);
    return QUrl(d->licenseUrl, QUrl::TolerantMode);
}

void StaticFont::setLicenseUrl(const QUrl &value)
{
    const QString text = value.toString();
    QWriteLocker locker(&m_lock);
    d->licenseUrl = text;
}

QString StaticFont::otherInfo2() const
{
    QReadLocker locker(&m_lock);
    return d->otherInfo2;
}

// Replaces the whole text, including the classification names in it, so isSerif, isSymbol and
// hasClassification may answer differently afterwards.
void StaticFont::setOtherInfo2(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->otherInfo2 = value;
}

uchar StaticFont::styleField() const
{
    QReadLocker locker(&m_lock);
    return d->styleField;
}

void StaticFont::setStyleField(uchar value)
{
    QWriteLocker locker(&m_lock);
    d->styleField = value;
}

int StaticFont::hwi() const
{
    QReadLocker locker(&m_lock);
    return d->hwi;
}

void StaticFont::setHwi(int value)
{
    QWriteLocker locker(&m_lock);
    d->hwi = value;
}

int StaticFont::hhe() const
{
    QReadLocker locker(&m_lock);
    return d->hhe;
}

void StaticFont::setHhe(int value)
{
    QWriteLocker locker(&m_lock);
    d->hhe = value;
}

int StaticFont::hwe() const
{
    QReadLocker locker(&m_lock);
    return d->hwe;
}

void StaticFont::setHwe(int value)
{
    QWriteLocker locker(&m_lock);
    d->hwe = value;
}

// Returns a copy taken under the lock, so the caller can walk through it while another thread
// replaces the set.
QSet<int> StaticFont::supportedSubsets() const
{
    QReadLocker locker(&m_lock);
    return d->supportedSubsets;
}

void StaticFont::setSupportedSubsets(const QSet<int> &value)
{
    QWriteLocker locker(&m_lock);
    d->supportedSubsets = value;
}

int StaticFont::italicAngle() const
{
    QReadLocker locker(&m_lock);
    return d->italicAngle;
}

void StaticFont::setItalicAngle(int value)
{
    QWriteLocker locker(&m_lock);
    d->italicAngle = value;
}

int StaticFont::specificWidth() const
{
    QReadLocker locker(&m_lock);
    return d->specificWidth;
}

void StaticFont::setSpecificWidth(int value)
{
    QWriteLocker locker(&m_lock);
    d->specificWidth = value;
}

int StaticFont::specificHeight() const
{
    QReadLocker locker(&m_lock);
    return d->specificHeight;
}

void StaticFont::setSpecificHeight(int value)
{
    QWriteLocker locker(&m_lock);
    d->specificHeight = value;
}

QString StaticFont::fileHash() const
{
    QReadLocker locker(&m_lock);
    return d->fileHash;
}

// The file hash is the first part of the text that the key is made from. As with the file name,
// renewFontHash must follow a change before fontHash shows it.
void StaticFont::setFileHash(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->fileHash = value;
}

QString StaticFont::latinMetricsCorrection() const
{
    QReadLocker locker(&m_lock);
    return d->latinMetricsCorrection;
}

void StaticFont::setLatinMetricsCorrection(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->latinMetricsCorrection = value;
}

QString StaticFont::fullMetricsCorrection() const
{
    QReadLocker locker(&m_lock);
    return d->fullMetricsCorrection;
}

void StaticFont::setFullMetricsCorrection(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->fullMetricsCorrection = value;
}

int StaticFont::smartChoiceAll() const
{
    QReadLocker locker(&m_lock);
    return d->smartChoiceAll;
}

void StaticFont::setSmartChoiceAll(int value)
{
    QWriteLocker locker(&m_lock);
    d->smartChoiceAll = value;
}

int StaticFont::smartChoiceBody() const
{
    QReadLocker locker(&m_lock);
    return d->smartChoiceBody;
}

void StaticFont::setSmartChoiceBody(int value)
{
    QWriteLocker locker(&m_lock);
    d->smartChoiceBody = value;
}

int StaticFont::smartChoiceHead() const
{
    QReadLocker locker(&m_lock);
    return d->smartChoiceHead;
}

void StaticFont::setSmartChoiceHead(int value)
{
    QWriteLocker locker(&m_lock);
    d->smartChoiceHead = value;
}

int StaticFont::faceIndex() const
{
    QReadLocker locker(&m_lock);
    return d->faceIndex;
}

// The face index forms the last digits of the key, which tells apart the faces of one font file.
// Call renewFontHash after changing it.
void StaticFont::setFaceIndex(int value)
{
    QWriteLocker locker(&m_lock);
    d->faceIndex = value;
}

QDateTime StaticFont::dateActivated() const
{
    QReadLocker locker(&m_lock);
    return d->dateActivated;
}

// Kept as a QDateTime, so an invalid date stays invalid here, unlike in setDateAdded, where it
// becomes the unknown marker.
void StaticFont::setDateActivated(const QDateTime &value)
{
    QWriteLocker locker(&m_lock);
    d->dateActivated = value;
}

QDateTime StaticFont::dateDeactivated() const
{
    QReadLocker locker(&m_lock);
    return d->dateDeactivated;
}

void StaticFont::setDateDeactivated(const QDateTime &value)
{
    QWriteLocker locker(&m_lock);
    d->dateDeactivated = value;
}

QDateTime StaticFont::dateLastSeen() const
{
    QReadLocker locker(&m_lock);
    return d->dateLastSeen;
}

void StaticFont::setDateLastSeen(const QDateTime &value)
{
    QWriteLocker locker(&m_lock);
    d->dateLastSeen = value;
}

int StaticFont::onlineId() const
{
    QReadLocker locker(&m_lock);
    return d->onlineId;
}

void StaticFont::setOnlineId(int value)
{
    QWriteLocker locker(&m_lock);
    d->onlineId = value;
}

QString StaticFont::onlineSource() const
{
    QReadLocker locker(&m_lock);
    return d->onlineSource;
}

void StaticFont::setOnlineSource(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->onlineSource = value;
}

bool StaticFont::isPurchased() const
{
    QReadLocker locker(&m_lock);
    return d->isPurchased;
}

void StaticFont::setPurchased(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isPurchased = value;
}

int StaticFont::duplicateCount() const
{
    QReadLocker locker(&m_lock);
    return d->duplicateCount;
}

void StaticFont::setDuplicateCount(int value)
{
    QWriteLocker locker(&m_lock);
    d->duplicateCount = value;
}

QString StaticFont::userNote() const
{
    QReadLocker locker(&m_lock);
    return d->userNote;
}

// Changes the current value but not the copy in m_storedUserData. The difference between the two
// is how takeStoredUserData recognises a change that is newer than the stored data; the setters
// for hidden, ranking, activity and the user's family name work the same way.
void StaticFont::setUserNote(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->userNote = value;
}

bool StaticFont::isHidden() const
{
    QReadLocker locker(&m_lock);
    return d->isHidden;
}

void StaticFont::setHidden(bool value)
{
    QWriteLocker locker(&m_lock);
    d->isHidden = value;
}

bool StaticFont::fileExists() const
{
    QReadLocker locker(&m_lock);
    return d->fileExists;
}

void StaticFont::setFileExists(bool value)
{
    QWriteLocker locker(&m_lock);
    d->fileExists = value;
}

int StaticFont::userRanking() const
{
    QReadLocker locker(&m_lock);
    return d->userRanking;
}

void StaticFont::setUserRanking(int value)
{
    QWriteLocker locker(&m_lock);
    d->userRanking = value;
}

QString StaticFont::userDefinedFamilyName() const
{
    QReadLocker locker(&m_lock);
    return d->userDefinedFamilyName;
}

void StaticFont::setUserDefinedFamilyName(const QString &value)
{
    QWriteLocker locker(&m_lock);
    d->userDefinedFamilyName = value;
}
int StaticFont::activityType() const
{
    QReadLocker locker(&m_lock);
    return d->activityType;
}

// Announces a change only when the value differs, so setting the same activity again causes no
// signal.
void StaticFont::setActivityType(int value)
{
    {
        QReadLocker locker(&m_lock);
        if (d->activityType == value)
            return;
    }
    {
        QWriteLocker locker(&m_lock);
        d->activityType = value;
    }
    // Sent with no lock held, because a directly connected slot runs inside this call and will
    // often read the record, which takes m_lock.
    emit activityTypeChanged();
}

// Calls visit(field of the record, its stored value, the given value,
// whether the stored value is known) for each of the fields named.
template<typename Visit>
void visitUserData(StaticFontData &data, StaticFont::UserData &stored, const StaticFont::UserData &given,
                   StaticFont::UserDataFields fields, StaticFont::UserDataFields known, Visit visit)
{
    // The bits are tested one by one, so a call may name several fields. The visitor receives int,
    // bool and QString fields and must therefore be generic. A new user field needs a line here as
    // well as in userData.
    if (fields & StaticFont::UserActivity)
        visit(data.activityType, stored.activityType, given.activityType, known.testFlag(StaticFont::UserActivity));
    if (fields & StaticFont::UserHidden)
        visit(data.isHidden, stored.hidden, given.hidden, known.testFlag(StaticFont::UserHidden));
    if (fields & StaticFont::UserNote)
        visit(data.userNote, stored.note, given.note, known.testFlag(StaticFont::UserNote));
    if (fields & StaticFont::UserRanking)
        visit(data.userRanking, stored.ranking, given.ranking, known.testFlag(StaticFont::UserRanking));
    if (fields & StaticFont::UserFamilyName)
        visit(data.userDefinedFamilyName, stored.familyName, given.familyName,
              known.testFlag(StaticFont::UserFamilyName));
}

// Copies the user's values under one lock, so they belong together, for example an activity and
// its second file.
StaticFont::UserData StaticFont::userData() const
{
    QReadLocker locker(&m_lock);
    UserData data;
    data.activityType = d->activityType;
    data.activeSecondFilePath = d->activeSecondFilePath;
    data.hidden = d->isHidden;
    data.note = d->userNote;
    data.ranking = d->userRanking;
    data.familyName = d->userDefinedFamilyName;
    return data;
}

// The common path of the three methods below: it runs the visitor on each named field under one
// write lock, then reports a changed activity. The visitor decides which value wins. With stored
// set, the given values count as what the store holds, and the fields are marked as known. The
// visitor must not call methods of the record, since the lock is held.
template<typename Visit>
void StaticFont::changeUserData(const UserData &given, UserDataFields fields, bool stored, Visit visit)
{
    int activityBefore = 0;
    int activityAfter = 0;
    {
        QWriteLocker locker(&m_lock);
        activityBefore = d->activityType;
        visitUserData(*d, m_storedUserData, given, fields, m_storedFields, visit);
        if (stored) {
            // The second file goes with the stored activity it belongs to.
            if ((fields & UserActivity) && d->activityType == given.activityType)
                d->activeSecondFilePath = given.activeSecondFilePath;
            // Must come after the visit: the visitor needs to know whether a stored value was
            // known before this call, and on the first load it would otherwise compare with a
            // default.
            m_storedFields |= fields;
        }
        // Read before the lock is released, so that the comparison below covers this change and
        // not one that another thread makes afterwards.
        activityAfter = d->activityType;
    }
    if (activityAfter != activityBefore)
        emit activityTypeChanged();
}

// Takes over values read from the store but keeps newer local changes. If the known ranking is 2
// and the record still has 2, a stored 3 replaces it. If the user has meanwhile set 4, the 4 stays
// and only the known value becomes 3. A field loaded for the first time takes the stored value.
void StaticFont::takeStoredUserData(const UserData &stored, UserDataFields fields)
{
    changeUserData(stored, fields, true, [](auto &field, auto &known, const auto &value, bool isKnown) {
        // A field that differs from its known stored value was set since.
        if (!isKnown || field == known)
            field = value;
        // Updated even when the local value is kept, so that the next comparison and a later
        // restore work from the newest stored value.
        known = value;
    });
}

// Sets the named fields without touching the known stored values, so they count as local changes
// until takeStoredUserData confirms them. The second file path in the given values is not used.
void StaticFont::setUserData(const UserData &values, UserDataFields fields)
{
    changeUserData(values, fields, false, [](auto &field, auto &, const auto &value, bool) { field = value; });
}

// Undoes values that could not be stored. With a known ranking of 2 and a refused 4, a record that
// still has 4 goes back to 2, while one that has since been set to 5 keeps the 5.
void StaticFont::restoreStoredUserData(const UserData &refused, UserDataFields fields)
{
    changeUserData(refused, fields, false, [](auto &field, auto &known, const auto &value, bool isKnown) {
        // Without a known stored value there is nothing to go back to, so the field keeps what it
        // has.
        if (isKnown && field == value)
            field = known;
    });
}

// Computes the key from the present values, past the cache. On Windows the file hash "ab" and the
// path "C:\Fonts\A.ttf" give the text "abc:/fonts/a.ttf" to be hashed. The inputs are copied under
// the lock and hashed after it is released.
QString StaticFont::computeFontHash() const
{
    QString text;
    int faceIndex = 0;
    bool byWrittenName = false;
    {
        QReadLocker locker(&m_lock);
        // The key of the user's data in user.db, as every library has it:
        // the path lower-cased whatever the file system, so that a font keeps
        // its notes and groups.
        text = d->fileHash + QDir::fromNativeSeparators(d->fileName).toLower();
        faceIndex = d->faceIndex;
        byWrittenName = d->fontHashByWrittenName;
    }
    // Called outside the block above because that method takes the lock itself.
    if (byWrittenName)
        return computeWrittenNameFontHash();
    // The encoding is part of the key: hashing other bytes, such as UTF-8, would change the keys
    // of paths with characters beyond ASCII and detach the data saved under them.
    const QByteArray digest = QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1);
    // The 40 hex digits of the SHA-1 are followed by the face index in hex, padded to two digits:
    // face 0 ends in "00" and face 10 in "0a".
    return QString::fromLatin1(digest.toHex()) + QString("%1").arg(faceIndex, 2, 16, QLatin1Char('0'));
}

// Keeps upper and lower case apart: "/f/A.ttf" and "/f/a.ttf" with the same file hash share the
// lower-cased key but get different keys here. It can be called whatever fontHashByWrittenName
// says, to learn the other key of a record.
QString StaticFont::computeWrittenNameFontHash() const
{
    QString text;
    int faceIndex = 0;
    {
        QReadLocker locker(&m_lock);
        // Told apart from every lower-cased key by the colon, which no file
        // hash holds; the name's bytes (UTF-8 where it is), so that no two
        // names become one.
        text = d->fileHash + QLatin1Char(':') + QDir::fromNativeSeparators(d->fileName);
        faceIndex = d->faceIndex;
    }
    const QByteArray digest = QCryptographicHash::hash(orv::fileNameBytes(text), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex()) + QString("%1").arg(faceIndex, 2, 16, QLatin1Char('0'));
}

bool StaticFont::isFontHashByWrittenName() const
{
    QReadLocker locker(&m_lock);
    return d->fontHashByWrittenName;
}

// The flag is set first and the key renewed afterwards; the other way round, the cache would be
// filled with the old form of the key.
void StaticFont::setFontHashByWrittenName(bool byWrittenName)
{
    {
        QWriteLocker locker(&m_lock);
        d->fontHashByWrittenName = byWrittenName;
    }
    renewFontHash();
}

// To be called after a change to the file name, file hash or face index, whose setters leave the
// cached key as it is.
void StaticFont::renewFontHash()
{
    {
        QWriteLocker locker(&m_lock);
        d->fontHashCache.clear();
    }
    // Called for its effect: it finds the cache empty, computes the key and stores it, so later
    // readers need only the read lock.
    fontHash();
}

// Returns the cached key, or computes and caches it on first use. Two threads that find the cache
// empty may both compute it; with unchanged inputs they store the same text.
QString StaticFont::fontHash() const
{
    {
        QReadLocker locker(&m_lock);
        if (!d->fontHashCache.isEmpty())
            return d->fontHashCache;
    }
    // Computed with no lock held, since computeFontHash takes the read lock itself and this method
    // needs the write lock afterwards.
    const QString hash = computeFontHash();
    QWriteLocker locker(&m_lock);
    // The cache is part of the data but not of the record's observable state.
    const_cast<StaticFont *>(this)->d->fontHashCache = hash;
    return hash;
}

// A substring search that ignores case, not a comparison of whole words: a name that forms part of
// a longer one in the text is found as well.
bool StaticFont::otherInfo2Contains(const QString &name) const
{
    QReadLocker locker(&m_lock);
    return d->otherInfo2.contains(name, Qt::CaseInsensitive);
}

// Decided by the classification text alone; the serifStyle value plays no part.
bool StaticFont::isSerif() const
{
    return otherInfo2Contains(classificationName(Serif));
}

bool StaticFont::isSymbol() const
{
    return otherInfo2Contains(classificationName(Symbol));
}

bool StaticFont::isMonospacedClass() const
{
    return otherInfo2Contains(classificationName(Monospace));
}

// Height times width, divided by 1000 and cut to a whole number: 500 by 2048 gives 1024000 and so
// 1024, and 333 by 10 gives 3. The product is formed in 64 bits because two large int values, such
// as 100000 each, would overflow 32.
int StaticFont::opticalSize() const
{
    QReadLocker locker(&m_lock);
    const qint64 product = qint64(d->specificHeight) * qint64(d->specificWidth);
    return int(double(product) / 1000.0);
}

// The single source of the names written to and searched for in otherInfo2, so that setting and
// testing a classification use the same spelling.
QString StaticFont::classificationName(Classification classification)
{
    return OrvSingletonObject<FontClassificationStringMapper>::instance()->toString(classification);
}

bool StaticFont::hasClassification(Classification classification) const
{
    return otherInfo2Contains(classificationName(classification));
}

// Removes the name first and then adds it at the end if asked, so setting a classification twice
// does not list it twice. Turning B on in "A B C" gives "A C B", and turning it off gives "A C".
void StaticFont::setClassification(Classification classification, bool on)
{
    // Fetched before the lock, which keeps the call into the shared mapper out of the locked part.
    const QString name = classificationName(classification);
    QWriteLocker locker(&m_lock);
    QString text = d->otherInfo2;
    if (!name.isEmpty())
        text.remove(name, Qt::CaseSensitive);
    // Taking a name from between two others leaves both of its spaces: "A B C" without B is "A  C"
    // until this line makes it "A C".
    text.replace(QLatin1String("  "), QLatin1String(" "));
    if (on) {
        // The separator is needed only after existing text, so the first name starts without a
        // space.
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += name;
    }
    d->otherInfo2 = text;
}

// Gives the record as text keyed by column name. The user's note, ranking, hidden flag and own
// family name are not included, though the activity is, under "active". Flags are "1" or "0", and
// the added and downloaded dates keep their seconds text.
QHash<QString, QString> StaticFont::columnValues() const
{
    const auto number = [](int value) { return QString::number(value); };
    const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
    QStringList subsets;
    QHash<QString, QString> values;
    // Held to the end, so the values all come from one state of the record.
    QReadLocker locker(&m_lock);
    values.insert(QStringLiteral("id"), number(d->id));
    values.insert(QStringLiteral("file_name"), d->fileName);
    values.insert(QStringLiteral("original_file_name"), d->originalFileName);
    values.insert(QStringLiteral("active"), number(d->activityType));
    values.insert(QStringLiteral("face_name"), d->familyName);
    values.insert(QStringLiteral("style"), d->styleName);
    values.insert(QStringLiteral("menu_family_name"), d->menuFamilyName);
    values.insert(QStringLiteral("menu_style_name"), d->menuStyleName);
    values.insert(QStringLiteral("full_name"), d->fullName);
    values.insert(QStringLiteral("ps_name"), d->postScriptName);
    values.insert(QStringLiteral("sfnt_ps_name"), d->sfntPostScriptName);
    values.insert(QStringLiteral("bold"), flag(d->isBold));
    values.insert(QStringLiteral("italic"), flag(d->isItalic));
    values.insert(QStringLiteral("deleted"), flag(d->isDeleted));
    values.insert(QStringLiteral("version"), d->version);
    values.insert(QStringLiteral("vendor"), d->vendor);
    values.insert(QStringLiteral("vendor_url"), d->vendorUrl);
    values.insert(QStringLiteral("designer"), d->designer);
    values.insert(QStringLiteral("designer_url"), d->designerUrl);
    values.insert(QStringLiteral("description"), d->description);
    values.insert(QStringLiteral("trademark"), d->trademark);
    values.insert(QStringLiteral("other_info"), d->otherInfo);
    values.insert(QStringLiteral("format"), d->format);
    values.insert(QStringLiteral("foundry"), d->foundry);
    values.insert(QStringLiteral("added"), d->dateAdded);
    values.insert(QStringLiteral("downloaded"), d->dateDownloaded);
    values.insert(QStringLiteral("license"), d->license);
    values.insert(QStringLiteral("license_url"), d->licenseUrl);
    // The lambda takes an int, so the uchar is written as digits and not as a character: 5 becomes
    // "5".
    values.insert(QStringLiteral("style_field"), number(d->styleField));
    values.insert(QStringLiteral("serif_style"), number(d->serifStyle));
    values.insert(QStringLiteral("hwi"), number(d->hwi));
    values.insert(QStringLiteral("hhe"), number(d->hhe));
    values.insert(QStringLiteral("hwe"), number(d->hwe));
    values.insert(QStringLiteral("other_info2"), d->otherInfo2);
    for (int subset : d->supportedSubsets)
        subsets.append(QString::number(subset));
    values.insert(QStringLiteral("supported_subsets"), subsets.join(QLatin1Char(',')));
    values.insert(QStringLiteral("italic_angle"), number(d->italicAngle));
    values.insert(QStringLiteral("specific_width"), number(d->specificWidth));
    values.insert(QStringLiteral("specific_height"), number(d->specificHeight));
    values.insert(QStringLiteral("filehash"), d->fileHash);
    values.insert(QStringLiteral("latin_metrics_correction"), d->latinMetricsCorrection);
    values.insert(QStringLiteral("full_metrics_correction"), d->fullMetricsCorrection);
    values.insert(QStringLiteral("sc_all"), number(d->smartChoiceAll));
    values.insert(QStringLiteral("sc_body"), number(d->smartChoiceBody));
    values.insert(QStringLiteral("sc_head"), number(d->smartChoiceHead));
    values.insert(QStringLiteral("face_index"), number(d->faceIndex));
    // These three dates are written as Qt text dates, not as seconds like "added", and are empty
    // when the date is invalid.
    values.insert(QStringLiteral("activated"), dateText(d->dateActivated));
    values.insert(QStringLiteral("deactivated"), dateText(d->dateDeactivated));
    values.insert(QStringLiteral("last_seen"), dateText(d->dateLastSeen));
    values.insert(QStringLiteral("online_id"), number(d->onlineId));
    values.insert(QStringLiteral("online_source"), d->onlineSource);
    values.insert(QStringLiteral("is_purchased"), flag(d->isPurchased));
    return values;
}

// Gives the stored text as it is, without the conversions of the typed getters: an unknown added
// date reads as the marker "4294967295", and a URL is not parsed. Only the subsets and the three
// QDateTime values are turned into text here.
QString StaticFont::stringField(StringField field) const
{
    QReadLocker locker(&m_lock);
    switch (field) {
    case FamilyNameField: return d->familyName;
    case StyleNameField: return d->styleName;
    case PostScriptNameField: return d->postScriptName;
    case FileNameField: return d->fileName;
    case OriginalFileNameField: return d->originalFileName;
    case VersionField: return d->version;
    case VendorField: return d->vendor;
    case VendorUrlField: return d->vendorUrl;
    case DesignerField: return d->designer;
    case DesignerUrlField: return d->designerUrl;
    case DescriptionField: return d->description;
    case TrademarkField: return d->trademark;
    case OtherInfoField: return d->otherInfo;
    case LicenseField: return d->license;
    case LicenseUrlField: return d->licenseUrl;
    case FormatField: return d->format;
    case FoundryField: return d->foundry;
    case DateAddedField: return d->dateAdded;
    case DateLastUsedField: return d->dateLastUsed;
    case DateDownloadedField: return d->dateDownloaded;
    case OtherInfo2Field: return d->otherInfo2;
    case SupportedSubsetsField: {
        QStringList parts;
        parts.reserve(d->supportedSubsets.size());
        for (int subset : d->supportedSubsets)
            parts.append(QString::number(subset));
        return parts.join(QLatin1Char(','));
    }
    case ExtraInfoField: return d->extraInfo;
    case FileHashField: return d->fileHash;
    case SfntPostScriptNameField: return d->sfntPostScriptName;
    case NoField: return QString();
    case LatinMetricsCorrectionField: return d->latinMetricsCorrection;
    case FullMetricsCorrectionField: return d->fullMetricsCorrection;
    case ActiveSecondFilePathField: return d->activeSecondFilePath;
    case DateActivatedField: return dateText(d->dateActivated);
    case DateDeactivatedField: return dateText(d->dateDeactivated);
    case DateLastSeenField: return dateText(d->dateLastSeen);
    case MenuFamilyNameField: return d->menuFamilyName;
    case MenuStyleNameField: return d->menuStyleName;
    case FullNameField: return d->fullName;
    case OnlineSourceField: return d->onlineSource;
    }
    // Reached for a number that is no enumerator, which a cast or a value read from a stream can
    // produce.
    return QString();
}

// The counterpart of stringField: text read from one record can be set on another. Texts are
// stored unchecked, so a malformed date in seconds shows up only on reading, as time 0. Changing
// the file name or file hash this way does not renew the cached key either.
void StaticFont::setStringField(StringField field, const QString &text)
{
    QWriteLocker locker(&m_lock);
    // Points into the data and is used only while the write lock is held. Fields that need parsing
    // do their own assignment and return.
    QString *target = nullptr;
    switch (field) {
    case FamilyNameField: target = &d->familyName; break;
    case StyleNameField: target = &d->styleName; break;
    case PostScriptNameField: target = &d->postScriptName; break;
    case FileNameField: target = &d->fileName; break;
    case OriginalFileNameField: target = &d->originalFileName; break;
    case VersionField: target = &d->version; break;
    case VendorField: target = &d->vendor; break;
    case VendorUrlField: target = &d->vendorUrl; break;
    case DesignerField: target = &d->designer; break;
    case DesignerUrlField: target = &d->designerUrl; break;
    case DescriptionField: target = &d->description; break;
    case TrademarkField: target = &d->trademark; break;
    case OtherInfoField: target = &d->otherInfo; break;
    case LicenseField: target = &d->license; break;
    case LicenseUrlField: target = &d->licenseUrl; break;
    case FormatField: target = &d->format; break;
    case FoundryField: target = &d->foundry; break;
    case DateAddedField: target = &d->dateAdded; break;
    case DateLastUsedField: target = &d->dateLastUsed; break;
    case DateDownloadedField: target = &d->dateDownloaded; break;
    case OtherInfo2Field: target = &d->otherInfo2; break;
    case SupportedSubsetsField: {
        QSet<int> subsets;
        // Splitting an empty text yields one empty part, which toInt would turn into 0; without
        // this test an empty list would become the set holding 0.
        if (!text.isEmpty()) {
            // For "3,7,3" the result is the set of 3 and 7. A part that is not a number counts as
            // 0.
            const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
            for (const QString &part : parts)
                subsets.insert(part.toInt());
        }
        d->supportedSubsets = subsets;
        return;
    }
    case ExtraInfoField: target = &d->extraInfo; break;
    case FileHashField: target = &d->fileHash; break;
    case SfntPostScriptNameField: target = &d->sfntPostScriptName; break;
    case NoField: return;
    case LatinMetricsCorrectionField: target = &d->latinMetricsCorrection; break;
    case FullMetricsCorrectionField: target = &d->fullMetricsCorrection; break;
    case ActiveSecondFilePathField: target = &d->activeSecondFilePath; break;
    // Expects the format that dateText writes; other text, the empty one included, gives an
    // invalid date.
    case DateActivatedField: d->dateActivated = QDateTime::fromString(text, Qt::TextDate); return;
    case DateDeactivatedField: d->dateDeactivated = QDateTime::fromString(text, Qt::TextDate); return;
    case DateLastSeenField: d->dateLastSeen = QDateTime::fromString(text, Qt::TextDate); return;
    case MenuFamilyNameField: target = &d->menuFamilyName; break;
    case MenuStyleNameField: target = &d->menuStyleName; break;
    case FullNameField: target = &d->fullName; break;
    case OnlineSourceField: target = &d->onlineSource; break;
    }
    // Still null when the field matched no case, and then nothing is changed.
    if (target)
        *target = text;
}

// Gives a value by number: 0 to 35 are the string fields, and the numbers from 100 up are other
// values and derived texts. The numeric pointer may be null; otherwise it tells whether the text
// is to be taken as a number.
QString StaticFont::valueAsString(int id, bool *numeric) const
{
    // The range must match the values of StringField: an enumerator above 35 would not be reached
    // through here until the limit is raised.
    if (id >= 0 && id <= 35) {
        if (numeric)
            *numeric = false;
        // Returns before the lock below is taken, as stringField locks for itself. Subsets and
        // dates in seconds also count as text here.
        return stringField(StringField(id));
    }

    // Number is the default, so a new case that gives text must clear this itself.
    bool isNumber = true;
    QString text;
    const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
    {
        QReadLocker locker(&m_lock);
        switch (id) {
        case 100: text = QString::number(d->id); break;
        case 101: text = flag(d->isBold); break;
        case 102: text = flag(d->isItalic); break;
        case 103: text = flag(d->isDeleted); break;
        // Five flags of the data that nothing ever sets.
        case 104: case 105: case 106: case 107: case 108: text = flag(false); break;
        case 109: text = QString::number(d->activityType); break;
        case 111: text = QString::number(d->serifStyle); break;
        case 112: text = QString::number(d->hwi); break;
        case 113: text = QString::number(d->hhe); break;
        case 114: text = QString::number(d->hwe); break;
        case 115: text = QString::number(d->smartChoiceAll); break;
        case 116: text = QString::number(d->smartChoiceBody); break;
        case 117: text = QString::number(d->smartChoiceHead); break;
        case 118: text = QString::number(d->italicAngle); break;
        case 119: text = QString::number(d->specificWidth); break;
        case 120: text = QString::number(d->specificHeight); break;
        case 121: text = QString::number(d->faceIndex); break;
        case 122: text = d->familyName + QLatin1Char(' ') + d->styleName; isNumber = false; break;
        // Only the day, without the time. An unknown date shows the local day of time 0.
        case 123: text = dateFromSecondsText(d->dateAdded).date().toString(Qt::TextDate); isNumber = false; break;
        // Only marked as text here; the key is computed below, once the lock is released.
        case 124: isNumber = false; break;
        case 125: text = QString::number(d->duplicateCount); isNumber = false; break;
        case 126: text = dateText(d->dateActivated); isNumber = false; break;
        case 127: text = dateText(d->dateDeactivated); isNumber = false; break;
        case 128: text = dateText(d->dateLastSeen); isNumber = false; break;
        case 129: text = QString::number(d->onlineId); break;
        case 130: text = flag(d->isPurchased); break;
        default: break;
        }
    }
    // Computes the key afresh instead of calling fontHash, so it follows the present file name,
    // file hash and face index even when the cached key has not been renewed.
    if (id == 124)
        text = computeFontHash();
    if (numeric)
        *numeric = isNumber;
    return text;
}

} // namespace vez
