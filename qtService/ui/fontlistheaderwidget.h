#pragma once

#include <QWidget>

namespace Ui {
class FontListHeaderWidget;
}

// The white strip above the font list while it shows a similarity search:
// back and forward through the history of searches, and the search's title.
// The window sets the title and the buttons' state and follows the clicks.
class FontListHeaderWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FontListHeaderWidget(QWidget *parent = nullptr);
    ~FontListHeaderWidget() override;

    void setBackButtonEnabled(bool enabled);
    void setForwardButtonEnabled(bool enabled);
    void setTitle(const QString &title);

signals:
    void backButtonClicked();
    void forwardButtonClicked();

private:
    Ui::FontListHeaderWidget *m_ui;
};
