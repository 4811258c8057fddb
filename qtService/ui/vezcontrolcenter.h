#pragma once

#include <QSharedPointer>
#include <QWidget>

class FontAdder;
class OrvFontRepository;
class QLabel;
class QProgressBar;
class QPushButton;
class VEZPlainTextMessage;

// The scanner's small window: what the scanner does, how far the run is,
// the last scan and the library's size; buttons to scan, pause or resume,
// abort, stop the file search, open the scan log and list refused files.
// Follows the scanner's signals; polls nothing.
class VEZControlCenter : public QWidget
{
    Q_OBJECT

public:
    VEZControlCenter(QSharedPointer<FontAdder> scanner, QSharedPointer<OrvFontRepository> repository);
    ~VEZControlCenter() override;

    VEZPlainTextMessage *warningsWindow() const { return m_warnings; }
    static QString reasonText(int code);

signals:
    void rescanRequested();
    void scanLogRequested();

public slots:
    void showAndRaise();
    void updateCounts();

private slots:
    void toggleAdderState();
    void abortAdder();
    void showErrors();
    void onFontFileSearchStarted();
    void onFontFileSearchFinished();
    void updateProgressBar();
    void updateStatusText();
    void updateButtons();

private:
    void buildForm();

    QSharedPointer<FontAdder> m_scanner;
    QSharedPointer<OrvFontRepository> m_repository;
    VEZPlainTextMessage *m_warnings;
    QLabel *m_caption = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_fontCount = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_errors = nullptr;
    QPushButton *m_cancelAdding = nullptr;
    QPushButton *m_showLog = nullptr;
    QPushButton *m_scan = nullptr;
    QPushButton *m_resume = nullptr;
    QPushButton *m_abort = nullptr;
};
