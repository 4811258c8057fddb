/*
 * Builds the control center window and keeps it in step with the font scanner. The scanner's
 * signals call updateStatusText, updateProgressBar and updateButtons, which read its present state
 * afresh and so do not depend on the order they run in. In the other direction, the pause, abort
 * and stop buttons call the scanner directly, while a rescan and the log are only requested by
 * signal. The scanner's state is a set of bit flags, and several can be on together. Files that
 * failed are listed in a separate warnings window owned by this class.
 */
#include "vezcontrolcenter.h"

#include "applicationversion.h"
#include "fontadder.h"
#include "orvfontrepository.h"
#include "orvmessage.h"
#include "orvplatform.h"
#include "shellwindowstyle.h"
#include "vezlog.h"
#include "vezplaintextmessage.h"

#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives 0 when there is no log, which the callers treat as no scan on record.
qint64 lastScanTime()
{
    VEZLog *log = VEZLog::instance();
    return log ? log->lastScanTime() : 0;
}

// Gives the form's buttons a common set-up. The caller still has to put the button in a layout and
// may change it afterwards, as btn_errors does with its flat look.
QPushButton *plainButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setFlat(false);
    return button;
}

} // namespace

VEZControlCenter::VEZControlCenter(QSharedPointer<FontAdder> scanner, QSharedPointer<OrvFontRepository> repository)
    : QWidget(nullptr)
    , m_scanner(scanner)
    , m_repository(repository)
    , m_warnings(new VEZPlainTextMessage(nullptr))
{
    orv::initShellResources();
    // Creates the widgets that the connections and the first updates below use, so it must come
    // before them.
    buildForm();
    m_warnings->setWindowTitle(tr("Scanner Warnings", "Title of window that displays scan-related warnings"));
    m_warnings->setRefreshVisible(false);

    FontAdder *adder = m_scanner.data();
    connect(adder, &FontAdder::fontFileSearchStarted, this, &VEZControlCenter::onFontFileSearchStarted);
    connect(adder, &FontAdder::fontFileSearchFinished, this, &VEZControlCenter::onFontFileSearchFinished);
    // The braces need one common type, so signals listed here must share a signature; one with
    // other parameters needs its own connect.
    for (auto signal : {&FontAdder::numberOfFontsChanged, &FontAdder::numberOfAddedFontsChanged,
                        &FontAdder::stateChanged}) {
        connect(adder, signal, this, &VEZControlCenter::updateStatusText);
        connect(adder, signal, this, &VEZControlCenter::updateProgressBar);
    }
    // The buttons also follow failedFontFilesChanged, because the warnings button shows the number
    // of failed files. The status text and the bar do not use that number.
    for (auto signal : {&FontAdder::numberOfFontsChanged, &FontAdder::numberOfAddedFontsChanged,
                        &FontAdder::failedFontFilesChanged, &FontAdder::stateChanged})
        connect(adder, signal, this, &VEZControlCenter::updateButtons);
    connect(m_resume, &QPushButton::clicked, this, &VEZControlCenter::toggleAdderState);
    connect(m_abort, &QPushButton::clicked, this, &VEZControlCenter::abortAdder);
    // Signal to signal: the click is only passed on, and whoever listens carries out the scan.
    connect(m_scan, &QPushButton::clicked, this, &VEZControlCenter::rescanRequested);
    connect(m_showLog, &QPushButton::clicked, this, &VEZControlCenter::scanLogRequested);
    connect(m_errors, &QPushButton::clicked, this, &VEZControlCenter::showErrors);
    connect(m_cancelAdding, &QPushButton::clicked, adder, &FontAdder::abortSearchForFontFiles);

    m_cancelAdding->hide();
    hide();
    orv::applyShellToolWindowStyle(this);
    QString title = tr("Orvane Control Center", "Title of Control Center window") + QLatin1String(" - ")
                    + applicationVersion();
    // The prefix goes in front of the finished title, giving "Administrator: Orvane Control Center
    // - " and the version.
    if (OrvPlatform::isAdministrator())
        title = tr("Administrator", "On Windows this text is prepended to control center's title if program "
                                    "is started under Admin privileges")
                + QLatin1String(": ") + title;
    setWindowTitle(title);
    // Fills the form from the present state, since the scanner may have changed before these
    // connections existed.
    updateStatusText();
    updateButtons();
    updateProgressBar();
}

// m_warnings was created without a parent, as a window of its own, so Qt's parent-child clean-up
// does not reach it.
VEZControlCenter::~VEZControlCenter()
{
    delete m_warnings;
}

// Stacks a logo row, a line and a body of two columns: the caption on the left, and on the right
// the progress bar, font count, status row and scan controls. The window size is fixed, so the
// expanding spacers take up the slack, holding the caption at the top and the controls at the
// bottom.
void VEZControlCenter::buildForm()
{
    setObjectName(QStringLiteral("VEZControlCenter"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(500, 214);

    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_4"));
    outer->setSpacing(0);
    outer->setContentsMargins(6, 6, 6, 6);

    auto *logoRow = new QHBoxLayout();
    logoRow->setSpacing(0);
    logoRow->setContentsMargins(2, 0, 0, 0);
    auto *logo = new QWidget(this);
    logo->setObjectName(QStringLiteral("wLogo"));
    logo->setFixedSize(64, 64);
    logo->setStyleSheet(QStringLiteral("image: url(:/icon1.png)"));
    logoRow->addWidget(logo);
    logoRow->addStretch();
    outer->addLayout(logoRow);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line_2"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setMinimumHeight(10);
    outer->addWidget(line);

    auto *body = new QHBoxLayout();
    body->setSpacing(6);
    auto *captionColumn = new QVBoxLayout();
    captionColumn->setContentsMargins(0, 0, 0, 0);
    m_caption = new QLabel(tr("Font Scanner"), this);
    m_caption->setObjectName(QStringLiteral("la_caption"));
    m_caption->setMinimumWidth(84);
    captionColumn->addWidget(m_caption);
    captionColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    body->addLayout(captionColumn);

    auto *column = new QVBoxLayout();
    column->setSpacing(5);
    auto *progressRow = new QHBoxLayout();
    progressRow->setSpacing(0);
    progressRow->setContentsMargins(4, 0, 0, 0);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pb_progress"));
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setInvertedAppearance(false);
    m_progress->setFormat(QStringLiteral("%p%"));
    progressRow->addWidget(m_progress);
    column->addLayout(progressRow);
    column->addItem(new QSpacerItem(20, 6, QSizePolicy::Minimum, QSizePolicy::Fixed));

    auto *countRow = new QHBoxLayout();
    countRow->setSpacing(0);
    countRow->setContentsMargins(4, 0, 0, 0);
    m_fontCount = new QLabel(this);
    m_fontCount->setObjectName(QStringLiteral("la_dbfontcount"));
    m_fontCount->setMargin(0);
    countRow->addWidget(m_fontCount);
    column->addLayout(countRow);

    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(0);
    statusRow->setContentsMargins(4, 4, 0, 0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("la_status"));
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusRow->addWidget(m_status);
    // Starts without text; updateButtons supplies the warning count and decides whether the button
    // is visible.
    m_errors = plainButton(QStringLiteral("btn_errors"), QString(), this);
    m_errors->setFlat(true);
    m_errors->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    statusRow->addWidget(m_errors);
    m_cancelAdding = plainButton(QStringLiteral("btn_cancelAdding"), tr("Stop Scanning"), this);
    statusRow->addWidget(m_cancelAdding);
    statusRow->addItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_showLog = plainButton(QStringLiteral("btn_showLog"), tr("Log"), this);
    statusRow->addWidget(m_showLog);
    column->addLayout(statusRow);
    column->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(0);
    m_scan = plainButton(QStringLiteral("btn_scan"), tr("Scan"), this);
    buttonRow->addWidget(m_scan);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The text is a placeholder that updateButtons replaces with "Pause" or "Resume" before the
    // constructor ends.
    m_resume = plainButton(QStringLiteral("btn_resume"), QStringLiteral("pause/resume"), this);
    buttonRow->addWidget(m_resume);
    buttonRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_abort = plainButton(QStringLiteral("btn_abort"), tr("Abort"), this);
    buttonRow->addWidget(m_abort);
    column->addLayout(buttonRow);
    body->addLayout(column);
    outer->addLayout(body);
}

QString VEZControlCenter::reasonText(int code)
{
    return FindFontFilesCommand::errorText(code);
}

void VEZControlCenter::showAndRaise()
{
    // Clears only the minimized bit, so a maximized state would survive. show() by itself does not
    // restore a minimized window.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    raiseAllMessages();
    activateWindow();
}

void VEZControlCenter::updateCounts()
{
}

// startAdding also serves to resume a paused run.
void VEZControlCenter::toggleAdderState()
{
    if (m_scanner->isPaused())
        m_scanner->startAdding();
    else
        m_scanner->pauseAdding();
}

void VEZControlCenter::abortAdder()
{
    m_scanner->stopAdding();
}

// Writes the list anew on each click, so failures that come later appear only after another click.
// An entry is the path on one line and the indented reason on the next. The files come from a
// hash, so their order is arbitrary.
void VEZControlCenter::showErrors()
{
    m_warnings->clear();
    m_warnings->appendPlainText(tr("Following files are not processed:"));
    const QString reason = tr("Reason", "Example - C:\\font.ttf   Reason: invalid font file");
    const QHash<QString, FindFontFilesCommand::Error> failed = m_scanner->failedFontFiles();
    for (auto it = failed.cbegin(); it != failed.cend(); ++it)
        m_warnings->appendPlainText(QLatin1String("  ") + QDir::toNativeSeparators(it.key())
                                    + QLatin1String("\n    ") + reason + QLatin1String(": ")
                                    + reasonText(it.value()));
    m_warnings->show();
    m_warnings->raise();
}

void VEZControlCenter::onFontFileSearchStarted()
{
    // The stop button is visible only between the start and the finish of the file search.
    m_cancelAdding->show();
}

void VEZControlCenter::onFontFileSearchFinished()
{
    m_cancelAdding->hide();
}

void VEZControlCenter::updateProgressBar()
{
    const int state = m_scanner->state();
    // Tested first, because these flags may be on together with AddingFonts and should win. A
    // range of 0 to 0 makes Qt draw a busy bar without a percentage.
    if (state & (FontAdder::Pausing | FontAdder::Stopping)) {
        m_progress->setRange(0, 0);
    } else if (state & FontAdder::AddingFonts) {
        // The range has to be set before the value, since QProgressBar ignores a value outside its
        // range. 10 of 20 fonts shows as 50%. As long as the total is 0, the range is 0 to 0 and
        // the bar looks busy.
        m_progress->setRange(0, m_scanner->numberOfFonts());
        m_progress->setValue(m_scanner->numberOfAddedFonts());
    } else {
        // Idle needs a range that is not empty: 0 of 1 shows an empty bar, where 0 to 0 would look
        // busy.
        m_progress->setRange(0, 1);
        m_progress->setValue(0);
    }
}

// An active scanner shows its progress, an idle one the time of the last scan. With 10 of 20 fonts
// done and AddingFonts, Paused and SearchingForFontFiles set, the untranslated text is "Processed
// fonts: 10 of 20 (paused scanning)".
void VEZControlCenter::updateStatusText()
{
    const int state = m_scanner->state();
    // FailurePause is not part of the mask: it only adds detail when one of these flags is on as
    // well.
    const int anyFlag = FontAdder::SearchingForFontFiles | FontAdder::AddingFonts | FontAdder::Stopping
                        | FontAdder::Paused | FontAdder::Pausing;
    QString text;
    if (state & anyFlag) {
        text = tr("Processed fonts", "Example - Processed fonts: 10 of 20")
               + QStringLiteral(": %1 of %2").arg(m_scanner->numberOfAddedFonts()).arg(m_scanner->numberOfFonts());
        // Pausing and stopping are passing states whose message replaces the counts instead of
        // following them.
        if (state & FontAdder::Pausing) {
            text = tr("Pausing scan...", "Scanner is paused processing fonts");
        } else if (state & FontAdder::Stopping) {
            text = tr("Finishing scan...", "Scanner is finishing processing fonts");
        } else {
            QString suffix;
            // Comes before Paused so that the failure text wins when both flags are set.
            if (state & FontAdder::FailurePause)
                suffix = tr("paused by a failure, tried again by itself: %1",
                            "Appended to progress text when a failed write paused the scan")
                             .arg(m_scanner->failureText());
            else if (state & FontAdder::Paused)
                suffix = tr("paused", "Appended to progress text when scan is paused");
            if (state & FontAdder::SearchingForFontFiles) {
                if (!suffix.isEmpty())
                    suffix += QLatin1Char(' ');
                suffix += tr("scanning", "Appended to progress text when scanner is scanning system for new fonts");
            }
            if (!suffix.isEmpty())
                text += QLatin1String(" (") + suffix + QLatin1Char(')');
        }
    } else if (lastScanTime() > 0) {
        // The log's time is in seconds since 1970 and is shown as local time in the system's short
        // format.
        text = QLatin1String("Last scan: ")
               + QLocale::system().toString(QDateTime::fromSecsSinceEpoch(lastScanTime()), QLocale::ShortFormat);
    }
    // When the scanner is idle and no scan is on record, the text is still empty and clears the
    // label.
    m_status->setText(text);
    // The repository may be null, which shows as 0. The count is read only here, so it is as fresh
    // as the last scanner signal.
    const int count = m_repository ? m_repository->fontCount() : 0;
    m_fontCount->setText(tr("Database font count", "Example - Database font count: 126") + QLatin1String(" : ")
                         + QString::number(count));
}

void VEZControlCenter::updateButtons()
{
    const int state = m_scanner->state();
    const bool searching = state & FontAdder::SearchingForFontFiles;
    const bool adding = state & FontAdder::AddingFonts;
    const bool pausing = state & FontAdder::Pausing;
    const bool stopping = state & FontAdder::Stopping;
    const bool paused = state & FontAdder::Paused;
    // Hidden during a file search, when the stop button is shown in the same row.
    m_showLog->setVisible(!searching && lastScanTime() != 0);
    m_resume->setText(paused ? tr("Resume", "button title") : tr("Pause", "button title"));
    const int failed = m_scanner->failedFontFiles().size();
    m_errors->setVisible(failed > 0);
    // One failed file gives "1 warning" and three give "3 warnings". For 0 the text does not
    // matter, as the button is hidden.
    m_errors->setText(QString::number(failed) + QLatin1String(" warning") + (failed > 1 ? QLatin1String("s") : QLatin1String("")));
    // Paused is deliberately absent from this test: a paused run that still has AddingFonts set
    // must keep the button enabled, or it could not be resumed.
    const bool canControl = adding && !pausing && !stopping && !searching;
    m_resume->setEnabled(canControl);
    m_abort->setEnabled(canControl);
    // A new scan needs all four activities to be off. A paused run that still has AddingFonts set
    // therefore blocks it until the run ends.
    m_scan->setEnabled(!adding && !pausing && !stopping && !searching);
}
