#pragma once

#include <QToolButton>

// A tool button that reports the mouse entering and leaving it.
class OrvToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit OrvToolButton(QWidget *parent = nullptr);

signals:
    void mouseEntered();
    void mouseLeft();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
