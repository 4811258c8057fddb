#pragma once

#include <QSharedPointer>
#include <QWidget>

class FontAdder;
class QLabel;
class QProgressBar;
class QToolButton;

// One-line strip in the window's status bar: a paused run with Resume and
// Abort, or a run that goes on without the scanner dialog, whose dialog
// btnShow asks for.
class FontAdderStatusWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FontAdderStatusWidget(QWidget *parent = nullptr);
    ~FontAdderStatusWidget() override;

    void setFontAdder(QSharedPointer<FontAdder> adder);

signals:
    void dialogRequested();

public slots:
    void onFontAdderStatusChanged();

private:
    QSharedPointer<FontAdder> m_adder;
    QLabel *m_lblStatus = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QToolButton *m_btnResume = nullptr;
    QToolButton *m_btnAbort = nullptr;
    QToolButton *m_btnShow = nullptr;
};
