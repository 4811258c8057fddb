/*
 * Fixes the behaviour of the StaticFont record: its defaults and property layout, the font hash,
 * the conversion between typed fields and stored text, and the classification words kept in
 * otherInfo2. Values are often read by two routes, a typed getter and a text form from
 * stringField() or valueAsString(), and the tests show where these agree and where they differ.
 * The tests build their own records, so they share no font state. The classification mapper is the
 * exception: it is a single shared object, which the last test destroys.
 */
#include "orvtest.h"

#include "fontclassificationstringmapper.h"
#include "staticfont.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QMetaProperty>
#include <QSignalSpy>

using vez::StaticFont;

class TestStaticFont : public QObject
{
    Q_OBJECT

private slots:
    void newRecordDefaults()
    {
        StaticFont font;
        QCOMPARE(font.id(), -2);
        QVERIFY(font.fileExists());
        QVERIFY(!font.isHidden());
        QVERIFY(!font.isPurchased());
        QCOMPARE(font.userRanking(), 0);
        QCOMPARE(font.onlineId(), 0);
        QCOMPARE(font.duplicateCount(), 0);
        QVERIFY(font.familyName().isEmpty());
        QVERIFY(font.supportedSubsets().isEmpty());
        // Unset dates do not all look alike. dateActivated is invalid, while dateAdded reads as
        // second 0, which the "added date" row of valueAsString_data() shows as Thu Jan 1 1970.
        QVERIFY(!font.dateActivated().isValid());
        QCOMPARE(font.dateAdded().toSecsSinceEpoch(), 0);
        QCOMPARE(font.valueAsString(100), QStringLiteral("-2"));
    }

    void propertyOrder()
    {
        StaticFont font;
        const QMetaObject *meta = font.metaObject();
        // Counting from propertyOffset() leaves out inherited properties such as objectName. The
        // positions checked below are relative to it, so a property inserted in the middle shifts
        // the later names, and one added at the end still changes the total.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 66);
        QCOMPARE(meta->property(meta->propertyOffset()).name(), "id");
        QCOMPARE(meta->property(meta->propertyOffset() + 43).name(), "fontHash");
        QCOMPARE(meta->property(meta->propertyOffset() + 65).name(), "userDefinedFamilyName");
        // The hash is derived from the file hash, file name and face index, so it has no setter.
        QVERIFY(!meta->property(meta->propertyOffset() + 43).isWritable());
    }

    void fontHash_data()
    {
        QTest::addColumn<QString>("fileHash");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("faceIndex");
        QTest::addColumn<QString>("suffix");
        // The suffix is the face index in lower-case hex, padded to two digits but not cut to two:
        // 10 gives 0a, 255 gives ff, 256 gives 100, and 300 = 256 + 44 gives 12c.
        QTest::newRow("ascii") << "abc" << "/home/u/Fonts/DejaVuSans.TTF" << 1 << "01";
        // Lower-casing turns Ü into ü, code 252, which is below 256 and so stays a single byte of
        // its own.
        QTest::newRow("non-ascii latin1") << "f00d" << QString::fromUtf8("/home/u/Schriften/Über.ttf") << 0 << "00";
        // The two characters of the folder name lie outside Latin-1, so each enters the hash as
        // one '?'.
        QTest::newRow("outside latin1") << "f00d" << QString::fromUtf8("/home/u/字体/a.ttf") << 15 << "0f";
        QTest::newRow("face 10") << "abc" << "/a.ttf" << 10 << "0a";
        QTest::newRow("face 255") << "abc" << "/a.ttf" << 255 << "ff";
        QTest::newRow("face 256") << "abc" << "/a.ttf" << 256 << "100";
        QTest::newRow("face 300") << "abc" << "/a.ttf" << 300 << "12c";
    }

    void fontHash()
    {
        QFETCH(QString, fileHash);
        QFETCH(QString, fileName);
        QFETCH(int, faceIndex);
        QFETCH(QString, suffix);

        StaticFont font;
        // All three inputs must be set before the first fontHash() call, because the result is
        // kept from then on, as fontHashIsCached() shows.
        font.setFileHash(fileHash);
        font.setFileName(fileName);
        font.setFaceIndex(faceIndex);

        // Independent computation: lower-case the path, map to Latin-1 with
        // '?' for anything outside it, SHA-1, then the face index in hex.
        QByteArray latin1;
        // Only the path is lower-cased; the file hash goes in front of it unchanged, with no
        // separator between them.
        for (QChar c : fileHash + fileName.toLower())
            latin1.append(c.unicode() < 256 ? char(c.unicode()) : '?');
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(latin1, QCryptographicHash::Sha1).toHex()) + suffix;
        QCOMPARE(font.fontHash(), expected);
        QCOMPARE(font.valueAsString(124), expected);
    }

    void fontHashKnownVector()
    {
        // printf 'abc/home/u/fonts/dejavusans.ttf' | sha1sum, then the face index.
        StaticFont font;
        // The expected text is a fixed value, so this also catches a mistake that the class and
        // the loop in fontHash() might have in common. The last two digits, 01, are the face
        // index.
        font.setFileHash(QStringLiteral("abc"));
        font.setFileName(QStringLiteral("/home/u/Fonts/DejaVuSans.TTF"));
        font.setFaceIndex(1);
        QCOMPARE(font.fontHash(), QStringLiteral("41394ce1cd10e20049ede62fa8375745e31d7ac601"));
    }

    void fontHashIsCached()
    {
        StaticFont font;
        font.setFileHash(QStringLiteral("abc"));
        const QString first = font.fontHash();
        font.setFileHash(QStringLiteral("other"));
        QCOMPARE(font.fontHash(), first);
        // valueAsString(124) follows the new file hash while fontHash() keeps the old result, so
        // the two can differ once an input changes after the first call.
        QVERIFY(font.valueAsString(124) != first);
    }

    void activitySignal()
    {
        StaticFont font;
        // Set before the spy is attached, so the test starts from a known value whatever a new
        // record holds. Setting 0 again must then stay silent, and the change to 2 must emit once.
        font.setActivityType(0);
        QSignalSpy spy(&font, &StaticFont::activityTypeChanged);
        font.setActivityType(0);
        QCOMPARE(spy.count(), 0);
        font.setActivityType(2);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(font.activityType(), 2);
    }

    void subsetsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("expected");
        // Parts that are empty or not a number count as 0: "3,,5" gives {0, 3, 5} and "7,x" gives
        // {0, 7}. Text that is empty as a whole gives an empty set, not {0}.
        QTest::newRow("empty part") << "3,,5" << QList<int>{0, 3, 5};
        QTest::newRow("empty text") << "" << QList<int>{};
        QTest::newRow("not a number") << "7,x" << QList<int>{0, 7};
    }

    void subsetsText()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, expected);
        StaticFont font;
        font.setStringField(StaticFont::SupportedSubsetsField, text);
        // Compared as sets, since a QSet has no defined order and text built from one may list the
        // numbers in any order.
        QCOMPARE(font.supportedSubsets(), QSet<int>(expected.begin(), expected.end()));
        if (expected.isEmpty())
            QVERIFY(font.stringField(StaticFont::SupportedSubsetsField).isEmpty());
    }

    void secondsDates_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<qint64>("readBack");
        // An invalid date is written as 4294967295, which is 2^32 - 1, yet the getter gives second
        // 0. After reading back, it can no longer be told from the epoch row by its seconds.
        QTest::newRow("invalid") << QDateTime() << "4294967295" << qint64(0);
        QTest::newRow("epoch") << QDateTime::fromSecsSinceEpoch(0, Qt::UTC) << "0" << qint64(0);
        QTest::newRow("2020") << QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC) << "1600000000" << qint64(1600000000);
        // 2200000000 exceeds the signed 32-bit maximum of 2147483647, and the 5000000000 of the
        // next row exceeds the unsigned one, 4294967295. Narrowing the seconds to 32 bits at some
        // point would break these rows.
        QTest::newRow("after 2038") << QDateTime::fromSecsSinceEpoch(2200000000LL, Qt::UTC) << "2200000000" << qint64(2200000000LL);
        QTest::newRow("after 2106") << QDateTime::fromSecsSinceEpoch(5000000000LL, Qt::UTC) << "5000000000" << qint64(5000000000LL);
    }

    void secondsDates()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, stored);
        QFETCH(qint64, readBack);
        StaticFont font;
        font.setDateAdded(date);
        font.setDateLastUsed(date);
        font.setDateDownloaded(date);
        QCOMPARE(font.stringField(StaticFont::DateAddedField), stored);
        QCOMPARE(font.stringField(StaticFont::DateDownloadedField), stored);
        QCOMPARE(font.dateAdded().toSecsSinceEpoch(), readBack);
        QCOMPARE(font.dateLastUsed().toSecsSinceEpoch(), readBack);
        QCOMPARE(font.dateDownloaded().toSecsSinceEpoch(), readBack);
    }

    void textDates()
    {
        StaticFont font;
        // The activation date is stored as Qt::TextDate text, not as seconds. That format has no
        // milliseconds, so the sample uses whole seconds; a fraction would be lost and the final
        // comparison would fail.
        const QDateTime when(QDate(2031, 5, 6), QTime(7, 8, 9));
        font.setDateActivated(when);
        const QString text = font.stringField(StaticFont::DateActivatedField);
        QCOMPARE(text, when.toString(Qt::TextDate));
        QCOMPARE(font.valueAsString(126), text);
        StaticFont other;
        other.setStringField(StaticFont::DateActivatedField, text);
        QCOMPARE(other.dateActivated(), when);
    }

    void urls()
    {
        StaticFont font;
        font.setVendorUrl(QUrl(QStringLiteral("https://example.org/a b")));
        // The stored text keeps the blank as it is, not as %20.
        QCOMPARE(font.stringField(StaticFont::VendorUrlField), QStringLiteral("https://example.org/a b"));
        font.setStringField(StaticFont::LicenseUrlField, QStringLiteral("http://x.test/l"));
        QCOMPARE(font.licenseUrl(), QUrl(QStringLiteral("http://x.test/l")));
    }

    void valueAsString_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::newRow("string field") << 0 << "Fam" << false;
        QTest::newRow("no field") << 25 << "" << false;
        QTest::newRow("id") << 100 << "7" << true;
        QTest::newRow("bold") << 101 << "1" << true;
        QTest::newRow("italic") << 102 << "0" << true;
        QTest::newRow("serif style") << 111 << "200" << true;
        QTest::newRow("face index") << 121 << "3" << true;
        // Joins the family name and the style name with one blank.
        QTest::newRow("family style") << 122 << "Fam Sty" << false;
        // The test sets no date, so this is the default of dateAdded, shown as a day without a
        // time.
        QTest::newRow("added date") << 123 << "Thu Jan 1 1970" << false;
        // The text is a number, but the flag says it is not, unlike the id and face index rows.
        // Code that relies on the flag handles duplicate counts as text.
        QTest::newRow("duplicates") << 125 << "4" << false;
        QTest::newRow("purchased") << 130 << "1" << true;
        // Unknown ids give empty text but still report numeric, whereas id 25 above gives empty
        // text and reports non-numeric. The flag therefore says nothing about whether there is a
        // value.
        QTest::newRow("unknown 110") << 110 << "" << true;
        QTest::newRow("unknown 99") << 99 << "" << true;
        QTest::newRow("unknown 131") << 131 << "" << true;
    }

    void valueAsString()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        StaticFont font;
        font.setId(7);
        font.setFamilyName(QStringLiteral("Fam"));
        font.setStyleName(QStringLiteral("Sty"));
        font.setBold(true);
        font.setItalic(false);
        font.setSerifStyle(200);
        font.setFaceIndex(3);
        font.setDuplicateCount(4);
        font.setPurchased(true);
        // Starts as the opposite of the expected flag, so a call that never writes to it fails the
        // comparison.
        bool isNumeric = !numeric;
        QCOMPARE(font.valueAsString(id, &isNumeric), text);
        QCOMPARE(isNumeric, numeric);
    }

    void classification_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("classification");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("after");
        // Clearing takes out the word but does not trim: a double blank shrinks to one, and that
        // one stays at the front. "clear leaves blank" shows the same at the end of the text.
        QTest::newRow("clear collapses") << "Serif  Monospace" << int(StaticFont::Serif) << false << " Monospace";
        // The double blank already in the text is reduced to one, and the new word follows after a
        // single blank.
        QTest::newRow("set appends") << "Serif  Monospace" << int(StaticFont::Symbol) << true << "Serif Monospace Symbol";
        QTest::newRow("clear leaves blank") << "Serif Symbol" << int(StaticFont::Symbol) << false << "Serif ";
        // Blanks are reduced before the word is appended, not after: "Serif " plus a blank and
        // "Comic" leaves two blanks in the result. On empty text, as in the next row, no blank is
        // put in front.
        QTest::newRow("set after clear") << "Serif " << int(StaticFont::Comic) << true << "Serif  Comic";
        QTest::newRow("set on empty") << "" << int(StaticFont::Boxed) << true << "Boxed";
    }

    void classification()
    {
        QFETCH(QString, before);
        QFETCH(int, classification);
        QFETCH(bool, on);
        QFETCH(QString, after);
        StaticFont font;
        font.setOtherInfo2(before);
        font.setClassification(StaticFont::Classification(classification), on);
        QCOMPARE(font.otherInfo2(), after);
        QCOMPARE(font.hasClassification(StaticFont::Classification(classification)), on);
    }

    void classTests()
    {
        StaticFont font;
        // The class tests look for the name anywhere in the text and ignore case, so
        // "sansSERIFlike" counts as Serif and "monospace" as Monospace.
        font.setOtherInfo2(QStringLiteral("sansSERIFlike monospace"));
        QVERIFY(font.isSerif());
        QVERIFY(font.isMonospacedClass());
        QVERIFY(!font.isSymbol());
        // A value without a name is reported as present, so a true answer means something only for
        // known classifications.
        QVERIFY(font.hasClassification(StaticFont::Classification(42))); // unknown: empty name
    }

    void opticalSize()
    {
        StaticFont font;
        font.setSpecificWidth(100000);
        font.setSpecificHeight(100000);
        // The result is width times height divided by 1000. The product, 10000000000, does not fit
        // in a 32-bit int although the result does, so it has to be formed in a wider type before
        // dividing.
        QCOMPARE(font.opticalSize(), 10000000);
        font.setSpecificWidth(1999);
        font.setSpecificHeight(1);
        // 1999 / 1000 is cut to 1, not rounded to 2.
        QCOMPARE(font.opticalSize(), 1);
    }

    void streams()
    {
        StaticFont font; // registers the meta-types
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            const QList<int> list{1, 2};
            QVERIFY(QMetaType::save(out, QMetaType::type("QList<int>"), &list));
        }
        // QDataStream writes big-endian: four bytes for the count of 2, then four bytes each for 1
        // and 2. A change here would make lists that were saved earlier unreadable.
        QCOMPARE(bytes.toHex(), QByteArray("000000020000000100000002"));
        QVERIFY(QMetaType::type("StaticFont::StringField") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QSet<int>") != QMetaType::UnknownType);
    }

    void mapper_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("serif") << 9 << "Serif";
        QTest::newRow("hated") << 15 << "HatedFonts";
        // 16 and -1 lie just outside the valid range of 0 to 15 and must give an empty name rather
        // than read past the table's ends.
        QTest::newRow("too high") << 16 << "";
        QTest::newRow("negative") << -1 << "";
    }

    void mapper()
    {
        QFETCH(int, value);
        QFETCH(QString, name);
        auto *mapper = OrvSingletonObject<FontClassificationStringMapper>::instance();
        QCOMPARE(mapper->toString(StaticFont::Classification(value)), name);
        QCOMPARE(StaticFont::classificationName(StaticFont::Classification(value)), name);
        // 0 is a contained value although its name is empty, so containsValue(), not an empty
        // name, tells "none" from a value out of range.
        QCOMPARE(mapper->containsValue(StaticFont::Classification(value)), value >= 0 && value <= 15);
    }

    void mapperNames()
    {
        auto *mapper = OrvSingletonObject<FontClassificationStringMapper>::instance();
        QCOMPARE(mapper, OrvSingletonObject<FontClassificationStringMapper>::instance());
        // The lookup is case-sensitive, unlike the class tests on otherInfo2: "serif" is not found
        // and gives 0, while "Serif" gives 9. Since the empty name also maps to 0,
        // containsString() is needed to tell a real match from a failed one.
        QCOMPARE(int(mapper->fromString(QStringLiteral("serif"))), 0);
        QCOMPARE(int(mapper->fromString(QStringLiteral("Serif"))), 9);
        QCOMPARE(int(mapper->fromString(QString())), 0);
        QVERIFY(mapper->containsString(QString()));
        QVERIFY(!mapper->containsString(QStringLiteral("monospace")));
        // Ends the shared object, so the mapper pointer must not be used past this line.
        OrvSingletonObject<FontClassificationStringMapper>::destroyInstance();
        QVERIFY(!OrvSingletonObject<FontClassificationStringMapper>::hasInstance());
    }
};

ORV_REGISTER_TEST(TestStaticFont)
#include "tst_staticfont.moc"
