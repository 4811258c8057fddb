/*
 * Checks the log window: the names, sizes and texts of its form, its Close button, and the column
 * widths it sets when the first entry arrives. The viewer is built without being handed a log and
 * takes the process-wide instance, so init sets a fresh log on a temporary folder before each test
 * and cleanup takes it away again. Entries the tests add to that log show up in the viewer's
 * table.
 */
#include "orvtest.h"

#include "vezlog.h"
#include "vezlogviewer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

class TestVEZLogViewer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        m_log.reset(new VEZLog);
        m_log->setFolder(m_dir->path() + QLatin1Char('/'));
        // Has to happen before a test builds its viewer, which looks for the log here.
        VEZLog::setInstance(m_log.data());
    }

    void cleanup()
    {
        // Cleared first, so the instance never points to a deleted log; the folder goes last, as
        // the log writes into it.
        VEZLog::setInstance(nullptr);
        m_log.reset();
        m_dir.reset();
    }

    void form()
    {
        VEZLogViewer viewer;
        QCOMPARE(viewer.objectName(), QStringLiteral("VEZLogViewer"));
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Orvane Log"));
        QCOMPARE(viewer.size(), QSize(830, 358));
        QVERIFY(!viewer.parentWidget());

        auto *layout = viewer.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 6);
        QCOMPARE(layout->contentsMargins(), QMargins(11, 11, 11, 11));
        auto *buttons = viewer.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
        QVERIFY(buttons);
        QCOMPARE(buttons->spacing(), 6);
        // The spacer comes first in the row and so pushes the button to the right.
        QVERIFY(buttons->itemAt(0)->spacerItem());
        QCOMPARE(buttons->itemAt(0)->spacerItem()->sizeHint(), QSize(40, 20));

        auto *view = viewer.findChild<QTableView *>(QStringLiteral("tv_log"));
        QVERIFY(view);
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(view->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QVERIFY(view->horizontalHeader()->stretchLastSection());
        QCOMPARE(view->model()->columnCount(), 3);

        auto *close = viewer.findChild<QPushButton *>(QStringLiteral("btn_close"));
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("Close"));
        // Shown first, otherwise the window would count as not visible even if Close did nothing.
        viewer.show();
        QSignalSpy closed(&viewer, &VEZLogViewer::closed);
        close->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!viewer.isVisible());
    }

    // The columns keep their default widths until the first entry arrives.
    void columnsFollowTheFirstEntry()
    {
        VEZLogViewer viewer;
        auto *view = viewer.findChild<QTableView *>(QStringLiteral("tv_log"));
        const int defaultWidth = view->horizontalHeader()->defaultSectionSize();
        QCOMPARE(view->columnWidth(0), defaultWidth);
        QCOMPARE(view->columnWidth(2), defaultWidth);

        // Added in the viewer's own thread, the entry has reached the table when the call returns,
        // so the checks below need no waiting.
        m_log->addEntry(VEZLog::FontProcessed, QStringLiteral("/f/a.ttf"));
        const QFontMetrics metrics = view->fontMetrics();
        // Widths and row height derive from the view's font, not from fixed pixels; only the
        // description column gets a set 350.
        QCOMPARE(view->columnWidth(1), metrics.boundingRect(QStringLiteral("Font processed")).width() + 15);
        QCOMPARE(view->columnWidth(2), 350);
        QCOMPARE(view->verticalHeader()->defaultSectionSize(),
                 metrics.boundingRect(QStringLiteral("Font processed")).height() + 8);
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0, 2).data().toString(), QStringLiteral("/f/a.ttf"));

        // Runs only when the variable names a folder. The extra entries come after the checks, so
        // the row count of 1 above holds either way.
        if (!qEnvironmentVariableIsEmpty("ORV_SCREENSHOT_DIR")) {
            m_log->addEntry(VEZLog::ScanStarted);
            m_log->addEntry(VEZLog::FontError, QStringLiteral("/home/user/Fonts/broken.ttf"));
            m_log->addEntry(VEZLog::ScanFinished);
            viewer.show();
            QVERIFY(viewer.grab().save(qEnvironmentVariable("ORV_SCREENSHOT_DIR") + QStringLiteral("/vezlogviewer.png")));
        }
    }

private:
    // Declared before the log, so that at destruction the log goes first and its folder after it.
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<VEZLog> m_log;
};

ORV_REGISTER_TEST(TestVEZLogViewer)
#include "tst_vezlogviewer.moc"
