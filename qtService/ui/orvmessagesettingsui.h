#pragma once

#include "abstractpreferenceswindowtab.h"

namespace Ui {
class OrvMessageSettingsUI;
}

// The preferences tab "Messages": one check box per canned message, ticked
// while the message is shown.
class OrvMessageSettingsUI : public AbstractPreferencesWindowTab
{
    Q_OBJECT

public:
    explicit OrvMessageSettingsUI(QWidget *parent = nullptr);
    ~OrvMessageSettingsUI() override;

public slots:
    QStringList saveData() override;
    void loadData() override;

private:
    Ui::OrvMessageSettingsUI *m_ui;
};
