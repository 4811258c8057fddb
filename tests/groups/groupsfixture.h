#pragma once

#include "cachedfontrepositorystrategy.h"
#include "existingfontsgroup.h"
#include "fakefontmanagerstrategy.h"
#include "fontdatabase.h"
#include "orvfilehash.h"
#include "orvfontrepository.h"
#include "orvplatform.h"
#include "orvuserdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "systemfontgrouplist.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

// A real library for the group tests: vez.db and user.db in a temporary
// folder, the relational and cached stores, the repository, and records of
// real font files, some from the system folders and some copied next to the
// databases.
namespace groupstest {

inline QList<int> sorted(QList<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

inline QString idText(const QList<int> &ids)
{
    QStringList parts;
    for (int id : sorted(ids))
        parts.append(QString::number(id));
    return parts.join(QLatin1Char(' '));
}

// Installed faces the library is made of (fonts-dejavu-core, -extra, fonts-liberation2).
inline QStringList systemFaces()
{
    const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/");
    return {dejaVu + "DejaVuSans.ttf",          dejaVu + "DejaVuSans-Bold.ttf",
            dejaVu + "DejaVuSerif.ttf",         dejaVu + "DejaVuSansMono.ttf",
            dejaVu + "DejaVuSans-Oblique.ttf",  liberation + "LiberationSans-Regular.ttf",
            liberation + "LiberationSerif-Regular.ttf", liberation + "LiberationMono-Regular.ttf"};
}

// Every signal of a collection as a line, in the order received.
class Recorder : public QObject
{
public:
    explicit Recorder(FontCollectionInterface *collection)
    {
        connect(collection, &FontCollectionInterface::fontsAdded, this,
                [this](QList<int> ids) { events.append(QStringLiteral("added ") + idText(ids)); });
        connect(collection, &FontCollectionInterface::fontsRemoved, this,
                [this](QList<int> ids) { events.append(QStringLiteral("removed ") + idText(ids)); });
        connect(collection, &FontCollectionInterface::fontsChanged, this,
                [this](QList<int> ids) { events.append(QStringLiteral("changed ") + idText(ids)); });
        connect(collection, &FontCollectionInterface::fontCountChanged, this, [this] { ++counts; });
    }
    void clear()
    {
        events.clear();
        counts = 0;
    }
    QStringList events;
    int counts = 0;
};

class Library
{
public:
    Library()
    {
        system = FakeFontManagerStrategy::install();
        database = QSharedPointer<FontDatabase>::create(dir.filePath("vez.db"));
        relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        cached = FontRepositoryStrategyPtr(new CachedFontRepositoryStrategy(relational));
        userDatabase = OrvUserDatabasePtr::create();
        QVERIFY(userDatabase->open(dir.filePath("user.db")));
        repository.reset(new OrvFontRepository(cached, userDatabase));
    }

    ~Library()
    {
        // Groups hold the repository; they go first, the user database last.
        // User groups are deleted in their own thread, when it gets to it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        builtIn.reset();
        existing.reset();
        repository.reset();
    }

    // A copy of an installed face in the temporary folder under a new name.
    QString copyFace(const QString &path, const QString &name)
    {
        const QString target = dir.filePath(name);
        QFile::copy(path, target);
        return target;
    }

    StaticFontPtr makeRecord(const QString &path, const QDateTime &added)
    {
        StaticFontPtr font(new vez::StaticFont);
        font->setFileName(path);
        font->setFileHash(orv::computeFileHash(path));
        font->setFaceIndex(0);
        font->setFamilyName(QFileInfo(path).completeBaseName());
        font->setFormat(QStringLiteral("ttf"));
        font->setFileExists(QFile::exists(path));
        font->setDateAdded(added);
        font->setDateActivated(QDateTime::fromSecsSinceEpoch(0));
        font->setDateDeactivated(QDateTime::fromSecsSinceEpoch(0));
        return font;
    }

    // Adds fonts as the scanner does: the record to vez.db, the user row to user.db.
    QList<int> add(const QList<StaticFontPtr> &fonts)
    {
        for (const StaticFontPtr &font : fonts)
            userDatabase->addFont(font->fontHash(), 0, 0, false);
        return repository->addFonts(fonts);
    }

    int addFile(const QString &path, qint64 addedSeconds)
    {
        return add({makeRecord(path, QDateTime::fromSecsSinceEpoch(addedSeconds))}).value(0);
    }

    // The built-in groups over the existing-fonts group, as the service makes them.
    void buildGroups()
    {
        existing.reset(new ExistingFontsGroup(repository));
        builtIn.reset(new SystemFontGroupList);
        builtIn->addBuiltInGroups(existing);
    }

    FontGroupPtr group(int id) const { return builtIn->group(id); }

    bool setHidden(const QList<int> &ids, bool hidden)
    {
        QList<StaticFontPtr> fonts;
        for (int id : ids) {
            const StaticFontPtr font = repository->font(id);
            font->setHidden(hidden);
            fonts.append(font);
        }
        return repository->updateFonts(fonts, {QStringLiteral("isHidden")});
    }

    bool setActivity(int id, int activityType, const QDateTime &when)
    {
        const StaticFontPtr font = repository->font(id);
        font->setActivityType(activityType);
        if (activityType != 0)
            font->setDateActivated(when);
        else
            font->setDateDeactivated(when);
        return repository->updateFonts(
            {font}, {QStringLiteral("activityType"), QStringLiteral("dateActivated"), QStringLiteral("dateDeactivated")});
    }

    bool remove(int id) { return repository->removeFont(repository->font(id)); }

    QTemporaryDir dir;
    FakeFontManagerStrategy *system = nullptr;
    QSharedPointer<FontDatabase> database;
    QSharedPointer<RelationalFontRepositoryStrategy> relational;
    FontRepositoryStrategyPtr cached;
    OrvUserDatabasePtr userDatabase;
    OrvFontRepositoryPtr repository;
    FontGroupPtr existing;
    SystemFontGroupListPtr builtIn;
};

// What a built-in group must hold, worked out afresh from the library's
// records, without the groups.
inline QList<int> freshMembers(OrvFontRepository &repository, int groupId, int recentLimit)
{
    const QList<StaticFontPtr> fonts = repository.fonts();
    QList<StaticFontPtr> visible;
    QList<int> ids;
    for (const StaticFontPtr &font : fonts) {
        if (!font->fileExists())
            continue;
        if (groupId == SystemFontGroupList::HiddenFontsGroupId) {
            if (font->isHidden())
                ids.append(font->id());
            continue;
        }
        if (font->isHidden())
            continue;
        visible.append(font);
        switch (groupId) {
        case SystemFontGroupList::AllFontsGroupId:
            ids.append(font->id());
            break;
        case SystemFontGroupList::ActiveFontsGroupId:
            if (font->activityType() != 0)
                ids.append(font->id());
            break;
        case SystemFontGroupList::InactiveFontsGroupId:
            if (font->activityType() == 0)
                ids.append(font->id());
            break;
        case SystemFontGroupList::SystemFontsGroupId:
            if (OrvPlatform::isSystemFontFile(font->fileName()))
                ids.append(font->id());
            break;
        case SystemFontGroupList::DuplicateFontsGroupId:
            if (font->duplicateCount() > 0)
                ids.append(font->id());
            break;
        default:
            break;
        }
    }
    // Recently added puts returning fonts first whatever their date: with
    // no more fonts than the limit it holds every visible font.
    if (groupId == SystemFontGroupList::RecentlyAddedFontsGroupId && visible.size() <= recentLimit) {
        for (const StaticFontPtr &font : qAsConst(visible))
            ids.append(font->id());
    }
    const char *date = groupId == SystemFontGroupList::RecentlyActivatedFontsGroupId     ? "dateActivated"
                       : groupId == SystemFontGroupList::RecentlyDeactivatedFontsGroupId ? "dateDeactivated"
                                                                                          : nullptr;
    if (date) {
        QList<QPair<qint64, int>> dated;
        for (const StaticFontPtr &font : qAsConst(visible)) {
            const QDateTime when = font->property(date).toDateTime();
            if (when.isValid() && when.toSecsSinceEpoch() != 0)
                dated.append({when.toMSecsSinceEpoch(), font->id()});
        }
        std::sort(dated.begin(), dated.end(), [](auto a, auto b) { return a.first > b.first; });
        for (int i = 0; i < dated.size() && i < recentLimit; ++i)
            ids.append(dated.at(i).second);
    }
    return sorted(ids);
}

} // namespace groupstest
