#pragma once

#include "abstractasynchronouscommand.h"
#include "fontfilestates.h"
#include "libraryfilelooks.h"
#include "orvfontrepository.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QSqlError;

// Checks which font files of the library are still there and records the
// answer in each record; the changed records are stored together, and the
// repository's change signal lets the groups follow.
//
// Asked to (setChecksContents), it also tells the faces whose file now
// holds other bytes than those analysed (a newer version copied over it):
// a file whose stamp is another than when it was analysed is hashed and
// compared with the stored file hash. The times of a share come from its
// own clock, which may run behind or ahead of this machine's: only a file
// without such a stamp (analysed by an earlier version) is judged by its
// inode change time against the date of its analysis. A changed file is decided on once it
// has been left alone (recheckMs() tells when to look again at one still
// being written), and every face of a collection from that one look at its
// file: a face the new version no longer holds (a collection replaced by a
// file of fewer faces) is removed. The stamps of files found unchanged are
// kept, so that a later check looks again only at what moved since. On a
// volume that ignores letter case, a record follows its file renamed to
// another case of its name, and a second record of that one file goes.
// Files on shares are read by a child (LibraryFileLooks): one that does not
// answer leaves its files as they were, never gone nor changed.
class UpdateFileExistsCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    // File name to the stamp it had when last found unchanged; kept between
    // checks by the keeper of file states.
    using FileStamps = orvane::systemfm::FontFileStates::FileStamps;
    using AnalysedFiles = orvane::systemfm::FontFileStates::AnalysedFiles;

    // The progress total is the number of fonts at this moment.
    explicit UpdateFileExistsCommand(OrvFontRepositoryPtr repository);
    ~UpdateFileExistsCommand() override;

    // Before start(): the stamps of the last check, and what each file held
    // when analysed.
    void setChecksContents(const FileStamps &knownStamps, const AnalysedFiles &analysed);
    // Before start(): asked before each write whether another program holds
    // the library now (and why), without waiting; a write it finds held is
    // refused at once, as the store would refuse it after its busy time.
    void setHeldProbe(std::function<bool(QSqlError *)> probe);

    // After the end: the ids of the faces whose file changed, and the
    // stamps of the files found unchanged.
    QList<int> changedFontIds() const;
    FileStamps fileStamps() const;
    // The files found to hold what their faces were analysed from, with the
    // stamp they have now; a changed file keeps what it had.
    AnalysedFiles analysedFiles() const;
    // How long until the changed files still being written have been left
    // alone, when a check is to look at them again; 0 when none is.
    qint64 recheckMs() const;
    // Why the store refused records this check changed (another program
    // holding the library, a full disk); empty when it took them all. The
    // refused records are left as stored and their files unstamped, so
    // that the next check finds the same and writes it then.
    QString storeRefusal() const;
    // Whether a share did not answer for some files, which were left as
    // they were: a check after LibraryFileLooks::HeldMountMs looks again.
    bool leftUnanswered() const;

    void operator()() override;

private:
    // A file's state is also kept under the name it is listed under.
    static void followNamesAsWritten(const QList<StaticFontPtr> &fonts, QHash<QString, LibraryFileLooks::State> *states,
                                     QList<StaticFontPtr> *renamed, QHash<StaticFontPtr, QString> *oldNames,
                                     QList<StaticFontPtr> *duplicates);

    const OrvFontRepositoryPtr m_repository;
    bool m_checksContents = false;
    FileStamps m_stamps;
    AnalysedFiles m_analysed;
    QList<int> m_changedFontIds;
    qint64 m_recheckMs = 0;
    bool m_leftUnanswered = false;
    QString m_storeRefusal;
    std::function<bool(QSqlError *)> m_heldProbe;
};

using UpdateFileExistsCommandPtr = QSharedPointer<UpdateFileExistsCommand>;
