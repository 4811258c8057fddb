#pragma once

#include "orvsingletonobject.h"

#include <QObject>
#include <QVariant>

class QSettings;

// The window's state between runs, kept in "uisettings.ini" of the per-user
// folder. Every item is addressed by a SettingId; the enumerator's name is its
// key in the file. One instance per process, reached through
// OrvSingletonObject<OrvUiSettings>::instance(), in the GUI thread.
class OrvUiSettings : public QObject, public OrvSingletonObject<OrvUiSettings>
{
    Q_OBJECT

public:
    enum SettingId {
        SidFilteringCriteria,
        SidPreviewText,
        SidPreviewSize,
        SidVisibleColumns,
        SidSortColumnIndex,
        SidSortOrder,
        SidColumnWidths,
        SidColumnOrders,
        SidMainWindowGeometry,
        SidMainWindowState,
        SidListDetailsSplitterSizes,
        SidListToolsSplitterSizes,
        SidCharacterMapRange,
        SidCharacterMapSize,
        SidLastFontListingFileName,
        SidLastSampleSheetFileName,
        SidLastExportFileName,
        SidLastAddFoldersPath,
        SidLastAddFilesPath,
        SidFontDetailsShown,
        SidFontListToolsTabId,
        SidGroupSortBy,
        SidGroupSortOrder
    };
    Q_ENUM(SettingId)

    explicit OrvUiSettings(QObject *parent = nullptr);
    ~OrvUiSettings() override;

    // The path of the file the store reads and writes.
    static QString filePath();
    // The key of an id in the file: the enumerator's name.
    static QString key(SettingId id);
    // The value a reader uses when the file lacks the item; invalid for the
    // items applied only when present (geometry, window state, splitters)
    // and for SidCharacterMapRange, which nobody uses.
    static QVariant defaultValue(SettingId id);
    // Registers "QList<int>" and "FontFiltersState" with their stream
    // operators. QSettings turns every value of the file into a variant at
    // its first read, so both must be known before any item is read.
    static void registerTypes();

    bool contains(SettingId id) const;
    QVariant value(SettingId id, const QVariant &defaultValue) const;
    // The stored value converted to the item's type, or the default when the
    // item is missing, cannot be read as that type or is out of its range
    // (an invalid variant for the items applied only when present). Every
    // reader of the window goes through this.
    QVariant value(SettingId id) const;
    // Stores the value and emits valueChanged, also for an unchanged value.
    void setValue(SettingId id, const QVariant &value);
    // Writes pending changes to the file now (otherwise at destruction);
    // false with the system's reason when it could not be written, the
    // changes kept for the next write.
    bool sync(QString *errorString = nullptr);

signals:
    void valueChanged(OrvUiSettings::SettingId id);

private:
    static void registerTypesOnce();

    QSettings *m_settings;
};
