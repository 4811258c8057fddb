#pragma once

#include "fontconfigenvironment.h"
#include "orvuisettings.h"

#include <QFile>

// A user of their own for the window tests: temporary HOME and XDG folders,
// so that "uisettings.ini" lands in a temporary per-user folder, and no
// settings store left over from another test.
class UiTestEnvironment
{
public:
    UiTestEnvironment() { OrvUiSettings::destroyInstance(); }
    ~UiTestEnvironment() { OrvUiSettings::destroyInstance(); }

    QString settingsPath() const { return OrvUiSettings::filePath(); }

    // The store as after a restart: the old one writes its file and goes.
    OrvUiSettings *restart()
    {
        OrvUiSettings::destroyInstance();
        return OrvUiSettings::instance();
    }

    void writeSettingsFile(const QByteArray &bytes) const
    {
        QFile file(settingsPath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

    QByteArray settingsFile() const
    {
        QFile file(settingsPath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    orvtest::FontconfigEnvironment user;
};
