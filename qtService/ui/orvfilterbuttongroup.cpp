/*
 * Ties checkable buttons to ids and keeps at most one checked by unchecking the others whenever
 * one goes down, reporting the new states by id.
 */
#include "orvfilterbuttongroup.h"

#include <QAbstractButton>
#include <QSignalBlocker>

OrvFilterButtonGroup::OrvFilterButtonGroup(QObject *parent)
    : QObject(parent)
{
}

void OrvFilterButtonGroup::addButton(QAbstractButton *button, int id)
{
    // A button replaced under the same id must no longer reach the slot, where the others would be
    // unchecked for it.
    if (QAbstractButton *previous = m_buttons.value(id))
        disconnect(previous, &QAbstractButton::toggled, this, &OrvFilterButtonGroup::onButtonToggled);
    m_buttons.insert(id, button);
    connect(button, &QAbstractButton::toggled, this, &OrvFilterButtonGroup::onButtonToggled);
}

int OrvFilterButtonGroup::id(QAbstractButton *button) const
{
    return m_buttons.key(button, -1);
}

int OrvFilterButtonGroup::checkedId() const
{
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        if (it.value()->isChecked())
            return it.key();
    }
    return -1;
}

void OrvFilterButtonGroup::onButtonToggled(bool checked)
{
    if (!checked) {
        emit allButtonsUnchecked();
        return;
    }
    auto *sender = qobject_cast<QAbstractButton *>(QObject::sender());
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        if (it.value() == sender) {
            emit buttonToggled(it.key(), true);
            continue;
        }
        {
            // Blocked, as its toggled signal would come back here and emit allButtonsUnchecked
            // although one button is down.
            const QSignalBlocker blocker(it.value());
            it.value()->setChecked(false);
        }
        emit buttonToggled(it.key(), false);
    }
}
