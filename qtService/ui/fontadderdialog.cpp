/*
 * Shows the state of the service's font adder and passes the user's commands on to it. The adder
 * holds all facts about the run: its signals call the update slots, which read its state, a set of
 * bits, and redraw the labels, bar and buttons from scratch. The dialog appears in two ways, modal
 * through exec() or free beside the window, and the running flag keeps the second from disturbing
 * the first. Files dropped on it go to the service, not to the adder. Service and adder may be
 * null, which leaves a dialog without a run to show.
 */
#include "fontadderdialog.h"

#include "fontadder.h"
#include "fontmanagementservice.h"
#include "orvfontrepository.h"
#include "vezcontrolcenter.h"
#include "vezlog.h"
#include "vezplaintextmessage.h"

#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Without a log the answer is 0, which the callers treat as no scan yet: no date in the status
// text and no Log button.
qint64 lastScanTime()
{
    VEZLog *log = VEZLog::instance();
    return log ? log->lastScanTime() : 0;
}

QPushButton *formButton(const char *name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Push buttons in a QDialog are auto-default, so the Enter key could press one, such as Abort,
    // by accident.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Only a title and a minimize button are asked for at first; showBesideWindow() and exec() switch
// the close button on and off.
FontAdderDialog::FontAdderDialog(const QString &title, QSharedPointer<FontManagementService> service, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint)
    , m_service(service)
    , m_adder(service ? service->fontAdder() : QSharedPointer<FontAdder>())
{
    resize(418, 120);
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setMinimumWidth(400);
    m_progressBar->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(m_progressBar);
    m_lblDatabaseFontCount = new QLabel(QStringLiteral("Databse font count"), this);
    m_lblDatabaseFontCount->setObjectName(QStringLiteral("lblDatabaseFontCount"));
    verticalLayout->addWidget(m_lblDatabaseFontCount);
    auto *horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_lblStatus = new QLabel(QStringLiteral("Status"), this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    horizontalLayout->addWidget(m_lblStatus);
    m_btnWarnings = formButton("btnWarnings", tr("Warnings"), this);
    m_btnWarnings->setFlat(true);
    horizontalLayout->addWidget(m_btnWarnings);
    m_btnAbortFontFileSearch = formButton("btnAbortFontFileSearch", tr("Stop Scanning"), this);
    horizontalLayout->addWidget(m_btnAbortFontFileSearch);
    m_btnShowLog = formButton("btnShowLog", tr("Log"), this);
    horizontalLayout->addWidget(m_btnShowLog);
    verticalLayout->addLayout(horizontalLayout);
    auto *horizontalLayout2 = new QHBoxLayout;
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnStartPause = formButton("btnStartPause", tr("Start/Pause"), this);
    horizontalLayout2->addWidget(m_btnStartPause);
    m_btnAbort = formButton("btnAbort", tr("Abort"), this);
    horizontalLayout2->addWidget(m_btnAbort);
    verticalLayout->addLayout(horizontalLayout2);

    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAcceptDrops(true);
    // This reaches nested children too, but only those that exist by now; the warnings window is
    // made afterwards and is not touched.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAcceptDrops(true);
    // The window flag gives the message a window of its own, while the parent still deletes it
    // with the dialog.
    m_warnings = new VEZPlainTextMessage(this);
    m_warnings->setWindowFlag(Qt::Window);
    m_warnings->setRefreshVisible(false);

    if (FontAdder *adder = m_adder.data()) {
        // The list holds pointers to members of one type, so a signal with other parameters can't
        // be added here and needs its own connect().
        for (auto signal : {&FontAdder::stateChanged, &FontAdder::numberOfFontsChanged,
                            &FontAdder::numberOfAddedFontsChanged}) {
            connect(adder, signal, this, &FontAdderDialog::updateStatusText);
            connect(adder, signal, this, &FontAdderDialog::updateProgressBar);
        }
        for (auto signal : {&FontAdder::numberOfFontsChanged, &FontAdder::numberOfAddedFontsChanged,
                            &FontAdder::failedFontFilesChanged, &FontAdder::stateChanged})
            connect(adder, signal, this, &FontAdderDialog::updateButtons);
        // These two act on the adder directly. Start/Pause goes through toggleAdding(), since its
        // meaning depends on the state.
        connect(m_btnAbortFontFileSearch, &QPushButton::clicked, adder, &FontAdder::abortSearchForFontFiles);
        connect(m_btnAbort, &QPushButton::clicked, adder, &FontAdder::stopAdding);
        connect(adder, &FontAdder::fontFileSearchStarted, this, &FontAdderDialog::onFontFileSearchStarted);
        connect(adder, &FontAdder::fontFileSearchFinished, this, &FontAdderDialog::onFontFileSearchFinished);
    }
    if (m_service && m_service->fontRepository())
        connect(m_service->fontRepository().data(), &OrvFontRepository::fontCountChanged, this,
                &FontAdderDialog::updateStatusText);
    connect(m_btnStartPause, &QPushButton::clicked, this, &FontAdderDialog::toggleAdding);
    connect(m_btnWarnings, &QPushButton::clicked, this, &FontAdderDialog::showWarnings);
    connect(m_btnShowLog, &QPushButton::clicked, this, &FontAdderDialog::scanLogRequested);

    m_btnAbortFontFileSearch->hide();
    // Signals tell only of changes, so the present state is drawn once by hand. This comes before
    // sizeHint(), so that the fixed size fits the real texts.
    updateStatusText();
    updateProgressBar();
    updateButtons();
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
}

FontAdderDialog::~FontAdderDialog()
{
    // The service's adder is shared and can outlive the dialog, so its signals are cut before the
    // members go.
    if (m_adder)
        m_adder->disconnect(this);
}

int FontAdderDialog::exec()
{
    // Shown beside the window until now: modality takes effect at a show.
    hide();
    // Changing window flags hides a visible window, so this belongs between hide() and the show
    // inside QDialog::exec().
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowModality(Qt::WindowModal);
    // Set for the whole event loop, so that showBesideWindow(), called from within it, leaves
    // modality and flags alone.
    m_running = true;
    const int result = QDialog::exec();
    m_running = false;
    return result;
}

void FontAdderDialog::showBesideWindow()
{
    // Modality and flags are changed only while the dialog is hidden and free. If it is visible or
    // executing, it just comes to the front.
    if (!m_running && !isVisible()) {
        setWindowModality(Qt::NonModal);
        // It stays until the run ends, unless the user closes it sooner.
        setWindowFlag(Qt::WindowCloseButtonHint, true);
        show();
    }
    raise();
    activateWindow();
}

void FontAdderDialog::applyProgress(QProgressBar *bar, const FontAdder &adder)
{
    const int state = adder.state();
    // Tested first, because the adding bit may still be set while a pause or stop is under way;
    // the empty range then shows a busy bar.
    if (state & (FontAdder::Pausing | FontAdder::Stopping)) {
        bar->setRange(0, 0);
    } else if (!(state & FontAdder::AddingFonts)) {
        // The maximum of 1 matters: a range of 0 to 0 would look busy instead of idle.
        bar->setRange(0, 1);
        bar->setValue(0);
    } else {
        // With 30 of 120 fonts done the bar stands at 25%. While no font is counted yet the range
        // is 0 to 0, so the bar looks busy.
        bar->setRange(0, adder.numberOfFonts());
        bar->setValue(adder.numberOfAddedFonts());
    }
}

QString FontAdderDialog::statusText(const FontAdder &adder)
{
    const int state = adder.state();
    // No bit set means that no run is on, so the text tells of the last scan, or is empty if there
    // was none.
    if (state == 0) {
        const qint64 last = lastScanTime();
        if (last <= 0)
            return QString();
        return QLatin1String("Last scan: ")
               + QLocale::system().toString(QDateTime::fromSecsSinceEpoch(last), QLocale::ShortFormat);
    }
    // Pausing and stopping replace the counts, and pausing wins if both bits are set.
    if (state & FontAdder::Pausing)
        return tr("Pausing scan...");
    if (state & FontAdder::Stopping)
        return tr("Finishing scan...");
    QString text = tr("Processed fonts")
                   + QStringLiteral(": %1 of %2").arg(adder.numberOfAddedFonts()).arg(adder.numberOfFonts());
    if (state & (FontAdder::AddingFonts | FontAdder::Paused | FontAdder::SearchingForFontFiles)) {
        // A failure pause takes the place of the plain "paused", so the two never stand together.
        // A paused run that also searches, with 12 of 40 done, reads "Processed fonts: 12 of 40
        // (paused scanning)".
        QStringList suffix;
        if (state & FontAdder::FailurePause)
            suffix << tr("paused by a failure, tried again by itself: %1").arg(adder.failureText());
        else if (state & FontAdder::Paused)
            suffix << tr("paused");
        if (state & FontAdder::SearchingForFontFiles)
            suffix << tr("scanning");
        if (!suffix.isEmpty())
            text += QLatin1String(" (") + suffix.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return text;
}

void FontAdderDialog::updateStatusText()
{
    if (m_adder)
        m_lblStatus->setText(statusText(*m_adder));
    // Also called when the library's count changes, with or without a run. Without a repository
    // the count is 0.
    const int count = m_service && m_service->fontRepository() ? m_service->fontRepository()->fontCount() : 0;
    m_lblDatabaseFontCount->setText(tr("Number of fonts in Library") + QLatin1String(" : ") + QString::number(count));
}

void FontAdderDialog::updateProgressBar()
{
    if (m_adder)
        applyProgress(m_progressBar, *m_adder);
}

void FontAdderDialog::updateButtons()
{
    if (!m_adder)
        return;
    const int state = m_adder->state();
    // The log is offered only after some scan, and not while a search is on.
    m_btnShowLog->setVisible(!(state & FontAdder::SearchingForFontFiles) && lastScanTime() != 0);
    m_btnStartPause->setText((state & FontAdder::Paused) ? tr("Resume", "button title") : tr("Pause", "button title"));
    const int failed = m_adder->failedFontFiles().size();
    m_btnWarnings->setVisible(failed > 0);
    // One failed file gives "1 warning", three give "3 warnings"; with none the button is hidden.
    m_btnWarnings->setText(QString::number(failed) + QLatin1String(" warning")
                           + (failed > 1 ? QLatin1String("s") : QLatin1String("")));
    // Both buttons need a run that is neither changing state nor searching. Paused is not among
    // the excluded bits, so a paused run with the adding bit set can still be resumed or aborted.
    const bool enabled = (state & FontAdder::AddingFonts)
                         && !(state & (FontAdder::Pausing | FontAdder::Stopping | FontAdder::SearchingForFontFiles));
    m_btnStartPause->setEnabled(enabled);
    m_btnAbort->setEnabled(enabled);
}

void FontAdderDialog::toggleAdding()
{
    if (!m_adder)
        return;
    // startAdding() serves as resume for a paused run.
    if (m_adder->isPaused())
        m_adder->startAdding();
    else
        m_adder->pauseAdding();
}

void FontAdderDialog::showWarnings()
{
    // The list is built anew at each call. It is a snapshot: files that fail while the window is
    // open appear only after the next click.
    m_warnings->clear();
    m_warnings->appendPlainText(tr("Following files are not processed:"));
    const QString reason = tr("Reason", "Example - /home/me/font.ttf   Reason: invalid font file");
    if (m_adder) {
        // A local copy keeps both iterators on the same container. Each entry takes two lines, the
        // path and, indented below it, the reason as text.
        const auto failed = m_adder->failedFontFiles();
        for (auto it = failed.cbegin(); it != failed.cend(); ++it)
            m_warnings->appendPlainText(QLatin1String("  ") + QDir::toNativeSeparators(it.key())
                                        + QLatin1String("\n    ") + reason + QLatin1String(": ")
                                        + VEZControlCenter::reasonText(it.value()));
    }
    m_warnings->show();
    m_warnings->raise();
}

void FontAdderDialog::onFontFileSearchStarted()
{
    m_btnAbortFontFileSearch->show();
}

void FontAdderDialog::onFontFileSearchFinished()
{
    m_btnAbortFontFileSearch->hide();
}

// One local file among the dragged URLs is enough to accept the drag; dropEvent() sorts out the
// others.
void FontAdderDialog::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->hasUrls() ? event->mimeData()->urls() : QList<QUrl>();
    for (const QUrl &url : urls) {
        if (url.scheme() == QLatin1String("file")) {
            event->acceptProposedAction();
            return;
        }
    }
    event->ignore();
}

void FontAdderDialog::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.scheme() == QLatin1String("file"))
            paths << url.toLocalFile();
    // A drop without local files, or without a service, ends here and sends no signal.
    if (paths.isEmpty() || !m_service)
        return;
    m_service->addFonts(paths, QString(), 0);
    emit fontsAdded();
    // The drag came from another window, which may still be the active one.
    activateWindow();
    raise();
}
