#pragma once

#include <QAtomicInteger>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedDataPointer>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

namespace vez {

class StaticFontData;

// The record of one font face, shared by every part of the system. Every
// accessor takes the record's own lock for one field access.
class StaticFont : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ id WRITE setId)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName)
    Q_PROPERTY(QString originalFileName READ originalFileName WRITE setOriginalFileName)
    Q_PROPERTY(int activityType READ activityType WRITE setActivityType)
    Q_PROPERTY(QString familyName READ familyName WRITE setFamilyName)
    Q_PROPERTY(QString styleName READ styleName WRITE setStyleName)
    Q_PROPERTY(QString menuFamilyName READ menuFamilyName WRITE setMenuFamilyName)
    Q_PROPERTY(QString menuStyleName READ menuStyleName WRITE setMenuStyleName)
    Q_PROPERTY(QString fullName READ fullName WRITE setFullName)
    Q_PROPERTY(QString postScriptName READ postScriptName WRITE setPostScriptName)
    Q_PROPERTY(QString sfntPostScriptName READ sfntPostScriptName WRITE setSfntPostScriptName)
    Q_PROPERTY(bool isBold READ isBold WRITE setBold)
    Q_PROPERTY(bool isItalic READ isItalic WRITE setItalic)
    Q_PROPERTY(bool isDeleted READ isDeleted WRITE setDeleted)
    Q_PROPERTY(bool isMonospaced READ isMonospaced WRITE setMonospaced)
    Q_PROPERTY(bool isSmallCaps READ isSmallCaps WRITE setSmallCaps)
    Q_PROPERTY(bool isLigature READ isLigature WRITE setLigature)
    Q_PROPERTY(uchar serifStyle READ serifStyle WRITE setSerifStyle)
    Q_PROPERTY(QString version READ version WRITE setVersion)
    Q_PROPERTY(QString vendor READ vendor WRITE setVendor)
    Q_PROPERTY(QUrl vendorUrl READ vendorUrl WRITE setVendorUrl)
    Q_PROPERTY(QString designer READ designer WRITE setDesigner)
    Q_PROPERTY(QUrl designerUrl READ designerUrl WRITE setDesignerUrl)
    Q_PROPERTY(QString description READ description WRITE setDescription)
    Q_PROPERTY(QString trademark READ trademark WRITE setTrademark)
    Q_PROPERTY(QString otherInfo READ otherInfo WRITE setOtherInfo)
    Q_PROPERTY(QString format READ format WRITE setFormat)
    Q_PROPERTY(QString foundry READ foundry WRITE setFoundry)
    Q_PROPERTY(QDateTime dateAdded READ dateAdded WRITE setDateAdded)
    Q_PROPERTY(QDateTime dateLastUsed READ dateLastUsed WRITE setDateLastUsed)
    Q_PROPERTY(QDateTime dateDownloaded READ dateDownloaded WRITE setDateDownloaded)
    Q_PROPERTY(QString license READ license WRITE setLicense)
    Q_PROPERTY(QUrl licenseUrl READ licenseUrl WRITE setLicenseUrl)
    Q_PROPERTY(QString otherInfo2 READ otherInfo2 WRITE setOtherInfo2)
    Q_PROPERTY(uchar styleField READ styleField WRITE setStyleField)
    Q_PROPERTY(int hwi READ hwi WRITE setHwi)
    Q_PROPERTY(int hhe READ hhe WRITE setHhe)
    Q_PROPERTY(int hwe READ hwe WRITE setHwe)
    Q_PROPERTY(QSet<int> supportedSubsets READ supportedSubsets WRITE setSupportedSubsets)
    Q_PROPERTY(int italicAngle READ italicAngle WRITE setItalicAngle)
    Q_PROPERTY(int specificWidth READ specificWidth WRITE setSpecificWidth)
    Q_PROPERTY(int specificHeight READ specificHeight WRITE setSpecificHeight)
    Q_PROPERTY(QString fileHash READ fileHash WRITE setFileHash)
    Q_PROPERTY(QString fontHash READ fontHash)
    Q_PROPERTY(QString latinMetricsCorrection READ latinMetricsCorrection WRITE setLatinMetricsCorrection)
    Q_PROPERTY(QString fullMetricsCorrection READ fullMetricsCorrection WRITE setFullMetricsCorrection)
    Q_PROPERTY(int smartChoiceAll READ smartChoiceAll WRITE setSmartChoiceAll)
    Q_PROPERTY(int smartChoiceBody READ smartChoiceBody WRITE setSmartChoiceBody)
    Q_PROPERTY(int smartChoiceHead READ smartChoiceHead WRITE setSmartChoiceHead)
    Q_PROPERTY(int faceIndex READ faceIndex WRITE setFaceIndex)
    Q_PROPERTY(QDateTime dateActivated READ dateActivated WRITE setDateActivated)
    Q_PROPERTY(QDateTime dateDeactivated READ dateDeactivated WRITE setDateDeactivated)
    Q_PROPERTY(QDateTime dateLastSeen READ dateLastSeen WRITE setDateLastSeen)
    Q_PROPERTY(int onlineId READ onlineId WRITE setOnlineId)
    Q_PROPERTY(QString onlineSource READ onlineSource WRITE setOnlineSource)
    Q_PROPERTY(bool isPurchased READ isPurchased WRITE setPurchased)
    Q_PROPERTY(int duplicateCount READ duplicateCount WRITE setDuplicateCount)
    Q_PROPERTY(QString userNote READ userNote WRITE setUserNote)
    Q_PROPERTY(bool isHidden READ isHidden WRITE setHidden)
    Q_PROPERTY(bool isSerif READ isSerif)
    Q_PROPERTY(bool isSymbol READ isSymbol)
    Q_PROPERTY(bool isMonospacedClass READ isMonospacedClass)
    Q_PROPERTY(int opticalSize READ opticalSize)
    Q_PROPERTY(bool fileExists READ fileExists WRITE setFileExists)
    Q_PROPERTY(int userRanking READ userRanking WRITE setUserRanking)
    Q_PROPERTY(QString userDefinedFamilyName READ userDefinedFamilyName WRITE setUserDefinedFamilyName)

public:
    enum Classification {
        NoClassification = 0,
        Blackletter = 1,
        Handwriting = 2,
        Symbol = 3,
        Modern = 4,
        Typewriter = 5,
        Headline = 6,
        Comic = 7,
        Classic = 8,
        Serif = 9,
        Monospace = 10,
        Smallcaps = 11,
        UncompleteLower = 12,
        UncompleteUpper = 13,
        Boxed = 14,
        HatedFonts = 15
    };
    Q_ENUM(Classification)

    enum StringField {
        FamilyNameField = 0,
        StyleNameField = 1,
        PostScriptNameField = 2,
        FileNameField = 3,
        OriginalFileNameField = 4,
        VersionField = 5,
        VendorField = 6,
        VendorUrlField = 7,
        DesignerField = 8,
        DesignerUrlField = 9,
        DescriptionField = 10,
        TrademarkField = 11,
        OtherInfoField = 12,
        LicenseField = 13,
        LicenseUrlField = 14,
        FormatField = 15,
        FoundryField = 16,
        DateAddedField = 17,
        DateLastUsedField = 18,
        DateDownloadedField = 19,
        OtherInfo2Field = 20,
        SupportedSubsetsField = 21,
        ExtraInfoField = 22,
        FileHashField = 23,
        SfntPostScriptNameField = 24,
        NoField = 25,
        LatinMetricsCorrectionField = 26,
        FullMetricsCorrectionField = 27,
        ActiveSecondFilePathField = 28,
        DateActivatedField = 29,
        DateDeactivatedField = 30,
        DateLastSeenField = 31,
        MenuFamilyNameField = 32,
        MenuStyleNameField = 33,
        FullNameField = 34,
        OnlineSourceField = 35
    };
    Q_ENUM(StringField)

    StaticFont();
    ~StaticFont() override;

    int id() const;
    void setId(int value);
    QString fileName() const;
    void setFileName(const QString &value);
    QString originalFileName() const;
    void setOriginalFileName(const QString &value);
    int activityType() const;
    void setActivityType(int value);
    QString familyName() const;
    void setFamilyName(const QString &value);
    QString styleName() const;
    void setStyleName(const QString &value);
    QString menuFamilyName() const;
    void setMenuFamilyName(const QString &value);
    QString menuStyleName() const;
    void setMenuStyleName(const QString &value);
    QString fullName() const;
    void setFullName(const QString &value);
    QString postScriptName() const;
    void setPostScriptName(const QString &value);
    QString sfntPostScriptName() const;
    void setSfntPostScriptName(const QString &value);
    bool isBold() const;
    void setBold(bool value);
    bool isItalic() const;
    void setItalic(bool value);
    bool isDeleted() const;
    void setDeleted(bool value);
    bool isMonospaced() const;
    void setMonospaced(bool value);
    bool isSmallCaps() const;
    void setSmallCaps(bool value);
    bool isLigature() const;
    void setLigature(bool value);
    uchar serifStyle() const;
    void setSerifStyle(uchar value);
    QString version() const;
    void setVersion(const QString &value);
    QString vendor() const;
    void setVendor(const QString &value);
    QUrl vendorUrl() const;
    void setVendorUrl(const QUrl &value);
    QString designer() const;
    void setDesigner(const QString &value);
    QUrl designerUrl() const;
    void setDesignerUrl(const QUrl &value);
    QString description() const;
    void setDescription(const QString &value);
    QString trademark() const;
    void setTrademark(const QString &value);
    QString otherInfo() const;
    void setOtherInfo(const QString &value);
    QString format() const;
    void setFormat(const QString &value);
    QString foundry() const;
    void setFoundry(const QString &value);
    QDateTime dateAdded() const;
    void setDateAdded(const QDateTime &value);
    QDateTime dateLastUsed() const;
    void setDateLastUsed(const QDateTime &value);
    QDateTime dateDownloaded() const;
    void setDateDownloaded(const QDateTime &value);
    QString license() const;
    void setLicense(const QString &value);
    QUrl licenseUrl() const;
    void setLicenseUrl(const QUrl &value);
    QString otherInfo2() const;
    void setOtherInfo2(const QString &value);
    uchar styleField() const;
    void setStyleField(uchar value);
    int hwi() const;
    void setHwi(int value);
    int hhe() const;
    void setHhe(int value);
    int hwe() const;
    void setHwe(int value);
    QSet<int> supportedSubsets() const;
    void setSupportedSubsets(const QSet<int> &value);
    int italicAngle() const;
    void setItalicAngle(int value);
    int specificWidth() const;
    void setSpecificWidth(int value);
    int specificHeight() const;
    void setSpecificHeight(int value);
    QString fileHash() const;
    void setFileHash(const QString &value);
    QString fontHash() const;
    // Computed once and kept, whatever changes later; the store makes it
    // again when the record takes the values of a newer version of its file,
    // whose bytes, and so font hash, are others.
    void renewFontHash();
    // Whether the font hash is made from the file's name as written instead
    // of lower-cased: the key of a copy of the same bytes whose name differs
    // from another's in letter case alone, so that each has user data of its
    // own. The store that holds both decides; setting it makes the hash anew.
    bool isFontHashByWrittenName() const;
    void setFontHashByWrittenName(bool byWrittenName);
    // The font hash the record has with its name as written, ignoring the
    // cache and the flag.
    QString computeWrittenNameFontHash() const;
    QString latinMetricsCorrection() const;
    void setLatinMetricsCorrection(const QString &value);
    QString fullMetricsCorrection() const;
    void setFullMetricsCorrection(const QString &value);
    int smartChoiceAll() const;
    void setSmartChoiceAll(int value);
    int smartChoiceBody() const;
    void setSmartChoiceBody(int value);
    int smartChoiceHead() const;
    void setSmartChoiceHead(int value);
    int faceIndex() const;
    void setFaceIndex(int value);
    QDateTime dateActivated() const;
    void setDateActivated(const QDateTime &value);
    QDateTime dateDeactivated() const;
    void setDateDeactivated(const QDateTime &value);
    QDateTime dateLastSeen() const;
    void setDateLastSeen(const QDateTime &value);
    int onlineId() const;
    void setOnlineId(int value);
    QString onlineSource() const;
    void setOnlineSource(const QString &value);
    bool isPurchased() const;
    void setPurchased(bool value);
    int duplicateCount() const;
    void setDuplicateCount(int value);
    QString userNote() const;
    void setUserNote(const QString &value);
    bool isHidden() const;
    void setHidden(bool value);
    bool isSerif() const;
    bool isSymbol() const;
    bool isMonospacedClass() const;
    int opticalSize() const;
    bool fileExists() const;
    void setFileExists(bool value);
    int userRanking() const;
    void setUserRanking(int value);
    QString userDefinedFamilyName() const;
    void setUserDefinedFamilyName(const QString &value);

    QString stringField(StringField field) const;
    void setStringField(StringField field, const QString &text);

    // Any field as text; ids 0 to 35 are string fields, 100 and above the
    // numeric and composed values. `numeric` tells whether the text is a number.
    QString valueAsString(int id, bool *numeric = nullptr) const;

    // The record's values under the column names of the analysis record.
    QHash<QString, QString> columnValues() const;

    static QString classificationName(Classification classification);
    bool hasClassification(Classification classification) const;
    void setClassification(Classification classification, bool on);

    // The text form of the seconds-since-1970 dates and its reverse. An
    // invalid date is kept as 4294967295, which reads back as time 0.
    static QString secondsTextFromDate(const QDateTime &date);
    static QDateTime dateFromSecondsText(const QString &text);
    // The seconds a stored date text stands for (0 for an unknown date).
    static qint64 secondsFromText(const QString &text);

    // The font hash computed from fileHash, fileName and faceIndex, ignoring
    // the cache.
    QString computeFontHash() const;

    // Left by whoever last wrote the running system's and the user's data
    // into the record (activity, hidden flag, note, ranking, user family):
    // an unchanged stamp tells that writer that nothing is to be written.
    quint64 userDataStamp() const { return m_userDataStamp.loadRelaxed(); }
    void setUserDataStamp(quint64 stamp) { m_userDataStamp.storeRelaxed(stamp); }

    // The values the library keeps apart from the font's own: its activity
    // in the system and the user's data.
    struct UserData
    {
        int activityType = 0;
        QString activeSecondFilePath;
        bool hidden = false;
        QString note;
        int ranking = 0;
        QString familyName;
    };
    enum UserDataField {
        UserActivity = 0x1,
        UserHidden = 0x2,
        UserNote = 0x4,
        UserRanking = 0x8,
        UserFamilyName = 0x10,
        AllUserData = 0x1f
    };
    Q_DECLARE_FLAGS(UserDataFields, UserDataField)

    UserData userData() const;
    // The record takes these fields as they are stored, by a reader or by
    // the write that stored them. A field that still holds what was last
    // taken or stored takes the new value; one set since keeps what was set,
    // for its writer to store: a reader never undoes a write. Either way the
    // values count as the stored ones from now on.
    void takeStoredUserData(const UserData &stored, UserDataFields fields);
    // The record shows these values of the fields named, not yet stored.
    void setUserData(const UserData &values, UserDataFields fields);
    // A write of these fields was refused: each that still holds what it
    // tried to store goes back to the stored value.
    void restoreStoredUserData(const UserData &refused, UserDataFields fields);

signals:
    void activityTypeChanged();

private:
    bool otherInfo2Contains(const QString &name) const;
    // Visits the named user-data fields under the lock (`stored`: the given
    // values are the stored ones from now on), then tells of a changed
    // activity.
    template<typename Visit>
    void changeUserData(const UserData &given, UserDataFields fields, bool stored, Visit visit);

    mutable QReadWriteLock m_lock;
    QSharedDataPointer<StaticFontData> d;
    QAtomicInteger<quint64> m_userDataStamp{0};
    // Under m_lock: the user data as last taken or stored, for the fields
    // known so far.
    UserData m_storedUserData;
    UserDataFields m_storedFields;
};

} // namespace vez

Q_DECLARE_OPERATORS_FOR_FLAGS(vez::StaticFont::UserDataFields)

using StaticFontPtr = QSharedPointer<vez::StaticFont>;

Q_DECLARE_METATYPE(vez::StaticFont::StringField)
Q_DECLARE_METATYPE(StaticFontPtr)
