#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// One selected letter as a card: its image, a one-character box for the
// character it stands for, and a close button.
class SelectedLetterWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectedLetterWidget(const QImage &image, QWidget *parent = nullptr);

    void setImage(const QImage &image);
    // The typed character, or a null character for an empty box.
    QChar letter() const;
    QLineEdit *letterEdit() const { return m_leLetter; }

signals:
    void closeButtonPressed();
    void letterChanged();

protected:
    void focusInEvent(QFocusEvent *event) override;

private slots:
    void onLetterChanged();

private:
    QLabel *m_lblImage;
    QLabel *m_lblLetter;
    QLineEdit *m_leLetter;
    QToolButton *m_btnClose;
};
