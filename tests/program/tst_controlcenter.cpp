// The control centre over a real scanner: a wrapper around the real
// orvfontadder holds each run while a "hold" file exists and fails the faces
// named by "fail_<hex path>" files, so that every state can be looked at.
#include "orvtest.h"
#include "testwait.h"
#include "programscreenshots.h"
#include "testpaths.h"

#include "../scanner/scannerlibrary.h"
#include "applicationversion.h"
#include "featureinvalidatorinterface.h"
#include "fontadder.h"
#include "orvpaths.h"
#include "orvplatform.h"
#include "vezcontrolcenter.h"
#include "vezlog.h"
#include "vezplaintextmessage.h"

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Handed to FontAdder::create, which takes a FeatureInvalidatorInterface. A request to invalidate
// features ends here without effect.
class NoInvalidator : public FeatureInvalidatorInterface
{
public:
    void invalidateFeatures() override {}
};

// A copy installed a while ago: analysed at once, not after the pause a
// copy just made is given.
bool copyInstalled(const QString &font, const QString &target)
{
    // The QFile object only names the target. The file itself comes from QFile::copy, which fails
    // if the target already exists.
    QFile copy(target);
    // The order of the && chain matters: opening first with ReadWrite would create an empty
    // target, and the copy would then refuse to overwrite it. ReadWrite keeps the copied bytes,
    // and setFileTime needs an open file. The time is set 60 seconds back.
    return QFile::copy(font, target) && copy.open(QIODevice::ReadWrite)
        && copy.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

// Replaces any earlier content. The QFile closes on return, so the content is on disk before the
// caller starts a program that reads or runs it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // QVERIFY returns from this helper only: the failure is recorded, but the calling test
    // function goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// What the window shows at one moment, as plain values that can be compared after the widgets have
// moved on.
struct Shown
{
    QString status;
    QString count;
    int minimum;
    int maximum;
    int value;
    // Object names of the enabled buttons, in the fixed order btn_scan, btn_resume, btn_abort.
    // Expected lists must use the same order.
    QStringList enabled;
    QString resume;
    bool log;
    // Empty while the warnings button is hidden, otherwise its text.
    QString warnings;
};

} // namespace

// Qt Test runs initTestCase first and cleanupTestCase last, with the test slots between them in
// the order declared. The adder, library and window are shared by the slots; reasonTexts needs
// none of them.
class TestControlCenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsARealScan();
    void reasonTexts();

private:
    Shown shown() const;
    QString path(const QString &name) const { return m_work.filePath(name); }
    // Creates an empty marker file in the work folder. The wrapper script tests only whether it
    // exists.
    void touch(const QString &name) { writeFile(path(name), QByteArray()); }

    // Declared first and so destroyed last: the folder with the log, script and fonts outlives the
    // members that use it.
    QTemporaryDir m_work;
    VEZLog m_log;
    NoInvalidator m_invalidator;
    std::unique_ptr<scannertest::Library> m_library;
    QSharedPointer<FontAdder> m_adder;
    std::unique_ptr<VEZControlCenter> m_window;
};

// Builds from the bottom up: log, wrapper script, fonts, library, adder, window. Each of the last
// three is given parts of those made before it.
void TestControlCenter::initTestCase()
{
    m_log.setFolder(m_work.path() + QLatin1Char('/'));
    VEZLog::setInstance(&m_log);
    const QString program = path(QStringLiteral("orvfontadder"));
    // The cd lets the script find its markers by relative name. It polls for "hold" every 20 ms
    // and looks for the fail marker only afterwards, so a held face can still be made to fail. $2
    // is the face's path in hex, exit 3 reports the failure, and exec puts the real program in the
    // shell's place with the same arguments.
    writeFile(program, QStringLiteral("#!/bin/sh\ncd '%1'\n"
                                      "while [ -e hold ]; do sleep 0.02; done\n"
                                      "if [ -e \"fail_$2\" ]; then exit 3; fi\n"
                                      "exec '%2' \"$@\"\n")
                           .arg(m_work.path(), orvtest::programPath(QStringLiteral("orvfontadder")))
                           .toUtf8());
    // setPermissions replaces the whole set, so the present permissions are kept by or-ing them
    // in. Without the execute bit the script could not be started.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    QDir().mkpath(path(QStringLiteral("fonts")));
    for (const QString &font : {orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()})
        QVERIFY(copyInstalled(font, path(QStringLiteral("fonts/") + QFileInfo(font).fileName())));
    m_library.reset(new scannertest::Library());
    m_adder = FontAdder::create(program, &m_invalidator, m_library->userDatabase, m_library->fonts,
                                m_library->features, m_work.path());
    // With one job at a time, "hold" stops exactly one face and the rest wait, which makes counts
    // such as "1 of 3" predictable.
    m_adder->setMaxParallelJobs(1);
    m_adder->setInsertionInterval(50);
    m_window.reset(new VEZControlCenter(m_adder, m_library->fonts));
}

void TestControlCenter::cleanupTestCase()
{
    // Reverse order of creation: the window was built on the adder and the fonts, the adder on the
    // library's database, fonts and features.
    m_window.reset();
    m_adder.reset();
    m_library.reset();
    // The instance is a member of this object, so the global pointer is cleared before the member
    // is destroyed.
    VEZLog::setInstance(nullptr);
}

// Reads the widgets by object name. findChild gives null for an unknown name, so a widget renamed
// in the window must be renamed here too.
Shown TestControlCenter::shown() const
{
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("pb_progress"));
    QStringList enabled;
    for (const char *name : {"btn_scan", "btn_resume", "btn_abort"}) {
        if (m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled())
            enabled << QLatin1String(name);
    }
    auto *errors = m_window->findChild<QPushButton *>(QStringLiteral("btn_errors"));
    // The values must follow the field order of Shown; swapping two of the three bar numbers would
    // still compile. isHidden() asks for a button's own state, whereas isVisible() would be false
    // for each of them while the window is not shown.
    return {m_window->findChild<QLabel *>(QStringLiteral("la_status"))->text(),
            m_window->findChild<QLabel *>(QStringLiteral("la_dbfontcount"))->text(),
            bar->minimum(), bar->maximum(), bar->value(), enabled,
            m_window->findChild<QPushButton *>(QStringLiteral("btn_resume"))->text(),
            !m_window->findChild<QPushButton *>(QStringLiteral("btn_showLog"))->isHidden(),
            errors->isHidden() ? QString() : errors->text()};
}

// Waits for the status only, then compares the rest from a single snapshot, so the other widgets
// must be up to date when the status changes. As a macro, a failed comparison leaves the test
// function itself. Lists of several names are passed as QStringList({...}), because the
// preprocessor would split bare braces at the commas.
#define COMPARE_SHOWN(statusText, countText, min, max, val, enabledList, resumeText, logShown, warningText) \
    do {                                                                                                     \
        ORV_TRY_COMPARE(shown().status, QString(statusText));                               \
        const Shown now = shown();                                                                           \
        QCOMPARE(now.count, QString(countText));                                                             \
        QCOMPARE(now.minimum, min);                                                                          \
        QCOMPARE(now.maximum, max);                                                                          \
        QCOMPARE(now.value, val);                                                                            \
        QCOMPARE(now.enabled, QStringList(enabledList));                                                     \
        QCOMPARE(now.resume, QString(resumeText));                                                           \
        QCOMPARE(now.log, logShown);                                                                         \
        QCOMPARE(now.warnings, QString(warningText));                                                        \
    } while (false)

void TestControlCenter::followsARealScan()
{
    const QString version = applicationVersion();
    QCOMPARE(m_window->windowTitle(), (OrvPlatform::isAdministrator() ? QStringLiteral("Administrator: ") : QString())
                                          + QStringLiteral("Orvane Control Center - ") + version);
    QCOMPARE(m_window->size(), QSize(500, 214));
    // The test drives the window while it is hidden; clicks and texts work without showing it.
    QVERIFY(m_window->isHidden());
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("btn_cancelAdding"))->isHidden());

    // Before any scan: nothing to show but the count.
    COMPARE_SHOWN("", "Database font count : 0", 0, 1, 0, {"btn_scan"}, "Pause", false, "");

    // A run of three faces, the first held in the analysis and then failed
    // (no face stored yet, so no last scan and no "Log").
    const QString sans = path(QStringLiteral("fonts/DejaVuSans.ttf"));
    // Both markers must exist before the fonts are added, or the first run could pass the script's
    // checks.
    touch(QStringLiteral("hold"));
    touch(QStringLiteral("fail_") + orv::toHexString(sans));
    m_adder->addFontsFromPaths({path(QStringLiteral("fonts"))});
    COMPARE_SHOWN("Processed fonts: 0 of 3", "Database font count : 0", 0, 3, 0,
                  QStringList({"btn_resume", "btn_abort"}), "Pause", false, "");
    programtest::screenshot(m_window.get(), QStringLiteral("controlcenter-scanning"));

    // Pause while the held face runs: busy until the running job is done.
    m_window->findChild<QPushButton *>(QStringLiteral("btn_resume"))->click();
    // A range of 0 to 0 makes QProgressBar a busy indicator. The three buttons stay disabled until
    // the pause has taken hold.
    COMPARE_SHOWN("Pausing scan...", "Database font count : 0", 0, 0, 0, {}, "Pause", false, "");
    // Frees the script from its loop; it then finds the fail marker and exits with 3. That face
    // counts as processed and gives the warning, but the database count stays 0.
    QFile::remove(path(QStringLiteral("hold")));
    COMPARE_SHOWN("Processed fonts: 1 of 3 (paused)", "Database font count : 0", 0, 3, 1,
                  QStringList({"btn_resume", "btn_abort"}), "Resume", false, "1 warning");
    programtest::screenshot(m_window.get(), QStringLiteral("controlcenter-paused"));

    // Resume to the end: the failed face is listed, the others stored.
    m_window->findChild<QPushButton *>(QStringLiteral("btn_resume"))->click();
    ORV_TRY_VERIFY(shown().status.startsWith(QLatin1String("Last scan: ")));
    // Three faces less the failed one leaves 2. The count is waited for separately from the
    // status.
    ORV_TRY_COMPARE(shown().count, QStringLiteral("Database font count : 2"));
    const Shown idle = shown();
    QCOMPARE(idle.enabled, QStringList({"btn_scan"}));
    QVERIFY(idle.log);
    QCOMPARE(idle.warnings, QStringLiteral("1 warning"));
    QCOMPARE(idle.maximum, 1);

    m_window->findChild<QPushButton *>(QStringLiteral("btn_errors"))->click();
    QVERIFY(m_window->warningsWindow()->isVisible());
    programtest::screenshot(m_window.get(), QStringLiteral("controlcenter-idle"));
    programtest::screenshot(m_window->warningsWindow(), QStringLiteral("controlcenter-warnings"));
    QCOMPARE(m_window->warningsWindow()->windowTitle(), QStringLiteral("Scanner Warnings"));
    // The listed reason is the text that reasonText gives for code 4.
    QCOMPARE(m_window->warningsWindow()->findChild<QPlainTextEdit *>()->toPlainText(),
             QStringLiteral("Following files are not processed:\n  ") + sans
                 + QStringLiteral("\n    Reason: Failed to process the file"));

    // A run aborted while a face is held: "Finishing scan..." until it ends.
    QDir().mkpath(path(QStringLiteral("more")));
    QStringList more;
    for (const QString &font : {orvtest::dejaVuSansBold(), QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf")}) {
        more << path(QStringLiteral("more/") + QFileInfo(font).fileName());
        QVERIFY(copyInstalled(font, more.last()));
        // Both faces are marked to fail, so the database count stays 2 whichever one is held.
        touch(QStringLiteral("fail_") + orv::toHexString(more.last()));
    }
    touch(QStringLiteral("hold"));
    m_adder->addFontsFromPaths({path(QStringLiteral("more"))});
    ORV_TRY_COMPARE(shown().status, QStringLiteral("Processed fonts: 0 of 2"));
    m_window->findChild<QPushButton *>(QStringLiteral("btn_abort"))->click();
    COMPARE_SHOWN("Finishing scan...", "Database font count : 2", 0, 0, 0, {}, "Pause", true, "1 warning");
    QFile::remove(path(QStringLiteral("hold")));
    ORV_TRY_VERIFY(shown().status.startsWith(QLatin1String("Last scan: ")));
    // One warning from the first run and one from the held face. The second face never ran, or
    // there would be 3.
    ORV_TRY_COMPARE(shown().warnings, QStringLiteral("2 warnings"));

    // The two requests and the search's "Stop Scanning" button.
    QSignalSpy rescan(m_window.get(), &VEZControlCenter::rescanRequested);
    QSignalSpy log(m_window.get(), &VEZControlCenter::scanLogRequested);
    m_window->findChild<QPushButton *>(QStringLiteral("btn_scan"))->click();
    m_window->findChild<QPushButton *>(QStringLiteral("btn_showLog"))->click();
    // Read without waiting, so each click must emit its request directly, and only once.
    QCOMPARE(rescan.count(), 1);
    QCOMPARE(log.count(), 1);
    auto *stopSearch = m_window->findChild<QPushButton *>(QStringLiteral("btn_cancelAdding"));
    // The test emits the adder's signals itself, so the button is checked without a real search.
    // It must react within the emit, as nothing is waited for.
    emit m_adder->fontFileSearchStarted();
    QVERIFY(!stopSearch->isHidden());
    emit m_adder->fontFileSearchFinished();
    QVERIFY(stopSearch->isHidden());

    m_window->showAndRaise();
    QVERIFY(m_window->isVisible());
}

void TestControlCenter::reasonTexts()
{
    QCOMPARE(VEZControlCenter::reasonText(1), QStringLiteral("Broken name table"));
    QCOMPARE(VEZControlCenter::reasonText(2), QStringLiteral("Empty PostScript name"));
    QCOMPARE(VEZControlCenter::reasonText(3), QStringLiteral("Font name start with '.', it should remain hidden"));
    QCOMPARE(VEZControlCenter::reasonText(4), QStringLiteral("Failed to process the file"));
    QCOMPARE(VEZControlCenter::reasonText(5),
             QStringLiteral("The file name is not in the system's encoding; rename the file"));
    QCOMPARE(VEZControlCenter::reasonText(6), QStringLiteral("Not a regular file"));
    QCOMPARE(VEZControlCenter::reasonText(7), QStringLiteral("Cannot be read: permission denied"));
    QCOMPARE(VEZControlCenter::reasonText(12), QStringLiteral("Cannot be opened as a font"));
    // A code without a text gives an empty string.
    QCOMPARE(VEZControlCenter::reasonText(13), QString());
}

ORV_REGISTER_TEST(TestControlCenter)
#include "tst_controlcenter.moc"
