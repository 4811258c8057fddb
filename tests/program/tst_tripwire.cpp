// The real service beside shares in every layout a share can take (listed
// in fonts.conf, mounted inside the user's font folder one and three
// folders down, reached from it through a link to a file and to a folder),
// each a FUSE view that fails and counts every call of the service's own
// process (the launcher and the service, told from their children by the
// program they run) while it answers the children. Every feature that can
// touch a font file is driven, and the service's own process must never
// have looked at a share; the features driven are printed at the end.
//
// theService drives the real program: its starts with fontconfig's caches
// missing, out of date and valid, a scan, every route of the HTTP API, its
// window shown, a restart beside the worker the last start left to its
// share, a library of an earlier release, the end. theWindow drives the
// window's own features (the list scrolled, the details pages, PDF and ZIP
// export, activation) in this process, which then plays the service and is
// the one the shares fail and count.

#include "orvtest.h"
#include "programuser.h"
#include "slowmount.h"
#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"

#include "exportfontscommand.h"
#include "fontactivitychangecommand.h"
#include "fontadder.h"
#include "fontconfigenvironment.h"
#include "fontmanagementservice.h"
#include "fontmanagerstrategylinux.h"
#include "orvcharactermapmodel.h"
#include "orvcharactermapwidget.h"
#include "orvfontdetailstablewidget.h"
#include "orvfontdetailstabwidget.h"
#include "orvfontmanagerwindow.h"
#include "orvfontsview.h"
#include "orvfontsviewmodelprivate.h"
#include "orvsharefilereader.h"
#include "orvuisettings.h"
#include "orvwaterfallwidget.h"
#include "servicelifecycle.h"
#include "shareworkers.h"
#include "systemfontmanager.h"
#include "vezpdfgenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

namespace tripwiretest {

using programtest::UserEnvironment;

const QString Urw = QStringLiteral("/usr/share/fonts/type1/urw-base35/");
const QString Crosextra = QStringLiteral("/usr/share/fonts/truetype/crosextra/");
const QString Liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/");

struct ServiceAnswer {
    int status = 0;
    QByteArray body;
};

ServiceAnswer serviceAsk(quint16 port, const QByteArray &method, const QString &target, const QByteArray &body = QByteArray())
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    orvtest::waitForSignal(finished);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// A share in one layout: where it is mounted, the fonts put on it, and the
// names the library gives them.
struct Share {
    QString layout;
    std::unique_ptr<orvtest::SlowMount> mount;
    QStringList fonts;
};

} // namespace tripwiretest

using namespace tripwiretest;

class TestTripwire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theService();
    void theWindow();

private:
    Share &addShare(const QString &layout, const QString &point);
    void putOnShare(Share &share, const QString &from, const QString &name, bool listed = true);
    // Every share fails the calls of the program's processes from now on
    // and counts them.
    void tripFor(const QString &program, const QJsonObject &also = QJsonObject());
    QString trips() const;
    // The feature driven, and no call of the service's process on a share
    // since the start.
    bool driven(const QString &feature);
    QHash<QString, int> libraryIds();
    bool start();
    bool stop();

    UserEnvironment m_user;
    QString m_fonts;
    QString m_program;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<Share>> m_shares;
    QStringList m_driven;
};

Share &TestTripwire::addShare(const QString &layout, const QString &point)
{
    auto share = std::make_unique<Share>();
    share->layout = layout;
    const QString name = QFileInfo(point).fileName();
    share->mount = std::make_unique<orvtest::SlowMount>(m_user.root.path() + QLatin1String("/source-") + name, point,
                                                        m_user.root.path());
    m_shares.push_back(std::move(share));
    return *m_shares.back();
}

void TestTripwire::putOnShare(Share &share, const QString &from, const QString &name, bool listed)
{
    QVERIFY2(QFile::copy(from, share.mount->source() + QLatin1Char('/') + name), qPrintable(from));
    if (listed)
        share.fonts.append(share.mount->path() + QLatin1Char('/') + name);
}

void TestTripwire::tripFor(const QString &program, const QJsonObject &also)
{
    for (const auto &share : m_shares) {
        QJsonObject settings = also;
        settings.insert(QStringLiteral("trip"), program);
        share->mount->set(settings);
    }
}

QString TestTripwire::trips() const
{
    QString found;
    for (const auto &share : m_shares) {
        const QStringList lines = share->mount->waitsEntered().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("trip ")))
                found += share->layout + QLatin1String(": ") + line + QLatin1Char('\n');
        }
    }
    return found;
}

bool TestTripwire::driven(const QString &feature)
{
    m_driven.append(feature);
    const QString found = trips();
    if (found.isEmpty())
        return true;
    qWarning("the service's own process called a share by %s:\n%s", qPrintable(feature), qPrintable(found));
    return false;
}

QHash<QString, int> TestTripwire::libraryIds()
{
    QHash<QString, int> ids;
    const ServiceAnswer answer = serviceAsk(m_port, "GET", QStringLiteral("/fonts?limit=-1"));
    for (const QJsonValue &font : QJsonDocument::fromJson(answer.body).array())
        ids.insert(font.toObject().value(QLatin1String("fileName")).toString(),
                   font.toObject().value(QLatin1String("id")).toInt());
    return ids;
}

bool TestTripwire::start()
{
    const orvtest::ProcessResult started = m_user.run({"--async"}, m_program);
    m_port = quint16(started.output.mid(6).trimmed().toInt());
    if (started.exitCode != 0 || !started.output.startsWith("Port: ") || m_port == 0) {
        qWarning("the start answered %s %s", started.output.constData(), started.errors.constData());
        return false;
    }
    return true;
}

bool TestTripwire::stop()
{
    const pid_t service = m_user.servicePid();
    if (service <= 0)
        return false;
    ::kill(service, SIGTERM);
    return UserEnvironment::waitUntilGone(service);
}

void TestTripwire::initTestCase()
{
    m_fonts = m_user.home() + QLatin1String("/.local/share/fonts");
    QDir().mkpath(m_fonts + QLatin1String("/a/b"));
    m_program = m_user.programCopy();
    QVERIFY(!m_program.isEmpty());
    const QString root = m_user.root.path();

    // Listed in fonts.conf: TrueType, Type 1 outlines with their metrics,
    // beside them as a TeX tree has them (.pfb) and as Linux packages do
    // (.t1), and a Windows pair (.pfm with its .PFB).
    Share &listed = addShare(QStringLiteral("listed in fonts.conf"), root + QLatin1String("/listed"));
    if (!listed.mount->skipReason().isEmpty())
        QSKIP(qPrintable(listed.mount->skipReason()));
    putOnShare(listed, Crosextra + QLatin1String("Caladea-Regular.ttf"), QStringLiteral("Caladea.ttf"));
    putOnShare(listed, Urw + QLatin1String("C059-Roman.t1"), QStringLiteral("C059-Roman.t1"));
    putOnShare(listed, Urw + QLatin1String("C059-Roman.afm"), QStringLiteral("C059-Roman.afm"), false);
    const QString texGyre = QStringLiteral("/usr/share/texmf/fonts/");
    putOnShare(listed, texGyre + QLatin1String("type1/public/tex-gyre/qagr.pfb"), QStringLiteral("qagr.pfb"));
    putOnShare(listed, texGyre + QLatin1String("afm/public/tex-gyre/qagr.afm"), QStringLiteral("qagr.afm"), false);
    QVERIFY(orvtest::runFixtureScript(QStringLiteral("make_type1.py"),
                                      {Urw + QLatin1String("NimbusSans-Bold.t1"),
                                       Urw + QLatin1String("NimbusSans-Bold.afm"), listed.mount->source(),
                                       QStringLiteral("Pair")})
                .ok());
    listed.fonts.append(listed.mount->path() + QLatin1String("/Pair.pfm"));

    // Mounted inside the user's font folder, one and three folders down.
    Share &depth1 = addShare(QStringLiteral("mounted in the font folder"), m_fonts + QLatin1String("/share1"));
    putOnShare(depth1, Crosextra + QLatin1String("Carlito-Regular.ttf"), QStringLiteral("Carlito.ttf"));
    Share &depth3 = addShare(QStringLiteral("mounted three folders down"), m_fonts + QLatin1String("/a/b/share3"));
    putOnShare(depth3, Liberation + QLatin1String("LiberationSans-Regular.ttf"), QStringLiteral("Sans.ttf"));

    // Reached from the font folder through a link to a file and to a folder.
    Share &file = addShare(QStringLiteral("linked as a file"), root + QLatin1String("/fileshare"));
    putOnShare(file, Liberation + QLatin1String("LiberationSerif-Regular.ttf"), QStringLiteral("Serif.ttf"), false);
    QVERIFY(QFile::link(file.mount->path() + QLatin1String("/Serif.ttf"), m_fonts + QLatin1String("/linked.ttf")));
    file.fonts.append(m_fonts + QLatin1String("/linked.ttf"));
    Share &folder = addShare(QStringLiteral("linked as a folder"), root + QLatin1String("/foldershare"));
    putOnShare(folder, Liberation + QLatin1String("LiberationMono-Regular.ttf"), QStringLiteral("Mono.ttf"), false);
    QVERIFY(QFile::link(folder.mount->path(), m_fonts + QLatin1String("/linkdir")));
    folder.fonts.append(m_fonts + QLatin1String("/linkdir/Mono.ttf"));
    for (const auto &share : m_shares)
        QVERIFY2(share->mount->skipReason().isEmpty(), qPrintable(share->mount->skipReason()));
    m_user.installFonts({root + QLatin1String("/fonts"), listed.mount->path()});
    tripFor(m_program);
}

void TestTripwire::cleanupTestCase()
{
    m_user.stopService();
    qInfo("features driven beside the shares: %s", qPrintable(m_driven.join(QLatin1String("; "))));
}

void TestTripwire::theService()
{
    QStringList onShares;
    for (const auto &share : m_shares)
        onShares += share->fonts;

    // A new library takes the installed fonts, the shares' among them: a
    // scan, with no cache of fontconfig's made yet.
    QFile::remove(m_user.file(QStringLiteral("fontslog")));
    QVERIFY(start());
    QHash<QString, int> ids;
    const auto missing = [&] {
        ids = libraryIds();
        QStringList paths;
        for (const QString &path : qAsConst(onShares)) {
            if (!ids.contains(path))
                paths.append(path);
        }
        return paths;
    };
    ORV_TRY_VERIFY2(missing().isEmpty(), qPrintable(missing().join(QLatin1Char(' ')) + QLatin1Char('\n') + trips()));
    QVERIFY(driven(QStringLiteral("a first start, fontconfig's caches missing")));
    QVERIFY(driven(QStringLiteral("a scan of the installed fonts, the shares' among them")));

    // Every route of the HTTP API, on the shares' fonts.
    QStringList idList;
    for (const QString &path : qAsConst(onShares))
        idList.append(QString::number(ids.value(path)));
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/fonts")).status, 200);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/fonts?id=") + idList.join(QLatin1Char(','))).status, 200);
    for (const QString &path : qAsConst(onShares)) {
        const QString id = QString::number(ids.value(path));
        QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/fonts/") + id).status, 200);
        QCOMPARE(serviceAsk(m_port, "PATCH", QStringLiteral("/fonts/") + id, R"({"userNote":"on a share"})").status, 204);
        QCOMPARE(serviceAsk(m_port, "POST", QStringLiteral("/fonts/") + id + QStringLiteral("/reveal")).status, 204);
        const ServiceAnswer characters = serviceAsk(m_port, "GET", QStringLiteral("/characters/") + id);
        QVERIFY2(characters.status == 200, qPrintable(path));
        QCOMPARE(serviceAsk(m_port, "GET",
                     QStringLiteral("/text-previews?fontId=%1&text=Hamburg&imageHeight=64").arg(id))
                     .status,
                 200);
        QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/character-previews?fontId=%1&character=65&pixelSize=64").arg(id))
                     .status,
                 200);
    }
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/characters")).status, 200);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/foundries")).status, 200);
    const ServiceAnswer made = serviceAsk(m_port, "POST", QStringLiteral("/groups"), R"({"name":"Shares"})");
    QCOMPARE(made.status, 201);
    const QString group = QString::number(QJsonDocument::fromJson(made.body).object().value(QLatin1String("id")).toInt());
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/groups")).status, 200);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/groups/") + group).status, 200);
    QCOMPARE(serviceAsk(m_port, "PUT", QStringLiteral("/groups/") + group,
                 QStringLiteral(R"({"id":%1,"name":"On shares"})").arg(group).toUtf8())
                 .status,
             200);
    const ServiceAnswer other = serviceAsk(m_port, "POST", QStringLiteral("/groups/") + group, R"({"name":"Other"})");
    QCOMPARE(other.status, 201);
    for (const QString &id : qAsConst(idList))
        QCOMPARE(serviceAsk(m_port, "POST", QStringLiteral("/group_memberships"),
                     QStringLiteral(R"({"groupId":%1,"fontId":%2})").arg(group, id).toUtf8())
                     .status,
                 200);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/group_memberships?groupId=") + group).status, 200);
    QCOMPARE(serviceAsk(m_port, "DELETE", QStringLiteral("/group_memberships/%1;%2").arg(group, idList.first())).status, 204);
    QCOMPARE(serviceAsk(m_port, "DELETE", QStringLiteral("/group_memberships?groupId=") + group).status, 204);
    QCOMPARE(serviceAsk(m_port, "DELETE",
                 QStringLiteral("/groups/")
                     + QString::number(QJsonDocument::fromJson(other.body).object().value(QLatin1String("id")).toInt()))
                 .status,
             204);
    for (const char *activity : {R"({"activityType":2})", R"({"activityType":0})", R"({"activityType":1})"})
        QCOMPARE(serviceAsk(m_port, "POST", QStringLiteral("/fonts/activity_change?id=") + idList.join(QLatin1Char(',')),
                     activity)
                     .status,
                 200);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/service")).status, 200);
    QCOMPARE(serviceAsk(m_port, "POST", QStringLiteral("/service/copyToClipboard"), "on a share").status, 204);
    // The window: its list draws the shares' fonts.
    QCOMPARE(serviceAsk(m_port, "POST", QStringLiteral("/service/launchFontManager")).status, 204);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/fonts?limit=1")).status, 200);
    // Two fonts leave the library: by their id, and by a query.
    const QString removed = QString::number(ids.value(m_shares.at(2)->fonts.first()));
    QCOMPARE(serviceAsk(m_port, "DELETE", QStringLiteral("/fonts/") + removed).status, 204);
    const QString queried = QString::number(ids.value(m_shares.at(4)->fonts.first()));
    QCOMPARE(serviceAsk(m_port, "DELETE", QStringLiteral("/fonts?id=") + queried).status, 204);
    QVERIFY(driven(QStringLiteral("every route of the HTTP API, on the shares' fonts, the window shown")));

    QVERIFY(stop());
    QVERIFY(driven(QStringLiteral("the end")));

    // Changed while the service was stopped: fontconfig's caches of the
    // folders that hold shares are out of date.
    QVERIFY(QFile::copy(Crosextra + QLatin1String("Caladea-Bold.ttf"), m_fonts + QLatin1String("/added.ttf")));
    QVERIFY(QFile::copy(Crosextra + QLatin1String("Carlito-Bold.ttf"), m_fonts + QLatin1String("/a/b/added.ttf")));
    for (const QString &folder : {m_fonts, m_fonts + QLatin1String("/a/b")})
        QVERIFY(orvtest::runProcess(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("+2 seconds"), folder})
                    .ok());
    QVERIFY(start());
    ORV_TRY_VERIFY(libraryIds().contains(m_fonts + QLatin1String("/a/b/added.ttf")));
    QVERIFY(driven(QStringLiteral("a start, fontconfig's caches out of date")));
    QVERIFY(stop());

    // fontconfig's caches made by another program while the service was
    // stopped.
    QVERIFY(m_user.run({}, QStringLiteral("fc-cache")).ok());
    QVERIFY(start());
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/fonts")).status, 200);
    QVERIFY(driven(QStringLiteral("a start, fontconfig's caches valid")));

    // The listed share holds its worker (and no other process of the
    // user's) in a read, and the service ends: the worker is left to it.
    Share &listed = *m_shares.front();
    const QString heldFont = QString::number(ids.value(listed.fonts.first()));
    const QString worker = QFileInfo(orvtest::programPath(QStringLiteral("orvfontconfigcache"))).canonicalFilePath();
    QJsonObject stalled{{QStringLiteral("program"), worker}};
    for (const char *operation : {"getattr", "readdir", "open", "read"})
        stalled.insert(QLatin1String(operation), QStringLiteral("stall"));
    tripFor(m_program, stalled);
    listed.mount->freeAtTheHangBound();
    serviceAsk(m_port, "GET", QStringLiteral("/text-previews?fontId=%1&text=Held&imageHeight=32").arg(heldFont));
    ORV_TRY_VERIFY(!listed.mount->waitsEntered().isEmpty());
    QVERIFY(stop());
    QVERIFY(start());
    for (const QString &path : qAsConst(listed.fonts)) {
        const QString id = QString::number(ids.value(path));
        QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/text-previews?fontId=%1&text=Left&imageHeight=32").arg(id)).status,
                 400);
        QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/characters/") + id).status, 404);
    }
    QCOMPARE(serviceAsk(m_port, "POST", QStringLiteral("/service/launchFontManager")).status, 204);
    QCOMPARE(serviceAsk(m_port, "GET", QStringLiteral("/fonts")).status, 200);
    QVERIFY2(!listed.mount->watchdogFreed(), "the service waited for the share");
    QVERIFY(driven(QStringLiteral("a restart beside the worker the last start left, previews asked")));
    QVERIFY(stop());
    tripFor(m_program);

    // A library of an earlier release: the Type 1 faces beside their
    // metrics, on the share among them, are analysed again.
    const QString vez = m_user.file(QStringLiteral("vez.db"));
    QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"),
                                {vez, QStringLiteral("PRAGMA application_id = 0; PRAGMA user_version = 0;")})
                .ok());
    QVERIFY(start());
    ORV_TRY_VERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {vez, QStringLiteral("PRAGMA application_id")})
                       .output.trimmed()
                   != "0");
    QVERIFY(driven(QStringLiteral("a start on a library of an earlier release (the analysis migration)")));
    QVERIFY(stop());
    QVERIFY(driven(QStringLiteral("the end, SIGTERM reaped")));
}

// The window's features, in this process as in the service's: the test's
// own process plays the service (its window over its back end, the shares
// read by their workers), and is the one the shares fail and count.
void TestTripwire::theWindow()
{
    tripFor(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    orvtest::FontconfigEnvironment user;
    OrvUiSettings::destroyInstance();
    const auto settings = qScopeGuard([] { OrvUiSettings::destroyInstance(); });
    orvane::systemfm::ShareWorkers reads;
    OrvShareFileReader::install(&reads);
    const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
    orvane::systemfm::SystemFontManager::instance()->setStrategy(new orvane::systemfm::FontManagerStrategyLinux);

    FontManagementServicePtr service(new FontManagementService);
    service->setFontSampleGenerator(FontSampleGeneratorPtr(new VEZPdfGenerator));
    QScopedPointer<OrvFontManagerWindow> window(new OrvFontManagerWindow(service));
    window->resize(1200, 800);
    window->show();
    QVERIFY(orvtest::startService(service));
    const auto close = qScopeGuard([&] {
        window.reset();
        orvtest::stopService(service);
    });
    QStringList onShares;
    for (const auto &share : m_shares)
        onShares += share->fonts;
    QCOMPARE(service->addFonts(onShares), FontManagementService::NoError);
    const auto repository = service->fontRepository();
    QList<int> ids;
    ORV_TRY_VERIFY((ids = [&] {
                        QList<int> found;
                        for (const StaticFontPtr &font : repository->fonts())
                            if (onShares.contains(font->fileName()))
                                found.append(font->id());
                        return found;
                    }())
                       .size()
                   == onShares.size());
    ORV_TRY_COMPARE(service->fontAdder()->state(), 0);
    QVERIFY(driven(QStringLiteral("the window's scan of files on shares")));

    // The list, scrolled down and up: each row's preview drawn.
    auto *view = window->findChild<OrvFontsView *>();
    QVERIFY(view);
    auto *model = window->findChild<OrvFontsViewModelPrivate *>();
    QVERIFY(model);
    ORV_TRY_VERIFY(model->rowCount() >= onShares.size());
    for (int pass = 0; pass < 2; ++pass) {
        pass ? view->scrollToTop() : view->scrollToBottom();
        view->viewport()->repaint();
        ORV_TRY_COMPARE(model->pendingRenderCount(), 0);
    }
    QVERIFY(driven(QStringLiteral("the window's list, scrolled")));

    // Each font's details, character map and waterfall, each page shown.
    OrvFontDetailsTabWidget details;
    details.resize(800, 600);
    details.show();
    QVERIFY(QTest::qWaitForWindowExposed(&details));
    QTabWidget *tabs = details.tabWidget();
    const auto show = [tabs](QWidget *page) {
        for (int tab = 0; tab < tabs->count(); ++tab) {
            if (tabs->widget(tab) == page || tabs->widget(tab)->isAncestorOf(page))
                tabs->setCurrentIndex(tab);
        }
        page->repaint();
    };
    for (const int id : qAsConst(ids)) {
        details.setCurrentFont(repository->font(id));
        show(details.detailsPage());
        show(details.characterMapPage());
        ORV_TRY_VERIFY(details.characterMapPage()->model()->rowCount() > 0);
        show(details.waterfallPage());
        ORV_TRY_VERIFY(!details.waterfallPage()->renderedImage().isNull());
    }
    QVERIFY(driven(QStringLiteral("the window's details, character map and waterfall")));

    // A font listing, a sample sheet and a ZIP archive of them.
    QTemporaryDir out;
    for (const FontSampleJobPtr &job :
         {service->createFontSampleForFonts(ids, out.filePath(QStringLiteral("listing.pdf")), QStringLiteral("Hamburg")),
          service->createFontSampleSheetFotFonts(ids, out.filePath(QStringLiteral("sheet.pdf")), QStringLiteral("Hamburg"))}) {
        QVERIFY(job);
        ORV_TRY_VERIFY(job->state() != FontSampleJob::Running && job->state() != FontSampleJob::Idle);
        QCOMPARE(job->state(), FontSampleJob::Finished);
    }
    const ExportFontsCommandPtr zip = service->exportFonts(out.filePath(QStringLiteral("fonts.zip")), ids);
    QVERIFY(zip);
    zip->start();
    ORV_TRY_VERIFY(zip->state() != AbstractAsynchronousCommand::Running && zip->state() != AbstractAsynchronousCommand::Idle);
    QCOMPARE(zip->state(), AbstractAsynchronousCommand::Finished);
    QVERIFY(zip->entryNames().contains(QStringLiteral("Pair.pfm")));
    QVERIFY(zip->entryNames().contains(QStringLiteral("Pair.PFB")));
    QVERIFY(driven(QStringLiteral("the window's PDF listing and sample sheet and ZIP export (.t1, .pfb with .afm, .pfm with .PFB)")));

    // Activation and deactivation.
    for (const orvane::systemfm::ActivityType activity : {orvane::systemfm::Permanent, orvane::systemfm::Inactive}) {
        const FontActivityChangeCommandPtr change = service->setFontActivityType(ids, activity);
        change->start();
        ORV_TRY_VERIFY(change->state() != AbstractAsynchronousCommand::Running
                       && change->state() != AbstractAsynchronousCommand::Idle);
        QCOMPARE(change->state(), AbstractAsynchronousCommand::Finished);
        for (const int id : qAsConst(ids))
            QVERIFY2(change->results().value(id).result == 0, qPrintable(repository->font(id)->fileName()));
    }
    QVERIFY(driven(QStringLiteral("the window's activation and deactivation")));
}

ORV_REGISTER_TEST(TestTripwire)
#include "tst_tripwire.moc"
