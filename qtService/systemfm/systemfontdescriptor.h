#pragma once

#include "staticfont.h"

#include <QString>

namespace orvane {
namespace systemfm {

enum ActivityType {
    Unset = -1,
    Inactive = 0,
    Temporary = 1,
    Permanent = 2
};

// One active font file as the system reports it. Paths compare and hash
// without regard to letter case; the path itself is kept as given, since
// Linux file names are case-sensitive and the file must stay reachable.
class SystemFontDescriptor
{
public:
    SystemFontDescriptor() = default;
    SystemFontDescriptor(const QString &filePath, const QString &name, const QString &secondFilePath,
                         int activityType);
    SystemFontDescriptor(const StaticFontPtr &font, const QString &secondFilePath, int activityType);

    QString filePath() const { return m_filePath; }
    QString name() const { return m_name; }
    QString secondFilePath() const { return m_secondFilePath; }
    int activityType() const { return m_activityType; }

    // The case-folded form of the path that equality and hashing use.
    QString pathKey() const;

private:
    QString m_filePath;
    QString m_name;
    QString m_secondFilePath;
    int m_activityType = Unset;
};

bool operator==(const SystemFontDescriptor &left, const SystemFontDescriptor &right);
uint qHash(const SystemFontDescriptor &descriptor, uint seed = 0);

} // namespace systemfm
} // namespace orvane
