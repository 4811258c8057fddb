#pragma once

#include <QWidget>

namespace Ui {
class VEZPlainTextMessage;
}

// A top-level window with a read-only block of fixed-pitch text, an optional
// "Refresh" button and "Close". Its owner sets the title, fills the text and
// shows it; "Close" only hides it.
class VEZPlainTextMessage : public QWidget
{
    Q_OBJECT

public:
    explicit VEZPlainTextMessage(QWidget *parent = nullptr);
    ~VEZPlainTextMessage() override;

    void appendPlainText(const QString &text);
    void clear();
    void setRefreshVisible(bool visible);

signals:
    void refreshRequested();

private:
    Ui::VEZPlainTextMessage *m_ui;
};
