#pragma once

#include <QHash>
#include <QObject>

class QAbstractButton;

// Checkable buttons of which at most one is down; unlike QButtonGroup the
// one that is down can be raised again, leaving none down.
class OrvFilterButtonGroup : public QObject
{
    Q_OBJECT

public:
    explicit OrvFilterButtonGroup(QObject *parent = nullptr);

    void addButton(QAbstractButton *button, int id);
    QAbstractButton *button(int id) const { return m_buttons.value(id); }
    int id(QAbstractButton *button) const;
    int checkedId() const;

signals:
    void allButtonsUnchecked();
    void buttonToggled(int buttonId, bool checked);

private slots:
    void onButtonToggled(bool checked);

private:
    QHash<int, QAbstractButton *> m_buttons;
};
