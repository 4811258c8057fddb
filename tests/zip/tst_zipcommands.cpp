/*
 * Runs font export to zip archives and extraction from them against real files, and checks what is
 * left on disk after success, cancellation and failure. On the export side, fonts become a file
 * list, the list becomes entry names without clashes, and the archive is read back through the
 * ziptest helpers. Each command is built, given its spies or connections, started and waited for
 * before its state, progress and files are checked. The tests share only the fixture archives that
 * initTestCase() makes, and write to temporary folders of their own. Full disks are imitated by a
 * file size limit or a small tmpfs, and tests whose mount cannot be had are skipped.
 */
#include "orvtest.h"
#include "testpaths.h"
#include "testmount.h"
#include "testprocess.h"
#include "ziptesthelpers.h"

#include "exportfontscommand.h"
#include "orvsharefilereader.h"
#include "shareworkers.h"
#include "slowmount.h"
#include "extractfontarchivecommand.h"
#include "orvpaths.h"
#include "staticfont.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

using State = AbstractAsynchronousCommand::State;

// Lists the entry names in archive order. A bad checksum gives a one-item list with a message
// instead, so a comparison with the expected names fails and shows the reason.
QStringList entryNamesOf(const QString &archive)
{
    QStringList names;
    const QJsonObject dump = ziptest::dumpArchive(archive);
    // Only an explicit null under "bad" passes. A missing key gives an undefined value, which is
    // not null to Qt, so an empty dump counts as failed too.
    if (!dump.value(QLatin1String("bad")).isNull())
        return {QStringLiteral("checksum failed")};
    for (const QJsonValue &entry : dump.value(QLatin1String("entries")).toArray())
        names.append(entry.toObject().value(QLatin1String("name")).toString());
    return names;
}

// Sets just the file name and the face index, which is what the file list tests vary: two fonts
// with one path and different indexes stand for two faces of a collection.
StaticFontPtr fontWithFile(const QString &path, int faceIndex = 0)
{
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(path);
    font->setFaceIndex(faceIndex);
    return font;
}

// Turns the recorded stateChanged signals into a plain list, so a test can compare the whole
// sequence of states and not just the last one.
QList<State> statesOf(const QSignalSpy &spy)
{
    QList<State> states;
    for (const QList<QVariant> &arguments : spy)
        states.append(arguments.at(0).value<State>());
    return states;
}

// Limits the size of files this process may write while it lives, so that a
// write fails as on a full disk.
class FileSizeLimit
{
public:
    // SIGXFSZ ends the process by default. It is ignored before the limit drops, so that a write
    // past the limit returns an error the command can report.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes back first, while the signal is still
    // ignored. As a destructor it also runs when a failed QCOMPARE or QVERIFY returns early, so
    // the limit does not reach the next test.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    // The limit holds for the whole process, so the earlier values, soft and hard, are kept here
    // for the destructor.
    rlimit m_previous;
    void (*m_handler)(int);
};

} // namespace

// The export and extraction commands as the service hands them out.
class TestZipCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others. A slot ending in _data fills the table for
    // the test of the same name, which then runs once for each row.
    void initTestCase();
    void filesOfFonts();
    void uniqueEntryNames_data();
    void uniqueEntryNames();
    void exportReportsProgressAndKeepsNamesApart();
    void exportCanceledAfterFirstFileKeepsValidArchive();
    void exportFailsAtMissingType1Companion();
    void exportOfAPairOnAShare();
    void exportAndExtractionFailOnShortWrites();
    void extractionOfPurchasedArchiveMarksItsFonts();
    void extractionProgressCancelAndEmptyArchive();
    void extractionLeavesFreeSpace_data();
    void extractionLeavesFreeSpace();
    void extractionCountsBlocks_data();
    void extractionCountsBlocks();
    void failedExtractionLeavesNothing();

private:
    QTemporaryDir m_root;
    // Folder of the ready-made archives, such as purchased.zip and empty.zip. It lies inside
    // m_root and goes away with it.
    QString m_fixtures;
};

// Makes the fixture archives once for all tests. If a check here fails, Qt Test runs none of the
// test functions, so they can rely on m_fixtures.
void TestZipCommands::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_fixtures = m_root.filePath(QStringLiteral("archives"));
    QVERIFY(ziptest::makeFixtures(m_fixtures, m_root.filePath(QStringLiteral("unused/victim.ttf"))));
}

void TestZipCommands::filesOfFonts()
{
    QTemporaryDir dir;
    const QString pfm = dir.filePath(QStringLiteral("Type1.pfm"));
    // The whole name differs in case from Type1.pfm, not just the extension, so the search for the
    // companion has to ignore case in both parts.
    const QString pfb = dir.filePath(QStringLiteral("TYPE1.PFB"));
    const QString lonely = dir.filePath(QStringLiteral("Lonely.pfm"));
    QVERIFY(ziptest::writeFile(pfm, "metrics"));
    QVERIFY(ziptest::writeFile(pfb, "outlines"));
    QVERIFY(ziptest::writeFile(lonely, "metrics"));
    const QString ttc = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

    // Seven fonts go in and six paths come out, in order of first appearance. The null pointer is
    // passed over, the second face of the collection and the repeated DejaVu Sans add nothing, and
    // each .pfm brings its .pfb directly after it.
    const QStringList files = ExportFontsCommand::filesOfFonts(
        {fontWithFile(orvtest::dejaVuSans()), fontWithFile(ttc, 0), fontWithFile(ttc, 1), StaticFontPtr(),
         fontWithFile(pfm), fontWithFile(lonely), fontWithFile(orvtest::dejaVuSans())});
    // The collection once; the outline file beside its metric file, found
    // whatever its case; a missing one listed all the same.
    QCOMPARE(files, (QStringList{orvtest::dejaVuSans(), ttc, pfm, pfb, lonely,
                                 dir.filePath(QStringLiteral("Lonely.pfb"))}));
}

void TestZipCommands::uniqueEntryNames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("names");

    // One.ttf and One.otf do not clash: the extension counts as part of the name.
    QTest::newRow("distinct names stay") << QStringList{"/a/One.ttf", "/b/Two.otf", "/a/One.otf"}
                                         << QStringList{"One.ttf", "Two.otf", "One.otf"};
    QTest::newRow("same name, two folders") << QStringList{"/a/DejaVuSans.ttf", "/b/DejaVuSans.ttf"}
                                            << QStringList{"DejaVuSans.ttf", "DejaVuSans (2).ttf"};
    // These two would be one file on a file system that ignores case, so the second gets a number.
    // Its own spelling is kept, and the number goes before the extension.
    QTest::newRow("names differing in case only") << QStringList{"/a/Foo.ttf", "/b/foo.TTF"}
                                                  << QStringList{"Foo.ttf", "foo (2).TTF"};
    // The second pair shares the number 2 although its halves are spelled differently. Numbering
    // by spelling would leave FACE.PFB without its metric file's base name.
    QTest::newRow("Type 1 pairs keep one number")
        << QStringList{"/a/Face.pfm", "/a/Face.pfb", "/b/Face.pfm", "/b/FACE.PFB"}
        << QStringList{"Face.pfm", "Face.pfb", "Face (2).pfm", "FACE (2).PFB"};
    // The third file would become "x (2).ttf", but the second file already has that name, so the
    // count goes on to 3.
    QTest::newRow("a numbered name already taken")
        << QStringList{"/a/x.ttf", "/b/x (2).ttf", "/c/x.ttf"} << QStringList{"x.ttf", "x (2).ttf", "x (3).ttf"};
    QTest::newRow("name without extension") << QStringList{"/a/README", "/b/README"}
                                            << QStringList{"README", "README (2)"};
}

void TestZipCommands::uniqueEntryNames()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, names);
    QCOMPARE(ExportFontsCommand::uniqueEntryNames(files), names);
}

void TestZipCommands::exportReportsProgressAndKeepsNamesApart()
{
    QTemporaryDir dir;
    // Two files of one name from different folders, with different content.
    const QString second = dir.filePath(QStringLiteral("copy/DejaVuSans.ttf"));
    QVERIFY(ziptest::writeFile(second, "not the same font"));
    const QStringList files{orvtest::dejaVuSans(), orvtest::dejaVuSerif(), second};

    // The folder "out" is never made, so the path has to be cleaned as text: "//out/../fonts.zip"
    // becomes "/fonts.zip" below the temporary folder.
    ExportFontsCommand command(ZipArchive(dir.path() + QStringLiteral("//out/../fonts.zip")), files);
    QCOMPARE(command.fileName(), dir.filePath(QStringLiteral("fonts.zip")));
    // The total is known before the start, since the files are given to the constructor. An
    // extraction shows 0 until it runs.
    QCOMPARE(command.progressTotal(), 3);
    // Both spies are attached before start(), as the change to Running would otherwise be missed.
    QSignalSpy states(&command, &AbstractAsynchronousCommand::stateChanged);
    QSignalSpy progress(&command, &AbstractAsynchronousCommand::progressChanged);
    command.start();
    command.waitForFinished();

    QCOMPARE(statesOf(states), (QList<State>{AbstractAsynchronousCommand::Running, AbstractAsynchronousCommand::Finished}));
    QCOMPARE(progress.size(), 3);
    // The signal carries the total first and the current count second: (3, 1), (3, 2), (3, 3).
    for (int i = 0; i < 3; ++i)
        QCOMPARE(progress.at(i), (QList<QVariant>{3, i + 1}));
    const QStringList names{QStringLiteral("DejaVuSans.ttf"), QStringLiteral("DejaVuSerif.ttf"),
                            QStringLiteral("DejaVuSans (2).ttf")};
    QCOMPARE(command.entryNames(), names);
    QCOMPARE(entryNamesOf(command.fileName()), names);
    QVERIFY(ziptest::unzipTests(command.fileName()));

    // Unpacking loses neither file.
    ExtractFontArchiveCommand extraction(ZipArchive(command.fileName()), dir.filePath(QStringLiteral("unpacked")), false);
    extraction.start();
    extraction.waitForFinished();
    QCOMPARE(extraction.state(), AbstractAsynchronousCommand::Finished);
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("unpacked/DejaVuSans.ttf"))).size(),
             QFileInfo(orvtest::dejaVuSans()).size());
    // The second file holds only the 17 bytes written above, so the sizes show that the two files
    // of one name were neither swapped nor overwritten.
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("unpacked/DejaVuSans (2).ttf"))).size(), QFileInfo(second).size());
}

void TestZipCommands::exportCanceledAfterFirstFileKeepsValidArchive()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("canceled.zip"));
    ExportFontsCommand command(ZipArchive(path),
                               {orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()});
    // The user cancels while the first file is reported done.
    connect(&command, &AbstractAsynchronousCommand::progressChanged, &command,
            [&command](int, int current) {
                // The direct connection runs this inside the emission, before the command can go
                // on to the second file. A queued call could arrive after more files were stored.
                if (current == 1)
                    command.cancel();
            },
            Qt::DirectConnection);
    command.start();
    command.waitForFinished();

    QCOMPARE(command.state(), AbstractAsynchronousCommand::Canceled);
    // One of three files was stored. The archive must still have been closed properly, or it could
    // not be read back and tested below.
    QCOMPARE(command.progressCurrent(), 1);
    QCOMPARE(entryNamesOf(path), QStringList{QStringLiteral("DejaVuSans.ttf")});
    QVERIFY(ziptest::unzipTests(path));

    // Canceled before it starts: nothing is written at all.
    const QString untouched = dir.filePath(QStringLiteral("never.zip"));
    ExportFontsCommand early(ZipArchive(untouched), {orvtest::dejaVuSans()});
    // The cancel request comes before start() and must survive it: the command ends as Canceled
    // and does not even create the archive file.
    early.cancel();
    early.start();
    early.waitForFinished();
    QCOMPARE(early.state(), AbstractAsynchronousCommand::Canceled);
    QVERIFY(!QFileInfo::exists(untouched));
}

void TestZipCommands::exportFailsAtMissingType1Companion()
{
    QTemporaryDir dir;
    const QString pair = dir.filePath(QStringLiteral("pair/Pair.pfm"));
    const QString lonely = dir.filePath(QStringLiteral("lonely/Lonely.pfm"));
    QVERIFY(ziptest::writeFile(pair, "metrics"));
    QVERIFY(ziptest::writeFile(dir.filePath(QStringLiteral("pair/Pair.pfb")), "outlines"));
    QVERIFY(ziptest::writeFile(lonely, "metrics"));

    // A pair lands side by side at the top level.
    const QString good = dir.filePath(QStringLiteral("pair.zip"));
    ExportFontsCommand pairExport(ZipArchive(good), ExportFontsCommand::filesOfFonts({fontWithFile(pair)}));
    pairExport.start();
    pairExport.waitForFinished();
    QCOMPARE(pairExport.state(), AbstractAsynchronousCommand::Finished);
    QCOMPARE(entryNamesOf(good), (QStringList{QStringLiteral("Pair.pfm"), QStringLiteral("Pair.pfb")}));

    // The missing outline file ends the export there; what came before stays readable.
    const QString path = dir.filePath(QStringLiteral("type1.zip"));
    const QStringList files = ExportFontsCommand::filesOfFonts(
        {fontWithFile(orvtest::dejaVuSans()), fontWithFile(lonely), fontWithFile(orvtest::dejaVuSerif())});
    // The four are DejaVuSans.ttf, Lonely.pfm, the missing Lonely.pfb and DejaVuSerif.ttf. Listing
    // the missing file is what makes the export fail at it and not pass over half a font.
    QCOMPARE(files.size(), 4);
    ExportFontsCommand command(ZipArchive(path), files);
    command.start();
    command.waitForFinished();
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Failed);
    // Two files were stored before the third failed. The serif font after it is not reached, so it
    // is absent from the entries below.
    QCOMPARE(command.progressCurrent(), 2);
    QVERIFY2(command.errorString().contains(QLatin1String("Lonely.pfb")), qPrintable(command.errorString()));
    QCOMPARE(entryNamesOf(path), (QStringList{QStringLiteral("DejaVuSans.ttf"), QStringLiteral("Lonely.pfm")}));
    QVERIFY(ziptest::unzipTests(path));
}

// A Windows pair on a share, the extension of its outlines in capitals:
// the share's worker finds them and reads both files, each as stored; the
// service's own process looks at nothing there (the share fails and counts
// each call of it, while it answers the worker). Outlines that are not
// there fail the export as on a local disk.
void TestZipCommands::exportOfAPairOnAShare()
{
    QTemporaryDir dir;
    // Files are put in through source() and handed to the commands through path(), so that only
    // the latter passes through the mount under test.
    orvtest::SlowMount mount(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("share")));
    if (!mount.skipReason().isEmpty())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(ziptest::writeFile(mount.source() + QStringLiteral("/Pair.pfm"), "metrics"));
    QVERIFY(ziptest::writeFile(mount.source() + QStringLiteral("/Pair.PFB"), "outlines"));
    QVERIFY(ziptest::writeFile(mount.source() + QStringLiteral("/Lonely.pfm"), "metrics"));
    const QString pair = mount.path() + QStringLiteral("/Pair.pfm");
    const QString lonely = mount.path() + QStringLiteral("/Lonely.pfm");
    // Names this test program by its canonical path as the process whose calls the share is to
    // fail. It is set after the files were written and before the first lookup on the share.
    mount.set({{QStringLiteral("trip"), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()}});
    // As in the service: what lies on shares is left to their workers.
    orvane::systemfm::ShareWorkers reads;
    OrvShareFileReader::install(&reads);
    // The installed pointer refers to a local object. The guard is declared after it and so runs
    // first, also on an early return from a failed check, and no later test meets a dangling
    // pointer.
    const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });

    // The found companion comes back as stored, Pair.PFB. For the missing one there is no stored
    // spelling, and the list has Lonely.pfb.
    const QStringList files = ExportFontsCommand::filesOfFonts({fontWithFile(pair), fontWithFile(lonely)});
    QCOMPARE(files, (QStringList{pair, mount.path() + QStringLiteral("/Pair.PFB"), lonely,
                                 mount.path() + QStringLiteral("/Lonely.pfb")}));
    const QString path = dir.filePath(QStringLiteral("pair.zip"));
    ExportFontsCommand command(ZipArchive(path), files);
    command.start();
    command.waitForFinished();
    // The fourth file, Lonely.pfb, ends the export. The three before it are in the archive and are
    // checked by name, and the pair by content too.
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Failed);
    QVERIFY2(command.errorString().contains(QLatin1String("Lonely.pfb")), qPrintable(command.errorString()));
    const QJsonArray entries = ziptest::dumpArchive(path).value(QLatin1String("entries")).toArray();
    QCOMPARE(entryNamesOf(path), (QStringList{"Pair.pfm", "Pair.PFB", "Lonely.pfm"}));
    const auto sha1 = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    };
    // Comparing hashes of the content shows that the worker delivered the right bytes for each
    // file. The names alone would also match if the two had been mixed up.
    QCOMPARE(entries.at(0).toObject().value(QLatin1String("sha1")).toString(), sha1("metrics"));
    QCOMPARE(entries.at(1).toObject().value(QLatin1String("sha1")).toString(), sha1("outlines"));
    // An entry for "trip" would mean that this process itself had touched the share, even if the
    // export went on to give the expected result.
    QVERIFY2(!mount.waitsEntered().contains(QLatin1String("trip ")), qPrintable(mount.waitsEntered()));
}

void TestZipCommands::exportAndExtractionFailOnShortWrites()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("full.zip"));
    const QString dest = dir.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(dest));
    // Written before the limit is set, at the very path that the archive's first font will be
    // unpacked to.
    QVERIFY(ziptest::writeFile(dest + QStringLiteral("/fonts/0.ttf"), "kept"));
    {
        // No file may grow beyond 200 KiB, as if the disk were full.
        FileSizeLimit limit(200 * 1024);
        // The limit is 204,800 bytes, so the test relies on these two fonts making a larger
        // archive. The error must come back as a failed state with a text.
        ExportFontsCommand exporter(ZipArchive(archive), {orvtest::dejaVuSans(), orvtest::dejaVuSerif()});
        exporter.start();
        exporter.waitForFinished();
        QCOMPARE(exporter.state(), AbstractAsynchronousCommand::Failed);
        QVERIFY(!exporter.errorString().isEmpty());

        // The limit still holds here, and unpacking fonts/0.ttf runs into it. The error has to
        // name the entry, since the caller sees no other hint of which file failed.
        ExtractFontArchiveCommand extraction(ZipArchive(m_fixtures + QStringLiteral("/purchased.zip")), dest, true);
        extraction.start();
        extraction.waitForFinished();
        QCOMPARE(extraction.state(), AbstractAsynchronousCommand::Failed);
        QVERIFY2(extraction.errorString().contains(QLatin1String("fonts/0.ttf")), qPrintable(extraction.errorString()));
    }
    // The file the entry would have replaced is as it was; no partial file is left.
    QCOMPARE(ziptest::listing(dest), (QStringList{QStringLiteral("fonts/"), QStringLiteral("fonts/0.ttf")}));
    QFile kept(dest + QStringLiteral("/fonts/0.ttf"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept"));
}

void TestZipCommands::extractionOfPurchasedArchiveMarksItsFonts()
{
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("dest"));
    // A font that was there before, and one the archive replaces.
    QVERIFY(QDir().mkpath(dest + QStringLiteral("/fonts")));
    QVERIFY(QFile::copy(orvtest::dejaVuSansBold(), dest + QStringLiteral("/Before.ttf")));
    QVERIFY(QFile::copy(orvtest::dejaVuSansBold(), dest + QStringLiteral("/fonts/1.ttf")));

    // A second of slack on either side keeps the check valid for a download time that was rounded
    // to whole seconds.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    ExtractFontArchiveCommand command(ZipArchive(m_fixtures + QStringLiteral("/purchased.zip")), dest, true);
    command.start();
    command.waitForFinished();
    const QDateTime end = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Finished);
    // The four entries are three fonts and license.txt. Only the fonts get an .onlineinfo file,
    // the replaced 1.ttf among them; Before.ttf, which did not come from the archive, gets none.
    QCOMPARE(command.progressTotal(), 4);
    QCOMPARE(command.progressCurrent(), 4);

    QCOMPARE(ziptest::listing(dest),
             (QStringList{QStringLiteral("Before.ttf"), QStringLiteral("fonts/"), QStringLiteral("fonts/0.ttf"),
                          QStringLiteral("fonts/0.ttf.onlineinfo"), QStringLiteral("fonts/1.ttf"),
                          QStringLiteral("fonts/1.ttf.onlineinfo"), QStringLiteral("fonts/2.ttf"),
                          QStringLiteral("fonts/2.ttf.onlineinfo"), QStringLiteral("license.txt")}));
    for (const char *font : {"fonts/0.ttf", "fonts/1.ttf", "fonts/2.ttf"}) {
        // The variables start with values that differ from the expected ones, so a read that
        // returned true without filling them in would be noticed.
        int onlineId = -1;
        QString source = QStringLiteral("unset");
        QDateTime downloaded;
        bool purchased = false;
        QVERIFY(orv::readOnlineInfo(dest + QLatin1Char('/') + QLatin1String(font), &onlineId, &source, &downloaded,
                                    &purchased));
        QCOMPARE(onlineId, 0);
        QCOMPARE(source, QString());
        QVERIFY(purchased);
        QVERIFY2(downloaded >= start && downloaded <= end, qPrintable(downloaded.toString(Qt::ISODate)));
    }

    // Not purchased: no sidecars at all.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    ExtractFontArchiveCommand unpaid(ZipArchive(m_fixtures + QStringLiteral("/purchased.zip")), plain, false);
    unpaid.start();
    unpaid.waitForFinished();
    QCOMPARE(unpaid.state(), AbstractAsynchronousCommand::Finished);
    QVERIFY(!ziptest::listing(plain).join(QLatin1Char(' ')).contains(QLatin1String(".onlineinfo")));
}

void TestZipCommands::extractionProgressCancelAndEmptyArchive()
{
    QTemporaryDir dir;
    // An archive with no entries: total 0, finished, nothing made.
    ExtractFontArchiveCommand empty(ZipArchive(m_fixtures + QStringLiteral("/empty.zip")),
                                    dir.filePath(QStringLiteral("empty")), true);
    QSignalSpy emptyStates(&empty, &AbstractAsynchronousCommand::stateChanged);
    empty.start();
    empty.waitForFinished();
    QCOMPARE(statesOf(emptyStates), (QList<State>{AbstractAsynchronousCommand::Running, AbstractAsynchronousCommand::Finished}));
    QCOMPARE(empty.progressTotal(), 0);

    // Canceled after the first entry: it stops there, and marks nothing.
    const QString dest = dir.filePath(QStringLiteral("canceled"));
    ExtractFontArchiveCommand command(ZipArchive(m_fixtures + QStringLiteral("/purchased.zip")), dest, true);
    // The total comes from the archive, which is read only once the command runs. The same archive
    // gives 4 after a complete extraction.
    QCOMPARE(command.progressTotal(), 0);
    connect(&command, &AbstractAsynchronousCommand::progressChanged, &command,
            [&command](int, int current) {
                if (current == 1)
                    command.cancel();
            },
            Qt::DirectConnection);
    command.start();
    command.waitForFinished();
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Canceled);
    // A canceled extraction keeps the file it finished, unlike a failed one, which removes what it
    // made. There is no sidecar beside it although the purchased flag is set.
    QCOMPARE(ziptest::listing(dest), (QStringList{QStringLiteral("fonts/"), QStringLiteral("fonts/0.ttf")}));
    QCOMPARE(command.extractedFiles(), QStringList{QDir::toNativeSeparators(dest + QStringLiteral("/fonts/0.ttf"))});
}

// Each row gives the unpacked size the archive is to have and a part of the expected error. The
// first row leaves 1 MiB, 1,048,576 bytes, which is above the margin; the last is a single byte
// over the total cap. The parentheses matter: without them a shift would be read as another column
// of the row.
void TestZipCommands::extractionLeavesFreeSpace_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("refusal"); // empty: the archive fits
    // A 16 MiB disk keeps 5 % of it (838,860 bytes) free.
    QTest::newRow("leaves the margin") << (qint64(15) << 20) << QString();
    // 16,777,216 less 409,600 is 16,367,616 bytes. That would fit, but leaves only 409,600 bytes
    // free, less than the 838,860 required.
    QTest::newRow("leaves less than the margin") << (qint64(16) << 20) - (qint64(400) << 10)
                                                 << "and leave less than 838860 bytes";
    // Its data alone fills the disk; with its node it is more.
    QTest::newRow("fills the disk to its last byte") << (qint64(16) << 20) << "more than the 16.0 MB free in";
    QTest::newRow("more than the disk holds") << (qint64(17) << 20) << "more than the 16.0 MB free in";
    // Over the total cap: refused as it is opened, whatever the free space.
    QTest::newRow("more than 8 GiB") << (qint64(8) << 30) + 1 << "more than 8192.0 MB";
}

// An extraction that would not fit the disk, leave it (almost) full, or
// expand beyond the total cap is refused before anything is written, the
// destination folder included.
void TestZipCommands::extractionLeavesFreeSpace()
{
    QFETCH(qint64, size);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("sparse.zip"));
    // The archive is a sparse file outside the small disk, so even the 8 GiB row takes little real
    // space and none of the space being measured.
    const orvtest::ProcessResult made = orvtest::runFixtureScript(
        QStringLiteral("make_zip_fixtures.py"), {QStringLiteral("--sparse"), archive, QString::number(size)});
    if (!made.ok())
        QSKIP("This file system cannot hold a sparse file that large.");
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    // Declared after dir and so destroyed before it: the mount object is gone by the time the
    // temporary folder around it is removed.
    const orvtest::TestMount mount = orvtest::TestMount::tmpfs(disk, qint64(16) << 20);
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.skipReason()));

    // Neither "new" nor "dest" exists yet, so the free space has to be found for a destination
    // that is still to be made.
    const QString dest = disk + QStringLiteral("/new/dest");
    if (refusal.isEmpty()) {
        // Checked alone: this archive's entry has no true checksum.
        ZipArchive zip(archive);
        QVERIFY(zip.open(ZipArchive::ReadMode));
        QVERIFY2(zip.fitsInto(dest), qPrintable(zip.errorString()));
        return;
    }
    ExtractFontArchiveCommand command(ZipArchive(archive), dest, false);
    command.start();
    command.waitForFinished();
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Failed);
    QVERIFY2(command.errorString().contains(refusal), qPrintable(command.errorString()));
    // The hidden and system filters make leftovers such as a dot file or a broken link count as
    // well. Not even the folder "new" may have been made.
    QVERIFY(QDir(disk).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// The disk has 4 MiB / 4 KiB = 1,024 blocks. A thousand files count as 2,000 blocks and are
// refused, although their data is just 1,000 bytes.
void TestZipCommands::extractionCountsBlocks_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("refusal"); // empty: the archive is extracted
    // On a 4 MiB disk of 4 KiB blocks each one-byte file takes a block for
    // its byte and is counted with one more for its entry and node.
    QTest::newRow("1,000 one-byte files") << 1000 << "more than the";
    // These count as 200 of the 1,024 blocks, which leaves far more than the free margin.
    QTest::newRow("100 one-byte files") << 100 << QString();
}

// Small files take whole blocks: a count in bytes lets an archive of many of
// them fill the disk.
void TestZipCommands::extractionCountsBlocks()
{
    QFETCH(int, count);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("many.zip"));
    // The script is told the number of files and the size of each, here one byte.
    QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_zip_fixtures.py"),
                                      {QStringLiteral("--files"), archive, QString::number(count), QStringLiteral("1")})
                .ok());
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    const orvtest::TestMount mount = orvtest::TestMount::tmpfs(disk, qint64(4) << 20);
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.skipReason()));

    ExtractFontArchiveCommand command(ZipArchive(archive), disk + QStringLiteral("/dest"), false);
    command.start();
    command.waitForFinished();
    if (refusal.isEmpty()) {
        QCOMPARE(command.state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(command.extractedFiles().size(), count);
        return;
    }
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Failed);
    QVERIFY2(command.errorString().contains(refusal), qPrintable(command.errorString()));
    QVERIFY(QDir(disk).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// An extraction that fails half-way (here: the disk fills after its first
// file) removes the files and folders it made, and keeps the folders and
// files that were there before.
void TestZipCommands::failedExtractionLeavesNothing()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("three.zip"));
    // Three files of 10,000 bytes fit a 1 MiB disk with room to spare, so the check made up front
    // lets them through and the failure can only come while files are being written.
    QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_zip_fixtures.py"),
                                      {QStringLiteral("--files"), archive, QStringLiteral("3"),
                                       QStringLiteral("10000")})
                .ok());
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    const orvtest::TestMount mount = orvtest::TestMount::tmpfs(disk, qint64(1) << 20);
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.skipReason()));
    QVERIFY(ziptest::writeFile(disk + QStringLiteral("/old/kept.ttf"), "kept"));

    // "old" exists and must stay; "new" and "dest" are made by the extraction and must go again.
    ExtractFontArchiveCommand command(ZipArchive(archive), disk + QStringLiteral("/old/new/dest"), false);
    bool filled = false;
    connect(&command, &AbstractAsynchronousCommand::progressChanged, &command,
            [&mount, &filled](int, int current) {
                // Runs within the signal of the first finished file, so the disk is full before
                // the second one is written. A queued call might come too late to disturb
                // anything.
                if (current == 1)
                    filled = mount.fill();
            },
            Qt::DirectConnection);
    command.start();
    command.waitForFinished();
    // Without this check the test could not tell a disk that was really filled from an extraction
    // that failed earlier for another reason.
    QVERIFY(filled);
    QCOMPARE(command.state(), AbstractAsynchronousCommand::Failed);
    QVERIFY2(command.errorString().contains(QLatin1String("No space left on device")),
             qPrintable(command.errorString()));
    // The first file had been unpacked, but the clean-up removed it, so the list must not go on
    // naming it.
    QCOMPARE(command.extractedFiles(), QStringList());
    // The filler is what mount.fill() left behind. Apart from it the disk looks as it did before
    // the start, with no trace of "new".
    QCOMPARE(ziptest::listing(disk),
             (QStringList{QStringLiteral("filler"), QStringLiteral("old/"), QStringLiteral("old/kept.ttf")}));
}

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated moc
// code has to be included after it.
ORV_REGISTER_TEST(TestZipCommands)
#include "tst_zipcommands.moc"
