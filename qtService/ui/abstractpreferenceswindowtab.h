#pragma once

#include <QStringList>
#include <QWidget>

// A page of the preferences window: it loads its values each time the window
// opens and saves them when the user saves.
class AbstractPreferencesWindowTab : public QWidget
{
    Q_OBJECT

public:
    explicit AbstractPreferencesWindowTab(QWidget *parent = nullptr);

public slots:
    // What could not be saved, a sentence with its reason each; empty when
    // all was.
    virtual QStringList saveData();
    virtual void loadData();
};
