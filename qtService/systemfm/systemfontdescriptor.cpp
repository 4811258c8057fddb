#include "systemfontdescriptor.h"

#include <QDir>
#include <QHash>

namespace orvane {
namespace systemfm {

SystemFontDescriptor::SystemFontDescriptor(const QString &filePath, const QString &name,
                                           const QString &secondFilePath, int activityType)
    : m_filePath(QDir::toNativeSeparators(filePath))
    , m_name(name)
    , m_secondFilePath(QDir::toNativeSeparators(secondFilePath))
    , m_activityType(activityType)
{
}

SystemFontDescriptor::SystemFontDescriptor(const StaticFontPtr &font, const QString &secondFilePath,
                                           int activityType)
    : SystemFontDescriptor(font ? font->fileName() : QString(), QString(), secondFilePath, activityType)
{
}

QString SystemFontDescriptor::pathKey() const
{
    return m_filePath.toLower();
}

bool operator==(const SystemFontDescriptor &left, const SystemFontDescriptor &right)
{
    return left.filePath().compare(right.filePath(), Qt::CaseInsensitive) == 0
        && left.name() == right.name();
}

uint qHash(const SystemFontDescriptor &descriptor, uint seed)
{
    Q_UNUSED(seed)
    return ::qHash(descriptor.pathKey() + QLatin1String("::") + descriptor.name(), 0);
}

} // namespace systemfm
} // namespace orvane
