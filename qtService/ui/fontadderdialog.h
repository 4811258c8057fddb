#pragma once

#include <QDialog>
#include <QSharedPointer>

class FontAdder;
class FontManagementService;
class QLabel;
class QProgressBar;
class QPushButton;
class VEZPlainTextMessage;

// Shows a run of the font scanner and steers it (pause, resume, abort).
class FontAdderDialog : public QDialog
{
    Q_OBJECT
public:
    FontAdderDialog(const QString &title, QSharedPointer<FontManagementService> service, QWidget *parent = nullptr);
    ~FontAdderDialog() override;

    // True only while exec() runs: the run the user started holds the window.
    bool isExecuting() const { return m_running; }

    // Shared with the status strip: busy while pausing or stopping, idle 0 of 1.
    static void applyProgress(QProgressBar *bar, const FontAdder &adder);
    static QString statusText(const FontAdder &adder);

signals:
    void scanLogRequested();
    // Files or folders dropped on the dialog were handed to the service.
    void fontsAdded();

public slots:
    int exec() override;
    // Shows the dialog without holding the window, for a run the user did
    // not start; while exec() runs it is only raised.
    void showBesideWindow();
    void onFontFileSearchStarted();
    void onFontFileSearchFinished();
    void toggleAdding();
    void showWarnings();
    void updateProgressBar();
    void updateButtons();
    void updateStatusText();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QSharedPointer<FontManagementService> m_service;
    QSharedPointer<FontAdder> m_adder;
    bool m_running = false;
    VEZPlainTextMessage *m_warnings = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_lblDatabaseFontCount = nullptr;
    QLabel *m_lblStatus = nullptr;
    QPushButton *m_btnWarnings = nullptr;
    QPushButton *m_btnAbortFontFileSearch = nullptr;
    QPushButton *m_btnShowLog = nullptr;
    QPushButton *m_btnStartPause = nullptr;
    QPushButton *m_btnAbort = nullptr;
};
