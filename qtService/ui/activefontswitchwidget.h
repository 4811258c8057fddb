#pragma once

#include "abstractasynchronouscommand.h"

#include <QSharedPointer>
#include <QWidget>

class FontActivityChangeCommand;
class FontManagementService;
class QLabel;
class QProgressIndicator;
class QPushButton;
class QStackedWidget;

// A cell of the conflict table: one button that deactivates the active font
// that clashes and then activates the wanted one, a spinner meanwhile, and
// the outcome as text.
class ActiveFontSwitchWidget : public QWidget
{
    Q_OBJECT

public:
    ActiveFontSwitchWidget(QSharedPointer<FontManagementService> service, int activeFontId, int fontId,
                           bool permanently, QWidget *parent = nullptr);
    ~ActiveFontSwitchWidget() override;

    QPushButton *activateButton() const { return m_btnActivate; }
    QLabel *resultLabel() const { return m_lblResult; }
    int currentPage() const;

signals:
    // The outcome is shown; its text may want more height than before.
    void resultShown();

public slots:
    void onActivateClicked();
    void onDeactivationStateChanged(AbstractAsynchronousCommand::State state);
    void onActivationStateChanged(AbstractAsynchronousCommand::State state);

private:
    void showResult(const QString &text);
    // The text for a failure code; empty for a code that has none.
    static QString failureText(int code);
    // The text for a change the system made that the library could not
    // record, with the store's reason.
    static QString unrecordedText(const FontActivityChangeCommand &command, const QString &change);

    QSharedPointer<FontManagementService> m_service;
    int m_activeFontId;
    int m_fontId;
    bool m_permanently;
    QSharedPointer<FontActivityChangeCommand> m_deactivationCommand;
    QSharedPointer<FontActivityChangeCommand> m_activationCommand;
    QStackedWidget *m_stackedWidget;
    QPushButton *m_btnActivate;
    QProgressIndicator *m_waitIndicator;
    QLabel *m_lblResult;
};
