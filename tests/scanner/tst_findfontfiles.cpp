/*
 * Runs the font file search over small trees built for each case and compares what it reports: the
 * faces found, the files refused with their reasons, and the state it ends in. Most cases go
 * through runSearch(), which collects the signals of one command until it has finished; cases that
 * must cancel or look while a search is running drive the command themselves. The fonts come from
 * one folder that initTestCase() fills by script before the other tests, and copyFont() puts
 * copies of them under the names a case needs. The share cases use a mount whose operations can be
 * made to stall, and check that neither a search nor a cancel waits for it.
 */
#include "orvtest.h"
#include "testwait.h"

#include "findfontfilescommand.h"
#include "asnobody.h"
#include "fontfilestates.h"
#include "messagecapture.h"
#include "orvsharefilereader.h"
#include "shareworkers.h"
#include "slowmount.h"
#include "testprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// What one search reported, in order.
struct SearchResult
{
    // One entry for each signal, so a test can also check how faces are grouped: a collection of
    // three faces arrives as one list of three, not as three lists.
    QList<FontFileFaceIndexList> found;
    QList<QPair<QString, int>> failed;
    AbstractAsynchronousCommand::State state = AbstractAsynchronousCommand::Idle;

    // Joins the lists in the order they were reported, for tests that care about the faces and not
    // about their grouping.
    FontFileFaceIndexList faces() const
    {
        FontFileFaceIndexList all;
        for (const FontFileFaceIndexList &list : found)
            all += list;
        return all;
    }
};

// Starts one search, waits for its end and returns what it reported. The handlers are connected
// directly, so they run in the thread that emits, before the search goes on; this is what lets
// onFound cancel at an exact point. onFound is called with the mutex held, so it must not bring
// about another report in the same thread, which would wait for that mutex for ever.
SearchResult runSearch(const QStringList &paths, int maxDepth = 0,
                       std::function<void(FindFontFilesCommand *)> onFound = nullptr, bool rootsAreFiles = false)
{
    // The result and the mutex are declared before the command, so the command is destroyed first
    // and its handlers never outlive what they refer to.
    SearchResult result;
    QMutex mutex;
    FindFontFilesCommand command(paths, maxDepth, rootsAreFiles);
    QObject::connect(&command, &FindFontFilesCommand::fontFilesFound, &command,
                     [&](const FontFileFaceIndexList &list) {
                         QMutexLocker locker(&mutex);
                         result.found.append(list);
                         if (onFound)
                             onFound(&command);
                     },
                     Qt::DirectConnection);
    QObject::connect(&command, &FindFontFilesCommand::failedFontFileFound, &command,
                     [&](const QString &file, int error) {
                         QMutexLocker locker(&mutex);
                         result.failed.append(qMakePair(file, error));
                     },
                     Qt::DirectConnection);
    command.start();
    command.waitForFinished();
    // Read only after the wait, when the state is the final one: Finished, Canceled or Failed.
    result.state = command.state();
    return result;
}

} // namespace

class TestFindFontFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The script writes its fonts into m_fonts, so the folder must exist first. If the script
        // fails, its own error output becomes the message of the test.
        QVERIFY(m_fonts.isValid());
        const orvtest::ProcessResult made
            = orvtest::runFixtureScript(QStringLiteral("make_scanner_fonts.py"), {m_fonts.path()});
        QVERIFY2(made.ok(), made.errors.constData());
    }

    // A tree with every kind of entry the walk must tell apart.
    void walkTree()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Fonts");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Sub/Deeper")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.hiddenfolder")));
        // The capitals in this ending and in "MiXed Case.TtF" check that endings are matched
        // without regard to case and that the reported path keeps the spelling on disk.
        copyFont("three.ttc", root + QStringLiteral("/Sub/Three.TTC"));
        copyFont("Plain.ttf", root + QStringLiteral("/Sub/Deeper/MiXed Case.TtF"));
        copyFont("Plain.ttf", root + QStringLiteral("/.hidden.ttf"));
        copyFont("Plain.ttf", root + QStringLiteral("/.hiddenfolder/Plain.ttf"));
        copyFont("Plain.ttf", root + QStringLiteral("/plain.afm"));   // opens, but not activatable
        copyFont("Plain.ttf", root + QStringLiteral("/plain.dfont"));
        copyFont("dotname.ttf", root + QStringLiteral("/dotname.ttf"));
        copyFont("nops.ttf", root + QStringLiteral("/nops.ttf"));
        copyFont("dotnops.ttf", root + QStringLiteral("/dotnops.ttf"));
        // The ending alone makes this file a candidate, so it must be refused with a reason; a
        // file whose ending is not looked for would be passed over without one.
        writeFile(root + QStringLiteral("/x.ttf"), "this is not a font");
        writeFile(root + QStringLiteral("/empty.otf"), "");
        // A link back to the root and one to a folder walked anyway: each
        // folder is walked once.
        QVERIFY(QFile::link(root, root + QStringLiteral("/Sub/loop")));
        QVERIFY(QFile::link(root + QStringLiteral("/Sub/Deeper"), root + QStringLiteral("/Again")));
        QVERIFY(QFile::link(root + QStringLiteral("/missing.ttf"), root + QStringLiteral("/broken.ttf")));
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.ttf")).constData(), 0600), 0);

        const SearchResult result = runSearch({root});
        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);

        // Sorted by name: "Again" (the linked Deeper) comes first and takes
        // the folder; "Sub/Deeper" is then skipped.
        const QString mixed = root + QStringLiteral("/Again/MiXed Case.TtF");
        const QString ttc = root + QStringLiteral("/Sub/Three.TTC");
        QCOMPARE(result.found.size(), 2);
        // Exactly two lists for the whole tree: the plain font under the link's path and the
        // collection with faces 0, 1 and 2. The hidden file, the hidden folder, plain.afm and
        // plain.dfont must appear neither here nor among the failures.
        QCOMPARE(result.found.at(0), (FontFileFaceIndexList{{mixed, 0}}));
        QCOMPARE(result.found.at(1), (FontFileFaceIndexList{{ttc, 0}, {ttc, 1}, {ttc, 2}}));

        // The comparison covers the order as well as the reasons, so the entries stand sorted by
        // name. The broken link is reported under its own path, not under that of its missing
        // target. dotnops.ttf has both faults, and the PostScript name is the one reported.
        const QList<QPair<QString, int>> failed{
            {root + QStringLiteral("/broken.ttf"), FindFontFilesCommand::CannotBeRead},
            {root + QStringLiteral("/dotname.ttf"), FindFontFilesCommand::HiddenFontName},
            {root + QStringLiteral("/dotnops.ttf"), FindFontFilesCommand::EmptyPostScriptName},
            {root + QStringLiteral("/empty.otf"), FindFontFilesCommand::EmptyFile},
            {root + QStringLiteral("/nops.ttf"), FindFontFilesCommand::EmptyPostScriptName},
            {root + QStringLiteral("/pipe.ttf"), FindFontFilesCommand::NotRegularFile},
            {root + QStringLiteral("/x.ttf"), FindFontFilesCommand::NotAFont}};
        QCOMPARE(result.failed, failed);
    }

    // Type 1 fonts in the Linux form are found with one face each; a pair
    // with a Windows metrics file is found once, by that file.
    void type1Forms()
    {
        QTemporaryDir dir;
        const QString urw = QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular");
        QVERIFY(QFile::copy(urw + QStringLiteral(".t1"), dir.filePath(QStringLiteral("Linux.t1"))));
        QVERIFY(QFile::copy(urw + QStringLiteral(".afm"), dir.filePath(QStringLiteral("Linux.afm"))));
        QVERIFY(QFile::copy(urw + QStringLiteral(".t1"), dir.filePath(QStringLiteral("Pair.pfb"))));
        // The metrics file is empty on purpose. As the file that stands for the pair it is still
        // found with one face, where an ordinary font file of no bytes, such as empty.otf in
        // walkTree(), is refused.
        writeFile(dir.filePath(QStringLiteral("Pair.pfm")), QByteArray());
        const QString tex = QStringLiteral("/usr/share/fonts/X11/Type1/qagr.pfb");
        QVERIFY2(QFileInfo::exists(tex), "tex-gyre is missing: run scripts/install-deps.sh");

        const SearchResult result = runSearch({dir.path(), tex});
        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);
        // Linux.afm and Pair.pfb must not show up as faces or as failures: each belongs to a font
        // that is already reported by its other file. The third face comes from a root that is a
        // single file outside the temporary folder.
        QCOMPARE(result.faces(), (FontFileFaceIndexList{{dir.filePath(QStringLiteral("Linux.t1")), 0},
                                                        {dir.filePath(QStringLiteral("Pair.pfm")), 0},
                                                        {tex, 0}}));
        QCOMPARE(result.failed, (QList<QPair<QString, int>>{}));
    }

    // Names that are no UTF-8 are kept as their bytes: such a font is found
    // under a name that reaches it, in a walked folder, in a folder of such a
    // name and as a root that fontconfig listed; other files are passed over.
    void namesInNoEncoding()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Fonts");
        QVERIFY(QDir().mkpath(root));
        copyFont("Plain.ttf", root + QStringLiteral("/good.ttf"));
        const QByteArray folder = QFile::encodeName(root);
        // The byte 0xff cannot occur in UTF-8, so the folder is made with the system call and raw
        // bytes. In these literals a hex escape takes in all hex digits that follow it, so the
        // character after it must not be one; here it is a slash, a dot or the end.
        QCOMPARE(::mkdir((folder + QByteArrayLiteral("/sub\xff")).constData(), 0700), 0);
        for (const QByteArray &name : {QByteArrayLiteral("/bad\xff.ttf"), QByteArrayLiteral("/notes\xfe.txt"),
                                       QByteArrayLiteral("/sub\xff/inner\xe9.ttf")}) {
            // The font is copied under a plain name first and then renamed by its bytes, so that
            // making the odd name does not depend on Qt's conversion, which is what is being
            // tested.
            copyFont("Plain.ttf", root + QStringLiteral("/tmp"));
            QCOMPARE(::rename(QFile::encodeName(root + QStringLiteral("/tmp")).constData(), (folder + name).constData()), 0);
        }
        const QString bad = QFile::decodeName(folder + QByteArrayLiteral("/bad\xff.ttf"));
        const QString inner = QFile::decodeName(folder + QByteArrayLiteral("/sub\xff/inner\xe9.ttf"));
        QVERIFY(QFileInfo::exists(bad));
        // The decoded name must turn back into the same bytes. Without that, the paths expected
        // below would name no file, and comparing them with the found ones would prove nothing.
        QCOMPARE(QFile::encodeName(bad), folder + QByteArrayLiteral("/bad\xff.ttf"));

        SearchResult result = runSearch({root});
        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);
        FontFileFaceIndexList faces = result.faces();
        // Both lists are sorted before they are compared, since this test is about which names are
        // found and not about where such bytes fall in the order of the walk.
        std::sort(faces.begin(), faces.end());
        FontFileFaceIndexList expected{{root + QStringLiteral("/good.ttf"), 0}, {bad, 0}, {inner, 0}};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(faces, expected);
        QCOMPARE(result.failed, (QList<QPair<QString, int>>{}));

        result = runSearch({bad});
        QCOMPARE(result.faces(), (FontFileFaceIndexList{{bad, 0}}));
        QCOMPARE(result.failed, (QList<QPair<QString, int>>{}));
    }

    // One file as the root: accepted with its faces, or refused with why.
    void singleFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("faces");
        // A refusal of 0 means that the file is accepted; singleFile() then requires that nothing
        // was refused. Otherwise the number is the one reason expected for the path.
        QTest::addColumn<int>("refusal");
        QTest::newRow("plain") << "Plain.ttf" << 1 << 0;
        QTest::newRow("collection") << "three.ttc" << 3 << 0;
        QTest::newRow("dot family") << "dotname.ttf" << 0 << int(FindFontFilesCommand::HiddenFontName);
        QTest::newRow("no PostScript name") << "nops.ttf" << 0 << int(FindFontFilesCommand::EmptyPostScriptName);
        QTest::newRow("both") << "dotnops.ttf" << 0 << int(FindFontFilesCommand::EmptyPostScriptName);
        // The name table names the face; FreeType only rejects its blanks.
        QTest::newRow("PostScript name with blanks") << "blankps.ttf" << 1 << 0;
    }

    void singleFile()
    {
        QFETCH(QString, file);
        QFETCH(int, faces);
        QFETCH(int, refusal);
        const QString path = m_fonts.filePath(file);
        const SearchResult result = runSearch({path});
        QCOMPARE(result.faces().size(), faces);
        // The size was compared just above and a mismatch leaves the test there, so at() stays in
        // range. For three.ttc the faces must be (path, 0), (path, 1) and (path, 2), in that
        // order.
        for (int face = 0; face < faces; ++face)
            QCOMPARE(result.faces().at(face), qMakePair(path, face));
        if (refusal)
            QCOMPARE(result.failed, (QList<QPair<QString, int>>{{path, refusal}}));
        else
            QVERIFY(result.failed.isEmpty());
    }

    void rootsAndDepth_data()
    {
        // The roots and files are written relative to the temporary folder, so an empty root is
        // that folder itself. A depth of 0 sets no limit.
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<QStringList>("files");

        const QString top = QStringLiteral("/Top.ttf");
        const QString one = QStringLiteral("/a/One.ttf");
        const QString two = QStringLiteral("/a/b/Two.ttf");
        // Sorted by name, capitals first; a limit of n lists the folders up
        // to n levels below the root.
        QTest::newRow("folder, no limit") << QStringList{""} << 0 << QStringList{top, one, two};
        // Depth 1 lists the root and /a but not /a/b, which lies two levels down, so Two.ttf is
        // missing; with depth 2 it is found again.
        QTest::newRow("folder, depth 1") << QStringList{""} << 1 << QStringList{top, one};
        QTest::newRow("folder, depth 2") << QStringList{""} << 2 << QStringList{top, one, two};
        QTest::newRow("file root") << QStringList{two} << 0 << QStringList{two};
        QTest::newRow("same root twice") << QStringList{"/a", "/a"} << 0 << QStringList{one, two};
        // Roots are walked in the order given, so Two.ttf comes first although /a sorts before
        // /a/b. When /a is walked next, its folder b has been taken already and only One.ttf is
        // added.
        QTest::newRow("nested roots") << QStringList{"/a/b", "/a"} << 0 << QStringList{two, one};
        QTest::newRow("missing root") << QStringList{"/nothing"} << 0 << QStringList{};
    }

    void rootsAndDepth()
    {
        QFETCH(QStringList, roots);
        QFETCH(int, maxDepth);
        QFETCH(QStringList, files);

        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/a/b")));
        for (const char *file : {"/Top.ttf", "/a/One.ttf", "/a/b/Two.ttf"})
            copyFont("Plain.ttf", dir.path() + QLatin1String(file));
        QStringList paths;
        for (const QString &root : roots)
            paths.append(dir.path() + root);

        const SearchResult result = runSearch(paths, maxDepth);
        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);
        QStringList reported;
        // Cuts the temporary folder off the front, so that "<folder>/a/One.ttf" becomes
        // "/a/One.ttf" and can be compared with the expected lists.
        for (const FontFileFaceIndex &face : result.faces())
            reported.append(face.first.mid(dir.path().size()));
        QCOMPARE(reported, files);
    }

    // A FIFO given as a root is not opened (which would block the walk).
    void fifoRoot()
    {
        QTemporaryDir dir;
        const QString pipe = dir.path() + QStringLiteral("/pipe.ttf");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const SearchResult result = runSearch({pipe});
        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);
        QVERIFY(result.found.isEmpty());
        QCOMPARE(result.failed, (QList<QPair<QString, int>>{{pipe, FindFontFilesCommand::NotRegularFile}}));
    }

    // Entries named as fonts that cannot be opened as font files are each
    // refused once with the reason, quickly and without reading them; a
    // folder named as a font is a folder and is walked. Searched as a user
    // who is not root, who may read what its permissions deny.
    void oddEntriesRefusedOnce()
    {
        QTemporaryDir dir;
        // A QTemporaryDir is open to its owner alone. Another user needs the read right to list it
        // and the execute right to reach what is in it; without them the search would see none of
        // the entries below.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ReadOther
                                                      | QFileDevice::ExeOther));
        const QString root = dir.path();
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/x.ttf")).constData(), 0644), 0);
        writeFile(root + QStringLiteral("/e.otf"), "");
        copyFont("Plain.ttf", root + QStringLiteral("/c.ttf"));
        // No rights for anyone, so that opening fails with a permission error for the user the
        // search runs as.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/c.ttf"), QFileDevice::Permissions()));
        QFile sparse(root + QStringLiteral("/z.ttf"));
        // Two GiB is above the limit of 1024 MB that the error text names. The file is sparse, so
        // it takes up hardly any disk space, yet reading it would still fill memory with zeros.
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(2) << 30));
        sparse.close();
        // The target is relative and is the link's own name, so resolving it never reaches a file
        // and the system gives up with its error for loops.
        QVERIFY(QFile::link(QStringLiteral("loop.ttf"), root + QStringLiteral("/loop.ttf")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/y.ttf")));
        copyFont("Plain.ttf", root + QStringLiteral("/y.ttf/Plain.ttf"));

        const qint64 before = peakMemoryKiB();
        SearchResult result;
        {
            // The guard lives only in this block, around the search. isActive() must hold, since
            // as root the search could read c.ttf and the refusal expected for it would not come.
            const orvtest::AsNobody nobody;
            QVERIFY(nobody.isActive());
            result = runSearch({root});
        }
        const qint64 grown = peakMemoryKiB() - before;

        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);
        QCOMPARE(result.faces(), (FontFileFaceIndexList{{root + QStringLiteral("/y.ttf/Plain.ttf"), 0}}));
        const QList<QPair<QString, int>> failed{
            {root + QStringLiteral("/c.ttf"), FindFontFilesCommand::PermissionDenied},
            {root + QStringLiteral("/e.otf"), FindFontFilesCommand::EmptyFile},
            {root + QStringLiteral("/loop.ttf"), FindFontFilesCommand::SymbolicLinkLoop},
            {root + QStringLiteral("/x.ttf"), FindFontFilesCommand::NotRegularFile},
            {root + QStringLiteral("/z.ttf"), FindFontFilesCommand::LargerThanLimit}};
        QCOMPARE(result.failed, failed);
        // 256 * 1024 KiB is 256 MiB: room enough for ordinary work, but far less than the 2 GiB
        // that reading z.ttf would take.
        QVERIFY2(grown < 256 * 1024, "the walk read a file it cannot use");
    }

    // Files of other formats are passed over without being read: a walk
    // through a home folder must not load every film into memory.
    void otherFormatsNotRead()
    {
        QTemporaryDir dir;
        QFile big(dir.path() + QStringLiteral("/film.mkv"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 768 MiB is below the 1024 MB limit for font files, so the size alone would not keep the
        // film from being read; only passing over its ending does. It is also well above the 256
        // MiB allowed below, so a read would show.
        QVERIFY(big.resize(qint64(768) << 20)); // sparse: costs no disk
        big.close();
        const qint64 before = peakMemoryKiB();
        const SearchResult result = runSearch({dir.path()});
        QCOMPARE(result.state, AbstractAsynchronousCommand::Finished);
        QVERIFY(result.found.isEmpty() && result.failed.isEmpty());
        QVERIFY2(peakMemoryKiB() - before < 256 * 1024, "the walk read a file it cannot use");
    }

    void cancelStopsAtNextEntry()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 5; ++i)
            copyFont("Plain.ttf", dir.path() + QStringLiteral("/f%1.ttf").arg(i));
        const SearchResult result
            = runSearch({dir.path()}, 0, [](FindFontFilesCommand *command) { command->cancel(); });
        // The cancel comes from within the first report, before the walk can go on. The first of
        // the five files is therefore the only one reported, and the state is Canceled rather than
        // Finished.
        QCOMPARE(result.state, AbstractAsynchronousCommand::Canceled);
        QCOMPARE(result.found.size(), 1);
    }

    // On a share the walk runs in a child: it finds what a walk of the same
    // files finds here, and a cancel while the share stalls ends the search
    // at once, the child left to the share.
    void searchOnAShare()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Files are written through source() and searched through path(), which shows the same
        // files by way of the mount. If no such mount can be made here, the test is skipped with
        // the reason.
        orvtest::SlowMount mount(root.path() + QLatin1String("/source"), root.path() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(QDir().mkpath(mount.source() + QLatin1String("/deep")));
        copyFont("three.ttc", mount.source() + QStringLiteral("/deep/three.ttc"));
        copyFont("nops.ttf", mount.source() + QStringLiteral("/nops.ttf"));
        copyFont("Plain.ttf", mount.source() + QStringLiteral("/plain.ttf"));

        const SearchResult local = runSearch({mount.source()});
        const SearchResult shared = runSearch({mount.path()});
        QCOMPARE(shared.state, AbstractAsynchronousCommand::Finished);
        QVERIFY(!local.faces().isEmpty());
        FontFileFaceIndexList expected;
        // Rewrites each local path to the one under the mount, so that both searches can be
        // compared face by face. They are sorted first, as the order is not what is tested.
        for (const auto &face : local.faces())
            expected.append(qMakePair(QString(face.first).replace(mount.source(), mount.path()), face.second));
        FontFileFaceIndexList found = shared.faces();
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        QCOMPARE(found, expected);
        QCOMPARE(shared.failed.size(), local.failed.size());
        // nops.ttf is the one file refused in this tree. value(0) gives a default pair if the list
        // is empty, so the check fails instead of reading past the end.
        QCOMPARE(shared.failed.value(0).second, int(FindFontFilesCommand::EmptyPostScriptName));

        mount.set(QJsonObject{{QStringLiteral("readdir"), QStringLiteral("stall")}});
        mount.freeAtTheHangBound();
        FindFontFilesCommand command({mount.path()}, 0);
        command.start();
        // The cancel must come while the share is holding a call. Sent earlier, it could end the
        // search before the walk had touched the share, and the test would pass without proving
        // anything.
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("readdir")));
        command.cancel();
        command.waitForFinished();
        QVERIFY2(!mount.watchdogFreed(), "the cancel waited for the share");
        QCOMPARE(command.state(), AbstractAsynchronousCommand::Canceled);
        mount.set(QJsonObject());
    }

    // Installed fonts name files: a folder among them is left out, not
    // walked, here and on a share, where the search's child tells it apart.
    // What that child finds comes with its stamp, which is what the service
    // knows of the file: it looks at nothing on a share itself.
    void installedFoldersLeftOut()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        orvtest::SlowMount mount(root.path() + QLatin1String("/source"), root.path() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(QDir().mkpath(mount.source() + QLatin1String("/folder")));
        QVERIFY(QDir().mkpath(root.path() + QLatin1String("/local")));
        copyFont("Plain.ttf", mount.source() + QStringLiteral("/plain.ttf"));
        copyFont("Plain.ttf", mount.source() + QStringLiteral("/folder/inside.ttf"));
        copyFont("Plain.ttf", root.path() + QStringLiteral("/local/inside.ttf"));
        const QString shared = mount.path() + QStringLiteral("/plain.ttf");
        // Taken here through the mount before the search, as the value that the stamp delivered by
        // the child must equal at the end.
        const orvane::systemfm::FileStamp stamp = orvane::systemfm::FileStamp::of(shared);
        QVERIFY(stamp.isFile());

        // As the service reads them: a share's files through its reader.
        orvane::systemfm::ShareWorkers shareReads;
        OrvShareFileReader::install(&shareReads);
        // Declared after shareReads and so destroyed before it: the reader is taken out again
        // while the workers it points to still exist, also when a check below leaves the test
        // early.
        const auto readsOwnFiles = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        // The last argument says that the roots are files. Both folders hold a font, so walking
        // either of them would add a face, and refusing them would add a failure; neither may
        // happen.
        const SearchResult found = runSearch(
            {shared, mount.path() + QStringLiteral("/folder"), root.path() + QStringLiteral("/local")}, 0, nullptr, true);
        QCOMPARE(found.state, AbstractAsynchronousCommand::Finished);
        QCOMPARE(found.faces(), FontFileFaceIndexList{qMakePair(shared, 0)});
        QVERIFY(found.failed.isEmpty());
        QCOMPARE(orvane::systemfm::FontFileStates::stampOf(shared), stamp);
    }

    // Without the program of the search's child, nothing on a share is
    // walked here, where a share that stalls would hold the search and the
    // end: the search fails, and what it was given waits for the next.
    void searchOnAShareWithoutItsChild()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        orvtest::SlowMount mount(root.path() + QLatin1String("/source"), root.path() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        copyFont("Plain.ttf", mount.source() + QStringLiteral("/plain.ttf"));
        // The stalls carry this test's own process id, and they cover the calls by which a walk
        // could look at the share. An empty waitsEntered() at the end then shows that none of them
        // was reached from here.
        QJsonObject stalled{{QStringLiteral("process"), qint64(::getpid())}};
        for (const char *operation : {"getattr", "readdir", "open", "read", "readlink", "access", "statfs"})
            stalled.insert(QLatin1String(operation), QStringLiteral("stall"));
        mount.set(stalled);
        mount.freeAtTheHangBound();
        const QByteArray path = qgetenv("PATH");
        // Set up before PATH is changed, so that the old value comes back on every way out,
        // including a failed check. Otherwise the later tests would not find the child's program
        // either.
        const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
        qputenv("PATH", "/usr/bin:/bin");

        const SearchResult result = runSearch({mount.path()});
        QCOMPARE(result.state, AbstractAsynchronousCommand::Failed);
        QVERIFY(result.faces().isEmpty());
        QVERIFY2(!mount.watchdogFreed(), "the search waited for the share");
        QVERIFY2(mount.waitsEntered().isEmpty(), qPrintable(mount.waitsEntered()));
        mount.set(QJsonObject());
    }

    // Local folders are walked by the service itself (a child costs its
    // start for each search, and a burst of new fonts makes hundreds);
    // only what leads into a share goes to a child. A link in a local
    // folder into a share that stalls holds nothing: the local font is
    // found and a cancel ends the search at once.
    void localFoldersWalkedHere()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString local = root.path() + QStringLiteral("/local");
        QVERIFY(QDir().mkpath(local));
        copyFont("Plain.ttf", local + QStringLiteral("/plain.ttf"));
        {
            // With no child to be had, a local search does not miss one.
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QByteArray());
            orvtest::MessageCapture capture;
            const SearchResult result = runSearch({local});
            // PATH is put back before the first check, because a failed check returns at once and
            // would leave it empty for the tests that follow.
            qputenv("PATH", path);
            QCOMPARE(result.faces(), (FontFileFaceIndexList{qMakePair(local + QStringLiteral("/plain.ttf"), 0)}));
            // Finding the font is not enough: the search could have tried for a child, complained
            // and then walked by itself. No such message may have been captured.
            QVERIFY2(capture.lines().filter(QStringLiteral("program of its own")).isEmpty(),
                     qPrintable(capture.lines().join(QLatin1Char('\n'))));
        }

        orvtest::SlowMount mount(root.path() + QLatin1String("/source"), root.path() + QLatin1String("/share"));
        // Skipping only here keeps the local half above tested on systems where the mount cannot
        // be made.
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        copyFont("Plain.ttf", mount.source() + QStringLiteral("/shared.ttf"));
        QVERIFY(QFile::link(mount.path(), local + QStringLiteral("/linked")));
        FontFileFaceIndexList found = runSearch({local}).faces();
        std::sort(found.begin(), found.end());
        // The shared font is reported under the link in the local folder, not under the mount's
        // own path, since that is the way the walk came to it.
        QCOMPARE(found, (FontFileFaceIndexList{qMakePair(local + QStringLiteral("/linked/shared.ttf"), 0),
                                               qMakePair(local + QStringLiteral("/plain.ttf"), 0)}));

        // Both calls stall, because either may be the first to reach the share through the link;
        // the wait below accepts whichever comes.
        mount.set(QJsonObject{{QStringLiteral("getattr"), QStringLiteral("stall")},
                              {QStringLiteral("readdir"), QStringLiteral("stall")}});
        mount.freeAtTheHangBound();
        FindFontFilesCommand command({local}, 0);
        // Set by the direct handler in the thread that emits and polled from this one, hence
        // atomic.
        std::atomic<bool> localFound{false};
        connect(&command, &FindFontFilesCommand::fontFilesFound, &command,
                [&](const FontFileFaceIndexList &faces) {
                    if (faces.value(0).first == local + QStringLiteral("/plain.ttf"))
                        localFound = true;
                },
                Qt::DirectConnection);
        command.start();
        // The local font must be reported while the share is stalled, so this is waited for before
        // the cancel; checked after it, a font held back until the end would pass too.
        ORV_TRY_VERIFY(localFound.load());
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("getattr")) || mount.entered(QStringLiteral("readdir")));
        command.cancel();
        command.waitForFinished();
        QVERIFY2(!mount.watchdogFreed(), "the cancel waited for the share");
        QCOMPARE(command.state(), AbstractAsynchronousCommand::Canceled);
        mount.set(QJsonObject());
    }

    void canceledBeforeStartDoesNothing()
    {
        QTemporaryDir dir;
        copyFont("Plain.ttf", dir.path() + QStringLiteral("/a.ttf"));
        FindFontFilesCommand command({dir.path()}, 0);
        int found = 0;
        connect(&command, &FindFontFilesCommand::fontFilesFound, &command, [&] { ++found; },
                Qt::DirectConnection);
        // A cancel given before the start must still count when start() is called, so that the
        // search ends as Canceled and reports nothing.
        command.cancel();
        command.start();
        command.waitForFinished();
        QCOMPARE(command.state(), AbstractAsynchronousCommand::Canceled);
        QCOMPARE(found, 0);
    }

    void errorTexts_data()
    {
        // The rows use plain numbers instead of the enumerators, so a text that moves to another
        // number is noticed. The numbers 0 and 13 lie just outside the range of reasons and give
        // an empty text.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("1") << 1 << QStringLiteral("Broken name table");
        QTest::newRow("2") << 2 << QStringLiteral("Empty PostScript name");
        QTest::newRow("3") << 3 << QStringLiteral("Font name start with '.', it should remain hidden");
        QTest::newRow("4") << 4 << QStringLiteral("Failed to process the file");
        QTest::newRow("5") << 5 << QStringLiteral("The file name is not in the system's encoding; rename the file");
        QTest::newRow("6") << 6 << QStringLiteral("Not a regular file");
        QTest::newRow("7") << 7 << QStringLiteral("Cannot be read: permission denied");
        QTest::newRow("8") << 8 << QStringLiteral("Empty file");
        QTest::newRow("9") << 9 << QStringLiteral("Symbolic link loop");
        QTest::newRow("10") << 10 << QStringLiteral("Larger than the limit for a font file (1024 MB)");
        QTest::newRow("11") << 11 << QStringLiteral("Cannot be read");
        QTest::newRow("12") << 12 << QStringLiteral("Cannot be opened as a font");
        QTest::newRow("13") << 13 << QString();
    }

    void errorTexts()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(FindFontFilesCommand::errorText(error), text);
    }

    // The found faces cross threads in queued signals.
    void queuedDelivery()
    {
        QTemporaryDir dir;
        copyFont("three.ttc", dir.path() + QStringLiteral("/three.ttc"));
        copyFont("nops.ttf", dir.path() + QStringLiteral("/nops.ttf"));
        FindFontFilesCommand command({dir.path()}, 0);
        FontFileFaceIndexList faces;
        QList<int> errors;
        // The receiver is the test object, so the handlers run in its thread and need no lock.
        // Queued arguments are copied by way of Qt's meta-type system, which is what this test
        // exercises for the list of faces.
        connect(&command, &FindFontFilesCommand::fontFilesFound, this,
                [&](const FontFileFaceIndexList &list) { faces += list; }, Qt::QueuedConnection);
        connect(&command, &FindFontFilesCommand::failedFontFileFound, this,
                [&](const QString &, int error) { errors.append(error); }, Qt::QueuedConnection);
        command.start();
        command.waitForFinished();
        // After waitForFinished() the reports may still be waiting as events of this thread, so
        // the values are polled while events are handled instead of being compared once.
        ORV_TRY_COMPARE(faces.size(), 3);
        ORV_TRY_COMPARE(errors, QList<int>{FindFontFilesCommand::EmptyPostScriptName});
    }

private:
    // QFile::copy() does not overwrite, so an older target is removed first. A failed check in a
    // helper marks the test as failed but returns only from the helper; the calling test goes on.
    void copyFont(const char *name, const QString &target)
    {
        QFile::remove(target);
        QVERIFY2(QFile::copy(m_fonts.filePath(QLatin1String(name)), target), qPrintable(target));
    }

    // The process's peak resident memory.
    // The peak of this process and of the children it reaped (the walk
    // runs in one).
    static qint64 peakMemoryKiB()
    {
        // Counts only children that have ended and been waited for, and gives the largest of them,
        // not their sum. On Linux the value is in KiB, the same unit as the line read below, so
        // the two can be compared.
        rusage children{};
        ::getrusage(RUSAGE_CHILDREN, &children);
        qint64 peak = children.ru_maxrss;
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return peak;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // A line such as "VmHWM: 51200 kB" loses its first six characters and the blanks
            // around the rest, and the part before the next blank gives 51200. This peak only
            // rises, so callers take the difference between two readings.
            if (line.startsWith("VmHWM:"))
                peak = qMax(peak, line.mid(6).trimmed().split(' ').value(0).toLongLong());
        }
        return peak;
    }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Filled once and shared by the tests as the source of their copies; singleFile() searches it
    // directly. Tests must leave its files as they are, since later ones rely on them.
    QTemporaryDir m_fonts;
};

ORV_REGISTER_TEST(TestFindFontFiles)
#include "tst_findfontfiles.moc"
