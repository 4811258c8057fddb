#pragma once

#include <QDialog>

namespace Ui {
class SplashScreenDialog;
}

// The frameless black panel the font manager window shows in its place
// while the back end starts: logo, version, "Starting..." and a busy bar.
class SplashScreenDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SplashScreenDialog(QWidget *parent = nullptr);
    ~SplashScreenDialog() override;

    // The logo image for a device pixel ratio: the double-size one above 1.
    static QString logoResource(qreal devicePixelRatio);

private:
    Ui::SplashScreenDialog *m_ui;
};
