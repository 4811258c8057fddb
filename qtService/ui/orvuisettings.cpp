/*
 * Keeps the window's state in an INI file and checks values when they are read, not when they are
 * stored. setValue() stores what it is given; value(id) takes the item's type from its default or
 * from presentOnlyType(), converts the stored value with convertTo() and lets isUsable() check its
 * range. A value that fails either step is replaced by the default. The types must be registered
 * before the first read, so the constructor does that before it creates the QSettings object.
 */
#include "orvuisettings.h"

#include "fontfiltersstate.h"
#include "orvdatastreamlists.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "orvuitables.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QMetaEnum>
#include <QRect>
#include <QSettings>

#include <algorithm>

namespace {

void saveIntList(QDataStream &stream, const void *data)
{
    orv::writeIntList(stream, *static_cast<const QList<int> *>(data));
}

void loadIntList(QDataStream &stream, void *data)
{
    orv::readIntList(stream, *static_cast<QList<int> *>(data));
}

// The type of the items applied only when present, which have no default.
int presentOnlyType(OrvUiSettings::SettingId id)
{
    switch (id) {
    case OrvUiSettings::SidMainWindowGeometry:
        return QMetaType::QRect;
    case OrvUiSettings::SidMainWindowState:
        return QMetaType::Int;
    case OrvUiSettings::SidListDetailsSplitterSizes:
    case OrvUiSettings::SidListToolsSplitterSizes:
        return qMetaTypeId<QList<int>>();
    default:
        return QMetaType::UnknownType;
    }
}

// Converts the value to the type; text becomes a number or a flag only when
// it reads as one in full.
bool convertTo(QVariant &value, int type)
{
    if (value.userType() == type)
        return true;
    // An INI file gives flags back as text, and QVariant's own conversion would turn nearly any
    // text into true. Here "TRUE" becomes true, while "yes" and "1" fail and lead to the default.
    if (type == QMetaType::Bool && value.userType() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text != QLatin1String("true") && text != QLatin1String("false"))
            return false;
        value = text == QLatin1String("true");
        return true;
    }
    return value.convert(type);
}

bool allAtLeast(const QList<int> &list, int minimum)
{
    return std::all_of(list.cbegin(), list.cend(), [minimum](int entry) { return entry >= minimum; });
}

// Whether a value of the item's type is one the window can use.
bool isUsable(OrvUiSettings::SettingId id, const QVariant &value)
{
    switch (id) {
    case OrvUiSettings::SidPreviewSize:
        return OrvUiTables::previewSizes().contains(value.toInt());
    case OrvUiSettings::SidCharacterMapSize:
        return OrvUiTables::characterMapSizes().contains(value.toInt());
    case OrvUiSettings::SidVisibleColumns: {
        const QList<int> list = value.value<QList<int>>();
        return !list.isEmpty() && allAtLeast(list, 0);
    }
    case OrvUiSettings::SidSortColumnIndex:
        return value.toInt() >= -1;
    case OrvUiSettings::SidSortOrder:
    case OrvUiSettings::SidGroupSortOrder:
        return value.toInt() == 0 || value.toInt() == 1;
    case OrvUiSettings::SidMainWindowGeometry:
        return !value.toRect().isEmpty();
    case OrvUiSettings::SidMainWindowState:
        // Leaves only the bits outside the four allowed flags: maximized and active, 2 | 8 = 10,
        // gives 0 and passes, while 16 does not.
        return (value.toInt() & ~int(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen
                                     | Qt::WindowActive)) == 0;
    case OrvUiSettings::SidListDetailsSplitterSizes:
    case OrvUiSettings::SidListToolsSplitterSizes: {
        const QList<int> list = value.value<QList<int>>();
        return !list.isEmpty() && allAtLeast(list, 0);
    }
    case OrvUiSettings::SidLastFontListingFileName:
    case OrvUiSettings::SidLastSampleSheetFileName:
    case OrvUiSettings::SidLastExportFileName:
    case OrvUiSettings::SidLastAddFoldersPath:
    case OrvUiSettings::SidLastAddFilesPath:
        return !value.toString().trimmed().isEmpty();
    case OrvUiSettings::SidFontListToolsTabId:
        return value.toInt() >= -1 && value.toInt() <= 2;
    case OrvUiSettings::SidGroupSortBy:
        return value.toInt() >= 257 && value.toInt() <= 259;
    default:
        return true;
    }
}

QString homeFile(const char *name)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(name)));
}

} // namespace

OrvUiSettings::OrvUiSettings(QObject *parent)
    : QObject(parent)
{
    registerTypes();
    m_settings = new QSettings(filePath(), QSettings::IniFormat, this);
}

OrvUiSettings::~OrvUiSettings()
{
    // The window's state of this run: written here, where it is seen when it
    // cannot be, rather than silently by QSettings after.
    QString error;
    // m_settings is a child object, deleted by the QObject destructor after this body, so it can
    // still be used here.
    if (!sync(&error))
        qDebug().noquote() << "E_1_The window's settings could not be saved to" << m_settings->fileName() << error;
}

void OrvUiSettings::registerTypes()
{
    static const bool registered = [] {
        registerTypesOnce();
        return true;
    }();
    Q_UNUSED(registered)
    FontFiltersState::registerMetaType();
}

void OrvUiSettings::registerTypesOnce()
{
    // The stream operators are attached to the type's id, so the type is registered first. The
    // comparator lets variants compare such lists by content, and the enum's name matches the one
    // in valueChanged, as queued connections need.
    const int listType = qRegisterMetaType<QList<int>>("QList<int>");
    QMetaType::registerStreamOperators(listType, &saveIntList, &loadIntList);
    QMetaType::registerEqualsComparator<QList<int>>();
    qRegisterMetaType<OrvUiSettings::SettingId>("OrvUiSettings::SettingId");
}

QString OrvUiSettings::filePath()
{
    // The per-user folder ends with "/"; joining through QDir avoids a
    // doubled separator.
    return QDir(OrvPlatform::perUserFolder()).filePath(QStringLiteral("uisettings.ini"));
}

QString OrvUiSettings::key(SettingId id)
{
    // The name and not the number is stored: enumerators may be reordered, but after renaming one
    // its old entry in the file is no longer read.
    return QString::fromLatin1(QMetaEnum::fromType<SettingId>().valueToKey(id));
}

QVariant OrvUiSettings::defaultValue(SettingId id)
{
    // The type of a default is also the type value(id) converts to, so a flag must be a bool here
    // and a number an int. Defaults are returned without passing through isUsable().
    switch (id) {
    case SidFilteringCriteria:
        return QVariant::fromValue(FontFiltersState());
    case SidPreviewText:
        return QString();
    case SidPreviewSize:
        return 20;
    case SidVisibleColumns:
        // The same columns as OrvUiTables::defaultVisibleColumns(); the two lists are written out
        // separately and have to be changed together.
        return QVariant::fromValue(QList<int>{1, 2, 3, 4});
    case SidSortColumnIndex:
        return 0;
    case SidSortOrder:
        return 0;
    case SidColumnWidths:
    case SidColumnOrders:
        return QVariant::fromValue(QList<int>());
    case SidCharacterMapSize:
        return 34;
    case SidLastFontListingFileName:
        return homeFile("Orvane_list_preview.pdf");
    case SidLastSampleSheetFileName:
        return homeFile("Orvane_sample.pdf");
    case SidLastExportFileName:
        return homeFile("Orvane_fonts.zip");
    case SidLastAddFoldersPath:
    case SidLastAddFilesPath:
        return QDir::homePath();
    case SidFontDetailsShown:
        return true;
    case SidFontListToolsTabId:
        return -1;
    case SidGroupSortBy:
        return 257;
    case SidGroupSortOrder:
        return 0;
    case SidMainWindowGeometry:
    case SidMainWindowState:
    case SidListDetailsSplitterSizes:
    case SidListToolsSplitterSizes:
    case SidCharacterMapRange:
        break;
    }
    return QVariant();
}

bool OrvUiSettings::contains(SettingId id) const
{
    return m_settings->contains(key(id));
}

QVariant OrvUiSettings::value(SettingId id, const QVariant &defaultValue) const
{
    return m_settings->value(key(id), defaultValue);
}

QVariant OrvUiSettings::value(SettingId id) const
{
    const QVariant fallback = defaultValue(id);
    QVariant stored = m_settings->value(key(id));
    if (!stored.isValid())
        return fallback;
    const int type = fallback.isValid() ? fallback.userType() : presentOnlyType(id);
    // SidCharacterMapRange has neither a default nor a type here and is returned as stored.
    if (type == QMetaType::UnknownType)
        return stored;
    // For SidPreviewSize the text "24" becomes 24, an offered size, and is returned; "21" converts
    // as well but is not offered, so the result is 20.
    if (convertTo(stored, type) && isUsable(id, stored))
        return stored;
    return fallback;
}

void OrvUiSettings::setValue(SettingId id, const QVariant &value)
{
    m_settings->setValue(key(id), value);
    // Emitted after storing, so a slot that reads the item gets the new value.
    emit valueChanged(id);
}

bool OrvUiSettings::sync(QString *errorString)
{
    // Goes by the file name, not through m_settings: QSettings objects of one process that are
    // open on the same file share their pending values.
    return orv::syncSettingsFile(m_settings->fileName(), errorString);
}
