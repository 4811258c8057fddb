/*
 * Follows the application's message boxes from request to stored choice: a canned message opens a
 * box, ticking its check box and pressing OK writes to messages.ini, and that entry decides
 * whether the message is shown again. The settings tab reads and writes the same entries. The
 * tests share this file and the single OrvMessagePrivate object that holds the open boxes, so
 * init() removes the file before each test and cleanup() deletes the object with its boxes after
 * it.
 */
#include "orvtest.h"
#include "shellfixture.h"

#include "applicationversion.h"
#include "orvmessage.h"
#include "orvmessageprivate.h"
#include "orvmessagesettingsui.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

class TestMessages : public QObject
{
    Q_OBJECT

    QString m_ini;

    // Asks for the existing object only, so that looking for boxes does not create one; without it
    // the list is empty.
    static QList<QMessageBox *> openBoxes()
    {
        OrvMessagePrivate *messages = OrvMessagePrivate::existingInstance();
        return messages ? messages->openBoxes() : QList<QMessageBox *>();
    }
    // Null when no box is open and also when several are, so a non-null result proves there is
    // just one.
    static QMessageBox *onlyBox()
    {
        const QList<QMessageBox *> boxes = openBoxes();
        return boxes.size() == 1 ? boxes.first() : nullptr;
    }
    // Reads the file and not the application's functions, to check what was really stored. An id
    // without an entry gives an invalid QVariant.
    QVariant stored(int id) const
    {
        return QSettings(m_ini, QSettings::IniFormat).value(messageSettingsKey(id));
    }
    // Closing only schedules the box for deletion. Sending the deferred deletes here destroys it
    // before the return, so the caller's pointer must not be used afterwards.
    static void pressOk(QMessageBox *box)
    {
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        // Must come before the path is asked for, because the path depends on the folder set here.
        useTestUserFolder();
        m_ini = messagesIniPath();
        QCOMPARE(m_ini, orv::userSettingsFolder() + QLatin1String("messages.ini"));
    }
    void init() { QFile::remove(m_ini); }
    // Deleting null does nothing, so this also suits tests that opened no box.
    void cleanup() { delete OrvMessagePrivate::existingInstance(); }

    void cannedMessageNotShownAgainAfterTicking()
    {
        showMessageById(2, true);
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->windowTitle(), QStringLiteral("Orvane ") + applicationVersion());
        QCOMPARE(box->windowTitle(), defaultMessageTitle());
        QCOMPARE(box->text(), QStringLiteral("Font(s) are now processed."));
        QCheckBox *check = OrvMessagePrivate::existingInstance()->checkBox(box);
        QVERIFY(check);
        QCOMPARE(check->text(), QStringLiteral("don't show anymore"));
        QVERIFY(!check->isChecked());

        // Ticking does not close the box; OK does, and stores the choice.
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(check->isChecked());
        QVERIFY(box->isVisible());
        // A QPointer turns null when the box is destroyed, which a plain pointer could not show.
        QPointer<QMessageBox> watched(box);
        pressOk(box);
        QVERIFY(watched.isNull());
        QVERIFY(openBoxes().isEmpty());
        // An INI file holds text, so the value comes back as the string "false" and not as a bool.
        QCOMPARE(stored(2), QVariant(QStringLiteral("false")));
        QFile ini(m_ini);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), QByteArray("[General]\nmsg_2=false\n"));
        QVERIFY(!isMessageEnabled(2));
        // Message 1 has no entry, and a message without one counts as enabled.
        QVERIFY(isMessageEnabled(1));

        showMessageById(2, true);
        QVERIFY(openBoxes().isEmpty());
        // The third argument shows the box even though the message is switched off.
        showMessageById(2, true, true);
        QVERIFY(onlyBox());
    }

    void untickedBoxLeavesSettingsAlone()
    {
        showMessageById(1, true, false, QStringLiteral("Custom title"));
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Custom title"));
        QCOMPARE(box->text(), QStringLiteral("Font(s) are already processed."));
        pressOk(box);
        // OK without a tick writes nothing, so the file is not even created.
        QVERIFY(!QFile::exists(m_ini));
        QVERIFY(isMessageEnabled(1));

        showMessageById(2, false);
        // With false as second argument the box has no check box.
        QCOMPARE(OrvMessagePrivate::existingInstance()->checkBox(onlyBox()), nullptr);
    }

    // The caller's text is plain: its markup is escaped, its line breaks kept.
    void plainTextInRichTextBox()
    {
        showMessage(QStringLiteral("Can't open \"<a href='x'>f</a>\" & more\nExiting..."), QString(),
                    QStringLiteral("Please check permissions on:\n   \"/home/u\""));
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->textFormat(), Qt::RichText);
        // Quotes, angle brackets and the ampersand become entities, the single quotes stay, and
        // the line break becomes a br tag.
        QCOMPARE(box->text(), QStringLiteral("Can't open &quot;&lt;a href='x'&gt;f&lt;/a&gt;&quot; &amp; more<br />Exiting..."));
        // The detailed text is shown as plain text, so it is neither escaped nor given tags.
        QCOMPARE(box->detailedText(), QStringLiteral("Please check permissions on:\n   \"/home/u\""));
        showWarningMessage(QStringLiteral("Service failed to initialize."));
        QCOMPARE(openBoxes().size(), 2);
    }

    void modalBoxReturnsWhenClosed()
    {
        // The modal call below returns only when its box is closed, so the closing is queued first
        // and runs in the event loop of that box.
        QTimer::singleShot(0, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        showMessage(QStringLiteral("modal"), QString(), QString(), true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(openBoxes().isEmpty());
    }

    // Deleted at quit with its boxes; a later request makes a new one.
    void recreatedAfterDeletion()
    {
        showMessage(QStringLiteral("first"));
        QPointer<QMessageBox> first(onlyBox());
        QVERIFY(first);
        // Deleting the object destroys the open box too, as the QPointer shows.
        delete OrvMessagePrivate::existingInstance();
        QVERIFY(first.isNull());
        QCOMPARE(OrvMessagePrivate::existingInstance(), nullptr);
        // Called while no object exists, which it has to cope with.
        raiseAllMessages();
        showMessage(QStringLiteral("second"));
        QVERIFY(onlyBox());
        QCOMPARE(onlyBox()->text(), QStringLiteral("second"));
    }

    void settingsTab()
    {
        setMessageEnabled(2, false);
        OrvMessageSettingsUI tab;
        tab.loadData();
        // Loading a second time must replace the rows and not add to them: the count stays 2.
        tab.loadData();
        QListWidget *list = tab.findChild<QListWidget *>(QStringLiteral("lw_messages"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Font(s) are already processed."));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Font(s) are now processed."));
        // Each row carries its message id as user data, apart from its position: row 0 holds id 1.
        QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 1);
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);

        list->item(0)->setCheckState(Qt::Unchecked);
        // A partly checked row is saved as enabled; only an unchecked one is stored as false.
        list->item(1)->setCheckState(Qt::PartiallyChecked);
        tab.saveData();
        QCOMPARE(stored(1), QVariant(QStringLiteral("false")));
        QCOMPARE(stored(2), QVariant(QStringLiteral("true")));
        // Saving again must overwrite the "false" stored just before.
        list->item(0)->setCheckState(Qt::Checked);
        tab.saveData();
        QVERIFY(isMessageEnabled(1));
    }

    // Each box draws its state: the page's own look must not paint the
    // indicators over, so a click changes what the row shows.
    void settingsTabCheckBoxesDrawn()
    {
        // Row 0 is message 1; enabled here, it starts out checked.
        setMessageEnabled(1, true);
        OrvMessageSettingsUI tab;
        tab.loadData();
        tab.resize(352, 257);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QListWidget *list = tab.findChild<QListWidget *>(QStringLiteral("lw_messages"));
        QListWidgetItem *item = list->item(0);
        const QRect row = list->visualItemRect(item);
        // Takes a new picture of the row at each call, so the states can be compared as images.
        const auto drawn = [&] { return list->viewport()->grab(row).toImage(); };
        const QImage checked = drawn();
        item->setCheckState(Qt::Unchecked);
        const QImage unchecked = drawn();
        QVERIFY(checked != unchecked);
        // The user's click toggles it and the row changes back.
        QStyleOptionViewItem option;
        // Rebuilds the item's style option to ask the style where it puts the check indicator,
        // since the click has to hit the indicator and its place differs between styles.
        option.initFrom(list);
        option.rect = row;
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QVERIFY(row.contains(box.center()));
        // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and
        // not to the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
        QCOMPARE(item->checkState(), Qt::Checked);
        QCOMPARE(drawn(), checked);
    }

    void cannedTexts()
    {
        // Id 0 gives a fallback text, while id 3, past the last canned message, gives an empty
        // one.
        QCOMPARE(messageText(0), QStringLiteral("Unknown message"));
        QCOMPARE(messageText(3), QString());
        QCOMPARE(messageIds(), QList<int>({1, 2}));
        QCOMPARE(messageSettingsKey(2), QStringLiteral("msg_2"));
    }

    void screenshot()
    {
        const QString folder = screenshotFolder();
        if (folder.isEmpty())
            QSKIP("screenshots only with ORV_SHELL_SCREENSHOTS");
        // Shown by force, so a stored choice cannot keep the box away.
        showMessageById(2, true, true);
        // Gives the box time to be laid out and painted before it is grabbed.
        QTest::qWait(300);
        QVERIFY(onlyBox()->grab().save(folder + QLatin1String("/messagebox.png")));
    }
};

ORV_REGISTER_TEST(TestMessages)
#include "tst_messages.moc"
