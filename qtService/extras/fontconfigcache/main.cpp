// orvfontconfigcache: brings fontconfig's caches up to date, as fc-cache
// does, where fc-cache is not installed. The service runs it as a child so
// that a scan of thousands of fonts, or one held by a file that never
// answers, can be ended at once; a scan in the service itself cannot be.
//
// Usage: orvfontconfigcache [--skip folder]... [-f folder...]
//        orvfontconfigcache --picture managed-folder temporary-folder [--caches-only] [--skip folder]...
//        orvfontconfigcache --folders user-fonts managed temporary snippet-folder config-home
//        orvfontconfigcache --open
//        orvfontconfigcache --share mount-point
// With -f the folders named are scanned anew, then every folder fontconfig
// reads whose cache is not valid. With --picture the folders whose cache is
// not valid are scanned, and what fontconfig lists (the service's link
// folders named) is written to the standard output for the service; with
// --caches-only nothing is scanned, and where a cache is not valid the
// picture tells the folders and configuration alone. Folders
// named with --skip, and those inside them, are not read at all. With
// --folders it watches the folders fontconfig reads for the service on
// local file systems (FontFoldersProcess), with --open it opens the new
// local fonts the service names to tell which the scanner can take
// (NewFontFileCheck): both told and
// telling through their standard input and output, until the service closes
// their input. With --share it is the worker of the share mounted there
// (ShareWorkers): it watches the share's font folders, makes fontconfig's
// caches of them, opens its new fonts, walks what the scanner searches,
// looks at the library's files and reads font files there, as the service
// asks, until the service closes its input. A look held by a mount holds this child,
// never the service.

#include "findfontfilescommand.h"
#include "orvmounttable.h"
#include "orvpaths.h"
#include "fontconfiglibrary.h"
#include "fontconfigpaths.h"
#include "fontconfigsharerounds.h"
#include "fontfoldersprocess.h"
#include "fontopenthreads.h"
#include "libraryfilelooks.h"
#include "sharelock.h"
#include "shareworkers.h"

#include <QCoreApplication>
#include <QFile>
#include <QPair>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The child's name as ps and top show it, and its threads inherit: which of
// the service's children a mount holds is seen at a glance.
void nameChild(const char *name)
{
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

// Walks the files and folders a Find names, telling each find.
void find(const QVariantList &values)
{
    using orvane::systemfm::FontFoldersChannel;
    FindFontFilesCommand command(values.value(1).toStringList(), values.value(0).toInt(), values.value(2).toBool());
    // Each with its stamp: the service looks at nothing on a share itself.
    using orvane::systemfm::FileStamp;
    // A service that has gone ends the walk.
    QObject::connect(&command, &FindFontFilesCommand::fontFilesFound, [&command](const FontFileFaceIndexList &faces) {
        const QString &path = faces.first().first;
        if (!FontFoldersChannel::tell(FontFoldersChannel::Found, {path, faces.size(), FileStamp::of(path).toBytes()}))
            command.cancel();
    });
    QObject::connect(&command, &FindFontFilesCommand::failedFontFileFound, [&command](const QString &path, int error) {
        if (!FontFoldersChannel::tell(FontFoldersChannel::Refused, {path, error, FileStamp::of(path).toBytes()}))
            command.cancel();
    });
    command.walk();
}

// Opens the new fonts an Open names, one after another, and tells for each
// whether the scanner can take it.
void open(const QVariantList &values)
{
    using orvane::systemfm::FontFoldersChannel;
    using orvane::systemfm::FontOpenThreads;
    const QStringList paths = values.value(0).toStringList();
    for (const QString &path : paths) {
        orvane::systemfm::FileStamp stamp;
        const bool taken = FontOpenThreads::takes(path, &stamp);
        if (!FontFoldersChannel::tell(FontFoldersChannel::Opened,
                                      {taken ? QStringList{path} : QStringList(), taken ? QStringList() : QStringList{path},
                                       FontFoldersChannel::fromStamps({{path, stamp}})}))
            return;
    }
}

// The Type 1 companions of the fonts listed, looked for here, where a
// look may wait for the share.
void addCompanions(orvane::systemfm::FontconfigPicture *listed)
{
    const QSet<QString> fonts = listed->permanent;
    for (const QString &font : fonts) {
        const QStringList files = orvane::systemfm::FontconfigPaths::filesOf(font);
        for (int i = 1; i < files.size(); ++i)
            listed->permanent.insert(files.at(i));
    }
}

// Makes fontconfig's caches of a share's folders (and of the folders
// inside them alone), the folders named anew first, RoundLanes at a time,
// and tells what each lists as soon as it is made (fonts, with the Type 1
// companions beside them), then what they all list, folders included.
void round(const QVariantList &values)
{
    using orvane::systemfm::FontFoldersChannel;
    using orvane::systemfm::FontconfigLibrary;
    using orvane::systemfm::FontconfigPicture;
    const QStringList only = values.value(0).toStringList();
    FontconfigPicture listed;
    std::atomic<bool> gone{false};
    const qint64 request = FontFoldersChannel::answering();
    const bool made = FontconfigLibrary::makeCachesAtOnce(
        values.value(1).toStringList(), only, orvane::systemfm::FontconfigShareRounds::RoundLanes,
        [&gone, request] {
            // Each thread, which the service looks at in /proc to tell a
            // slow share, answers the round.
            FontFoldersChannel::answerAs(request);
            if (!FontFoldersChannel::tell(FontFoldersChannel::RoundBegun, {qint64(::syscall(SYS_gettid))}))
                gone = true;
        },
        [&gone](const QString &folder, const FontconfigPicture &folderListed) {
            FontconfigPicture told = folderListed;
            addCompanions(&told);
            told.valid = true;
            if (!gone && !FontFoldersChannel::tell(FontFoldersChannel::RoundFolder, {folder, told.toBytes()}))
                gone = true;
        },
        &listed);
    addCompanions(&listed);
    listed.scannedFolders = only;
    listed.valid = true;
    FontFoldersChannel::tell(FontFoldersChannel::RoundDone, {made, listed.toBytes()});
}

// One thread of a share's worker: the questions given to it, one at a
// time in the order given. A question held by the share holds this thread
// alone.
class Lane
{
public:
    explicit Lane(std::function<void(qint32, const QVariantList &)> answer)
        : m_answer(std::move(answer))
    {
        // Never joined: a thread the share holds ends with the process, once
        // the share answers.
        std::thread([this] { run(); }).detach();
    }

    void give(qint64 request, qint32 kind, const QVariantList &values)
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_questions.push_back({request, kind, values});
        m_changed.notify_one();
    }

    void cancel(qint64 request)
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        for (auto it = m_questions.begin(); it != m_questions.end(); ++it) {
            if (it->request == request) {
                m_questions.erase(it);
                break;
            }
        }
    }

private:
    struct Question {
        qint64 request;
        qint32 kind;
        QVariantList values;
    };

    void run()
    {
        for (;;) {
            Question next;
            {
                std::unique_lock<std::mutex> locker(m_mutex);
                m_changed.wait(locker, [this] { return !m_questions.empty(); });
                next = m_questions.front();
                m_questions.pop_front();
            }
            using orvane::systemfm::FontFoldersChannel;
            // Named by its work: ps, top and the share's own log show what
            // waits for it.
            nameChild(next.kind == FontFoldersChannel::Find        ? "orvane find"
                          : next.kind == FontFoldersChannel::Read  ? "orvane read"
                          : next.kind == FontFoldersChannel::Round ? "orvane round"
                          : next.kind == FontFoldersChannel::Open  ? "orvane open"
                                                                   : "orvane look");
            FontFoldersChannel::answerAs(next.request);
            m_answer(next.kind, next.values);
            FontFoldersChannel::tell(FontFoldersChannel::Done);
            FontFoldersChannel::answerAs(0);
        }
    }

    const std::function<void(qint32, const QVariantList &)> m_answer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Question> m_questions;
};

// The folders on the share that fontconfig reads, watched and polled for
// the service on a thread of their own with its own event loop: a look the
// share holds holds that thread alone. One Watch is answered at a time, for
// as long as the service keeps it: a newer one ends the one before with
// Done, and a Cancel of it ends the watching.
class FolderWatch : public QObject
{
public:
    FolderWatch()
    {
        // Never joined, as the lanes.
        auto *thread = new QThread;
        thread->start();
        moveToThread(thread);
        QMetaObject::invokeMethod(this, [] { nameChild("orvane folders"); }, Qt::QueuedConnection);
    }

    // A Watch not yet begun is replaced by a newer one, and ended at once
    // (the service hears each Watch until it ends): a share that holds this
    // thread keeps the newest alone.
    void watch(qint64 request, const QVariantList &values)
    {
        qint64 replaced = 0;
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            replaced = std::exchange(m_next, {request, values}).first;
            if (!std::exchange(m_takeAsked, true))
                QMetaObject::invokeMethod(this, [this] { takeNext(); }, Qt::QueuedConnection);
        }
        if (replaced != 0) {
            using orvane::systemfm::FontFoldersChannel;
            FontFoldersChannel::answerAs(replaced);
            FontFoldersChannel::tell(FontFoldersChannel::Done);
            FontFoldersChannel::answerAs(0);
        }
    }

    void cancel(qint64 request)
    {
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            if (m_next.first == request)
                m_next = {};
        }
        QMetaObject::invokeMethod(
            this,
            [this, request] {
                if (request != m_request)
                    return;
                delete std::exchange(m_worker, nullptr);
                m_request = 0;
                orvane::systemfm::FontFoldersChannel::answerAs(0);
            },
            Qt::QueuedConnection);
    }

private:
    void takeNext()
    {
        QPair<qint64, QVariantList> next;
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            next = std::exchange(m_next, {});
            m_takeAsked = false;
        }
        if (next.first != 0)
            onWatch(next.first, next.second);
    }

    void onWatch(qint64 request, const QVariantList &values)
    {
        using orvane::systemfm::FontFoldersChannel;
        using orvane::systemfm::FontFoldersProcess;
        if (m_request != 0) {
            FontFoldersChannel::answerAs(m_request);
            FontFoldersChannel::tell(FontFoldersChannel::Done);
        }
        m_request = request;
        FontFoldersChannel::answerAs(request);
        if (!m_worker)
            m_worker = FontFoldersProcess::makeChildWorker(FontFoldersProcess::ownFoldersOf(values.value(10)), this);
        const int limit = values.value(9).toInt();
        if (limit >= 0)
            m_worker->setWatchLimit(limit);
        FontFoldersProcess::takeWatch(m_worker, values);
    }

    std::mutex m_mutex;
    QPair<qint64, QVariantList> m_next;
    bool m_takeAsked = false;
    // On the thread: the Watch answered, and its worker.
    qint64 m_request = 0;
    orvane::systemfm::FontFoldersWorker *m_worker = nullptr;
};

// The worker of the share mounted at point: answers the service's
// questions until it closes the worker's input.
int serveShare(const QString &point)
{
    using orvane::systemfm::FontFoldersChannel;
    if (!point.isEmpty() && !orvane::systemfm::ShareLock::hold(point))
        qWarning().noquote() << "The lock of the share" << point << "cannot be taken:"
                             << orvane::systemfm::ShareLock::lockPath(point);
    if (!FontFoldersChannel::tell(FontFoldersChannel::ShareReady, {orvane::systemfm::ShareWorkers::Version}))
        return 1;
    const auto answer = [](qint32 kind, const QVariantList &values) {
        switch (kind) {
        case FontFoldersChannel::Find:
            find(values);
            break;
        case FontFoldersChannel::Look:
        case FontFoldersChannel::ReadContents:
            LibraryFileLooks::answer(kind, values);
            break;
        case FontFoldersChannel::Read:
            orvane::systemfm::ShareWorkers::answerRead(values);
            break;
        case FontFoldersChannel::Round:
            round(values);
            break;
        case FontFoldersChannel::Open:
            open(values);
            break;
        default:
            break;
        }
    };
    // Reads for the window and requests on one, new fonts opened on
    // another, walks and looks on a third, fontconfig's rounds, which may
    // take minutes on a slow share, on a fourth, and the watch of its
    // folders on a fifth.
    auto *reads = new Lane(answer);
    auto *opens = new Lane(answer);
    auto *walks = new Lane(answer);
    auto *rounds = new Lane(answer);
    auto *folders = new FolderWatch;
    const int code = FontFoldersChannel::serve([reads, opens, walks, rounds, folders](const FontFoldersChannel::Message &message) {
        const QVariantList &values = message.values;
        if (message.kind == FontFoldersChannel::Request) {
            const qint64 request = values.value(0).toLongLong();
            const qint32 kind = values.value(1).toInt();
            if (request == 0)
                return;
            if (kind == FontFoldersChannel::Watch) {
                folders->watch(request, values.value(2).toList());
                return;
            }
            Lane *lane = kind == FontFoldersChannel::Read    ? reads
                : kind == FontFoldersChannel::Open  ? opens
                : kind == FontFoldersChannel::Round ? rounds
                                                    : walks;
            lane->give(request, kind, values.value(2).toList());
        } else if (message.kind == FontFoldersChannel::Cancel) {
            for (Lane *lane : {reads, opens, walks, rounds})
                lane->cancel(values.value(0).toLongLong());
            folders->cancel(values.value(0).toLongLong());
        }
    });
    // Not through the lanes' ends: one a share holds would hold this exit,
    // which the kernel lets happen once the share answers.
    std::fflush(stderr);
    ::_exit(code);
}

// Takes each "option folder" pair out of the arguments; a last option
// without its folder leaves the arguments asking for the usage.
QStringList takeFolders(QStringList *arguments, const QString &option)
{
    QStringList folders;
    for (int i = arguments->indexOf(option); i >= 0; i = arguments->indexOf(option)) {
        if (i + 1 >= arguments->size()) {
            *arguments = QStringList{QStringLiteral("--usage")};
            break;
        }
        folders.append(arguments->at(i + 1));
        arguments->erase(arguments->begin() + i, arguments->begin() + i + 2);
    }
    return folders;
}

} // namespace

int main(int argc, char **argv)
{
    // Started while its parent acts as another user (a test run as
    // nobody), the child takes that user wholly: Qt refuses a program whose
    // real and effective users differ.
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
        if (::setresgid(::getegid(), ::getegid(), ::getegid()) != 0
            || ::setresuid(::geteuid(), ::geteuid(), ::geteuid()) != 0)
            return 3;
    }
    using orvane::systemfm::FontconfigLibrary;
    using orvane::systemfm::FontconfigPicture;
    orv::useFileNameBytes();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--folders")) {
        if (arguments.size() != 6) {
            std::fprintf(stderr,
                         "Usage: %s --folders user-fonts managed temporary snippet-folder config-home\n", argv[0]);
            return 2;
        }
        nameChild("orvane folders");
        QCoreApplication app(argc, argv);
        orvane::systemfm::FontFoldersChannel::forwardLog();
        orvane::systemfm::FontFoldersProcess::OwnFolders own;
        own.userFonts = arguments.at(1);
        own.managed = arguments.at(2);
        own.temporary = arguments.at(3);
        own.snippetFolder = arguments.at(4);
        own.configHome = arguments.at(5);
        return orvane::systemfm::FontFoldersProcess::runChild(own);
    }
    using orvane::systemfm::FontFoldersChannel;
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--share")) {
        nameChild("orvane share");
        QCoreApplication app(argc, argv);
        FontFoldersChannel::forwardLog();
        return serveShare(arguments.at(1));
    }
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--open")) {
        nameChild("orvane open");
        QCoreApplication app(argc, argv);
        FontFoldersChannel::forwardLog();
        orvane::systemfm::FontOpenThreads threads;
        QObject::connect(&threads, &orvane::systemfm::FontOpenThreads::checked,
                         [](const QStringList &taken, const QStringList &dropped,
                            const orvane::systemfm::FontFileStates::FileStamps &stamps) {
                             FontFoldersChannel::tell(FontFoldersChannel::Opened,
                                                      {taken, dropped, FontFoldersChannel::fromStamps(stamps)});
                         });
        return FontFoldersChannel::serve([&threads](const FontFoldersChannel::Message &message) {
            if (message.kind == FontFoldersChannel::Open)
                threads.check(message.values.value(0).toStringList());
        });
    }
    // Folders left out wherever they stand: the service reads a slow one on
    // its own, and a share's by the share's worker.
    const QStringList skipped = takeFolders(&arguments, QStringLiteral("--skip"));
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--picture")) {
        const bool cachesOnly = arguments.removeAll(QStringLiteral("--caches-only")) > 0;
        if (arguments.size() != 3) {
            std::fprintf(stderr,
                         "Usage: %s --picture managed-folder temporary-folder [--caches-only] [--skip folder]...\n",
                         argv[0]);
            return 2;
        }
        const FontconfigPicture picture
            = FontconfigLibrary::readPicture(arguments.at(1), arguments.at(2), cachesOnly, skipped);
        if (!picture.valid && !cachesOnly)
            return 1;
        const QByteArray bytes = picture.toBytes();
        return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
                && std::fflush(stdout) == 0
            ? 0
            : 1;
    }
    if (!arguments.isEmpty() && arguments.first() != QLatin1String("-f")) {
        std::fprintf(stderr,
                     "Usage: %s [--skip folder]... [-f folder...]\n"
                     "       %s --picture managed-folder temporary-folder [--caches-only] [--skip folder]...\n"
                     "       %s --folders user-fonts managed temporary snippet-folder config-home\n"
                     "       %s --open\n"
                     "       %s --share mount-point\n",
                     argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    return FontconfigLibrary::makeCaches(arguments.mid(1), skipped) ? 0 : 1;
}
