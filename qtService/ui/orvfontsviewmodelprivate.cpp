/*
 * Keeps a flat table of fonts loaded by background searches and supplies each cell, including
 * preview pictures drawn by background jobs. A group or criteria change starts a search; its
 * queued end report leads to handleFindStateChanged(), which replaces the rows in one model reset.
 * A preview cell returns a cached picture or starts the work for it, and the finished job fills
 * the cache and announces the cell so that the view asks again. Rows hold weak references, so a
 * font can be freed while its row is still listed. Commands report through queued connections, so
 * their handlers must check that a report still concerns a current command or job.
 */
#include "orvfontsviewmodelprivate.h"

#include "fontfiltersstate.h"
#include "nonexistingfontfileevent.h"
#include "orvfontfileloader.h"
#include "orvfontmetrics.h"
#include "orvpathgate.h"
#include "orvuiresources.h"
#include "similarfontsgroup.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QTimer>


namespace {

constexpr int LastColumn = OrvFontsViewModelPrivate::ColumnCount - 1;

// One icon of the activity strip. The flag is the bit of activityKey() that asks for it, and the
// device pixel ratio picks the file: the high one above 1, else the low one.
struct IconFiles
{
    int flag;
    const char *highRatio;
    const char *lowRatio;
};

// In drawing order: the activity icon, then system, then duplicate.
const IconFiles iconFiles[] = {
    {1, ":/new_icons/deactivate32x32.png", ":/icons/inactive.fonts-list.png"},
    {2, ":/new_icons/permanently_active32x32.png", ":/icons/active.fonts.permanent-list.png"},
    {4, ":/new_icons/temporarily_active32x32.png", ":/new_icons/temporarily_active16x16.png"},
    {8, ":/new_icons/system_fonts32x32.png", ":/icons/system.fonts-list.png"},
    {16, ":/new_icons/duplicate_fonts32x32.png", ":/icons/duplicate.fonts-list.png"},
};

// The position is the column number, so this order must stay in step with displayValue() and
// sortValue(): "Date Added" is entry 18 and is handled by case 18 in both. The macro only marks
// the text for translation; headerData() translates it when asked.
const char *const columnTitles[OrvFontsViewModelPrivate::ColumnCount] = {
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "#"),
    "",
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Preview"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Font Name"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Style"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "PostScript Name"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Filename"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Version"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Vendor"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Vendor URL"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Designer"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Designer URL"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Description"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Trademark"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "License"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "License URL"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Format"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Foundry"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Date Added"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Note"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Online Source"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Other info2"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Id"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Active"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Bold"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Italic"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Italic angle"),
    QT_TRANSLATE_NOOP("OrvFontsViewModelPrivate", "Hidden"),
};

qreal deviceRatio()
{
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

} // namespace

// Qt on Windows maps a type written this way to the native clipboard format named in the quotes,
// so that name is what a receiving program has to register.
QString OrvFontsViewModelPrivate::fontIdListFormat()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"FontIdList\"");
}

QString OrvFontsViewModelPrivate::hiddenFontIdListFormat()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"HiddenFontIdList\"");
}

OrvFontsViewModelPrivate::OrvFontsViewModelPrivate(QObject *parent)
    : QAbstractItemModel(parent)
    , m_criteria(SearchCriteria::createAnd())
{
    // Costs are counted in bytes: onRenderCommandStatusChanged() passes the size of each image.
    m_previewCache.setMaxCost(PreviewCacheLimit);
    buildActivityIcons();
    // Both signals carry a path and not a cell, so the slots look up the cells concerned in
    // m_waitingForFile.
    connect(OrvFontFileLoader::instance(), &OrvFontFileLoader::finished, this, &OrvFontsViewModelPrivate::onFileRead);
    connect(OrvFontFileLoader::instance(), &OrvFontFileLoader::shareSilent, this,
            &OrvFontsViewModelPrivate::onShareSilent);
}

OrvFontsViewModelPrivate::~OrvFontsViewModelPrivate()
{
    // Releasing the commands waits for their bodies; nothing of theirs may
    // reach this object any more.
    dropCommand(m_refreshCommand, false);
    dropCommand(m_switchCommand, false);
    for (const RenderJob &job : qAsConst(m_renderCommands)) {
        job.command->disconnect(this);
        job.command->cancel();
    }
}

int OrvFontsViewModelPrivate::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_fonts.size();
}

int OrvFontsViewModelPrivate::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QModelIndex OrvFontsViewModelPrivate::index(int row, int column, const QModelIndex &parent) const
{
    // Outside the rows there is no index: views and the model tester rely on it.
    if (parent.isValid() || row < 0 || column < 0 || row >= m_fonts.size() || column >= ColumnCount)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex OrvFontsViewModelPrivate::parent(const QModelIndex &) const
{
    return QModelIndex();
}

// Returns a strong reference that keeps the font alive while the caller uses it. The result is
// null for an index of another model, for a row past the end and for a font freed since the last
// reload, so callers have to test it.
StaticFontPtr OrvFontsViewModelPrivate::fontAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_fonts.size())
        return StaticFontPtr();
    return m_fonts.at(index.row()).toStrongRef();
}

QString OrvFontsViewModelPrivate::activityText(int activityType)
{
    switch (activityType) {
    case 0:
        return tr("Inactive");
    case 1:
        return tr("Temporarily active");
    case 2:
        return tr("Permanently active");
    default:
        return QString();
    }
}

// Looks at the shown group, not the pending one, so cells keep their layout until a switch has
// finished. Zero stands for a group that is not a SimilarFontsGroup.
int OrvFontsViewModelPrivate::similarityMethod() const
{
    const auto similar = qSharedPointerDynamicCast<SimilarFontsGroup>(m_group);
    return similar ? similar->method() : 0;
}

// Columns 1 and 2 have no case here because data() answers for them before it gets this far.
// Column 0 has a value only in a similar-fonts group, where it is the font's rank.
QVariant OrvFontsViewModelPrivate::displayValue(const StaticFontPtr &font, int column) const
{
    switch (column) {
    case 0: {
        const auto similar = qSharedPointerDynamicCast<SimilarFontsGroup>(m_group);
        return similar ? QVariant(similar->similarityRank(font)) : QVariant();
    }
    case 3: return font->familyName();
    case 4: return font->styleName();
    case 5: return font->postScriptName();
    case 6: return QDir::toNativeSeparators(font->fileName());
    case 7: return font->version();
    case 8: return font->vendor();
    case 9: return font->vendorUrl();
    case 10: return font->designer();
    case 11: return font->designerUrl();
    case 12: return font->description();
    case 13: return font->trademark();
    case 14: return font->license();
    case 15: return font->licenseUrl();
    case 16: return font->format();
    case 17: return font->foundry();
    case 18: return QLocale::system().toString(font->dateAdded(), QLocale::LongFormat);
    case 19: return font->userNote();
    case 20: {
        const QString source = font->onlineSource();
        if (source.isEmpty())
            return QVariant();
        return source == QLatin1String("filterbits_googlefonts") ? tr("Google web fonts") : tr("My web fonts");
    }
    case 21: return font->otherInfo2();
    case 22: return font->id();
    case 23: return activityText(font->activityType());
    case 24: return font->isBold();
    case 25: return font->isItalic();
    case 26: return font->italicAngle();
    case 27: return font->isHidden();
    default: return QVariant();
    }
}

// Differs from the displayed value where the text would sort badly. A long date would go by its
// letters, so column 18 gives seconds since the epoch: 2 January 1970 at midnight UTC is 86400 and
// follows 1 January, which is 0.
QVariant OrvFontsViewModelPrivate::sortValue(const StaticFontPtr &font, int column) const
{
    switch (column) {
    case 1: return font->activityType();
    case 2: return font->familyName();
    case 18: return uint(font->dateAdded().toSecsSinceEpoch());
    default: return displayValue(font, column);
    }
}

// The activity and preview columns answer for their own roles and return; the other columns know
// only the display and sort roles. A freed font gives an invalid value for every role. Asking the
// preview column for its display value is not a plain read: it may start a file read or a render
// job.
QVariant OrvFontsViewModelPrivate::data(const QModelIndex &index, int role) const
{
    const StaticFontPtr font = fontAt(index);
    if (!font)
        return QVariant();
    const int column = index.column();
    if (column == 1) {
        switch (role) {
        case Qt::DecorationRole: return m_activityIcons.value(activityKey(font));
        case Qt::SizeHintRole: return m_activityIcons.value(activityKey(font)).size();
        case SortRole:
        case ActivityTypeRole: return font->activityType();
        default: return QVariant();
        }
    }
    if (column == PreviewColumn) {
        switch (role) {
        case Qt::DisplayRole: return previewCell(index, font);
        // A headline cell has room for two pictures and the gaps around them. With size 40 that is
        // 80 + 8 + 12 + 10 = 110, the height previewCell() composes at device ratio 1; an ordinary
        // cell is 44 high.
        case Qt::SizeHintRole: {
            const int s = m_previewSize;
            const int height = similarityMethod() == SimilarFontsGroup::HarmonyHeadline
                                   ? int(s * 2 + 8 + s * 0.3 + s * 0.25)
                                   : s + 4;
            return QSize(2, height);
        }
        case FileNameRole: return font->fileName();
        case LatinMetricsCorrectionRole: return font->latinMetricsCorrection();
        case FullMetricsCorrectionRole: return font->fullMetricsCorrection();
        case FaceIndexRole: return font->faceIndex();
        case PreviewTextRole:
            return m_previewText.isEmpty() ? QStringLiteral("%1 %2").arg(font->familyName(), font->styleName())
                                           : m_previewText;
        case SortRole: return font->familyName();
        case SupportedSubsetsRole: return QVariant::fromValue(font->supportedSubsets());
        case PreviewSizeRole: return m_previewSize;
        default: return QVariant();
        }
    }
    if (role == Qt::DisplayRole)
        return displayValue(font, column);
    if (role == SortRole)
        return sortValue(font, column);
    return QVariant();
}

QVariant OrvFontsViewModelPrivate::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    if (section == 1)
        return QString();
    return tr(columnTitles[section]);
}

Qt::ItemFlags OrvFontsViewModelPrivate::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    if (index.isValid())
        result |= Qt::ItemIsDragEnabled;
    return result;
}

QStringList OrvFontsViewModelPrivate::mimeTypes() const
{
    return {fontIdListFormat(), hiddenFontIdListFormat()};
}

// A selected row comes as one index per column, so each id is taken once, and freed fonts are left
// out. The payload is a count followed by the ids, each a big-endian qint32: fonts 7 and 9 give 2,
// 7, 9 in 12 bytes. The caller owns the result.
QMimeData *OrvFontsViewModelPrivate::mimeData(const QModelIndexList &indexes) const
{
    QList<qint32> ids;
    for (const QModelIndex &index : indexes) {
        const StaticFontPtr font = fontAt(index);
        if (font && !ids.contains(font->id()))
            ids.append(font->id());
    }
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << qint32(ids.size());
    for (qint32 id : qAsConst(ids))
        stream << id;
    // The group is recognised by its literal, untranslated name, so renaming it would change the
    // format that is sent.
    const bool hidden = m_group && m_group->name() == QLatin1String("Hidden Fonts");
    auto *mime = new QMimeData;
    mime->setData(hidden ? hiddenFontIdListFormat() : fontIdListFormat(), payload);
    return mime;
}

QString OrvFontsViewModelPrivate::cellText(const QModelIndex &index) const
{
    if (index.column() == PreviewColumn)
        return data(index, PreviewTextRole).toString();
    if (index.column() == 1) {
        // Tested for validity because toInt() turns an invalid value into 0, and a freed font
        // would then read as "Inactive".
        const QVariant activity = data(index, ActivityTypeRole);
        return activity.isValid() ? activityText(activity.toInt()) : QString();
    }
    return data(index, Qt::DisplayRole).toString();
}

// --- Reloading -------------------------------------------------------------

FindMathingFontsCommandPtr OrvFontsViewModelPrivate::reloadFonts(FontGroupPtr group)
{
    if (!group)
        return FindMathingFontsCommandPtr();
    // The search gets a clone, so it does not share the m_criteria object that buildCriteria()
    // replaces.
    const FindMathingFontsCommandPtr command =
        group->createFindMatchingFontsCommand(SearchCriteria::clone(m_criteria), false);
    // No command means nothing was started: no true is announced, and the callers take the null to
    // mean that no search is running.
    if (!command)
        return command;
    // Queued even from this thread: a cancel announces its state at once,
    // and the slot must never run inside the code that cancels. A dropped
    // command can be freed, and its address taken by the next one, before
    // its queued report arrives: only a report of a live command counts.
    const QWeakPointer<FindMathingFontsCommand> weak = command;
    connect(
        command.data(), &AbstractAsynchronousCommand::stateChanged, this,
        [this, weak](AbstractAsynchronousCommand::State state) {
            if (const FindMathingFontsCommandPtr origin = weak.toStrongRef())
                handleFindStateChanged(origin.data(), state);
        },
        Qt::QueuedConnection);
    // Since the report is queued, even a search that ends inside start() is handled after the true
    // below has been sent and the caller has stored the returned pointer.
    command->start();
    emit filteringStatusChanged(true);
    return command;
}

// Sets the caller's member to null, so that handleFindStateChanged() no longer recognises the
// command. The false sent here pairs with the true of reloadFonts(): a search ends with one false,
// either from here or from the handler. Only the destructor drops commands silently.
void OrvFontsViewModelPrivate::dropCommand(FindMathingFontsCommandPtr &command, bool announce)
{
    if (!command)
        return;
    command->disconnect(this);
    command->cancel();
    command.reset();
    // A held command's end has not been handled yet; it will never be now,
    // so the wait ends here.
    if (announce)
        emit filteringStatusChanged(false);
}

// Starts a switch without performing it. m_group changes in handleFindStateChanged() once the
// search has finished, and a search that ends in another way leaves the old group shown. A null
// group is ignored, so it cannot be used to empty the list.
void OrvFontsViewModelPrivate::setFontGroup(FontGroupPtr group)
{
    if (!group)
        return;
    // The earlier switch is superseded. The reload of the shown group is
    // left alone: its rows stay until the new group's fonts arrive.
    dropCommand(m_switchCommand);
    m_pendingGroup = group;
    m_switchCommand = reloadFonts(group);
    // A pending group left without a search would make buildCriteria() keep retrying it in place
    // of refreshing the shown group.
    if (!m_switchCommand)
        m_pendingGroup.reset();
}

// activityKey() consults this group each time a cell asks for its icon, so a new group takes
// effect with the next such request.
void OrvFontsViewModelPrivate::setSystemFontsGroup(FontGroupPtr group)
{
    m_systemFontsGroup = group;
}

void OrvFontsViewModelPrivate::setDuplicateFontsGroup(FontGroupPtr group)
{
    m_duplicatedFontsGroup = group;
}

// Reruns one search only: that of the pending group if a switch is under way, since its rows will
// replace the shown ones, otherwise that of the shown group. Before a group is set, as during
// construction, the criteria are just stored for the first load.
void OrvFontsViewModelPrivate::buildCriteria(const FontFiltersState &state)
{
    m_criteria = state.buildCriteria();
    if (m_pendingGroup) {
        // Held in a local: the pending group must survive the cancel of its
        // command whatever that cancel reports.
        const FontGroupPtr pending = m_pendingGroup;
        dropCommand(m_switchCommand);
        m_switchCommand = reloadFonts(pending);
        if (!m_switchCommand)
            m_pendingGroup.reset();
    } else if (m_group) {
        refreshShownGroup();
    }
}

// At most one refresh is current. When several changes come in quick succession, each drops the
// search of the one before, and only the last result reaches the rows.
void OrvFontsViewModelPrivate::refreshShownGroup()
{
    dropCommand(m_refreshCommand);
    m_refreshCommand = reloadFonts(m_group);
}

// The ids are not used: whether a new font belongs in the list depends on the criteria, so the
// whole search is run again.
void OrvFontsViewModelPrivate::onFontsAdded(QList<int>)
{
    if (m_group)
        refreshShownGroup();
}

void OrvFontsViewModelPrivate::onFontsRemoved(QList<int>)
{
    if (m_group)
        refreshShownGroup();
}

// Redraws the rows without searching again, so a changed font keeps its row until the next reload.
// The empty role list means that all roles may have changed, which lets the proxy sort the row
// anew as well.
void OrvFontsViewModelPrivate::onFontsChanged(QList<int> fontIdList)
{
    for (int id : qAsConst(fontIdList)) {
        // An id that is not listed has no row to announce.
        const auto found = m_fontsById.constFind(id);
        if (found == m_fontsById.constEnd())
            continue;
        const int row = m_fonts.indexOf(found.value());
        if (row < 0)
            continue;
        emit dataChanged(index(row, 0), index(row, LastColumn), {});
    }
}

void OrvFontsViewModelPrivate::handleFindStateChanged(const QObject *origin, AbstractAsynchronousCommand::State state)
{
    // Only the current commands count: a superseded one (a queued signal
    // posted before it was dropped, or a body that finished after a cancel)
    // is ignored.
    const bool fromSwitch = m_switchCommand && origin == m_switchCommand.data();
    const bool fromRefresh = m_refreshCommand && origin == m_refreshCommand.data();
    if (!fromSwitch && !fromRefresh)
        return;
    // A strong copy, because the members are reset below while the fonts are still to be read from
    // the command.
    FindMathingFontsCommandPtr source = fromSwitch ? m_switchCommand : m_refreshCommand;
    // The signal is queued: take the state the command has now, so that a
    // Running announced late is not read as the end.
    if (state == AbstractAsynchronousCommand::Running || state == AbstractAsynchronousCommand::Idle)
        return;
    if (state == AbstractAsynchronousCommand::Finished && source->state() != AbstractAsynchronousCommand::Finished)
        state = source->state();

    // A search that was cancelled or failed leaves the rows and the shown group as they were; only
    // the record of the search is cleared.
    if (state != AbstractAsynchronousCommand::Finished) {
        if (fromSwitch) {
            m_pendingGroup.reset();
            m_switchCommand.reset();
        } else {
            m_refreshCommand.reset();
        }
        emit filteringStatusChanged(false);
        return;
    }

    if (fromSwitch) {
        // Needed also when the shown group is chosen again: without it the connections below would
        // double, and each change would start two refreshes.
        if (m_group)
            m_group->disconnect(this);
        // The old group's reload would bring its rows back.
        dropCommand(m_refreshCommand);
        m_group = m_pendingGroup;
        m_pendingGroup.reset();
        m_switchCommand.reset();
        connect(m_group.data(), &FontCollectionInterface::fontsAdded, this, &OrvFontsViewModelPrivate::onFontsAdded);
        connect(m_group.data(), &FontCollectionInterface::fontsRemoved, this,
                &OrvFontsViewModelPrivate::onFontsRemoved);
        connect(m_group.data(), &FontCollectionInterface::fontsChanged, this,
                &OrvFontsViewModelPrivate::onFontsChanged);
    } else {
        m_refreshCommand.reset();
    }

    // The list and the id table are replaced together inside the reset. The reset also invalidates
    // the persistent indexes held by waiting cells and render jobs, so late results for old rows
    // announce nothing.
    beginResetModel();
    m_fonts.clear();
    m_fontsById.clear();
    const QList<StaticFontPtr> fonts = source->fonts();
    m_fonts.reserve(fonts.size());
    for (const StaticFontPtr &font : fonts) {
        if (!font)
            continue;
        // The row does not keep its font alive. Once the record is freed elsewhere, fontAt()
        // returns null for the row until the next reload.
        const QWeakPointer<vez::StaticFont> weak = font;
        m_fonts.append(weak);
        m_fontsById.insert(font->id(), weak);
    }
    // It belonged to the former rows; the next headline preview cell asks for a new one.
    m_referenceImage = QImage();
    endResetModel();
    emit filteringStatusChanged(false);
}

// --- Previews --------------------------------------------------------------

// Everything the picture is drawn from: a record analysed again (new
// metrics) is drawn again, not taken from the cache.
QString OrvFontsViewModelPrivate::previewKey(const StaticFontPtr &font, const QString &text, int size)
{
    // The overload of arg() with several strings fills all places in one pass, so a "%1" in a file
    // name or preview text stays as it is. Face 0 of /f/a.ttf with no correction, the text Abc and
    // size 40 gives "/f/a.ttf;0;;Abc;40".
    return QStringLiteral("%1;%2;%3;%4;%5")
        .arg(font->fileName(), QString::number(font->faceIndex()), font->latinMetricsCorrection(), text,
             QString::number(size));
}

// Used both for the key and for the job itself, so that a picture is stored under the text it
// really shows. A text set by the user wins over the font's name and the sample sentence.
QString OrvFontsViewModelPrivate::previewTextOf(const StaticFontPtr &font) const
{
    if (!m_previewText.isEmpty())
        return m_previewText;
    const QString name = QStringLiteral("%1 %2").arg(font->familyName(), font->styleName());
    if (similarityMethod() == SimilarFontsGroup::HarmonyBody)
        return tr("This is a sample of body text that uses %1").arg(name);
    return name;
}

// A null image means "not yet": the work is under way or put off, and the cell is announced when
// there is something new to show. The cache is tried first, then the running jobs, so that
// repeated paints do not start the same job twice.
QImage OrvFontsViewModelPrivate::previewImage(const QModelIndex &index, const StaticFontPtr &font) const
{
    if (m_previewText.isEmpty() && similarityMethod() == SimilarFontsGroup::HarmonyHeadline && m_referenceImage.isNull())
        const_cast<OrvFontsViewModelPrivate *>(this)->renderReferencePreview();
    const QString text = previewTextOf(font);
    const QString key = previewKey(font, text, m_previewSize);
    if (const QImage *cached = m_previewCache.object(key))
        return *cached;
    if (m_renderCommands.contains(key))
        return QImage();
    // A local file is read by the preview's job on the pool; one on a share
    // by the share's reader first, so that no thread of the pool waits
    // for it.
    if (!isOnShare(font->fileName())) {
        startPreview(key, index, font, nullptr);
        return QImage();
    }
    if (!m_waitingForFile.contains(font->fileName(), index)) {
        OrvFontFileLoader *loader = OrvFontFileLoader::instance();
        // Announcing a silent share repaints the cell, which leads back here; without the pause
        // that would start read after read. A path with no recorded time counts as 0, so its first
        // request goes through.
        if (loader->isShareSilent(font->fileName())
            && QDateTime::currentMSecsSinceEpoch() - m_silentToldMs.value(font->fileName()) < SilentRetryMs)
            return QImage();
        // Recorded before the read is requested, so that the answer finds the cell however soon it
        // comes.
        m_waitingForFile.insert(font->fileName(), index);
        loader->read(font->fileName());
    }
    return QImage();
}

// The folder's answer is remembered, so /a/b.ttf and /a/c.ttf share one check of "/a/". If the
// folder is local, each file is still checked by itself.
bool OrvFontsViewModelPrivate::isOnShare(const QString &path) const
{
    // Every file in a folder on a share is on it; one in a local folder may
    // be a link into a share.
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    auto onShare = m_folderOnShare.find(folder);
    if (onShare == m_folderOnShare.end())
        onShare = m_folderOnShare.insert(folder, OrvPathGate::isOnShare(folder));
    return onShare.value() || OrvPathGate::isOnShare(path);
}

// The key has to match the current preview text and size, because the job takes both afresh here
// and its picture is later cached under that key. The job is entered in the table before it
// starts, so its report can be matched.
void OrvFontsViewModelPrivate::startPreview(const QString &key, const QModelIndex &index, const StaticFontPtr &font,
                                            const OrvFontFileBuffer::Data &data) const
{
    const RenderFontPreviewCommandPtr command(
        new RenderFontPreviewCommand(font->fileName(), font->faceIndex(), m_previewSize, previewTextOf(font),
                                     OrvFontMetrics::MetricsCorrection::fromString(font->latinMetricsCorrection()),
                                     m_previewMargins));
    command->setFontData(data);
    m_renderCommands.insert(key, RenderJob{command, index});
    // Queued for the same reason as the reloads: a cancel from this thread
    // must not change the job table while it is being walked.
    connect(command.data(), &AbstractAsynchronousCommand::stateChanged, this,
            [this, key](AbstractAsynchronousCommand::State state) {
                if (state != AbstractAsynchronousCommand::Running)
                    const_cast<OrvFontsViewModelPrivate *>(this)->onRenderCommandStatusChanged(key);
            },
            Qt::QueuedConnection);
    command->start();
}

void OrvFontsViewModelPrivate::onFileRead(const QString &path, const OrvFontFileBuffer::Data &data)
{
    const auto similar = qSharedPointerDynamicCast<SimilarFontsGroup>(m_group);
    const StaticFontPtr reference = similar ? similar->referenceFont() : StaticFontPtr();
    if (reference && reference->fileName() == path && m_referenceImage.isNull()) {
        // Cleared first, so the bytes of at most one reference file are held.
        m_referenceFiles.clear();
        m_referenceFiles.insert(path, data);
        renderReferencePreview();
        if (!m_referenceImage.isNull())
            announcePreviewColumn();
    }
    // Copied and removed before the loop, because announcing a cell can make the view ask again
    // and add new entries for the same path.
    const QList<QPersistentModelIndex> cells = m_waitingForFile.values(path);
    m_waitingForFile.remove(path);
    for (const QPersistentModelIndex &cell : cells) {
        // A cell whose row went or shows another font asks again when drawn.
        const StaticFontPtr font = cell.isValid() && cell.row() < m_fonts.size()
            ? m_fonts.at(cell.row()).toStrongRef() : StaticFontPtr();
        if (!font || font->fileName() != path)
            continue;
        // Built from the text and size in force now, which may have changed while the file was
        // being read.
        const QString key = previewKey(font, previewTextOf(font), m_previewSize);
        // Nothing is drawn from a share that does not answer: the cell says
        // so, and asks again when it is drawn after a while.
        if (!data && OrvFontFileLoader::instance()->isShareSilent(path)) {
            m_silentToldMs.insert(path, QDateTime::currentMSecsSinceEpoch());
            announceCell(cell);
            // Having this object as context, the timer does nothing once the model is gone; a row
            // that goes in the meantime makes the persistent index invalid, which announceCell()
            // checks.
            QTimer::singleShot(SilentRetryMs, this, [this, cell] { announceCell(cell); });
            continue;
        }
        m_silentToldMs.remove(path);
        if (!m_previewCache.contains(key) && !m_renderCommands.contains(key))
            startPreview(key, cell, font, data);
    }
}

void OrvFontsViewModelPrivate::onShareSilent(const QString &path)
{
    // The read goes on, and the preview comes when the share answers; till
    // then its cells say why they are blank.
    m_silentToldMs.insert(path, QDateTime::currentMSecsSinceEpoch());
    // The cells stay in the waiting table, unlike in onFileRead(), so the repaint does not request
    // a second read and the late answer still finds them.
    const QList<QPersistentModelIndex> cells = m_waitingForFile.values(path);
    for (const QPersistentModelIndex &cell : cells)
        announceCell(cell);
}

void OrvFontsViewModelPrivate::announceCell(const QPersistentModelIndex &cell)
{
    if (cell.isValid())
        emit dataChanged(cell, cell, {Qt::DisplayRole});
}

// Gives the picture, the notice about a silent share, or nothing. When there is a reference image,
// both pictures are drawn into one.
QVariant OrvFontsViewModelPrivate::previewCell(const QModelIndex &index, const StaticFontPtr &font) const
{
    // Taken before the cell asks again, which clears it.
    const bool silent = OrvFontFileLoader::instance()->isShareSilent(font->fileName());
    const QImage preview = previewImage(index, font);
    if (preview.isNull())
        return silent ? QVariant(OrvFontFileLoader::shareSilentText()) : QVariant();
    if (m_referenceImage.isNull())
        return preview;
    const qreal r = deviceRatio();
    const int s = int(r * m_previewSize);
    const qreal gap = s * 0.3;
    // The image is sized in device pixels. Once its ratio is set, the painter works in logical
    // units, which is why the first offset uses m_previewSize and not s.
    QImage composed(qMax(m_referenceImage.width(), preview.width()), int(s * 2 + 8 + gap + s * 0.25),
                    QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    composed.setDevicePixelRatio(r);
    QPainter painter(&composed);
    painter.translate(0, m_previewSize * 0.25);
    painter.drawImage(QPointF(0, 0), preview);
    painter.translate(0, m_referenceImage.height() / r + gap);
    painter.drawImage(QPointF(0, 0), m_referenceImage);
    painter.end();
    return composed;
}

void OrvFontsViewModelPrivate::onRenderCommandStatusChanged(QString commandId)
{
    const auto found = m_renderCommands.find(commandId);
    if (found == m_renderCommands.end())
        return;
    // A copy, which keeps the command alive after its entry is erased from the table.
    const RenderJob job = found.value();
    const RenderFontPreviewCommandPtr &command = job.command;
    // A report queued by a cancelled job can find a newer job under the same key. Reading that
    // job's own state keeps it in the table while it is still running.
    const AbstractAsynchronousCommand::State state = command->state();
    if (state == AbstractAsynchronousCommand::Running || state == AbstractAsynchronousCommand::Idle)
        return;
    m_renderCommands.erase(found);
    // Checked before the state, so a missing file is reported even if the job did not finish
    // normally.
    if (!command->fileExists())
        sendNonexistingFontFileEvent();
    if (state != AbstractAsynchronousCommand::Finished)
        return;
    const QImage image = command->image().copy();
    // A 200 by 44 picture with 4 bytes a pixel costs 35200. The cap keeps a huge size within int
    // and still one above the limit, so the cache refuses it as it should.
    const int cost = int(qMin<qsizetype>(image.sizeInBytes(), PreviewCacheLimit + 1));
    // QCache refuses (and deletes) an entry above its limit: such an image
    // is rendered again on the next paint.
    m_previewCache.insert(commandId, new QImage(image), cost);
    // The recorded cell may be gone after a reload.
    if (job.index.isValid() && job.index.row() < m_fonts.size())
        emit dataChanged(job.index, job.index, {});
}

// Entries are matched by model, row and column, so the indexes must be this model's own preview
// cells. A cancelled job is disconnected and erased here because its report will not come. A file
// read already requested is not stopped; its answer just finds no cell waiting.
void OrvFontsViewModelPrivate::cancelPreviews(const QModelIndexList &indexes)
{
    for (auto it = m_waitingForFile.begin(); it != m_waitingForFile.end();) {
        if (indexes.contains(it.value()))
            it = m_waitingForFile.erase(it);
        else
            ++it;
    }
    for (auto it = m_renderCommands.begin(); it != m_renderCommands.end();) {
        if (indexes.contains(it.value().index)) {
            it.value().command->disconnect(this);
            it.value().command->cancel();
            it = m_renderCommands.erase(it);
        } else {
            ++it;
        }
    }
}

// Leaves the image null unless the shown group is a headline group with a reference font. If the
// file has not been read, this takes two passes: the first asks the loader and returns, then
// onFileRead() stores the bytes and calls again to draw.
void OrvFontsViewModelPrivate::renderReferencePreview()
{
    m_referenceImage = QImage();
    const auto similar = qSharedPointerDynamicCast<SimilarFontsGroup>(m_group);
    if (!similar || similar->method() != SimilarFontsGroup::HarmonyHeadline)
        return;
    const StaticFontPtr reference = similar->referenceFont();
    if (!reference)
        return;
    // Drawn here and waited for, so only from the file's bytes read already.
    const QString path = reference->fileName();
    if (!m_referenceFiles.contains(path)) {
        OrvFontFileLoader::instance()->read(path);
        return;
    }
    const OrvFontFileBuffer::Data data = m_referenceFiles.value(path);
    RenderFontPreviewCommand command(
        reference->fileName(), reference->faceIndex(), m_previewSize,
        tr("This is a sample of body text that uses %1 %2").arg(reference->familyName(), reference->styleName()),
        OrvFontMetrics::MetricsCorrection::fromString(reference->latinMetricsCorrection()), m_previewMargins);
    command.setFontData(data);
    command.start();
    // The command lives on the stack and its image is read just below, so its work has to be over
    // first.
    command.waitForFinished();
    if (!command.fileExists())
        sendNonexistingFontFileEvent();
    m_referenceImage = command.image();
}

void OrvFontsViewModelPrivate::announcePreviewColumn()
{
    // An empty list has no last row, and the range would end in an invalid index.
    if (!m_fonts.isEmpty())
        emit dataChanged(index(0, PreviewColumn), index(m_fonts.size() - 1, PreviewColumn), {});
}

void OrvFontsViewModelPrivate::setPreviewText(const QString &text)
{
    m_previewText = text;
    // The keys contain the text, so old pictures could not be shown by mistake; clearing frees the
    // space they take.
    m_previewCache.clear();
    announcePreviewColumn();
}

void OrvFontsViewModelPrivate::setPreviewSize(int size)
{
    m_previewSize = size;
    m_previewCache.clear();
    // The reference is drawn at the preview size too, so it is redrawn after the new size is
    // stored and before the cells are announced.
    renderReferencePreview();
    announcePreviewColumn();
}

// --- Activity icons ----------------------------------------------------------

int OrvFontsViewModelPrivate::activityKey(const StaticFontPtr &font) const
{
    int key = 0;
    // The states become separate bits, and types 1 and 2 do not keep their order: 2 gives 2 while
    // 1 gives 4. A temporarily active system font has 4 | 8 = 12. An unknown type sets no state
    // bit, and the icon table has no strip for such a key.
    switch (font->activityType()) {
    case 0: key = 1; break;
    case 2: key = 2; break;
    case 1: key = 4; break;
    default: break;
    }
    if (m_systemFontsGroup && m_systemFontsGroup->contains(font->id()))
        key |= 8;
    if (m_duplicatedFontsGroup && m_duplicatedFontsGroup->contains(font->id()))
        key |= 16;
    return key;
}

// Draws the 12 possible strips once, three states times four combinations of system and duplicate,
// so that painting a cell is only a lookup by activityKey().
void OrvFontsViewModelPrivate::buildActivityIcons()
{
    orv::initUiResources();
    const qreal r = deviceRatio();
    // The side of an icon in device pixels. At ratio 1.5 it is 18, so a strip of two icons is 36
    // by 18 pixels, or 24 by 12 in logical units, and the second icon is drawn at 18 / 1.5 = 12.
    const int c = int(r * 12);
    for (int activity : {1, 2, 4}) {
        for (int extra : {0, 8, 16, 24}) {
            const int key = activity | extra;
            QList<const IconFiles *> icons;
            for (const IconFiles &files : iconFiles) {
                if (key & files.flag)
                    icons.append(&files);
            }
            QImage strip(c * icons.size(), c, QImage::Format_ARGB32_Premultiplied);
            strip.fill(Qt::transparent);
            strip.setDevicePixelRatio(r);
            QPainter painter(&strip);
            for (int i = 0; i < icons.size(); ++i) {
                QImage icon(QString::fromLatin1(r > 1 ? icons.at(i)->highRatio : icons.at(i)->lowRatio));
                icon = icon.scaled(c, c, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                icon.setDevicePixelRatio(r);
                painter.drawImage(QPointF(int(i * c / r), 0), icon);
            }
            painter.end();
            m_activityIcons.insert(key, strip);
        }
    }
}
