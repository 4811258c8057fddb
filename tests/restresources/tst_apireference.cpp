#include "orvtest.h"

#include "restlibrary.h"
#include "serviceapplicationinterface.h"
#include "serviceresourcehandler.h"

#include <QFile>
#include <QRegularExpression>

#include <http_parser.h>

// docs/http-api.md is what a client author reads instead of the handlers:
// every request it documents must be served, and every request the server
// serves must be documented, so that a route added or changed without its
// reference fails here.
class TestApiReference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void documentedRequestsAreServed_data();
    void documentedRequestsAreServed();
    void servedRequestsAreDocumented_data();
    void servedRequestsAreDocumented();

private:
    struct Documented
    {
        QByteArray method;
        QString heading;
        // The path with its placeholders filled.
        QString path;
    };

    // The pattern of the route the server gives the path to, as it chooses
    // one: the first that matches the whole path. Empty when none does.
    QString routeOf(const QString &path) const;
    bool served(const restresourcestest::Answer &answer) const;

    class Application : public api::rest::ServiceApplicationInterface
    {
    public:
        QString userId() const override { return QString(); }
        int versionNumber() const override { return 0; }
        void onShowFontManagerTriggered() override {}
    };

    Application m_application;
    std::unique_ptr<restresourcestest::Service> m_service;
    QStringList m_routes;
    QList<Documented> m_documented;
};

namespace {

// The methods a route may serve; HEAD and OPTIONS are answered by every route.
const char *const Methods[] = {"GET", "PUT", "POST", "DELETE", "PATCH"};

QRegularExpression wholePath(const QString &pattern)
{
    // As the server anchors its patterns.
    return QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(pattern));
}

// A path the pattern takes, made by leaving out what is optional and putting
// a sample in place of each repeated class; empty when the pattern uses
// something this does not know.
QString samplePath(const QString &pattern)
{
    QString path = pattern;
    path.remove(QRegularExpression(QStringLiteral("\\([^()]*\\)\\?")));
    path.replace(QLatin1String("\\d+"), QLatin1String("1"));
    path.replace(QLatin1String("\\D+"), QLatin1String("x"));
    path.replace(QLatin1String(".+"), QLatin1String("x"));
    path.remove(QRegularExpression(QStringLiteral(".\\?")));
    return wholePath(pattern).match(path).hasMatch() ? path : QString();
}

} // namespace

void TestApiReference::initTestCase()
{
    m_service = std::make_unique<restresourcestest::Service>();
    // The program adds its own resource to the library's routes.
    m_service->server.addHandler("/service(/.+)?/?",
                                 std::make_shared<api::rest::ServiceResourceHandler>(&m_application));
    for (const std::string &pattern : m_service->server.routePatterns())
        m_routes.append(QString::fromStdString(pattern));
    QVERIFY(!m_routes.isEmpty());

    QFile file(QStringLiteral(ORV_SOURCE_DIR "/docs/http-api.md"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + QLatin1String(": ") + file.errorString()));
    // Each request has a heading of one form: ### `METHOD /path`, where
    // <name> stands for a value.
    static const QRegularExpression heading(
        QStringLiteral("\\A### `(GET|PUT|POST|DELETE|PATCH) (/[^`\\s]*)`\\z"));
    static const QRegularExpression placeholder(QStringLiteral("<([A-Za-z]+)>"));
    const QHash<QString, QString> samples = {
        {QStringLiteral("id"), QStringLiteral("1")},
        {QStringLiteral("groupId"), QStringLiteral("1")},
        {QStringLiteral("fontId"), QStringLiteral("1")},
    };
    QStringList unreadable;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &bytes : lines) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (!line.startsWith(QLatin1String("### `")))
            continue;
        const QRegularExpressionMatch match = heading.match(line);
        if (!match.hasMatch()) {
            unreadable.append(line);
            continue;
        }
        QString path = match.captured(2);
        QRegularExpressionMatch name;
        while ((name = placeholder.match(path)).hasMatch()) {
            if (!samples.contains(name.captured(1))) {
                unreadable.append(line + QLatin1String(" (no sample for ") + name.captured(0) + QLatin1Char(')'));
                break;
            }
            path.replace(name.capturedStart(), name.capturedLength(), samples.value(name.captured(1)));
        }
        m_documented.append({match.captured(1).toLatin1(), line.mid(4), path});
    }
    QVERIFY2(unreadable.isEmpty(), qPrintable(QLatin1String("headings not of the form ### `METHOD /path`: ")
                                              + unreadable.join(QLatin1String("; "))));
    QVERIFY(!m_documented.isEmpty());
}

void TestApiReference::cleanupTestCase()
{
    m_service.reset();
}

QString TestApiReference::routeOf(const QString &path) const
{
    for (const QString &pattern : m_routes) {
        if (wholePath(pattern).match(path).hasMatch())
            return pattern;
    }
    return QString();
}

bool TestApiReference::served(const restresourcestest::Answer &answer) const
{
    // An answer of a route carries the cross-origin headers; one without is
    // the server's own (no route, or the request refused before routing).
    return answer.status != 405 && answer.response.hasHeader("Access-Control-Allow-Origin");
}

void TestApiReference::documentedRequestsAreServed_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    for (const Documented &request : qAsConst(m_documented))
        QTest::newRow(qPrintable(request.heading)) << request.method << request.path;
}

void TestApiReference::documentedRequestsAreServed()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QVERIFY2(!routeOf(path).isEmpty(), qPrintable(path + QLatin1String(" reaches no route")));
    // What the request does with these samples does not matter (the library
    // is empty, the application a stand-in): only that its method is served.
    const restresourcestest::Answer answer =
        m_service->send(method, path.toUtf8(), method == "GET" ? QByteArray() : QByteArray(""));
    const QString status = QString::fromLatin1(answer.response.statusLine);
    QVERIFY2(served(answer),
             qPrintable(QStringLiteral("%1 %2 answered %3").arg(QString::fromLatin1(method), path, status)));
}

void TestApiReference::servedRequestsAreDocumented_data()
{
    QTest::addColumn<QString>("route");
    for (const QString &route : qAsConst(m_routes))
        QTest::newRow(qPrintable(route)) << route;
}

void TestApiReference::servedRequestsAreDocumented()
{
    QFETCH(QString, route);
    const QString sample = samplePath(route);
    QVERIFY2(!sample.isEmpty(), qPrintable(QLatin1String("no sample path made for the route ") + route
                                           + QLatin1String("; teach samplePath() its pattern")));
    QVERIFY2(routeOf(sample) == route, qPrintable(sample + QLatin1String(" is taken by an earlier route")));
    QStringList documentedMethods;
    for (const Documented &request : qAsConst(m_documented)) {
        if (routeOf(request.path) == route)
            documentedMethods.append(QString::fromLatin1(request.method));
    }
    QVERIFY2(!documentedMethods.isEmpty(), qPrintable(QLatin1String("nothing documented for the route ") + route));

    QStringList undocumented;
    for (const char *method : Methods) {
        // A key no handler reads: the changes refuse it before they change
        // anything, and the method is served or not all the same.
        const QByteArray target = (sample + QLatin1String("?reference_probe=1")).toUtf8();
        const restresourcestest::Answer answer =
            m_service->send(method, target, qstrcmp(method, "GET") == 0 ? QByteArray() : QByteArray(""));
        if (served(answer) && !documentedMethods.contains(QLatin1String(method)))
            undocumented.append(QStringLiteral("%1 %2 (%3)").arg(QLatin1String(method), sample,
                                                                 QString::fromLatin1(answer.response.statusLine)));
    }
    QVERIFY2(undocumented.isEmpty(), qPrintable(QLatin1String("served but not in docs/http-api.md: ")
                                                + undocumented.join(QLatin1String("; "))));
}

ORV_REGISTER_TEST(TestApiReference)
#include "tst_apireference.moc"
