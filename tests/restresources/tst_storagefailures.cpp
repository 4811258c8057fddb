/*
 * Runs the font service as a separate process whose data folder is a small mounted disk, and
 * checks what it answers once that disk is full. initTestCase() mounts the disk, starts the
 * service, makes one group and then fills the disk, in that order, as the service must first store
 * its scan and the group. After that each data row is one raw HTTP request over m_port that has to
 * fail with the same status and reason. cleanupTestCase() ends the process before it unmounts the
 * disk.
 */
#include "orvtest.h"
#include "testwait.h"
#include "rawhttpclient.h"
#include "testmount.h"
#include "testpaths.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// A real service (its own process, its own scanner and similarity programs)
// whose data disk is full: every request that needs to write, or to make the
// feature folder, is answered as a server error with the reason, never as an
// empty result or the client's fault.
class TestStorageFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullDataDisk_data();
    void fullDataDisk();

private:
    orvtest::RawResponse send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {});

    // Declared before the mount and the process, so it is destroyed after both: the folder is
    // deleted when nothing runs in it or is mounted on it any more.
    QTemporaryDir m_root;
    std::unique_ptr<orvtest::TestMount> m_mount;
    QProcess m_service;
    quint16 m_port = 0;
    int m_groupId = 0;
};

void TestStorageFailures::initTestCase()
{
    const QString data = m_root.filePath(QStringLiteral("data"));
    const QString fonts = m_root.filePath(QStringLiteral("fonts"));
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(fonts) && QDir().mkpath(m_root.filePath(QStringLiteral("run"))));
    // 16 << 20 is 16,777,216 bytes: room for the scan of three fonts, yet quickly filled. Only the
    // data folder lies on this disk; fonts, configuration and cache stay outside it.
    m_mount = std::make_unique<orvtest::TestMount>(orvtest::TestMount::tmpfs(data, qint64(16) << 20));
    // A skip here leaves out all tests of the class, while cleanupTestCase() still runs.
    if (!m_mount->isMounted())
        QSKIP(qPrintable(m_mount->skipReason()));
    for (const QString &font : {orvtest::dejaVuSans(), orvtest::dejaVuSerif(), orvtest::dejaVuSansMono()})
        QVERIFY(QFile::copy(font, fonts + QLatin1Char('/') + QFileInfo(font).fileName()));

    // Each folder the service could look up is led into m_root, so the test neither reads nor
    // changes the data of the user who runs it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("run")));
    m_service.setProcessEnvironment(environment);
    m_service.start(orvtest::buildPath(QStringLiteral("tests/orv_fontservice")), {fonts, QStringLiteral("3")});
    QVERIFY(m_service.waitForStarted());
    // Its first line, once it has scanned its fonts.
    const QByteArray output = orvtest::waitForLine(m_service, 180000);
    QVERIFY2(output.startsWith("PORT "), (output + m_service.readAllStandardError()).constData());
    // From "PORT 40123" the five characters before the number are cut off, and trimming drops the
    // line end.
    m_port = quint16(output.mid(5).trimmed().toUInt());

    // A group to change, made while there is room; then not one byte more.
    const orvtest::RawResponse made = send("POST", "/groups", R"({"name":"kept"})");
    QCOMPARE(made.status(), 201);
    // A missing id reads as 0, which the check below refuses.
    m_groupId = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("id")).toInt();
    QVERIFY(m_groupId > 0);
    QVERIFY(m_mount->fill());
}

void TestStorageFailures::cleanupTestCase()
{
    if (m_service.state() != QProcess::NotRunning) {
        // The end of its standard input is the signal for the service to end by itself; it is
        // killed if that takes too long. The last wait collects a killed process, as a running one
        // could keep the disk busy.
        m_service.closeWriteChannel();
        if (!m_service.waitForFinished(orvtest::HangMs))
            m_service.kill();
        m_service.waitForFinished();
    }
    // Null if the setup failed before the mount was made.
    if (m_mount)
        m_mount->unmount();
}

orvtest::RawResponse TestStorageFailures::send(const QByteArray &method, const QByteArray &target,
                                               const QByteArray &body)
{
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n";
    // Null and empty differ here: a null body sends no Content-Length at all, an empty one sends a
    // length of 0.
    if (!body.isNull())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    const orvtest::RawExchange exchange = orvtest::rawExchange(m_port, {request}, 30, orvtest::HangMs);
    // With no answer received this gives an empty response, so the caller's status check fails
    // instead of the index.
    return orvtest::parseResponses(exchange.received).value(0);
}

void TestStorageFailures::fullDataDisk_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // "GROUP" stands for the group's id
    QTest::addColumn<QByteArray>("body");
    // No feature folder yet, and no room to make one: no ranking is not
    // "nothing similar".
    QTest::newRow("similarity") << QByteArray("GET")
                                << QByteArray("/fonts?sort_method=similarity&base_font=1&limit=5") << QByteArray();
    QTest::newRow("harmony") << QByteArray("GET")
                             << QByteArray("/fonts?sort_method=harmony_family&base_font=1&limit=5") << QByteArray();
    // The request is sound: the service failed, not the client.
    QTest::newRow("new group") << QByteArray("POST") << QByteArray("/groups") << QByteArray(R"({"name":"new"})");
    // The body becomes valid JSON once GROUP is replaced by the number.
    QTest::newRow("renamed group") << QByteArray("PUT") << QByteArray("/groups/GROUP")
                                   << QByteArray(R"({"id":GROUP,"name":"renamed"})");
    QTest::newRow("membership") << QByteArray("POST") << QByteArray("/group_memberships")
                                << QByteArray(R"({"groupId":GROUP,"fontId":1})");
    QTest::newRow("hidden font") << QByteArray("PATCH") << QByteArray("/fonts/1") << QByteArray(R"({"isHidden":true})");
    // This row is expected to fail like the others, so the group remains and the rows do not
    // depend on their order.
    QTest::newRow("removed group") << QByteArray("DELETE") << QByteArray("/groups/GROUP") << QByteArray();
}

void TestStorageFailures::fullDataDisk()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    const QByteArray group = QByteArray::number(m_groupId);
    // A null body is passed on untouched, because send() decides by it whether to announce a
    // length.
    const orvtest::RawResponse answer =
        send(method, target.replace("GROUP", group), body.isNull() ? body : body.replace("GROUP", group));
    // 507 is Insufficient Storage: a server error that tells the client its request was not at
    // fault.
    QCOMPARE(answer.status(), 507);
    QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    // A body that is not JSON or has no "error" gives an empty reason, which fails the next check.
    const QString reason = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("error")).toString();
    QVERIFY2(reason.contains(QLatin1String("No space left on device")), answer.body.constData());
}

ORV_REGISTER_TEST(TestStorageFailures)
#include "tst_storagefailures.moc"
