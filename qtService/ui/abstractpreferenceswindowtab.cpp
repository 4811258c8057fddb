#include "abstractpreferenceswindowtab.h"

AbstractPreferencesWindowTab::AbstractPreferencesWindowTab(QWidget *parent)
    : QWidget(parent)
{
}

void AbstractPreferencesWindowTab::saveData()
{
}

void AbstractPreferencesWindowTab::loadData()
{
}
