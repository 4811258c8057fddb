/*
 * Builds message boxes, tracks them while open and keeps the choice not to see a message again.
 * message() and messageById() make a box, raise the ones already open and pass it to open(), which
 * records it in m_boxes and shows it. Closing it leads to onMsgDlgFinished(), which forgets the
 * box, saves a ticked check box and has the box deleted. The free functions at the end forward to
 * the singleton or read and write "messages.ini", which both sides share.
 */
#include "orvmessageprivate.h"

#include "applicationversion.h"
#include "debuglog.h"
#include "orvmessage.h"
#include "orvpaths.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

namespace {

// Cleared by QPointer when the singleton is deleted at quit, so that a later
// request makes a new one instead of using the old.
QPointer<OrvMessagePrivate> s_instance;

} // namespace

OrvMessagePrivate *OrvMessagePrivate::instance()
{
    if (!s_instance)
        s_instance = new OrvMessagePrivate;
    return s_instance;
}

OrvMessagePrivate *OrvMessagePrivate::existingInstance()
{
    return s_instance;
}

OrvMessagePrivate::OrvMessagePrivate()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
}

OrvMessagePrivate::~OrvMessagePrivate()
{
    // The boxes are copied out and the table emptied first, and the signals are cut before
    // close(), which would otherwise run onMsgDlgFinished() in the middle of this. A check box
    // ticked in a box still open is therefore not saved.
    const QList<QMessageBox *> boxes = m_boxes.keys();
    m_boxes.clear();
    for (QMessageBox *box : boxes) {
        box->disconnect();
        disconnect(box, nullptr, this, nullptr);
        box->close();
        delete box;
    }
}

QMessageBox *OrvMessagePrivate::newBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // The box has no parent widget, so this class must delete it: in onMsgDlgFinished() or in the
    // destructor.
    auto *box = new QMessageBox(icon, title.isEmpty() ? defaultMessageTitle() : title, text,
                                QMessageBox::Ok, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    return box;
}

QMessageBox *OrvMessagePrivate::message(QMessageBox::Icon icon, const QString &text,
                                        const QString &title, const QString &detailedText, bool modal)
{
    // Plain text from the caller, shown in a rich-text box: escaped first, so
    // a path or name can never turn into markup or a link.
    QString richText = text.toHtmlEscaped();
    // The line breaks come after the escaping, or their tags would be escaped too: "a<b", a line
    // break and "c" give "a&lt;b<br />c".
    richText.replace(QLatin1String("\n"), QLatin1String("<br />"));
    QMessageBox *box = newBox(icon, title, richText);
    if (!detailedText.isEmpty())
        box->setDetailedText(detailedText);
    box->setTextFormat(Qt::RichText);
    // Raised before the new box is shown, so that the new one ends on top.
    raiseAll();
    open(box, Entry(), modal);
    return box;
}

QMessageBox *OrvMessagePrivate::messageById(QMessageBox::Icon icon, int id, bool showCheckBox,
                                            bool force, const QString &title, bool modal)
{
    if (!force && !isMessageEnabled(id))
        return nullptr;
    orv::debugLog("M_1_") << "Message shown:" << id;
    QMessageBox *box = newBox(icon, title, messageText(id));
    Entry entry;
    entry.id = id;
    if (showCheckBox) {
        //: CheckBox text - don't show this message anymore
        entry.checkBox = new QCheckBox(tr("don't show anymore"), box);
        entry.checkBox->setCheckable(true);
        // Starts unticked even for a disabled message shown by force. Left so, the stored choice
        // is not touched.
        entry.checkBox->setChecked(false);
        // Clicking it must not count as a button of the box.
        entry.checkBox->blockSignals(true);
        box->addButton(entry.checkBox, QMessageBox::ResetRole);
    }
    raiseAll();
    open(box, entry, modal);
    return box;
}

// For a modal box this returns only after it was closed and handed to deleteLater(), so the
// pointer that message() and messageById() return must not be kept then.
void OrvMessagePrivate::open(QMessageBox *box, const Entry &entry, bool modal)
{
    // Recorded before it is shown, as onMsgDlgFinished() looks the entry up, and with exec() that
    // happens before this method returns.
    m_boxes.insert(box, entry);
    connect(box, &QDialog::finished, this, &OrvMessagePrivate::onMsgDlgFinished);
    // exec() makes the box modal by itself while it runs, so false suits both branches.
    box->setModal(false);
    if (modal) {
        box->exec();
    } else {
        box->show();
        box->raise();
    }
}

void OrvMessagePrivate::raiseAll()
{
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it)
        it.key()->raise();
}

QList<QMessageBox *> OrvMessagePrivate::openBoxes() const
{
    return m_boxes.keys();
}

QCheckBox *OrvMessagePrivate::checkBox(QMessageBox *box) const
{
    // An unknown box gives a default entry and so null.
    return m_boxes.value(box).checkBox;
}

void OrvMessagePrivate::onMsgDlgFinished(int)
{
    // sender() is set only while a signal is delivered, so this slot must not be called directly.
    auto *box = qobject_cast<QMessageBox *>(sender());
    if (!box)
        return;
    const auto it = m_boxes.find(box);
    if (it != m_boxes.end()) {
        // Copied, because erasing ends the iterator's life.
        const Entry entry = it.value();
        m_boxes.erase(it);
        QString error;
        // Only a ticked box writes anything, and only to disable; closing a box never enables a
        // message again.
        if (entry.checkBox && entry.checkBox->isChecked() && !setMessageEnabled(entry.id, false, &error))
            orv::debugLog("E_1_") << "The choice not to show message" << entry.id << "again could not be saved:"
                                  << error;
    }
    // The box is still emitting its signal here, so it must not be deleted directly. Its check
    // box, a child, goes with it.
    box->deleteLater();
}

// The free functions.

void showMessage(const QString &text, const QString &title, const QString &detailedText, bool modal)
{
    OrvMessagePrivate::instance()->message(QMessageBox::Information, text, title, detailedText, modal);
}

void showWarningMessage(const QString &text, const QString &title, bool modal)
{
    OrvMessagePrivate::instance()->message(QMessageBox::Warning, text, title, QString(), modal);
}

void showMessageById(int id, bool showCheckBox, bool force, const QString &title, bool modal)
{
    OrvMessagePrivate::instance()->messageById(QMessageBox::Information, id, showCheckBox, force,
                                               title, modal);
}

void raiseAllMessages()
{
    if (OrvMessagePrivate *messages = OrvMessagePrivate::existingInstance())
        messages->raiseAll();
}

// Without a per-user folder every message counts as enabled and a choice is
// not kept (never a file in the current folder).
bool isMessageEnabled(int id)
{
    if (orv::userSettingsFolder().isEmpty())
        return true;
    const QSettings settings(messagesIniPath(), QSettings::IniFormat);
    // A message without a stored choice counts as enabled.
    return settings.value(messageSettingsKey(id), true).toBool();
}

bool setMessageEnabled(int id, bool enabled, QString *errorString)
{
    // Reports success, so callers show no error for a choice that has nowhere to be kept.
    if (orv::userSettingsFolder().isEmpty())
        return true;
    QSettings settings(messagesIniPath(), QSettings::IniFormat);
    settings.setValue(messageSettingsKey(id), enabled);
    // Written out now rather than when the settings object is destroyed, so that a failure can be
    // returned.
    return orv::syncSettingsFile(settings.fileName(), errorString);
}

QString messageText(int id)
{
    switch (id) {
    case 0:
        //: Message shown when some weird things occures
        return QObject::tr("Unknown message");
    case 1:
        //: Message shown when fonts are already processed
        return QObject::tr("Font(s) are already processed.");
    case 2:
        //: Message shown when all fonts are processed
        return QObject::tr("Font(s) are now processed.");
    // An unknown id gives an empty text, not the one of id 0.
    default:
        return QString();
    }
}

QList<int> messageIds()
{
    // Id 0 has a text but is left out here, so the preferences list gets no row for it.
    return {1, 2};
}

QString messageSettingsKey(int id)
{
    return QStringLiteral("msg_%1").arg(id);
}

QString messagesIniPath()
{
    // The name is appended as it is, so the folder has to end with a separator.
    return orv::userSettingsFolder() + QLatin1String("messages.ini");
}

QString defaultMessageTitle()
{
    return QLatin1String("Orvane ") + applicationVersion();
}
