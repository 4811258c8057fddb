#pragma once

#include <QSharedPointer>
#include <QWidget>

class FontAdder;
class QLabel;
class QProgressBar;
class QToolButton;

// One-line strip shown in the window's status bar while the scanner is paused.
class FontAdderStatusWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FontAdderStatusWidget(QWidget *parent = nullptr);
    ~FontAdderStatusWidget() override;

    void setFontAdder(QSharedPointer<FontAdder> adder);

public slots:
    void onFontAdderStatusChanged();

private:
    QSharedPointer<FontAdder> m_adder;
    QLabel *m_lblStatus = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QToolButton *m_btnResume = nullptr;
    QToolButton *m_btnAbort = nullptr;
};
