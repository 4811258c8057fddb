#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

// Opens the font files that have just become active, to tell whether the
// scanner can take them. An open reads the whole file, which on a share
// that answers slowly takes minutes, and for ever where it stalls: each
// folder's files are opened in a thread of their own, so that neither the
// service thread nor the files of other folders wait for it. A thread held
// by a mount is left to end with the program. Made, used and told in the
// service thread.
class NewFontFileCheck : public QObject
{
    Q_OBJECT

public:
    explicit NewFontFileCheck(QObject *parent = nullptr);
    ~NewFontFileCheck() override;

    // Opens the files not being opened already.
    void check(const QStringList &paths);
    bool isChecking(const QString &path) const { return m_underWay.contains(path); }

    // Whether the scanner can take the file now or once it is whole (one
    // still being written); false, logged, for one it cannot open. From any
    // thread.
    static bool takes(const QString &path);

signals:
    // One folder's files: those for the scanner, and those passed over.
    void checked(const QStringList &taken, const QStringList &dropped);

private:
    struct Relay;

    void finish(const QStringList &taken, const QStringList &dropped);

    const std::shared_ptr<Relay> m_relay;
    QSet<QString> m_underWay;
};
