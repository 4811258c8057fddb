/*
 * Fills the start-up panel from its form, then adds the version text and a logo picked for the
 * screen's pixel ratio.
 */
#include "splashscreendialog.h"

#include "applicationversion.h"
#include "shellwindowstyle.h"
#include "ui_splashscreendialog.h"

#include <QGuiApplication>
#include <QPixmap>

SplashScreenDialog::SplashScreenDialog(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , m_ui(new Ui::SplashScreenDialog)
{
    orv::initShellResources();
    m_ui->setupUi(this);
    setWindowModality(Qt::WindowModal);
    m_ui->lblVersion->setText(tr("Version: %1").arg(applicationDisplayVersion()));

    const qreal ratio = qApp->devicePixelRatio();
    QPixmap logo(logoResource(ratio));
    // Tells Qt how dense the image is: at ratio 2, an image 400 pixels wide takes up 200 logical
    // pixels instead of 400.
    logo.setDevicePixelRatio(ratio);
    m_ui->lblLogoText->setPixmap(logo);
}

SplashScreenDialog::~SplashScreenDialog()
{
    delete m_ui;
}

QString SplashScreenDialog::logoResource(qreal devicePixelRatio)
{
    return devicePixelRatio > 1 ? QStringLiteral(":/icons/orvane_trans2x.png")
                                : QStringLiteral(":/icons/orvane_trans.png");
}
