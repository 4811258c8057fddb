/*
 * Checks the orv path helpers: the conversions between file name bytes, text and hex text, the
 * recursive font search, and the ".onlineinfo" sidecar kept next to a font. A slot whose name ends
 * in _data fills a table, and Qt Test then runs the slot of the same name once per row. Some tests
 * change state of the whole process (the locale codec, HOME, the file size limit) and put it back
 * before they compare, because a failing QCOMPARE returns from the slot at once. The file tests
 * each work in a temporary folder of their own, so they leave nothing for one another.
 */
#include "orvtest.h"

#include "orvpaths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

namespace {

// Makes the missing parent folders first. The result of mkpath is not looked at, since a folder
// that could not be made shows up as a failed open. An existing file is emptied and rewritten.
bool makeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Takes the list by value, so the caller's absolute paths stay as they are. The result is sorted
// because a folder listing promises no order; an expected list has to be sorted too before it is
// compared.
QStringList relativeTo(const QString &base, QStringList paths)
{
    const QDir dir(base);
    for (QString &path : paths)
        path = dir.relativeFilePath(path);
    paths.sort();
    return paths;
}

// Runs f while files of this process cannot grow beyond a few bytes, so a
// write fails even for root, whom permission bits do not stop.
template<typename F>
auto withTinyFileSizeLimit(F f)
{
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Starting from a copy keeps the hard limit unchanged. Only the soft limit drops, and a
    // process without privileges may raise that again up to the hard limit.
    rlimit tiny = saved;
    tiny.rlim_cur = 8;
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call fails with an error instead, and that error is what the
    // caller wants to see.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    // f has to return a value and must not throw, since the calls that restore the limit and the
    // handler simply follow it.
    const auto result = f();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler comes back only after the limit does, so at no moment is the small limit in
    // force with the default, fatal handling.
    std::signal(SIGXFSZ, previousHandler);
    return result;
}

} // namespace

class TestPathHelpers : public QObject
{
    Q_OBJECT

private slots:
    void hexPathText_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("hex");
        // No bytes still give the bare prefix, and the bare prefix reads back as empty text.
        QTest::newRow("empty") << QString() << QStringLiteral("0x");
        QTest::newRow("ascii") << QStringLiteral("/tmp/a b.ttf")
                               << QStringLiteral("0x2f746d702f6120622e747466");
        // The digits follow the UTF-8 bytes, not the QChars: the single QChar U+00E9 becomes the
        // four digits c3a9.
        QTest::newRow("latin") << QString::fromUtf8("/tmp/\xc3\xa9.ttf")
                               << QStringLiteral("0x2f746d702fc3a92e747466");
        // The last character takes two QChars, a surrogate pair, but has to come out as one
        // four-byte sequence, f09f9880, not as two encoded halves.
        QTest::newRow("cjk and astral")
            << QString::fromUtf8("/f/\xe5\xad\x97\xf0\x9f\x98\x80")
            << QStringLiteral("0x2f662fe5ad97f09f9880");
        QTest::newRow("separators and quotes") << QStringLiteral("C:\\Fonts\\\"x\"|||\n")
                                               << QStringLiteral("0x433a5c466f6e74735c2278227c7c7c0a");
    }

    void hexPathText()
    {
        QFETCH(QString, path);
        QFETCH(QString, hex);
        // Both directions are pinned against the same literal, so two errors that cancel each
        // other out cannot pass as a good round trip.
        QCOMPARE(orv::toHexString(path), hex);
        QCOMPARE(orv::fromHexString(hex), path);
        QCOMPARE(orv::fromHexString(hex.toUpper()), path); // "0X" and upper-case digits
    }

    // Names as the file system holds them: valid UTF-8 reads as Qt reads it,
    // every other byte as the surrogate 0xDC00 plus the byte, and the text
    // gives the same bytes back, also through the hex path text.
    void fileNameBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Gives the text of a byte that is not part of valid UTF-8: 0xE9 becomes U+DCE9. Bytes
        // 0x80 to 0xFF land on U+DC80 to U+DCFF, lone surrogates that valid UTF-8 cannot yield, so
        // kept bytes and real characters do not mix.
        const auto kept = [](ushort byte) { return QString(QChar(ushort(0xDC00 + byte))); };
        QTest::newRow("ascii") << QByteArray("/f/a b.ttf") << QStringLiteral("/f/a b.ttf");
        QTest::newRow("valid two, three, four bytes")
            << QByteArray("caf\xc3\xa9\xe5\xad\x97\xf0\x9f\x98\x80")
            << QString::fromUtf8("caf\xc3\xa9\xe5\xad\x97\xf0\x9f\x98\x80");
        // U+FFFD is also what Qt puts in place of undecodable bytes. Here it is really in the name
        // and has to come back as ef bf bd. The second character, f4 8f bf bf, is the last one
        // Unicode has.
        QTest::newRow("highest code points") << QByteArray("\xef\xbf\xbd\xf4\x8f\xbf\xbf")
                                             << QString::fromUcs4(U"\uFFFD\U0010FFFF");
        // QString::fromUtf8 drops a leading byte order mark, which would lose three bytes of the
        // name. The literal is split because "\xbfa" would read the letter as one more hex digit.
        QTest::newRow("byte order mark kept") << QByteArray("\xef\xbb\xbf" "a") << QChar(0xFEFF) + QStringLiteral("a");
        QTest::newRow("latin-1") << QByteArray("caf\xe9.ttf")
                                 << QStringLiteral("caf") + kept(0xE9) + QStringLiteral(".ttf");
        QTest::newRow("lone continuation bytes") << QByteArray("\x80" "a\xbf")
                                                 << kept(0x80) + QStringLiteral("a") + kept(0xBF);
        // e5 announces three bytes, but c3 cannot continue the sequence after ad. Both bytes are
        // kept singly and decoding starts afresh at c3, so the valid character behind them is not
        // lost.
        QTest::newRow("cut sequence then valid") << QByteArray("\xe5\xad\xc3\xa9")
                                                 << kept(0xE5) + kept(0xAD) + QString::fromUtf8("\xc3\xa9");
        QTest::newRow("cut at the end") << QByteArray("a\xf0\x9f\x98") << QStringLiteral("a") + kept(0xF0) + kept(0x9F) + kept(0x98);
        // Decoded loosely, c0 af would give 0x2F, a slash, and so a path separator that the name
        // does not hold. UTF-8 allows only the shortest form, so both bytes are kept.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << kept(0xC0) + kept(0xAF);
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << kept(0xE0) + kept(0x80) + kept(0xAF);
        // These bytes would give 0x110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                       << kept(0xF4) + kept(0x90) + kept(0x80) + kept(0x80);
        QTest::newRow("bytes never in UTF-8") << QByteArray("\xf5\xfe\xff") << kept(0xF5) + kept(0xFE) + kept(0xFF);
        // A name whose bytes encode a surrogate (as some systems write UTF-16
        // names) is no UTF-8: each byte is kept on its own.
        QTest::newRow("encoded surrogate U+DCE9") << QByteArray("\xed\xb3\xa9")
                                                  << kept(0xED) + kept(0xB3) + kept(0xA9);
        // The text is the three units D83D DE00 DCE9. Encoding has to take the first two as a pair
        // and only then read DCE9 as the byte e9.
        QTest::newRow("kept byte after a four-byte character")
            << QByteArray("\xf0\x9f\x98\x80\xe9") << QString::fromUtf8("\xf0\x9f\x98\x80") + kept(0xE9);
    }

    void fileNameBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // Both directions are checked against the row, so different bytes cannot share one text.
        // The encoded surrogate shows why this matters: read as the character U+DCE9, ed b3 a9
        // would have the same text as the single byte e9.
        QCOMPARE(orv::fileNameText(bytes), text);
        QCOMPARE(orv::fileNameBytes(text), bytes);
        // The expected digits are made from the raw bytes, without the helpers under test. The hex
        // form thus has to carry kept bytes as they are.
        QCOMPARE(orv::fromHexString(QLatin1String("0x") + QString::fromLatin1(bytes.toHex())), text);
        QCOMPARE(orv::toHexString(text), QLatin1String("0x") + QString::fromLatin1(bytes.toHex()));
        // What is valid UTF-8 keeps the text and bytes it always had (stored
        // records, font hashes and hex path texts rely on it).
        if (QString::fromUtf8(bytes).toUtf8() == bytes && !bytes.startsWith("\xef\xbb\xbf")) {
            // Only rows whose bytes survive Qt's own round trip get here. An invalid byte becomes
            // U+FFFD in fromUtf8 and returns as ef bf bd, so such rows are skipped.
            QCOMPARE(text, QString::fromUtf8(bytes));
            QCOMPARE(orv::fileNameBytes(text), text.toUtf8());
        }
        // With the codec of the programs in place, Qt's own calls agree.
        QTextCodec *const saved = QTextCodec::codecForLocale();
        // Installs a codec as the locale codec, the one QFile::decodeName and encodeName go
        // through on Unix. It stays in place for the process until another is set.
        orv::useFileNameBytes();
        const QString decoded = QFile::decodeName(bytes);
        const QByteArray encoded = QFile::encodeName(text);
        QTextCodec::setCodecForLocale(saved);
        QCOMPARE(decoded, text);
        QCOMPARE(encoded, bytes);
    }

    // Text that no bytes gave (a surrogate that stands for no byte) has no
    // bytes of its own: it is written as Qt writes it, never as another
    // name's byte.
    void textWithoutBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // 0xDC41 minus 0xDC00 is 0x41, an ASCII letter. Such a byte always decodes as itself, so
        // this surrogate never came from a name and becomes "?" instead of "A".
        QTest::newRow("surrogate of an ascii byte") << QStringLiteral("a") + QChar(0xDC41) << QByteArray("a?");
        QTest::newRow("lone high surrogate") << QChar(0xD83D) + QStringLiteral("a") << QByteArray("?a");
        QTest::newRow("lone high surrogate at the end") << QStringLiteral("a") + QChar(0xD83D) << QByteArray("a?");
        // U+10080 is the pair D800 DC80. Alone, DC80 would mean the byte 80; behind its high half
        // it belongs to the character, which is encoded as the four bytes f0 90 82 80.
        QTest::newRow("pair whose low half is in the kept range")
            << QString::fromUcs4(U"\U00010080") << QByteArray("\xf0\x90\x82\x80");
    }

    void textWithoutBytes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(orv::fileNameBytes(text), bytes);
        QCOMPARE(orv::fileNameBytes(text), text.toUtf8());
    }

    // A text stream (which converts in parts) cuts no sequence in two.
    void streamReadInParts()
    {
        // Twelve bytes with sequences of one to four bytes, then a byte that is kept. As text they
        // are seven QChars.
        const QByteArray bytes("a\xc3\xa9\xe5\xad\x97\xf0\x9f\x98\x80\xe9z");
        QTextCodec *const saved = QTextCodec::codecForLocale();
        orv::useFileNameBytes();
        // The pointer is fetched while the codec is installed. The decoders and encoders below use
        // it directly, so the locale can go back to its old codec before the first check.
        QTextCodec *const codec = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(saved);
        // Each split point is tried, including both ends, where one of the two parts is empty.
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            // A decoder remembers an unfinished sequence between calls, so each cut needs a new
            // one. At cut 2 it receives a and c3 and has to hold c3 back until a9 arrives.
            QTextDecoder decoder(codec);
            QString text = decoder.toUnicode(bytes.left(cut));
            text += decoder.toUnicode(bytes.mid(cut));
            QCOMPARE(text, orv::fileNameText(bytes));
            // Here the cut counts QChars. Cut 4 parts D83D from DE00, so the encoder has to wait
            // for the second half; a cut above 7 puts the whole text in the first part.
            QTextEncoder encoder(codec);
            QByteArray back = encoder.fromUnicode(text.left(cut));
            back += encoder.fromUnicode(text.mid(cut));
            QCOMPARE(back, bytes);
        }
    }

    void readableText()
    {
        // Only the lone surrogate is a kept byte and is spelled out as \xE9. The real U+00E9
        // stays, and so does U+10080, although its low half DC80 lies in the range of kept bytes.
        const QString text = QStringLiteral("caf") + QChar(0xDCE9) + QString::fromUcs4(U".\u00E9\U00010080");
        QCOMPARE(orv::readableText(text), QStringLiteral("caf\\xE9") + QString::fromUcs4(U".\u00E9\U00010080"));
    }

    // SQLite turns lone surrogates of bound text into other characters:
    // such a text goes as the BLOB of its bytes and reads back whole.
    void storableText()
    {
        const QString plain = QString::fromUtf8("/f/caf\xc3\xa9.ttf");
        // The type of the variant tells the two forms apart: ordinary text stays a string, and
        // text with a kept byte becomes a byte array. storedText accepts either.
        QCOMPARE(orv::storableText(plain).userType(), int(QMetaType::QString));
        QCOMPARE(orv::storedText(orv::storableText(plain)), plain);
        const QString kept = orv::fileNameText(QByteArray("/f/caf\xe9.ttf"));
        QCOMPARE(orv::storableText(kept).userType(), int(QMetaType::QByteArray));
        QCOMPARE(orv::storedText(orv::storableText(kept)), kept);
    }

    void plainTextPassesThrough_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("absolute") << QStringLiteral("/usr/share/fonts/a.ttf");
        QTest::newRow("non-ascii") << QString::fromUtf8("/home/\xc3\xa9/\xe5\xad\x97.otf");
        // Only a prefix at the very start marks hex text; "0x" further inside belongs to the name.
        QTest::newRow("hex inside") << QStringLiteral("/tmp/0x41.ttf");
        QTest::newRow("empty") << QString();
        // Shorter than the prefix, so a check for "0x" must not read past the single character.
        QTest::newRow("lone zero") << QStringLiteral("0");
    }

    void plainTextPassesThrough()
    {
        QFETCH(QString, text);
        QCOMPARE(orv::fromHexString(text), text);
    }

    void homePathHex()
    {
        const QByteArray savedHome = qgetenv("HOME");
        // The value ends in a two-byte character, so the expected digits end in c3a9. Unlike
        // toHexString, homePathHex puts no "0x" in front.
        qputenv("HOME", QByteArrayLiteral("/home/u\xc3\xa9"));
        const QString hex = orv::homePathHex();
        qputenv("HOME", savedHome);
        QCOMPARE(hex, QStringLiteral("2f686f6d652f75c3a9"));
    }

    void collectFontFiles()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString root = tmp.path() + QLatin1String("/root");
        QVERIFY(makeFile(root + QLatin1String("/a.ttf")));
        QVERIFY(makeFile(root + QLatin1String("/notes.txt")));
        QVERIFY(makeFile(root + QString::fromUtf8("/sub/\xc3\xa9\xe5\xad\x97.TTF")));
        QVERIFY(makeFile(root + QLatin1String("/sub/inner/b.otf")));
        // A link back to an ancestor, and one to a sibling folder whose files
        // are found through both ways.
        QVERIFY(QFile::link(root, root + QLatin1String("/sub/inner/loop")));
        QVERIFY(QFile::link(root + QLatin1String("/sub/inner"), root + QLatin1String("/again")));
        // Eight levels below the start are searched, nine are not.
        QString deep = root;
        // Builds one chain d1/d2/.../d9 with a file in each folder, so the deepest file found
        // shows exactly where the search stops.
        for (int level = 1; level <= 9; ++level) {
            deep += QStringLiteral("/d%1").arg(level);
            QVERIFY(makeFile(deep + QStringLiteral("/level%1.ttf").arg(level)));
        }

        QStringList result;
        // With *.TTF listed as well, the upper-case file is expected whether or not the matching
        // minds case. notes.txt matches none of the three.
        orv::collectFontFiles(root, {QStringLiteral("*.ttf"), QStringLiteral("*.otf"),
                                     QStringLiteral("*.TTF")},
                              result);
        QStringList expected = {QStringLiteral("a.ttf"),
                                QString::fromUtf8("sub/\xc3\xa9\xe5\xad\x97.TTF")};
        // Ends at 8, as level9.ttf must be missing. Level 2, for example, gives d1/d2/level2.ttf.
        for (int level = 1; level <= 8; ++level) {
            QString path;
            for (int i = 1; i <= level; ++i)
                path += QStringLiteral("d%1/").arg(i);
            expected.append(path + QStringLiteral("level%1.ttf").arg(level));
        }
        QStringList found = relativeTo(root, result);
        // b.otf is found once, through whichever way came first.
        QCOMPARE(found.filter(QLatin1String("b.otf")).size(), 1);
        QVERIFY(found.contains(QLatin1String("sub/inner/b.otf"))
                || found.contains(QLatin1String("again/b.otf")));
        // The path of b.otf depends on which folder is visited first, so it was checked on its own
        // and is taken out before the exact comparison.
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const QString &path) {
                                       return path.endsWith(QLatin1String("b.otf"));
                                   }),
                    found.end());
        expected.sort();
        // Equality also rules out extras: notes.txt, level9.ttf, and second copies reached through
        // the loop link.
        QCOMPARE(found, expected);
        for (const QString &path : qAsConst(result))
            QVERIFY2(QFileInfo(path).isAbsolute(), qPrintable(path));

        // Nothing new on a second run into the same result; no filters lists
        // every file.
        const int count = result.size();
        // The result list is added to, not cleared, and files already in it are not listed again.
        orv::collectFontFiles(root, {QStringLiteral("*.ttf")}, result);
        QCOMPARE(result.size(), count);
        // The ancestor test knows a folder under any of its names.
        QVERIFY(QFile::link(root, tmp.path() + QLatin1String("/alias")));
        QStringList none;
        // The last argument names folders already on the way down. alias is a link to root, so
        // root counts as its own ancestor and nothing is listed.
        orv::collectFontFiles(root, {}, none, nullptr, {tmp.path() + QLatin1String("/alias")});
        QVERIFY(none.isEmpty());

        // Depth counts from the folder of the first call.
        const QString seventh = root + QLatin1String("/d1/d2/d3/d4/d5/d6/d7");
        QStringList everything;
        // level9.ttf is nine levels below root but only two below this start, so it is found now.
        orv::collectFontFiles(seventh, {}, everything);
        QCOMPARE(relativeTo(seventh, everything),
                 QStringList({QStringLiteral("d8/d9/level9.ttf"), QStringLiteral("d8/level8.ttf"),
                              QStringLiteral("level7.ttf")}));
    }

    void collectFontFilesStopsOnAbort()
    {
        QTemporaryDir tmp;
        QVERIFY(makeFile(tmp.path() + QLatin1String("/a.ttf")));
        QVERIFY(makeFile(tmp.path() + QLatin1String("/d/b.ttf")));
        // A value other than zero asks the search to stop. It is set before the call, so not even
        // the file in the first folder may be added.
        std::atomic<char> abort {1};
        QStringList result;
        orv::collectFontFiles(tmp.path(), {}, result, &abort);
        QVERIFY(result.isEmpty());
        abort = 0;
        orv::collectFontFiles(tmp.path(), {}, result, &abort);
        QCOMPARE(result.size(), 2);
    }

    void onlineInfoRoundTrip_data()
    {
        QTest::addColumn<int>("onlineId");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<bool>("purchased");
        QTest::newRow("archive") << 0 << QString()
                                 << QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7), Qt::UTC)
                                 << true;
        // This date is in local time while the first row uses UTC, and the source holds characters
        // outside ASCII.
        QTest::newRow("online source") << 4711 << QString::fromUtf8("F\xc3\xb6nts \xe5\xad\x97")
                                       << QDateTime::fromSecsSinceEpoch(1700000000) << false;
        // The characters =, ;, [ and ] have a meaning in INI files, so the source has to be
        // escaped or quoted on the way. The date is invalid and has to read back as invalid.
        QTest::newRow("no date") << -3 << QStringLiteral("a=b;[c]") << QDateTime() << false;
    }

    void onlineInfoRoundTrip()
    {
        QFETCH(int, onlineId);
        QFETCH(QString, source);
        QFETCH(QDateTime, date);
        QFETCH(bool, purchased);

        QTemporaryDir tmp;
        const QString font = tmp.path() + QString::fromUtf8("/\xc3\xa9 font.ttf");
        QVERIFY(makeFile(font));
        QVERIFY(orv::writeOnlineInfo(font, onlineId, source, date, purchased));
        QVERIFY(QFileInfo(font + QLatin1String(".onlineinfo")).isFile());

        // The outputs start with values that differ from what was written, so a read that leaves
        // one untouched fails below. -1 is the id of no row.
        int readId = -1;
        QString readSource = QStringLiteral("stale");
        QDateTime readDate = QDateTime::currentDateTime();
        bool readPurchased = !purchased;
        QVERIFY(orv::readOnlineInfo(font, &readId, &readSource, &readDate, &readPurchased));
        QCOMPARE(readId, onlineId);
        QCOMPARE(readSource, source);
        QCOMPARE(readDate.isValid(), date.isValid());
        // Compares the moment, not how it is expressed, so UTC and local dates go through the same
        // check.
        if (date.isValid())
            QCOMPARE(readDate.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
        QCOMPARE(readPurchased, purchased);

        // The result tells whether a sidecar was removed: true the first time, false once it is
        // gone. The font itself must survive.
        QVERIFY(orv::removeOnlineInfo(font));
        QVERIFY(!QFile::exists(font + QLatin1String(".onlineinfo")));
        QVERIFY(QFile::exists(font));
        QVERIFY(!orv::removeOnlineInfo(font));
    }

    void onlineInfoFileFormat()
    {
        QTemporaryDir tmp;
        const QString font = tmp.path() + QLatin1String("/Arial.ttf");
        const QString sidecar = tmp.path() + QLatin1String("/Arial.ttf.onlineinfo");
        // Note is a key the writer does not know and has to leave alone, while OnlineId goes from
        // 9 to 0. The font itself is not created here; writing needs only its path.
        QVERIFY(makeFile(sidecar, "[General]\nNote=kept\nOnlineId=9\n"));

        QVERIFY(orv::writeOnlineInfo(font, 0, QString(), QDateTime::currentDateTime(), true));
        QFile file(sidecar);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read as raw lines, because reading through the helper would also accept a changed format
        // as long as writer and reader agreed.
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("[General]"));
        QVERIFY(lines.contains("OnlineId=0"));
        QVERIFY(lines.contains("OnlineSource="));
        QVERIFY(lines.contains("Purchased=true"));
        QVERIFY(lines.contains("Note=kept"));
        QCOMPARE(std::count_if(lines.begin(), lines.end(),
                               [](const QByteArray &line) {
                                   // Quoted when the date's bytes hold a ',' or ';'.
                                   return line.startsWith("DownloadedDate=@DateTime(")
                                       || line.startsWith("DownloadedDate=\"@DateTime(");
                               }),
                 1);
    }

    void onlineInfoMissingKeysAndFile()
    {
        QTemporaryDir tmp;
        const QString font = tmp.path() + QLatin1String("/a.ttf");
        // Filled with stale values: even when the read returns false for a missing sidecar, it has
        // to reset all four outputs.
        int id = 5;
        QString source = QStringLiteral("x");
        QDateTime date = QDateTime::currentDateTime();
        bool purchased = true;
        QVERIFY(!orv::readOnlineInfo(font, &id, &source, &date, &purchased));
        QCOMPARE(id, 0);
        QVERIFY(source.isEmpty());
        QVERIFY(!date.isValid());
        QVERIFY(!purchased);

        QVERIFY(makeFile(font + QLatin1String(".onlineinfo"), "[General]\nOnlineSource=Shop\n"));
        id = 5;
        purchased = true;
        // Success means that the sidecar could be read, not that it is complete. Keys that are
        // absent give 0, an invalid date and false.
        QVERIFY(orv::readOnlineInfo(font, &id, &source, &date, &purchased));
        QCOMPARE(id, 0);
        QCOMPARE(source, QStringLiteral("Shop"));
        QVERIFY(!date.isValid());
        QVERIFY(!purchased);
        QVERIFY(orv::readOnlineInfo(font, &id, &source, &date)); // without the flag
    }

    void failedOnlineInfoWriteIsReported()
    {
        QTemporaryDir tmp;
        // The font's "folder" is a regular file: nothing can be made in it.
        const QString blocker = tmp.path() + QLatin1String("/file");
        QVERIFY(makeFile(blocker));
        QVERIFY(!orv::writeOnlineInfo(blocker + QLatin1String("/a.ttf"), 1, QStringLiteral("s"),
                                      QDateTime(), false));

        // An older sidecar stays behind when the new one cannot be written;
        // its presence must not pass for success.
        const QString font = tmp.path() + QLatin1String("/b.ttf");
        QVERIFY(orv::writeOnlineInfo(font, 1, QStringLiteral("old"), QDateTime(), false));
        // The new content is far longer than the eight bytes allowed, so writing it has to fail
        // and be reported.
        const bool written = withTinyFileSizeLimit([&font] {
            return orv::writeOnlineInfo(font, 2, QStringLiteral("a much longer new source name"),
                                        QDateTime::currentDateTime(), true);
        });
        QVERIFY(!written);
        QFile file(font + QLatin1String(".onlineinfo"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The failed write must also leave the old content whole, not empty or cut short.
        QVERIFY(file.readAll().contains("OnlineSource=old"));
    }
};

ORV_REGISTER_TEST(TestPathHelpers)

#include "tst_pathhelpers.moc"
