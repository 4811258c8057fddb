// The preferences window: pages load when it opens and save only on Save;
// the scan folders go to "paths", the group sorting to "uisettings.ini".
#include "orvtest.h"
#include "programscreenshots.h"
#include "testmount.h"

#include "orvmessage.h"
#include "orvmessagesettingsui.h"
#include "orvpaths.h"
#include "orvsingletonobject.h"
#include "orvuisettings.h"
#include "preferenceswindow.h"
#include "scannerfiles.h"
#include "vezscanpathsettings.h"
#include "vezsettings.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QApplication>

namespace {

// Drives the preferences window through its child widgets and checks what the settings files hold
// afterwards. initTestCase moves the home into a temporary folder and swaps the folder chooser for
// a function that returns s_nextFolder, so a test sets that string before it clicks Add or Edit.
// init then puts the stored values back before each test and each data row, because the settings
// object is shared by them all. The tests open a window, edit it, press Save or Cancel, and
// compare the files or the stored values.
QString s_nextFolder;
// Returns the same folder at each click until a test sets another one. An empty string stands for
// a chooser the user cancelled.
QString chooseNextFolder(QWidget *)
{
    return s_nextFolder;
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void saveWritesPathsAndSorting();
    void cancelKeepsFilesAndNextOpeningReloads();
    void storedSorting_data();
    void storedSorting();
    void secondShowOnlyRaisesAndTabsSwitch();
    void failedSaveIsTold_data();
    void failedSaveIsTold();

private:
    // Joins the two without a separator, so m_folder has to end in one.
    QString file(const QString &name) const { return m_folder + name; }
    // A missing file and an empty one both read as an empty array; a test that must tell them
    // apart checks QFile::exists as well.
    QByteArray read(const QString &name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static VEZScanPathSettings *generalPage(PreferencesWindow &window)
    {
        return qobject_cast<VEZScanPathSettings *>(window.pages()->widget(0));
    }
    // Searches the whole widget tree by type and object name. It gives null when either differs,
    // and the callers use the result unchecked, so renaming a widget in the window breaks these
    // tests.
    template<typename T>
    static T *child(PreferencesWindow &window, const char *name)
    {
        return window.findChild<T *>(QLatin1String(name));
    }

    QTemporaryDir m_home;
    QString m_folder;
};

void TestPreferences::initTestCase()
{
    // Both variables have to be set before the settings folder is asked for below, so that its
    // path comes out inside the temporary home.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_home.path() + QLatin1String("/data")).toLocal8Bit());
    m_folder = orv::userSettingsFolder();
    // Keeps the tests away from the real user's settings: when this fails, Qt Test runs none of
    // the test functions.
    QVERIFY(m_folder.startsWith(m_home.path()));
    VEZScanPathSettings::setFolderChooser(chooseNextFolder);
}

void TestPreferences::init()
{
    QFile::remove(file(QStringLiteral("paths")));
    OrvUiSettings *settings = OrvSingletonObject<OrvUiSettings>::instance();
    // 257 with 0 is "Creation date", "Ascending", the pair that unknown values fall back to in
    // storedSorting.
    settings->setValue(OrvUiSettings::SidGroupSortBy, 257);
    settings->setValue(OrvUiSettings::SidGroupSortOrder, 0);
    settings->sync();
}

void TestPreferences::saveWritesPathsAndSorting()
{
    saveScanPaths({QStringLiteral("/srv/fonts"), QStringLiteral("/old")});
    {
        VEZSettings autoActivation; // made by the service; writes nothing by itself
        PreferencesWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(window.width(), 500);
        window.show();
        auto *list = child<QListWidget>(window, "lw_paths");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("/srv/fonts"));
        QVERIFY(!child<QPushButton>(window, "btn_edit")->isEnabled());

        // Add two folders, one of them a folder name of blanks (kept in the
        // list, dropped on save), edit the first, remove the second.
        s_nextFolder = m_home.path() + QLatin1String("/My Fonts");
        child<QPushButton>(window, "btn_add")->click();
        s_nextFolder = QStringLiteral("   ");
        child<QPushButton>(window, "btn_add")->click();
        // The two stored folders and the two just added; the blank one still counts here.
        QCOMPARE(list->count(), 4);
        list->setCurrentRow(0);
        QVERIFY(child<QPushButton>(window, "btn_edit")->isEnabled());
        s_nextFolder = QStringLiteral("/srv/Fonts2");
        child<QPushButton>(window, "btn_edit")->click();
        // Row 1 is "/old". Removing it leaves "/srv/Fonts2", "My Fonts" and the blank entry, and
        // Save drops the last, which gives the two paths compared below.
        list->setCurrentRow(1);
        child<QPushButton>(window, "btn_remove")->click();
        s_nextFolder.clear(); // a cancelled chooser changes nothing
        child<QPushButton>(window, "btn_add")->click();

        auto *sortBy = child<QComboBox>(window, "cmbGroupSortBy");
        auto *order = child<QComboBox>(window, "cmbGroupSortOrder");
        QCOMPARE(sortBy->count(), 3);
        programtest::screenshot(&window, QStringLiteral("preferences-general"));
        // Chosen by text rather than by row, so the numbers checked after Save also tie each label
        // to its stored value: "Number of fonts" to 258, "Descending" to 1.
        sortBy->setCurrentIndex(sortBy->findText(QStringLiteral("Number of fonts")));
        order->setCurrentIndex(order->findText(QStringLiteral("Descending")));
        window.buttonBox()->button(QDialogButtonBox::Save)->click();
        QVERIFY(!window.isVisible());
    }
    QCOMPARE(loadScanPaths(), QStringList({QStringLiteral("/srv/Fonts2"), m_home.path() + QLatin1String("/My Fonts")}));
    QSettings ui(OrvUiSettings::filePath(), QSettings::IniFormat);
    QCOMPARE(ui.value(QStringLiteral("SidGroupSortBy")).toInt(), 258);
    QCOMPARE(ui.value(QStringLiteral("SidGroupSortOrder")).toInt(), 1);
    // Neither the window nor the VEZSettings object that lived through the save may create this
    // file.
    QVERIFY(!QFile::exists(file(QStringLiteral("settings.ini"))));

    // An empty list saves an empty file.
    PreferencesWindow window;
    window.show();
    child<QListWidget>(window, "lw_paths")->clear();
    window.buttonBox()->button(QDialogButtonBox::Save)->click();
    // Checked apart from the content, since read() would return the same empty array for a file
    // that was never written.
    QVERIFY(QFile::exists(file(QStringLiteral("paths"))));
    QCOMPARE(read(QStringLiteral("paths")), QByteArray());
}

void TestPreferences::cancelKeepsFilesAndNextOpeningReloads()
{
    saveScanPaths({QStringLiteral("/srv/fonts")});
    // Taken as bytes before the window opens, so that any rewrite by opening, editing or
    // cancelling that alters the content shows up.
    const QByteArray paths = read(QStringLiteral("paths"));
    const QByteArray ui = read(QStringLiteral("uisettings.ini"));
    PreferencesWindow window;
    window.show();
    s_nextFolder = QStringLiteral("/added");
    child<QPushButton>(window, "btn_add")->click();
    child<QComboBox>(window, "cmbGroupSortBy")->setCurrentIndex(1);
    window.buttonBox()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!window.isVisible());
    QCOMPARE(read(QStringLiteral("paths")), paths);
    QCOMPARE(read(QStringLiteral("uisettings.ini")), ui);

    window.show();
    // The same window object is shown again: the cancelled "/added" would make this 2 if the page
    // kept its edits instead of loading the file.
    QCOMPARE(child<QListWidget>(window, "lw_paths")->count(), 1);
    QCOMPARE(child<QComboBox>(window, "cmbGroupSortBy")->currentData().toInt(), 257);
    QVERIFY(!QFile::exists(file(QStringLiteral("settings.ini"))));
}

void TestPreferences::storedSorting_data()
{
    // The stored values are QVariant columns so that one table can hold numbers as well as text.
    QTest::addColumn<QVariant>("storedBy");
    QTest::addColumn<QVariant>("storedOrder");
    QTest::addColumn<QString>("shownBy");
    QTest::addColumn<QString>("shownOrder");
    QTest::addColumn<int>("savedBy");
    QTest::addColumn<int>("savedOrder");
    QTest::newRow("number of fonts, descending") << QVariant(258) << QVariant(1) << "Number of fonts" << "Descending" << 258 << 1;
    QTest::newRow("name") << QVariant(259) << QVariant(0) << "Name" << "Ascending" << 259 << 0;
    // A value no entry holds falls back to the default instead of saving an
    // invalid value.
    QTest::newRow("unknown values") << QVariant(999) << QVariant(7) << "Creation date" << "Ascending" << 257 << 0;
    // Text ends at the same defaults as an unknown number: "x" is saved back as 257 and "y" as 0.
    QTest::newRow("not a number") << QVariant("x") << QVariant("y") << "Creation date" << "Ascending" << 257 << 0;
}

void TestPreferences::storedSorting()
{
    QFETCH(QVariant, storedBy);
    QFETCH(QVariant, storedOrder);
    QFETCH(QString, shownBy);
    QFETCH(QString, shownOrder);
    QFETCH(int, savedBy);
    QFETCH(int, savedOrder);
    OrvUiSettings *settings = OrvSingletonObject<OrvUiSettings>::instance();
    // Set before the window is shown, because the page loads its values then. The boxes are not
    // touched afterwards, so Save writes back what they show: 999 appears as "Creation date" and
    // is stored as 257.
    settings->setValue(OrvUiSettings::SidGroupSortBy, storedBy);
    settings->setValue(OrvUiSettings::SidGroupSortOrder, storedOrder);
    PreferencesWindow window;
    window.show();
    QCOMPARE(child<QComboBox>(window, "cmbGroupSortBy")->currentText(), shownBy);
    QCOMPARE(child<QComboBox>(window, "cmbGroupSortOrder")->currentText(), shownOrder);
    window.buttonBox()->button(QDialogButtonBox::Save)->click();
    QCOMPARE(settings->value(OrvUiSettings::SidGroupSortBy, QVariant()).toInt(), savedBy);
    QCOMPARE(settings->value(OrvUiSettings::SidGroupSortOrder, QVariant()).toInt(), savedOrder);
}

void TestPreferences::secondShowOnlyRaisesAndTabsSwitch()
{
    saveScanPaths({QStringLiteral("/a")});
    PreferencesWindow window;
    window.show();
    // Changes the file behind the open window. A reload at the second show would list 2 folders
    // instead of 1.
    saveScanPaths({QStringLiteral("/a"), QStringLiteral("/b")});
    window.show(); // open already: no reload, the user's edits stay
    QCOMPARE(child<QListWidget>(window, "lw_paths")->count(), 1);

    const QList<QAction *> tabs = window.tabActions();
    QCOMPARE(tabs.size(), 2);
    QCOMPARE(tabs.at(0)->text(), QStringLiteral("General"));
    QCOMPARE(tabs.at(1)->text(), QStringLiteral("Messages"));
    QVERIFY(tabs.at(0)->isChecked());
    tabs.at(1)->trigger();
    QVERIFY(qobject_cast<OrvMessageSettingsUI *>(window.pages()->currentWidget()));
    programtest::screenshot(&window, QStringLiteral("preferences-messages"));
    tabs.at(1)->trigger(); // the exclusive group keeps it checked and shown
    QVERIFY(tabs.at(1)->isChecked());
    QVERIFY(qobject_cast<OrvMessageSettingsUI *>(window.pages()->currentWidget()));
    tabs.at(0)->trigger();
    QCOMPARE(window.pages()->currentIndex(), 0);
}

void TestPreferences::failedSaveIsTold_data()
{
    QTest::addColumn<bool>("full"); // a full disk, else a read-only folder
    QTest::addColumn<QString>("reason");
    // The reasons are the system's own error texts and have to appear in the warning word for
    // word.
    QTest::newRow("read-only folder") << false << "Read-only file system";
    QTest::newRow("full disk") << true << "No space left on device";
}

// Save on a settings folder that takes nothing tells the user, once, what
// was not kept and why: the scan folders, the group sorting and the message
// choices alike. The files stay as they were.
void TestPreferences::failedSaveIsTold()
{
    QFETCH(bool, full);
    QFETCH(QString, reason);
    // The folders and the message choice are stored before the mount, while the folder still takes
    // writes.
    saveScanPaths({QStringLiteral("/srv/fonts")});
    setMessageEnabled(2, true);
    orvtest::TestMount mount =
        full ? orvtest::TestMount::tmpfs(m_folder, 64 * 1024) : orvtest::TestMount::readOnlyBind(m_folder);
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.skipReason()));
    if (full)
        QVERIFY(mount.fill());
    // The state to compare with is read after mounting and filling, so whatever these two steps
    // put in the folder is part of it.
    const QStringList files = QDir(m_folder).entryList(QDir::Files);
    const QByteArray paths = read(QStringLiteral("paths"));
    const QByteArray ui = read(QStringLiteral("uisettings.ini"));
    const QByteArray messages = read(QStringLiteral("messages.ini"));

    PreferencesWindow window;
    window.show();
    s_nextFolder = QStringLiteral("/added");
    child<QPushButton>(window, "btn_add")->click();
    child<QComboBox>(window, "cmbGroupSortBy")->setCurrentIndex(2);
    auto *messageList = window.findChild<QListWidget *>(QStringLiteral("lw_messages"));
    QVERIFY(messageList && messageList->count() == 2);
    // With this, the folders, the sorting and the messages each have a change to save. Item 1 is
    // message 2, the msg_2 entry checked at the end.
    messageList->item(1)->setCheckState(Qt::Unchecked);

    QStringList warnings;
    QTimer watch;
    watch.setInterval(20);
    // The warning is modal and holds up click() until it is closed. The timer still fires
    // meanwhile, notes the title and text, and closes the box; without it the test would hang. The
    // list is declared before the timer because the lambda keeps a reference to it.
    connect(&watch, &QTimer::timeout, this, [&warnings] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            warnings.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->close();
        }
    });
    watch.start();
    window.buttonBox()->button(QDialogButtonBox::Save)->click();
    watch.stop();

    // Three things failed to save, yet they share one box.
    QCOMPARE(warnings.size(), 1);
    const QString shown = warnings.first();
    QVERIFY2(shown.startsWith(QLatin1String("Preferences|")), qPrintable(shown));
    for (const char *what : {"The scan folders", "The group sorting", "The message choices"})
        QVERIFY2(shown.contains(QLatin1String(what) + QLatin1String(" could not be saved: ") + reason), qPrintable(shown));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files), files);
    QCOMPARE(read(QStringLiteral("paths")), paths);
    QCOMPARE(read(QStringLiteral("uisettings.ini")), ui);
    QCOMPARE(read(QStringLiteral("messages.ini")), messages);

    // Once the folder takes them again, the next save keeps all, untold.
    mount.unmount();
    window.show();
    // The choices are made again rather than relied on from the failed save. Index 2 is the entry
    // stored as 258.
    child<QComboBox>(window, "cmbGroupSortBy")->setCurrentIndex(2);
    window.findChild<QListWidget *>(QStringLiteral("lw_messages"))->item(1)->setCheckState(Qt::Unchecked);
    watch.start();
    window.buttonBox()->button(QDialogButtonBox::Save)->click();
    watch.stop();
    // The timer ran during this save too, so a second box would have been closed and counted as 2.
    QCOMPARE(warnings.size(), 1);
    // On disk, not only in this process's shared copy of the files.
    QVERIFY(read(QStringLiteral("uisettings.ini")).contains("SidGroupSortBy=258"));
    QVERIFY(read(QStringLiteral("messages.ini")).contains("msg_2=false"));
}

ORV_REGISTER_TEST(TestPreferences)
#include "tst_preferences.moc"
