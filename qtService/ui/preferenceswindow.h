#pragma once

#include "abstractpreferenceswindow.h"

// The service's preferences: "General" (scan folders, group sorting) and
// "Messages".
class PreferencesWindow : public AbstractPreferencesWindow
{
    Q_OBJECT

public:
    explicit PreferencesWindow(QWidget *parent = nullptr);
};
