/*
 * Writes a fontconfig snippet with one object and reads it back with another, so that only what
 * reached the disk can make the comparison pass. The other tests pin down which paths are refused
 * beforehand and what a cut-off or absent file reads as.
 */
#include "orvtest.h"

#include "fontconfigsnippet.h"
#include "testprocess.h"

#include <QTemporaryDir>

using orvane::systemfm::FontconfigSnippet;

class TestFontconfigSnippet : public QObject
{
    Q_OBJECT

private slots:
    // Whatever a file is called, the snippet stays valid XML and reads back
    // the same paths; nothing in a name becomes an element.
    void namesRoundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("element");
        QTest::newRow("plain") << "/home/u/fonts/a.ttf" << "glob";
        QTest::newRow("quotes, <, >, &") << "/home/u/It's \"q\" <a> & b.ttf" << "glob";
        QTest::newRow("markup in the name") << "/f/</string></patelt><dir>/evil</dir>]]>.ttf" << "glob";
        QTest::newRow("non-ASCII") << QStringLiteral("/f/\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c \U0001F600.ttf")
                                   << "glob";
        // In a fontconfig glob, * and ? match other names too, so such a path has to go into a
        // pattern element to reject this one file.
        QTest::newRow("glob characters") << "/f/a*b?.ttf" << "pattern";
    }

    void namesRoundTrip()
    {
        QFETCH(QString, path);
        QFETCH(QString, element);
        QTemporaryDir dir;
        // Nothing here creates conf.d, so write() has to make the missing folder itself.
        const QString file = dir.filePath(QStringLiteral("conf.d/90-orvane.conf"));
        FontconfigSnippet snippet;
        snippet.setTemporaryFolder(QStringLiteral("/run/user/1000/orvane & <fonts>"));
        QVERIFY(FontconfigSnippet::canHold(path));
        QVERIFY(snippet.reject(path));
        // A path already rejected is no change, which the second call reports as false.
        QVERIFY(!snippet.reject(path));
        QVERIFY(snippet.write(file));
        QVERIFY(orvtest::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}).ok());
        QVERIFY(snippet.toXml().contains(QStringLiteral("<%1").arg(element).toUtf8()));

        FontconfigSnippet read;
        QVERIFY(read.read(file));
        QCOMPARE(read.rejectedFiles(), QSet<QString>{path});
        QCOMPARE(read.temporaryFolder(), snippet.temporaryFolder());

        // Nothing left to say: the file goes.
        QVERIFY(read.accept(path));
        // With the path accepted and the folder cleared the snippet is empty, and writing it
        // removes the file.
        read.setTemporaryFolder(QString());
        QVERIFY(read.write(file));
        QVERIFY(!QFileInfo::exists(file));
    }

    void namesXmlCannotCarry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("line feed") << "/f/a\nb.ttf";
        QTest::newRow("tab, which a reader may not keep") << "/f/a\tb.ttf";
        QTest::newRow("carriage return") << "/f/a\rb.ttf";
        // The literal is split because b is a hex digit: unsplit, the escape would be read as
        // 0x1b.
        QTest::newRow("control character") << QStringLiteral("/f/a\x01" "b.ttf");
        QTest::newRow("empty") << "";
    }

    void namesXmlCannotCarry()
    {
        QFETCH(QString, path);
        QVERIFY(!FontconfigSnippet::canHold(path));
    }

    void brokenFileReadsAsEmpty()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("90-orvane.conf"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The dir element is complete before the text breaks off, so a reader that kept what it
        // had parsed so far would fail isEmpty().
        out.write("<fontconfig><dir>/a</dir><selectfont><rejectfont><glob>/b");
        out.close();
        FontconfigSnippet snippet;
        QVERIFY(!snippet.read(file));
        QVERIFY(snippet.isEmpty());
        // An absent file is no error: it reads successfully, unlike a broken one.
        QVERIFY(snippet.read(dir.filePath(QStringLiteral("missing.conf"))));
    }
};

ORV_REGISTER_TEST(TestFontconfigSnippet)
#include "tst_fontconfigsnippet.moc"
