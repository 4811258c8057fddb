#include "orvtest.h"
#include "testwait.h"

#include "asynchronouscommandwaitindicatordialog.h"
#include "exportfontscommand.h"
#include "fontexportprogressdialog.h"
#include "latchcommand.h"
#include "memoryfontsource.h"
#include "printprogressdialog.h"
#include "urlcatcher.h"
#include "vezpdfgenerator.h"
#include "windowfixture.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace {

QStringList buttonTexts(const QDialog &dialog)
{
    QStringList texts;
    for (QAbstractButton *button : dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->buttons())
        texts.append(button->text().remove(QLatin1Char('&')));
    texts.sort();
    return texts;
}

QProgressBar *bar(const QDialog &dialog)
{
    return dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"));
}

const QString DejaVuSans = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString DejaVuSerif = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
// Large (5 MB): many copies of it make a job that runs for a long while.
const QString MicroHei = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

} // namespace

// Collects the URLs the desktop would open, so that no file manager starts.
class TestProgressDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No session bus: the platform layer falls back to opening the folder.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        QVERIFY(m_dir.isValid());
    }

    // The window starts the export before it builds the dialog: an export
    // that has already ended must still show its end.
    void exportEndedBeforeDialog()
    {
        const QString path = m_dir.filePath(QStringLiteral("fast.zip"));
        ExportFontsCommandPtr command(new ExportFontsCommand(ZipArchive(path), {DejaVuSans, DejaVuSerif}));
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);

        FontExportProgressDialog dialog(command, QStringLiteral("Export"), QStringLiteral("Writing"), nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblOperationName"))->text(),
                 QStringLiteral("Export finished."));
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
        QCOMPARE(buttonTexts(dialog), QStringList({"Close", "Show in File Manager"}));
        QCOMPARE(bar(dialog)->value(), bar(dialog)->maximum());
        // Queued signals of the finished command arrive later and add nothing.
        QCoreApplication::processEvents();
        QCOMPARE(buttonTexts(dialog).size(), 2);

        // The button shows the archive's folder, never the archive itself,
        // and closes the dialog as accepted.
        m_urls.clear();
        QTimer::singleShot(0, dialog.showButton(), &QPushButton::click);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        ORV_TRY_COMPARE(m_urls.urls(), QList<QUrl>({QUrl::fromLocalFile(m_dir.path())}));
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
    }

    // Many fast exports, each started just before its dialog: whichever way
    // the race goes, every dialog ends showing the finished state.
    void exportRaceRepeated()
    {
        const int rounds = qEnvironmentVariableIntValue("ORV_RACE_ROUNDS") > 0
                               ? qEnvironmentVariableIntValue("ORV_RACE_ROUNDS")
                               : 20;
        for (int i = 0; i < rounds; ++i) {
            ExportFontsCommandPtr command(new ExportFontsCommand(
                ZipArchive(m_dir.filePath(QStringLiteral("race%1.zip").arg(i))), {DejaVuSans}));
            command->start();
            FontExportProgressDialog dialog(command, QString(), QString(), nullptr);
            ORV_TRY_VERIFY(dialog.showButton() != nullptr);
            QCOMPARE(buttonTexts(dialog), QStringList({"Close", "Show in File Manager"}));
        }
    }

    // A dialog built while the export has not ended grows its buttons at the
    // end: both must fit into the fixed-size dialog.
    void exportFinishesUnderOpenDialog()
    {
        ExportFontsCommandPtr command(
            new ExportFontsCommand(ZipArchive(m_dir.filePath(QStringLiteral("open.zip"))), {DejaVuSans, DejaVuSerif}));
        FontExportProgressDialog dialog(command, QStringLiteral("Fonts - Export"), QStringLiteral("Exporting Fonts..."),
                                        nullptr);
        dialog.show();
        QCOMPARE(buttonTexts(dialog), QStringList({"Cancel"}));
        const QLabel *label = dialog.findChild<QLabel *>(QStringLiteral("lblOperationName"));
        QCOMPARE(label->text(), QStringLiteral("Exporting Fonts..."));
        command->start();
        ORV_TRY_VERIFY(dialog.showButton() != nullptr);
        // The end is said, not the work.
        QCOMPARE(label->text(), QStringLiteral("Export finished."));
        ORV_TRY_COMPARE(bar(dialog)->value(), 2);
        QCOMPARE(bar(dialog)->maximum(), 2);
        QApplication::processEvents();
        for (QAbstractButton *button : dialog.findChildren<QPushButton *>()) {
            const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            QVERIFY2(dialog.rect().contains(inDialog), qPrintable(button->text()));
            QVERIFY(button->width() >= button->sizeHint().width());
        }
        windowtest::screenshot(&dialog, QStringLiteral("export-finished-open.png"));
    }

    void exportFailureIsShown()
    {
        ExportFontsCommandPtr command(new ExportFontsCommand(
            ZipArchive(m_dir.filePath(QStringLiteral("missing/folder/out.zip"))), {DejaVuSans}));
        FontExportProgressDialog dialog(command, QString(), QStringLiteral("Writing"), nullptr);
        command->start();
        ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Failed);
        const QLabel *label = dialog.findChild<QLabel *>(QStringLiteral("lblOperationName"));
        ORV_TRY_VERIFY(label->text().startsWith(QStringLiteral("The export failed")));
        QCOMPARE(buttonTexts(dialog), QStringList({"Close"}));
        QVERIFY(!dialog.showButton());
    }

    // Cancel while running cancels; the bar follows the progress; Close after
    // the end cancels nothing.
    void cancelOnlyWhileRunning()
    {
        FontSampleJobPtr job(new FontSampleJob(m_dir.filePath(QStringLiteral("x.pdf")), QString(), {1, 2}));
        job->setState(FontSampleJob::Running);
        PrintProgressDialog print(job, QStringLiteral("PDF"), QStringLiteral("Rendering"), nullptr);
        // A total still 0 makes a busy bar until the first progress arrives.
        QCOMPARE(bar(print)->maximum(), 0);
        job->setProgressTotal(2);
        job->setProgressCurrent(1);
        ORV_TRY_COMPARE(bar(print)->maximum(), 2);
        QCOMPARE(bar(print)->value(), 1);
        QCOMPARE(buttonTexts(print), QStringList({"Cancel"}));
        QTimer::singleShot(0, &print, &QDialog::reject);
        QCOMPARE(print.exec(), int(QDialog::Rejected));
        QVERIFY(job->isCanceled());

        FontSampleJobPtr done(new FontSampleJob(m_dir.filePath(QStringLiteral("y.pdf")), QString(), {1}));
        done->setState(FontSampleJob::Running);
        PrintProgressDialog finished(done, QString(), QStringLiteral("Creating Sample Sheet..."), nullptr);
        done->setState(FontSampleJob::Finished);
        ORV_TRY_VERIFY(finished.showButton() != nullptr);
        QCOMPARE(buttonTexts(finished), QStringList({"Close", "Show in File Manager"}));
        // The end is said, not the work.
        QCOMPARE(finished.findChild<QLabel *>(QStringLiteral("lblOperationName"))->text(),
                 QStringLiteral("PDF created."));
        QTimer::singleShot(0, &finished, &QDialog::reject);
        QCOMPARE(finished.exec(), int(QDialog::Rejected));
        QCOMPARE(done->state(), FontSampleJob::Finished);

    }

    // A PDF job that was refused before the dialog was built, or that fails
    // while the dialog is open, ends the dialog with its reason and Close:
    // nothing to show in the file manager, no bar waiting for ever.
    void pdfFailureIsShown_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("target that takes no file") << true;
        QTest::newRow("write failed while open") << false;
    }

    void pdfFailureIsShown()
    {
        QFETCH(bool, refused);
        VEZPdfGenerator generator;
        FontSampleJobPtr job;
        if (refused) {
            job = generator.generate({1}, QStringLiteral("/proc/orvane-test.pdf"), QString(), 0);
        } else {
            job.reset(new FontSampleJob(m_dir.filePath(QStringLiteral("z.pdf")), QString(), {1}));
            job->setState(FontSampleJob::Running);
        }
        PrintProgressDialog dialog(job, QStringLiteral("PDF"), QStringLiteral("Creating Font Listing..."), nullptr);
        dialog.show();
        if (!refused) {
            QCOMPARE(buttonTexts(dialog), QStringList({"Cancel"}));
            // The whole document was drawn before the write failed.
            job->setProgressTotal(3);
            job->setProgressCurrent(3);
            job->setErrorString(QStringLiteral("\u201c/x/z.pdf\u201d could not be written: No space left on device"));
            job->setState(FontSampleJob::Failed);
        }
        const QLabel *label = dialog.findChild<QLabel *>(QStringLiteral("lblOperationName"));
        ORV_TRY_VERIFY(label->text().startsWith(QStringLiteral("The PDF was not written: ")));
        QVERIFY2(label->text().contains(refused ? QStringLiteral("/proc") : QStringLiteral("No space left")),
                 qPrintable(label->text()));
        QCOMPARE(buttonTexts(dialog), QStringList({"Close"}));
        QVERIFY(!dialog.showButton());
        // The bar keeps the work done; a refused job did none.
        QCOMPARE(bar(dialog)->value(), refused ? 0 : 3);
        QCOMPARE(bar(dialog)->maximum(), refused ? 1 : 3);
        // The whole reason is seen, not cut by the fixed size.
        QApplication::processEvents();
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        windowtest::screenshot(&dialog, QStringLiteral("pdf-failed-%1.png").arg(refused ? "refused" : "write"));
        QTimer::singleShot(0, &dialog, &QDialog::reject);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/orvane-test.pdf")));
    }

    // A service told to end (SIGTERM quits the application) ends every
    // dialog's loop. The job that has not ended stops at the file or row in
    // hand, so that dropping it and waiting for the pool, as the window and
    // the service then do, takes moments rather than the whole job; the
    // user's old file stays as it was and nothing temporary is left.
    void quitAbandonsRunningJob_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::newRow("ZIP export") << false;
        QTest::newRow("PDF sample sheet") << true;
    }

    void quitAbandonsRunningJob()
    {
        QFETCH(bool, pdf);
        QTemporaryDir out;
        QTemporaryDir temporary;
        QVERIFY(out.isValid() && temporary.isValid());
        const QByteArray oldTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        const QString target = out.filePath(pdf ? QStringLiteral("sheet.pdf") : QStringLiteral("fonts.zip"));
        const QByteArray old("the user's old file\n");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        QSharedPointer<MemoryFontSource> source(new MemoryFontSource);
        const int id = source->add(MicroHei, QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Regular"));
        VEZPdfGenerator::setFontRepository(source);
        VEZPdfGenerator generator;

        ExportFontsCommandPtr command;
        FontSampleJobPtr job;
        QElapsedTimer sinceQuit;
        const auto quitOnce = [&sinceQuit] {
            if (!sinceQuit.isValid()) {
                sinceQuit.start();
                QCoreApplication::quit();
            }
        };
        // As the window runs it: the dialog's loop inside the application's,
        // the job dropped when the dialog is gone.
        QTimer::singleShot(0, [&] {
            if (pdf) {
                FontSampleJobPtr running = generator.generate(QVector<int>(200, id).toList(),
                                                              target, QString(), VEZPdfGenerator::FontSheet);
                job = running;
                PrintProgressDialog dialog(running, QStringLiteral("PDF"), QStringLiteral("Creating"), nullptr);
                connect(running.data(), &FontSampleJob::progressCurrentChanged, &dialog, quitOnce);
                dialog.exec();
            } else {
                ExportFontsCommandPtr running(
                    new ExportFontsCommand(ZipArchive(target), QVector<QString>(200, MicroHei).toList()));
                command = running;
                running->start();
                FontExportProgressDialog dialog(running, QStringLiteral("Export"), QStringLiteral("Writing"),
                                                nullptr);
                connect(running.data(), &AbstractAsynchronousCommand::progressChanged, &dialog, quitOnce);
                dialog.exec();
                command->waitForFinished();
            }
        });
        QCoreApplication::exec();
        QThreadPool::globalInstance()->waitForDone();
        VEZPdfGenerator::setFontRepository({});
        qputenv("TMPDIR", oldTemporary);

        // Abandoned, not waited for: the job stopped short of its end, however
        // long a loaded machine took to get there.
        if (pdf) {
            QVERIFY(job->progressCurrent() < job->progressTotal());
        } else {
            QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
            QVERIFY(command->progressCurrent() < command->progressTotal());
        }
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({QFileInfo(target).fileName()}));
        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void waitDialog_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<int>("result");
        QTest::newRow("finished") << int(AbstractAsynchronousCommand::Finished) << false << int(QDialog::Accepted);
        QTest::newRow("failed") << int(AbstractAsynchronousCommand::Failed) << false << int(QDialog::Rejected);
        QTest::newRow("escape") << int(AbstractAsynchronousCommand::Finished) << true << int(QDialog::Rejected);
    }

    void waitDialog()
    {
        QFETCH(int, end);
        QFETCH(bool, escape);
        QFETCH(int, result);
        QSharedPointer<LatchCommand> command(new LatchCommand(AbstractAsynchronousCommand::State(end)));
        AsynchronousCommandWaitIndicatorDialog dialog(command, QStringLiteral("Wait"), QStringLiteral("Busy"),
                                                      nullptr);
        QCOMPARE(bar(dialog)->maximum(), 0);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        if (escape)
            QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        else
            QTimer::singleShot(0, command.data(), &LatchCommand::release);
        QCOMPARE(dialog.exec(), result);
        if (escape) {
            // The command goes on running until it ends by itself.
            QVERIFY(command->state() <= AbstractAsynchronousCommand::Running);
            command->release();
            ORV_TRY_COMPARE(command->state(), AbstractAsynchronousCommand::Finished);
        }
        command->waitForFinished();
    }

private:
    QTemporaryDir m_dir;
    UrlCatcher m_urls;
};

ORV_REGISTER_TEST(TestProgressDialogs)
#include "tst_progressdialogs.moc"
