#pragma once

#include <QHash>
#include <QMessageBox>
#include <QObject>

class QCheckBox;

// Keeps the open message boxes until they are closed and stores the
// "don't show anymore" choice of canned messages. Reached through the free
// functions of orvmessage.h; recreated when asked for after it was deleted.
class OrvMessagePrivate : public QObject
{
    Q_OBJECT

public:
    // The singleton, created when missing.
    static OrvMessagePrivate *instance();
    // The singleton or null, never creating it.
    static OrvMessagePrivate *existingInstance();

    ~OrvMessagePrivate() override;

    QMessageBox *message(QMessageBox::Icon icon, const QString &text, const QString &title,
                         const QString &detailedText, bool modal);
    // Null when the message is disabled and not forced.
    QMessageBox *messageById(QMessageBox::Icon icon, int id, bool showCheckBox, bool force,
                             const QString &title, bool modal);
    void raiseAll();

    QList<QMessageBox *> openBoxes() const;
    QCheckBox *checkBox(QMessageBox *box) const;

private slots:
    void onMsgDlgFinished(int result);

private:
    OrvMessagePrivate();

    struct Entry
    {
        QCheckBox *checkBox = nullptr;
        int id = 0;
    };

    static QMessageBox *newBox(QMessageBox::Icon icon, const QString &title, const QString &text);
    void open(QMessageBox *box, const Entry &entry, bool modal);

    QHash<QMessageBox *, Entry> m_boxes;
};
