#pragma once

#include "orvpaths.h"

#include <QTemporaryDir>
#include <QtTest>

// A private per-user folder for the whole test program, so that no test reads
// or writes the real user's settings. Returns the folder (ending in "/").
inline QString useTestUserFolder()
{
    static QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QString folder = orv::userSettingsFolder();
    if (!folder.startsWith(home.path()))
        qFatal("test per-user folder not in use");
    return folder;
}

// Whether the test shows are made under a real display for screenshots.
inline QString screenshotFolder()
{
    return qEnvironmentVariable("ORV_SHELL_SCREENSHOTS");
}
