#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace orvane {
namespace systemfm {

// What the user is told of a font folder whose file system answers slowly,
// not at all or with an error, and of its return: each change of its state
// once, whichever look found it (the watcher's polls, fontconfig's reads),
// never once per look. Lives in the strategy's thread.
class FontFolderNotices : public QObject
{
    Q_OBJECT

public:
    enum State {
        Answers,
        // A read waits long for the file system.
        Slow,
        // Nothing has come from the file system for long.
        Stalled,
        // The file system answers with an error.
        Failed
    };

    explicit FontFolderNotices(QObject *parent = nullptr);

    // The folder's state as a look found it. detail says what was seen:
    // for Failed the system's reason, for the others what the look waited
    // for or how long it took; it does not make a change of its own but
    // for Failed, where another reason is one.
    void tell(const QString &folder, State state, const QString &detail = QString());
    // A failure by its errno.
    void tellFailed(const QString &folder, int error);

signals:
    // The text for the user, each change once; it is also in the debug log.
    void told(const QString &text);

private:
    struct Known {
        State state = Answers;
        QString detail;
    };
    QHash<QString, Known> m_folders;
};

} // namespace systemfm
} // namespace orvane
