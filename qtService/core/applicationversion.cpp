/*
 * Supplies the version and date of the build and turns version texts into numbers. versionNumber()
 * and compareVersions() both read their texts through versionParts(), which has no failure result:
 * text without leading digits simply becomes 0.
 */
#include "applicationversion.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#ifndef ORV_APPLICATION_VERSION
#error "ORV_APPLICATION_VERSION must be defined by the build"
#endif

namespace {

// Leading decimal digits of a part; 0 when there are none.
int leadingNumber(const QString &part)
{
    // Nine digits at most keep toInt() below the int limit, and the check against 128 leaves out
    // digits of other scripts. "12rc1" gives 12.
    int digits = 0;
    while (digits < part.size() && digits < 9 && part.at(digits).isDigit()
           && part.at(digits).unicode() < 128)
        ++digits;
    return digits == 0 ? 0 : part.leftRef(digits).toInt();
}

QList<int> versionParts(const QString &version)
{
    const QString trimmed = version.trimmed();
    const int blank = trimmed.indexOf(QLatin1Char(' '));
    const QStringList parts = (blank < 0 ? trimmed : trimmed.left(blank)).split(QLatin1Char('.'));
    QList<int> numbers;
    for (const QString &part : parts)
        numbers.append(leadingNumber(part));
    return numbers;
}

} // namespace

QString applicationVersion()
{
    return QStringLiteral(ORV_APPLICATION_VERSION);
}

QString applicationDisplayVersion()
{
    return applicationVersion() + QLatin1Char(' ');
}

int applicationVersionNumber()
{
    return versionNumber(applicationVersion());
}

int versionNumber(const QString &version)
{
    const QList<int> parts = versionParts(version);
    const int major = parts.value(0);
    const int minor = parts.value(1);
    const int patch = parts.value(2);
    // "2.7.1" gives 20701. "2.7.100" gives 20800, the same as "2.8.0", so ordering versions is
    // left to compareVersions().
    return major * 10000 + minor * 100 + patch;
}

int compareVersions(const QString &a, const QString &b)
{
    const QList<int> left = versionParts(a);
    const QList<int> right = versionParts(b);
    const int count = qMax(left.size(), right.size());
    for (int i = 0; i < count; ++i) {
        // value() returns 0 past the end of the shorter list, which makes "2.7" equal to "2.7.0".
        const int l = left.value(i);
        const int r = right.value(i);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

QDate parseCompilerDate(const QString &text)
{
    // A one-digit day is padded with a second blank; simplified() reduces the two to the single
    // blank that the format has.
    const QString simplified = text.simplified();
    return QLocale::c().toDate(simplified, QStringLiteral("MMM d yyyy"));
}

QDate applicationBuildDate()
{
    return parseCompilerDate(QStringLiteral(__DATE__));
}

QString applicationBuildTimeText()
{
    return QStringLiteral(__TIME__ " " __DATE__);
}

void installApplicationVersion()
{
    QCoreApplication::setApplicationVersion(applicationVersion());
}
