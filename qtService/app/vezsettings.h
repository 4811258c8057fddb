#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>

class QSettings;

// The auto-activation settings in "settings.ini" of the per-user folder.
// Write-only: nothing reads them yet. The file is created only by a write.
class VEZSettings : public QObject
{
    Q_OBJECT

public:
    enum SettingId {
        AutoActivationEnabled = 1,
        PickBestMatch = 2,
        ActivateEntireFamily = 3,
        DeactivateWhenDocumentClosed = 4,
        DeactivateWhenHostAppQuits = 5
    };

    explicit VEZSettings(QObject *parent = nullptr);
    ~VEZSettings() override;

    // Stores the value and writes the file; false with the system's reason
    // when it could not be written (or there is no per-user folder).
    bool setValue(int id, const QVariant &value, QString *errorString = nullptr);
    static QString filePath();

private:
    QHash<int, QString> m_keys;
    QHash<int, int> m_groups;
    QHash<int, QString> m_groupNames;
    QHash<int, QVariant> m_defaults;
    QPointer<QSettings> m_settings;
};
