#include "orvuisettings.h"

#include "fontfiltersstate.h"
#include "orvdatastreamlists.h"
#include "orvplatform.h"

#include <QDataStream>
#include <QDir>
#include <QMetaEnum>
#include <QRect>
#include <QSettings>

namespace {

void saveIntList(QDataStream &stream, const void *data)
{
    orv::writeIntList(stream, *static_cast<const QList<int> *>(data));
}

void loadIntList(QDataStream &stream, void *data)
{
    orv::readIntList(stream, *static_cast<QList<int> *>(data));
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

OrvUiSettings::~OrvUiSettings() = default;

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
    return QString::fromLatin1(QMetaEnum::fromType<SettingId>().valueToKey(id));
}

QVariant OrvUiSettings::defaultValue(SettingId id)
{
    switch (id) {
    case SidFilteringCriteria:
        return QVariant::fromValue(FontFiltersState());
    case SidPreviewText:
        return QString();
    case SidPreviewSize:
        return 20;
    case SidVisibleColumns:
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
    if (!stored.isValid() || !fallback.isValid())
        return stored.isValid() ? stored : fallback;
    if (stored.userType() == fallback.userType() || stored.convert(fallback.userType()))
        return stored;
    return fallback;
}

void OrvUiSettings::setValue(SettingId id, const QVariant &value)
{
    m_settings->setValue(key(id), value);
    emit valueChanged(id);
}

void OrvUiSettings::sync()
{
    m_settings->sync();
}
