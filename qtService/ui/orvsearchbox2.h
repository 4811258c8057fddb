#pragma once

#include "searchboxinterface.h"

#include <QCursor>
#include <QTimer>

class OrvToolButton;

// The rounded search field: a clear button on the right, an options button
// on the left that opens a menu, and a search term reported `delay`
// milliseconds after the last change.
class OrvSearchBox2 : public SearchBoxInterface
{
    Q_OBJECT

public:
    explicit OrvSearchBox2(int delay, QWidget *parent = nullptr);

    void setSearchOptionsMenu(QMenu *menu) override { m_optionsMenu = menu; }
    QMenu *searchOptionsMenu() const override { return m_optionsMenu; }
    QString searchTerm() const override { return text(); }

    OrvToolButton *clearButton() const { return m_clearButton; }
    OrvToolButton *optionsButton() const { return m_optionsButton; }
    bool isReportPending() const { return m_delayTimer.isActive(); }
    // Takes the current text as already reported: the waiting report is
    // dropped and the clear button shows as after a report.
    void cancelPendingReport();

public slots:
    void setSearchTerm(QString text) override;
    void clear() override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void onButtonEntered();
    void onButtonLeft();
    void onSearchTermsChanged();
    void onSearchOptionsButtonClicked();

private:
    void placeButtons();

    OrvToolButton *m_clearButton;
    OrvToolButton *m_optionsButton;
    QCursor m_textCursor;
    QTimer m_delayTimer;
    QMenu *m_optionsMenu = nullptr;
};
