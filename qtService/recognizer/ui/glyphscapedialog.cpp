/*
 * Runs the font identification window: a page for opening a picture and picking letters, and a
 * page listing the fonts found. Opening a picture creates a pending session, which replaces the
 * current one only after its image has loaded. Mouse events from the scene become letter
 * selections or splitter lines on that session, and Identify asks it for similar fonts. Answers
 * come back as signals, so requests that turn the busy state on rely on their handler to turn it
 * off. Selecting a font row then requests its preview and store link.
 */
#include "glyphscapedialog.h"

#include "fontrecognizerclient.h"
#include "fontrecognizersession.h"
#include "glyphscapefontpreviewwidget.h"
#include "glyphscapegraphicsscene.h"
#include "glyphscapegraphicsview.h"
#include "glyphscaperesources.h"
#include "lettersplitter.h"
#include "qprogressindicator.h"
#include "selectedletterslist.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

using FontRecognizer::FontDataPtr;
using FontRecognizer::FontRecognizerClient;
using FontRecognizer::FontRecognizerSession;

namespace {

// Only marked for translation here; reportFailure() passes it to tr() when it is shown, so the
// language in force at that moment applies.
const char *const NetworkFailureText = QT_TRANSLATE_NOOP(
    "GlyphscapeDialog", "Failed to connect to the Orvane server.\n"
                        "Please make sure you have a working Internet connection and/or try again later!");
// Sent with each preview request and also used as the height of the failure picture.
const int CustomPreviewSize = 48;

// The colour comes from the caller's style, not from this helper. The parent owns the label, so
// the returned pointer needs no delete.
QLabel *whiteLabel(const QString &name, const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    return label;
}

// Draws the error as a picture, because the preview widget is handed an image in the failure case
// too. The width is measured from the translated text, so a longer translation gets a wider image.
QImage previewFailureImage()
{
    QFont font = QApplication::font();
    font.setPixelSize(40);
    const QString text = QCoreApplication::translate(
        "GlyphscapeDialog", "Failed to retrieve preview! Please make sure you have a working Internet connection!");
    // At least one pixel wide: an image of zero width would be null and could not be painted on.
    const int width = qMax(1, QFontMetrics(font).horizontalAdvance(text));
    QImage image(width, CustomPreviewSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the text is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

} // namespace

// The one table behind the zoom box and the wheel steps: an index in m_cmbZoom is an index here.
// Keep it ascending, since onZoomRequested() moves to the neighbouring entry, and keep exactly 100
// in it, since indexOf(100) would otherwise give -1 and leave the box without a selection.
const QList<double> &GlyphscapeDialog::zoomLevels()
{
    static const QList<double> levels = {3.13, 4.17, 6.25, 8.33, 12.5, 16.66, 25,  33.33, 50,   66.66, 100, 150,
                                         200,  300,  400,  600,  800,  1200,  1600, 2400, 3200, 4800,  6400};
    return levels;
}

// Builds the widgets first and connects them last, so the initial values set while building do not
// run the slots. Without a client from the caller the dialog creates its own; m_client is
// therefore set before a session needs it.
GlyphscapeDialog::GlyphscapeDialog(const QString &title, QWidget *parent,
                                   QSharedPointer<FontRecognizerClient> client)
    : QWidget(parent, Qt::Window)
    , m_client(client ? client : QSharedPointer<FontRecognizerClient>::create())
{
    initGlyphscapeResources();
    // Must come before buildToolBar(), which inserts the bar into the layout made here.
    buildForm();
    setWindowTitle(title);
    buildToolBar();

    m_scene = new GlyphscapeGraphicsScene(m_view);
    m_view->setScene(m_scene);
    m_spinner = new QProgressIndicator(m_view);
    m_spinner->setFixedSize(48, 48);
    // The spinner lies over the view; this lets mouse events pass through it to the view.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setDisplayedWhenStopped(false);
    // Must precede the connection to selectionModel() below: setModel() installs a new selection
    // model, and a connection made earlier would stay with the old one.
    m_treeView->setModel(&m_model);

    connect(m_scene, &GlyphscapeGraphicsScene::mouseReleased, this, &GlyphscapeDialog::onMouseReleased);
    connect(m_scene, &GlyphscapeGraphicsScene::mouseMoved, this, &GlyphscapeDialog::onMouseMoved);
    connect(m_btnIdentify, &QPushButton::clicked, this, &GlyphscapeDialog::onIdentify);
    connect(m_btnBack, &QPushButton::clicked, this, &GlyphscapeDialog::onBtnBackClicked);
    connect(m_chkbDisplayGrid, &QCheckBox::stateChanged, this, &GlyphscapeDialog::onShowGridStateChanged);
    connect(m_view, &GlyphscapeGraphicsView::resized, this, &GlyphscapeDialog::onViewResized);
    connect(m_view, &GlyphscapeGraphicsView::zoomRequested, this, &GlyphscapeDialog::onZoomRequested);
    connect(m_cmbZoom, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GlyphscapeDialog::onZoomLevelChanged);
    connect(m_spbRotation, QOverload<int>::of(&QSpinBox::valueChanged), this, &GlyphscapeDialog::onRotationChanged);
    connect(m_selectedLettersList, &SelectedLettersList::letterAdded, this, &GlyphscapeDialog::onLetterAdded);
    connect(m_treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GlyphscapeDialog::onSelectionChanged);
    connect(m_previewWidget, &GlyphscapeFontPreviewWidget::previewTextChanged, this,
            &GlyphscapeDialog::onPreviewTextChanged);

    m_stackedWidget->setCurrentIndex(0);
    m_view->setFocus();
}

// The body runs while the child widgets still exist. m_model is a member, so it is destroyed
// before the child widgets, which the QWidget base destructor deletes afterwards.
GlyphscapeDialog::~GlyphscapeDialog()
{
    // The scene's splitters go before the scene's items are torn down.
    m_scene->clearSplitters();
    // It pointed at one of the splitters just cleared.
    m_openSplitter = nullptr;
    m_selectedLettersList->setSession({});
    m_model.setSession({});
}

// The dialog deletes itself once closed, so the caller must not keep the pointer past that. A
// dialog constructed directly has no such connection and belongs to its creator or parent.
GlyphscapeDialog *GlyphscapeDialog::open(QWidget *parent)
{
    auto *dialog = new GlyphscapeDialog(tr("Glyphscape"), parent);
    connect(dialog, &GlyphscapeDialog::closed, dialog, &QObject::deleteLater);
    dialog->show();
    return dialog;
}

// Creates both pages in the order the rest of the class relies on: index 0 is the picture, index 1
// the results. Pages and the letter list are created without a parent; the stacked widget and the
// scroll area take ownership when they are added.
void GlyphscapeDialog::buildForm()
{
    setObjectName(QStringLiteral("GlyphscapeDialog"));
    resize(705, 492);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stackedWidget);

    // Page 0: the picture, its settings, the selected letters and Identify.
    auto *picturePage = new QWidget;
    auto *pictureLayout = new QVBoxLayout(picturePage);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(picturePage);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    pictureLayout->addWidget(frame);
    auto *frameLayout = new QVBoxLayout(frame);

    m_view = new GlyphscapeGraphicsView(frame);
    m_view->setObjectName(QStringLiteral("graphicsView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    frameLayout->addWidget(m_view);

    m_settingsStrip = new QWidget(frame);
    // The style sheet below selects by this name, so the two must change together. The selector
    // also keeps the background off the controls inside the strip.
    m_settingsStrip->setObjectName(QStringLiteral("widget"));
    m_settingsStrip->setFixedHeight(23);
    m_settingsStrip->setAttribute(Qt::WA_StyledBackground);
    m_settingsStrip->setStyleSheet(
        QStringLiteral("#widget\n{\n\tbackground-image: url(:/icons/header_background.png);\n}"));
    auto *settings = new QHBoxLayout(m_settingsStrip);
    settings->setContentsMargins(settings->contentsMargins().left(), 0, settings->contentsMargins().right(), 0);
    settings->addStretch();
    m_chkbDisplayGrid = new QCheckBox(tr("Display Grid"), m_settingsStrip);
    m_chkbDisplayGrid->setObjectName(QStringLiteral("chkbDisplayGrid"));
    m_chkbDisplayGrid->setStyleSheet(QStringLiteral("color: white"));
    settings->addWidget(m_chkbDisplayGrid);
    settings->addWidget(whiteLabel(QStringLiteral("lblSelectionSencitivity"), tr("Selection sensitivity:"),
                                   QStringLiteral("color: white;"), m_settingsStrip));
    m_cmbSelectionSensitivity = new QComboBox(m_settingsStrip);
    m_cmbSelectionSensitivity->setObjectName(QStringLiteral("cmbSelectionSensitivity"));
    // The item data is the threshold that onMouseReleased() sends with a click: the higher the
    // sensitivity, the smaller the number, from 50 down to 4. The first item added becomes
    // current, so the dialog starts on Low.
    m_cmbSelectionSensitivity->addItem(tr("Low"), 50);
    m_cmbSelectionSensitivity->addItem(tr("Normal"), 30);
    m_cmbSelectionSensitivity->addItem(tr("High"), 4);
    settings->addWidget(m_cmbSelectionSensitivity);
    settings->addWidget(
        whiteLabel(QStringLiteral("lblRotation"), tr("Rotation:"), QStringLiteral("color: white;"), m_settingsStrip));
    m_spbRotation = new QSpinBox(m_settingsStrip);
    m_spbRotation->setObjectName(QStringLiteral("spbRotation"));
    m_spbRotation->setRange(-360, 360);
    m_spbRotation->setFixedHeight(21);
    settings->addWidget(m_spbRotation);
    settings->addWidget(
        whiteLabel(QStringLiteral("lblZoom"), tr("Zoom:"), QStringLiteral("color: white;"), m_settingsStrip));
    m_cmbZoom = new QComboBox(m_settingsStrip);
    m_cmbZoom->setObjectName(QStringLiteral("cmbZoom"));
    // Each level is both text and data: 12.5 shows as "12.5%". Six significant digits are enough
    // to keep 6400 out of exponent notation.
    for (double level : zoomLevels())
        m_cmbZoom->addItem(QStringLiteral("%1%").arg(QString::number(level, 'g', 6)), level);
    // Selects index 10, the 100% entry. The change signal is not connected yet, so the view is not
    // touched.
    m_cmbZoom->setCurrentIndex(zoomLevels().indexOf(100));
    settings->addWidget(m_cmbZoom);
    frameLayout->addWidget(m_settingsStrip);

    m_scrollArea = new QScrollArea(frame);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setMinimumHeight(148);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollArea->setWidgetResizable(true);
    m_selectedLettersList = new SelectedLettersList;
    m_selectedLettersList->setObjectName(QStringLiteral("selectedLettersList"));
    m_scrollArea->setWidget(m_selectedLettersList);
    frameLayout->addWidget(m_scrollArea);

    auto *identifyRow = new QHBoxLayout;
    identifyRow->addStretch();
    m_btnIdentify = new QPushButton(tr("Identify"), frame);
    m_btnIdentify->setObjectName(QStringLiteral("btnIdentify"));
    identifyRow->addWidget(m_btnIdentify);
    frameLayout->addLayout(identifyRow);
    m_stackedWidget->addWidget(picturePage);

    // Page 1: the found fonts.
    auto *resultsPage = new QWidget;
    auto *resultsLayout = new QVBoxLayout(resultsPage);
    m_lblOriginalImage = new QLabel(resultsPage);
    m_lblOriginalImage->setObjectName(QStringLiteral("lblOriginalImage"));
    // Leaves room for the strip from selectedLettersStrip(), which is scaled to a height of 32.
    m_lblOriginalImage->setFixedHeight(36);
    m_lblOriginalImage->setIndent(3);
    m_lblOriginalImage->setStyleSheet(QStringLiteral(
        "background-color: white;\nborder-top: 1px solid palette(shadow);\nborder-left: 1px solid "
        "palette(shadow);\nborder-right: 1px solid palette(shadow);"));
    resultsLayout->addWidget(m_lblOriginalImage);
    m_treeView = new QTreeView(resultsPage);
    m_treeView->setObjectName(QStringLiteral("treeView"));
    m_treeView->setAlternatingRowColors(true);
    // The fonts are shown as a flat list, so no space is kept for branches.
    m_treeView->setIndentation(0);
    // Lets the view measure one row instead of all of them; it holds only while the rows are
    // equally high.
    m_treeView->setUniformRowHeights(true);
    m_treeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    resultsLayout->addWidget(m_treeView, 1);
    m_previewWidget = new GlyphscapeFontPreviewWidget(resultsPage);
    m_previewWidget->setObjectName(QStringLiteral("previewWidget"));
    m_previewWidget->setMinimumHeight(10);
    resultsLayout->addWidget(m_previewWidget);
    auto *backRow = new QHBoxLayout;
    backRow->addStretch();
    m_btnBack = new QPushButton(tr("Back"), resultsPage);
    m_btnBack->setObjectName(QStringLiteral("btnBack"));
    backRow->addWidget(m_btnBack);
    resultsLayout->addLayout(backRow);
    m_stackedWidget->addWidget(resultsPage);
}

QAction *GlyphscapeDialog::addToolAction(const QString &text, const QString &icon)
{
    QAction *action = m_toolBar->addAction(QIcon(icon), text);
    return action;
}

// Fills the bar and sets up the three mouse modes. The bar sits above the stacked widget rather
// than on a page, which is why showing the results has to hide it and Back has to show it again.
void GlyphscapeDialog::buildToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setIconSize(QSize(24, 24));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The cast relies on buildForm() having given the dialog a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_toolBar);

    m_actOpenImage = addToolAction(tr("Open Image"), QStringLiteral(":/new_icons/from_image48x48.png"));
    m_actOpenImageFromUrl = addToolAction(tr("Open Image From URL"), QStringLiteral(":/new_icons/from_url48x48.png"));
    m_toolBar->addSeparator();
    m_actSelectLetter = addToolAction(tr("Select Letter"), QStringLiteral(":/new_icons/select_letter48x48.png"));
    m_actPanImage = addToolAction(tr("Pan Image"), QStringLiteral(":/new_icons/pan_image48x48.png"));
    m_actSplitLetters = addToolAction(tr("Split Letters"), QStringLiteral(":/new_icons/split_letters48x48.png"));
    m_actRemoveSplitters = addToolAction(tr("Remove Splitters"), QStringLiteral(":/new_icons/deactivate48x48.png"));
    m_toolBar->addSeparator();
    m_actHelp = addToolAction(tr("Help"), QStringLiteral(":/new_icons/help48x48.png"));

    m_modeGroup = new QActionGroup(this);
    // Exactly one mode is checked at a time, so the mouse handlers can simply ask the actions
    // which one applies.
    m_modeGroup->setExclusive(true);
    for (QAction *mode : {m_actSelectLetter, m_actPanImage, m_actSplitLetters}) {
        mode->setCheckable(true);
        m_modeGroup->addAction(mode);
    }
    m_actSelectLetter->setChecked(true);
    // The modes mean nothing without a picture; onSessionStarted() enables the group after the
    // first successful load.
    m_modeGroup->setEnabled(false);
    // Shown once a splitter line is finished and hidden again by onClearSplitters().
    m_actRemoveSplitters->setVisible(false);

    connect(m_actOpenImage, &QAction::triggered, this, &GlyphscapeDialog::onOpenImageFromFile);
    connect(m_actOpenImageFromUrl, &QAction::triggered, this, &GlyphscapeDialog::onOpenImageFromURL);
    connect(m_actRemoveSplitters, &QAction::triggered, this, &GlyphscapeDialog::onClearSplitters);
    connect(m_actHelp, &QAction::triggered, this, &GlyphscapeDialog::onHelpTriggered);
    // The group's signal reports triggered actions, not setChecked(), so the default mode chosen
    // above does not run the slot.
    connect(m_modeGroup, &QActionGroup::triggered, this, &GlyphscapeDialog::onToolTriggered);
}

// The spinner's animation is the busy state itself; there is no separate flag to keep in step.
bool GlyphscapeDialog::isBusy() const
{
    return m_spinner->isAnimated();
}

// Not a counter: a single setBusy(false) ends the state however often it was turned on. A path
// that turns it on must therefore lead to a handler that turns it off, on failure as well as on
// success.
void GlyphscapeDialog::setBusy(bool busy)
{
    if (busy)
        m_spinner->startAnimation();
    else
        m_spinner->stopAnimation();
    for (QAction *action : {m_actOpenImage, m_actOpenImageFromUrl, m_actSelectLetter, m_actPanImage,
                            m_actSplitLetters, m_actRemoveSplitters, m_actHelp})
        action->setEnabled(!busy);
    // The casts give the braced list one element type; without them its type could not be deduced
    // from the mixed widget pointers.
    for (QWidget *widget : {static_cast<QWidget *>(m_btnIdentify), m_settingsStrip,
                            static_cast<QWidget *>(m_selectedLettersList)})
        widget->setEnabled(!busy);
}

// Deletion through deleteLater(), as connected in open(), waits for the event loop, so the base
// class call after the signal still works on a live dialog.
void GlyphscapeDialog::closeEvent(QCloseEvent *event)
{
    emit closed();
    QWidget::closeEvent(event);
}

// Returns an empty string when the user cancels, which the caller treats as no choice rather than
// an error.
QString GlyphscapeDialog::chooseImageFile()
{
    // Linux file names keep their case, so the upper-case forms are listed too.
    return QFileDialog::getOpenFileName(this, tr("Glyphscape - Open Image"), QDir::homePath(),
                                        tr("Images (*.png *.jpg *.jpeg *.bmp *.PNG *.JPG *.JPEG *.BMP)"));
}

// The ok flag tells a cancelled box from one confirmed with empty text; the returned string alone
// cannot.
QString GlyphscapeDialog::askImageUrl(const QString &suggestion, bool *ok)
{
    return QInputDialog::getText(this, tr("Glyphscape - Open Image From URL"), tr("Image URL"), QLineEdit::Normal,
                                 suggestion, ok);
}

void GlyphscapeDialog::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    // Reasons may quote the service (a status phrase): never read as markup.
    box.setTextFormat(Qt::PlainText);
    // Blocks the caller in a nested event loop until the box is closed; other events and signals
    // may be handled meanwhile.
    box.exec();
}

// Prepares a session beside the current one. m_session is left alone until the new picture has
// loaded, so a failed open keeps the old picture and its letters. Only the start signal is
// connected here; the others follow in onSessionStarted().
void GlyphscapeDialog::startPendingSession()
{
    m_pendingSession = QSharedPointer<FontRecognizerSession>::create(m_client);
    connect(m_pendingSession.data(), &FontRecognizerSession::setSourceImageFinished, this,
            &GlyphscapeDialog::onSessionStarted);
}

void GlyphscapeDialog::onOpenImageFromFile()
{
    startPendingSession();
    const QString fileName = chooseImageFile();
    if (fileName.isEmpty())
        return;
    const QImage image(fileName);
    if (image.isNull()) {
        showMessage(QMessageBox::Critical, tr("Glyphscape - Open Image From File"),
                    tr("Please open a valid image file!"));
        return;
    }
    // Turned on before the request, so that a result reported straight away would still be
    // followed by the final setBusy(false) and not be overtaken by this call.
    setBusy(true);
    m_pendingSession->setSourceImage(image, fileName);
}

void GlyphscapeDialog::onOpenImageFromURL()
{
    startPendingSession();
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *mime = clipboard ? clipboard->mimeData() : nullptr;
    // Offers the copied text as the address, saving a paste. The clipboard may hold no data or
    // something other than text, in which case the box starts empty.
    const QString suggestion = mime && mime->hasText() ? clipboard->text() : QString();
    bool ok = false;
    const QString text = askImageUrl(suggestion, &ok);
    // Cancelling is silent, while OK with blank or unusable text gets the message below.
    if (!ok)
        return;
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (text.trimmed().isEmpty() || !url.isValid()) {
        showMessage(QMessageBox::Critical, tr("Glyphscape - Open Image From URL"),
                    tr("Please enter a valid image URL!"));
        return;
    }
    setBusy(true);
    m_pendingSession->setSourceImage(url);
}

// Picks the message for a failed request. Error code 1 counts as a network failure: with a
// configured client it gives NetworkFailureText, without one only the reason. Other codes, or a
// null session, give the caller's sentence. The session's reason, when there is one, follows on a
// line of its own.
void GlyphscapeDialog::reportFailure(const FontRecognizerSession *session, const QString &otherwise)
{
    const QString reason = session ? session->lastErrorString() : QString();
    const bool networkError = session && session->lastError() == 1;
    // Without a service address nothing was sent: say so rather than blame the connection.
    if (networkError && !m_client->isConfigured()) {
        showMessage(QMessageBox::Critical, tr("Glyphscape"), reason);
        return;
    }
    QString text = networkError ? tr(NetworkFailureText) : otherwise;
    // The client's own finding (a web page, too large, no answer in time,
    // the status) tells the user what went wrong; the sentence alone may
    // blame the wrong thing.
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    showMessage(QMessageBox::Critical, tr("Glyphscape"), text);
}

// Ends a load and, on success, makes the pending session the current one. On failure it returns
// before m_session is touched, so the earlier picture stays in use.
void GlyphscapeDialog::onSessionStarted(bool success)
{
    setBusy(false);
    // This copy keeps the session alive after m_pendingSession is reset, so its error can still be
    // read below.
    const QSharedPointer<FontRecognizerSession> pending = m_pendingSession;
    if (sender() && pending && sender() != pending.data())
        return; // an earlier picture, replaced by a newer choice
    m_pendingSession.reset();
    if (!pending)
        return;
    if (!success) {
        reportFailure(pending.data(),
                      tr("Failed to open the supplied image.\nPlease make sure that the image file or URL is valid!"));
        return;
    }
    // Cuts every connection from the old session to this dialog, so its late answers cannot be
    // taken for answers about the new picture.
    if (m_session)
        disconnect(m_session.data(), nullptr, this, nullptr);
    m_session = pending;
    // The start has been dealt with; only the result signals connected below matter from here on.
    disconnect(m_session.data(), &FontRecognizerSession::setSourceImageFinished, this,
               &GlyphscapeDialog::onSessionStarted);
    m_scene->setImage(m_session->sourceImage());
    // Centred on the scene's own rectangle, so the image has to be in the scene first.
    m_view->centerOnClamped(m_scene->sceneRect().center());
    m_selectedLettersList->setSession(m_session);
    m_model.setSession(m_session);
    connect(m_session.data(), &FontRecognizerSession::selectLetterFinished, this,
            &GlyphscapeDialog::onLetterSelected);
    connect(m_session.data(), &FontRecognizerSession::extendLastSelectedLetterFinished, this,
            &GlyphscapeDialog::onLetterSelectionExtended);
    connect(m_session.data(), &FontRecognizerSession::findSimilarFontsFinished, this,
            &GlyphscapeDialog::onSimilarFontsFound);
    connect(m_session.data(), &FontRecognizerSession::renderCustomPreviewFinished, this,
            &GlyphscapeDialog::onCustomPreviewRendered);
    connect(m_session.data(), &FontRecognizerSession::getFontStoreUrlFinished, this,
            &GlyphscapeDialog::onFontStoreUrlRetrieved);
    // Runs onZoomLevelChanged() only if another level was chosen; at 100% already, the index does
    // not change and no signal is sent.
    m_cmbZoom->setCurrentIndex(zoomLevels().indexOf(100));
    m_modeGroup->setEnabled(true);
    // Comes after m_session is replaced, so that the lines of the previous picture leave the scene
    // and the new session starts with none.
    onClearSplitters();
}

// The triggered action is not needed: the group is exclusive, so the state of Pan Image alone
// decides, and choosing another mode switches panning off.
void GlyphscapeDialog::onToolTriggered(QAction *)
{
    m_view->setPanMode(m_actPanImage->isChecked());
}

// Turns a click into work for the session, according to the checked mode. In split mode, left
// clicks at A and B and a right click at C make one line: A opens it, B extends it, C adds the
// last point and closes it. A right click with no open line does nothing.
void GlyphscapeDialog::onMouseReleased(QPointF scenePos, Qt::MouseButtons, Qt::MouseButton eventTriggerButton,
                                       Qt::KeyboardModifiers keyboardModifiers)
{
    if (!m_session)
        return;
    if (m_actSelectLetter->isChecked()) {
        // Checked before setBusy(true): no request follows a click outside the picture, so nothing
        // would end the busy state.
        if (!m_scene->sceneRect().contains(scenePos))
            return;
        setBusy(true);
        const int threshold = m_cmbSelectionSensitivity->currentData().toInt();
        // The cast drops any fraction of the view's rotation, as the session is given whole
        // degrees.
        const int angle = static_cast<int>(m_view->rotation());
        const QPoint point = scenePos.toPoint();
        // Shift adds to the letter picked last, for shapes in several parts such as i or j. With
        // no letter picked yet there is nothing to extend, so the click selects a new one.
        if (keyboardModifiers.testFlag(Qt::ShiftModifier) && m_session->selectedLetterCount() > 0)
            m_session->extendLastSelectedLetter(point, angle, threshold);
        else
            m_session->selectLetter(point, angle, threshold);
    } else if (m_actSplitLetters->isChecked()) {
        if (eventTriggerButton == Qt::LeftButton) {
            if (!m_openSplitter)
                m_openSplitter = m_scene->addSplitter(scenePos);
            else
                m_openSplitter->addPoint(scenePos);
        } else if (eventTriggerButton == Qt::RightButton && m_openSplitter) {
            m_openSplitter->addPoint(scenePos);
            m_openSplitter = nullptr;
            m_actRemoveSplitters->setVisible(true);
            // The session is given the complete set of lines each time, not just the one finished
            // now.
            QList<QPolygonF> lines;
            for (const LetterSplitter *splitter : m_scene->splitters())
                lines.append(splitter->points());
            m_session->setSplitters(lines);
        }
    }
}

// While a line is open its loose end follows the mouse, showing where the next click would put a
// point.
void GlyphscapeDialog::onMouseMoved(QPointF scenePos, QPointF, Qt::MouseButtons, Qt::MouseButton,
                                    Qt::KeyboardModifiers)
{
    if (m_actSplitLetters->isChecked() && m_openSplitter)
        m_openSplitter->setLooseEnd(scenePos);
}

// Clears the lines in the scene and in the session together, so that the two agree. Also called
// for a new picture, and without a session it clears the scene alone.
void GlyphscapeDialog::onClearSplitters()
{
    m_scene->clearSplitters();
    if (m_session)
        m_session->clearSplitters();
    // An unfinished line was removed with the rest, so the next left click has to open a new one
    // instead of extending it.
    m_openSplitter = nullptr;
    m_actRemoveSplitters->setVisible(false);
}

void GlyphscapeDialog::onLetterSelected(bool success, FontRecognizer::FontRecognizerLetterSelectionPtr)
{
    setBusy(false);
    if (!success)
        reportFailure(m_session.data(), tr("Failed to select the letter."));
}

void GlyphscapeDialog::onLetterSelectionExtended(bool success)
{
    setBusy(false);
    if (!success)
        reportFailure(m_session.data(), tr("Failed to extend the letter selection."));
}

void GlyphscapeDialog::onLetterAdded()
{
    QScrollBar *bar = m_scrollArea->horizontalScrollBar();
    bar->setValue(bar->maximum());
}

// Checks picture, letters and characters in that order, so the user is told of the first missing
// step. Nothing is sent until all three pass.
void GlyphscapeDialog::onIdentify()
{
    const QString title = tr("Warning");
    if (!m_session || m_session->sourceImage().isNull()) {
        showMessage(QMessageBox::Warning, title, tr("Please open an image first!"));
        return;
    }
    if (m_session->selectedLetterCount() == 0) {
        showMessage(QMessageBox::Warning, title,
                    tr("Please select some letters on the image first by clicking on them!"));
        return;
    }
    // One character is expected per letter: three letters with the text "ab" give 2 against 3 and
    // are refused.
    if (m_session->previewText().length() != m_session->selectedLetterCount()) {
        showMessage(QMessageBox::Warning, title,
                    tr("Please enter a character for all the selected letters on the image or remove the ones you "
                       "don't want to use for font identification!"));
        return;
    }
    setBusy(true);
    m_session->findSimilarFonts();
}

// Joins the selected letters into one picture for the results page. Images 10 and 14 wide need 2 +
// 10 + 14 = 26 pixels, with the second drawn at x = 12. If they are 20 and 15 high, the second
// starts at y = 5, so the bottom edges line up.
QImage GlyphscapeDialog::selectedLettersStrip() const
{
    const auto letters = m_session->selectedLetters();
    if (letters.isEmpty())
        return {};
    // Gaps lie only between letters, so a single letter adds none.
    int width = 2 * (letters.size() - 1);
    int height = 0;
    for (const auto &letter : letters) {
        width += letter->image().width();
        height = qMax(height, letter->image().height());
    }
    // Letters without pixels leave nothing to paint or scale.
    if (width <= 0 || height <= 0)
        return {};
    QImage strip(width, height, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    int x = 0;
    for (const auto &letter : letters) {
        const QImage image = letter->image();
        painter.drawImage(x, height - image.height(), image);
        x += image.width() + 2;
    }
    painter.end();
    return strip.scaledToHeight(32, Qt::SmoothTransformation);
}

void GlyphscapeDialog::onSimilarFontsFound(bool success, QList<FontRecognizer::FontDataPtr> fonts)
{
    setBusy(false);
    if (!success) {
        reportFailure(m_session.data(), tr("Failed to identify the font based on the selected letters."));
        return;
    }
    m_model.setFonts(fonts);
    // Set before the first row is selected below, because that selection leads to selectedFont(),
    // which looks the row up in this list.
    m_fonts = fonts;
    m_lblOriginalImage->setPixmap(QPixmap::fromImage(selectedLettersStrip()));
    m_lblOriginalImage->setContentsMargins(3, 0, 0, 0);
    // With no fonts found there is no row 0 to select, yet the results page is still shown.
    if (!fonts.isEmpty())
        m_treeView->selectionModel()->select(m_model.index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_treeView->scrollToTop();
    m_stackedWidget->setCurrentIndex(1);
    m_toolBar->hide();
}

// A row number is used as an index into m_fonts, so the model must show the fonts in the order of
// that list. Without a selection, or with a row beyond the list, the result is a null pointer that
// callers must check.
FontDataPtr GlyphscapeDialog::selectedFont() const
{
    const QModelIndexList rows = m_treeView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    return m_fonts.value(rows.first().row());
}

// Passes the selected font to the preview widget, even when it is null, and then asks the session
// for its picture. Fonts with an id of zero or less get no requests. The answers arrive later in
// onCustomPreviewRendered() and onFontStoreUrlRetrieved().
void GlyphscapeDialog::requestPreview(bool withStoreLink)
{
    if (!m_session)
        return;
    const FontDataPtr font = selectedFont();
    m_previewWidget->setFontData(font);
    if (!font || font->id <= 0)
        return;
    if (withStoreLink)
        m_session->getFontStoreUrl(font->id);
    m_session->renderCustomPreview(font->id, CustomPreviewSize, m_previewWidget->previewText());
}

void GlyphscapeDialog::onSelectionChanged()
{
    requestPreview(true);
}

// New text changes the picture but not the font, so the store link is not requested again.
void GlyphscapeDialog::onPreviewTextChanged()
{
    requestPreview(false);
}

void GlyphscapeDialog::onCustomPreviewRendered(bool success, int fontId, QImage image)
{
    if (!success) {
        m_previewWidget->setPreviewImage(previewFailureImage());
        return;
    }
    // Only the selected font's own picture: an answer for a font chosen
    // before is late, not current.
    const FontDataPtr font = selectedFont();
    if (font && font->id == fontId)
        m_previewWidget->setPreviewImage(image);
}

void GlyphscapeDialog::onFontStoreUrlRetrieved(bool success, int fontId, QUrl url)
{
    if (!success) {
        m_previewWidget->setStoreUrl(QUrl());
        return;
    }
    // The Buy button must never open another font's page.
    const FontDataPtr font = selectedFont();
    if (font && font->id == fontId)
        m_previewWidget->setStoreUrl(url);
}

// Only the page changes: the session, its letters and the found fonts remain, so the user can
// adjust the selection and identify again.
void GlyphscapeDialog::onBtnBackClicked()
{
    setBusy(false);
    m_stackedWidget->setCurrentIndex(0);
    m_toolBar->show();
}

// Handles a choice made in the box. It has no mouse position to offer, hence the null point. The
// range check also covers -1, which a combo box reports when nothing is selected.
void GlyphscapeDialog::onZoomLevelChanged(int index)
{
    if (index >= 0 && index < zoomLevels().size())
        m_view->setZoom(zoomLevels().at(index), QPoint());
}

// Moves one entry up or down the table: from 100% at index 10, zooming in gives index 11, 150%. At
// either end the request is ignored.
void GlyphscapeDialog::onZoomRequested(bool zoomIn, QPoint viewPos)
{
    const int wanted = m_cmbZoom->currentIndex() + (zoomIn ? 1 : -1);
    if (wanted < 0 || wanted >= zoomLevels().size())
        return;
    {
        // Without the blocker the box would run onZoomLevelChanged() and zoom once with a null
        // point before the call below zooms at viewPos.
        const QSignalBlocker blocker(m_cmbZoom);
        m_cmbZoom->setCurrentIndex(wanted);
    }
    m_view->setZoom(zoomLevels().at(wanted), viewPos);
}

void GlyphscapeDialog::onRotationChanged(int degrees)
{
    m_view->setRotation(degrees);
}

void GlyphscapeDialog::onShowGridStateChanged(int)
{
    m_view->setGridEnabled(m_chkbDisplayGrid->isChecked());
}

// The spinner is in no layout, so it is centred by hand at each resize: a 600 by 300 view puts the
// 48-pixel spinner at 276, 126.
void GlyphscapeDialog::onViewResized(QSize size)
{
    m_spinner->move((size.width() - m_spinner->width()) / 2, (size.height() - m_spinner->height()) / 2);
}

// The Shift+Click tip describes the extend branch in onMouseReleased(), so the two should change
// together.
void GlyphscapeDialog::onHelpTriggered()
{
    showMessage(QMessageBox::Information, tr("Help"),
                tr("Orvane Glyphscape helps you identify fonts on images.\nUsage:\n1. Open an image\n2. Click a letter "
                   "to add it to the identification list\n3. Repeat for several individual letters\n4. Fill in letter "
                   "boxes\n5. Click on the Identify button\ntip: Shift+Click to build a letter i j"));
}
