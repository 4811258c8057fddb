/*
 * Maps setting ids to a group and key of an INI file and writes values there. The constructor
 * fills the tables; setValue() looks an id up, stores the value and has the file synced at once.
 */
#include "vezsettings.h"

#include "orvpaths.h"

#include <QDir>
#include <QSettings>

VEZSettings::VEZSettings(QObject *parent)
    : QObject(parent)
{
    const char *keys[] = {"AutoActivationEnabled", "PickBestMatch", "ActivateEntireFamily",
                          "DeactivateWhenDocumentClosed", "DeactivateWhenHostAppQuits"};
    for (int id = AutoActivationEnabled; id <= DeactivateWhenHostAppQuits; ++id) {
        // Ids start at 1 and the array at 0: id 3 takes keys[2], so the array must keep the order
        // of the enum.
        m_keys.insert(id, QLatin1String(keys[id - 1]));
        m_groups.insert(id, 1);
        m_defaults.insert(id, true);
    }
    m_groupNames.insert(1, QStringLiteral("AutoActivation"));
    // QSettings creates no file until something is written; without a
    // per-user folder nothing is kept (never a file in the current folder).
    if (!orv::userSettingsFolder().isEmpty())
        m_settings = new QSettings(filePath(), QSettings::IniFormat);
}

VEZSettings::~VEZSettings()
{
    delete m_settings.data();
}

QString VEZSettings::filePath()
{
    return QDir::cleanPath(QDir::fromNativeSeparators(orv::userSettingsFolder() + QLatin1String("/settings.ini")));
}

bool VEZSettings::setValue(int id, const QVariant &value, QString *errorString)
{
    // An unknown id finds group 0, which has no name, and is turned away below.
    const QString group = m_groupNames.value(m_groups.value(id));
    const QString key = m_keys.value(id);
    if (group.isEmpty() || key.isEmpty() || !m_settings)
        return false;
    m_settings->beginGroup(group);
    m_settings->setValue(key, value);
    m_settings->endGroup();
    return orv::syncSettingsFile(m_settings->fileName(), errorString);
}
