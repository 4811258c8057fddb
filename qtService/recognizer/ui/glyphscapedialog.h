#pragma once

#include "fontdata.h"
#include "fontrecognizerletterselection.h"
#include "glyphscapesimilarfontsmodel.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QSharedPointer>
#include <QUrl>
#include <QWidget>

class GlyphscapeFontPreviewWidget;
class GlyphscapeGraphicsScene;
class GlyphscapeGraphicsView;
class LetterSplitter;
class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QItemSelection;
class QLabel;
class QProgressIndicator;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QTreeView;
class SelectedLettersList;

namespace FontRecognizer {
class FontRecognizerClient;
class FontRecognizerSession;
}

// The window in which the user identifies the font of a picture: open a
// picture, click its letters, type their characters, identify, and look
// through the fonts found. All traffic goes through one session per picture.
class GlyphscapeDialog : public QWidget
{
    Q_OBJECT
public:
    // The zoom levels of the zoom box, in percent.
    static const QList<double> &zoomLevels();

    explicit GlyphscapeDialog(const QString &title, QWidget *parent = nullptr,
                              QSharedPointer<FontRecognizer::FontRecognizerClient> client = {});
    ~GlyphscapeDialog() override;

    // Creates the window with the given parent, shows it and deletes it once
    // it is closed: the plain way to open it from a menu or a program.
    static GlyphscapeDialog *open(QWidget *parent = nullptr);

    QSharedPointer<FontRecognizer::FontRecognizerSession> currentSession() const { return m_session; }
    QList<FontRecognizer::FontDataPtr> foundFonts() const { return m_fonts; }
    GlyphscapeGraphicsScene *scene() const { return m_scene; }
    bool isBusy() const;
    void setBusy(bool busy);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // What the user is asked, kept apart so a test can answer in place of a
    // person. An empty file name means the dialog was cancelled.
    virtual QString chooseImageFile();
    virtual QString askImageUrl(const QString &suggestion, bool *ok);
    virtual void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);

public slots:
    void onOpenImageFromFile();
    void onOpenImageFromURL();
    void onClearSplitters();
    void onHelpTriggered();
    void onIdentify();
    void onBtnBackClicked();

private slots:
    void onToolTriggered(QAction *action);
    void onSessionStarted(bool success);
    void onMouseReleased(QPointF scenePos, Qt::MouseButtons pressedButtons, Qt::MouseButton eventTriggerButton,
                         Qt::KeyboardModifiers keyboardModifiers);
    void onMouseMoved(QPointF scenePos, QPointF lastScenePos, Qt::MouseButtons pressedButtons,
                      Qt::MouseButton eventTriggerButton, Qt::KeyboardModifiers keyboardModifiers);
    void onLetterSelected(bool success, FontRecognizer::FontRecognizerLetterSelectionPtr letter);
    void onLetterSelectionExtended(bool success);
    void onLetterAdded();
    void onSimilarFontsFound(bool success, QList<FontRecognizer::FontDataPtr> fonts);
    void onSelectionChanged();
    void onPreviewTextChanged();
    void onCustomPreviewRendered(bool success, int fontId, QImage image);
    void onFontStoreUrlRetrieved(bool success, int fontId, QUrl url);
    void onZoomLevelChanged(int index);
    void onZoomRequested(bool zoomIn, QPoint viewPos);
    void onRotationChanged(int degrees);
    void onShowGridStateChanged(int state);
    void onViewResized(QSize size);

private:
    void buildForm();
    void buildToolBar();
    QAction *addToolAction(const QString &text, const QString &icon);
    void startPendingSession();
    void reportFailure(const FontRecognizer::FontRecognizerSession *session, const QString &otherwise);
    // The font of the selected row, or null.
    FontRecognizer::FontDataPtr selectedFont() const;
    void requestPreview(bool withStoreLink);
    QImage selectedLettersStrip() const;

    QSharedPointer<FontRecognizer::FontRecognizerClient> m_client;
    QSharedPointer<FontRecognizer::FontRecognizerSession> m_session;
    QSharedPointer<FontRecognizer::FontRecognizerSession> m_pendingSession;
    QList<FontRecognizer::FontDataPtr> m_fonts;
    LetterSplitter *m_openSplitter = nullptr;
    GlyphscapeSimilarFontsModel m_model;

    QToolBar *m_toolBar = nullptr;
    QActionGroup *m_modeGroup = nullptr;
    QAction *m_actOpenImage = nullptr;
    QAction *m_actOpenImageFromUrl = nullptr;
    QAction *m_actSelectLetter = nullptr;
    QAction *m_actPanImage = nullptr;
    QAction *m_actSplitLetters = nullptr;
    QAction *m_actRemoveSplitters = nullptr;
    QAction *m_actHelp = nullptr;

    QStackedWidget *m_stackedWidget = nullptr;
    GlyphscapeGraphicsView *m_view = nullptr;
    GlyphscapeGraphicsScene *m_scene = nullptr;
    QProgressIndicator *m_spinner = nullptr;
    QWidget *m_settingsStrip = nullptr;
    QCheckBox *m_chkbDisplayGrid = nullptr;
    QComboBox *m_cmbSelectionSensitivity = nullptr;
    QSpinBox *m_spbRotation = nullptr;
    QComboBox *m_cmbZoom = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    SelectedLettersList *m_selectedLettersList = nullptr;
    QPushButton *m_btnIdentify = nullptr;
    QLabel *m_lblOriginalImage = nullptr;
    QTreeView *m_treeView = nullptr;
    GlyphscapeFontPreviewWidget *m_previewWidget = nullptr;
    QPushButton *m_btnBack = nullptr;
};
