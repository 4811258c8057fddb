/*
 * Fills a fixed-size dialog from its generated form with a rich-text description and an icon
 * scaled for the screen. The description holds the website link, and a click on it comes back
 * through linkActivated to openUrl, which filters by scheme before the platform opens anything.
 */
#include "aboutdialog.h"

#include "orvplatform.h"
#include "shellwindowstyle.h"
#include "ui_aboutdialog.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPixmap>
#include <QUrl>

const char *const AboutDialog::WebsiteUrl = "https://orvane.org/";

AboutDialog::AboutDialog(const QString &title, const QString &version, const QDate &date,
                         QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::AboutDialog)
{
    orv::initShellResources();
    m_ui->setupUi(this);
    setWindowTitle(title);
    m_ui->lblDescription->setText(descriptionText(version, date));
    connect(m_ui->lblDescription, &QLabel::linkActivated, this, &AboutDialog::openUrl);

    adjustSize();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    // The pixmap is made in device pixels and then tagged with the ratio, so it keeps its logical
    // size and stays sharp: at 1.5 it is 192 pixels wide and shows as 128.
    const qreal ratio = qApp->devicePixelRatio();
    const int side = qRound(128 * ratio);
    QPixmap icon = QPixmap(QStringLiteral(":/icon1.png"))
                       .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon.setDevicePixelRatio(ratio);
    m_ui->lblIcon->setPixmap(icon);
}

AboutDialog::~AboutDialog()
{
    delete m_ui;
}

QString AboutDialog::descriptionText(const QString &version, const QDate &date)
{
    const QString dateText = QLocale::system().toString(date, QLocale::LongFormat);
    // All three values go into one arg call, so a %2 inside the version text is not taken for a
    // placeholder.
    return QStringLiteral(
               "<p style=\"font-size:13px; font-weight:600;\">Orvane Font Manager</p>"
               "<p>Version: %1</p>"
               "<p>Date: %2</p>"
               "<p><a href=\"%3\"><span style=\"text-decoration: underline; color:#0000ff;\">"
               "Orvane website</span></a></p>")
        .arg(version.toHtmlEscaped(), dateText.toHtmlEscaped(), QLatin1String(WebsiteUrl));
}

void AboutDialog::openUrl(const QString &url)
{
    // Only web addresses: a link is never a way to open a local file or run
    // a program.
    const QUrl target(url);
    // QUrl lowercases the scheme, so HTTPS passes too; a link without a scheme is ignored.
    if (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https"))
        OrvPlatform::openUrl(target);
}
