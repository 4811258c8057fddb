#pragma once

#include <QList>
#include <QString>

// The service's message boxes, all through one process-wide OrvMessagePrivate.
// Boxes are non-modal unless asked otherwise. Canned messages (by id) may carry
// a "don't show anymore" check box whose choice "messages.ini" keeps.

// An information box. The text is plain: it is escaped and each line break
// becomes a line of the rich-text box.
void showMessage(const QString &text, const QString &title = QString(),
                 const QString &detailedText = QString(), bool modal = false);
void showWarningMessage(const QString &text, const QString &title = QString(), bool modal = false);
// The canned message of the id, unless disabled in "messages.ini" and not forced.
void showMessageById(int id, bool showCheckBox, bool force = false,
                     const QString &title = QString(), bool modal = false);
// Raises every open box; does nothing while no box was ever shown.
void raiseAllMessages();

bool isMessageEnabled(int id);
// Keeps the choice in "messages.ini"; false with the system's reason when
// it could not be written.
bool setMessageEnabled(int id, bool enabled, QString *errorString = nullptr);
QString messageText(int id);
QList<int> messageIds();
QString messageSettingsKey(int id);
QString messagesIniPath();
QString defaultMessageTitle();
