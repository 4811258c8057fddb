/*
 * Gives a page harmless defaults: it loads nothing and reports nothing left unsaved.
 */
#include "abstractpreferenceswindowtab.h"

AbstractPreferencesWindowTab::AbstractPreferencesWindowTab(QWidget *parent)
    : QWidget(parent)
{
}

QStringList AbstractPreferencesWindowTab::saveData()
{
    return QStringList();
}

void AbstractPreferencesWindowTab::loadData()
{
}
