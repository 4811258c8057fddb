#pragma once

#include <QDate>
#include <QDialog>

namespace Ui {
class AboutDialog;
}

// The about box: program icon, name, version, build date and the website link.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    AboutDialog(const QString &title, const QString &version, const QDate &date,
                QWidget *parent = nullptr);
    ~AboutDialog() override;

    static const char *const WebsiteUrl;

    // The rich text of the description; version and date are escaped.
    static QString descriptionText(const QString &version, const QDate &date);

public slots:
    void openUrl(const QString &url);

private:
    Ui::AboutDialog *m_ui;
};
