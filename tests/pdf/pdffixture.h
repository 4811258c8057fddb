#pragma once

#include "installedfaces.h"
#include "memoryfontsource.h"
#include "orvfontfile.h"
#include "testprocess.h"

#include <QRegularExpression>

namespace pdftest {

// Adds a face under the names the face gives itself; 0 when it cannot be read.
inline int addFace(MemoryFontSource &source, const QString &path)
{
    OrvFontFile file(path);
    if (!file.open(0))
        return 0;
    return source.add(path, file.familyName(), file.styleName(), file.postScriptName());
}

inline QString pdfText(const QString &pdf)
{
    return QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).output);
}

// pdfinfo's "Pages" and "Page size" lines.
inline int pageCount(const QString &pdf)
{
    const QString info = QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdfinfo"), {pdf}).output);
    return QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
}

inline QString pageSize(const QString &pdf)
{
    const QString info = QString::fromUtf8(orvtest::runProcess(QStringLiteral("pdfinfo"), {pdf}).output);
    return QRegularExpression(QStringLiteral("Page size:\\s+([^\\n]*)")).match(info).captured(1).trimmed();
}

} // namespace pdftest
