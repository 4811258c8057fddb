/*
 * Stores paths with native separators and defines when two descriptors are the same font. Equality
 * and hash both use pathKey and the name, so descriptors that differ only in second path or
 * activity type count as duplicates in a set.
 */
#include "systemfontdescriptor.h"

#include "orvplatform.h"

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

// A null font gives an empty path; the name is always empty here.
SystemFontDescriptor::SystemFontDescriptor(const StaticFontPtr &font, const QString &secondFilePath,
                                           int activityType)
    : SystemFontDescriptor(font ? font->fileName() : QString(), QString(), secondFilePath, activityType)
{
}

QString SystemFontDescriptor::pathKey() const
{
    return OrvPlatform::pathKey(m_filePath);
}

bool operator==(const SystemFontDescriptor &left, const SystemFontDescriptor &right)
{
    return left.pathKey() == right.pathKey()
        && left.name() == right.name();
}

// Must use the same fields as operator==, or equal descriptors could hash apart.
uint qHash(const SystemFontDescriptor &descriptor, uint seed)
{
    Q_UNUSED(seed)
    return ::qHash(descriptor.pathKey() + QLatin1String("::") + descriptor.name(), 0);
}

} // namespace systemfm
} // namespace orvane
