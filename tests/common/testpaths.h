#pragma once

#include <QString>

// Locations of fixtures and built programs that tests share.
namespace orvtest {

inline QString sourcePath(const QString &relative)
{
    return QStringLiteral(ORV_SOURCE_DIR "/") + relative;
}

inline QString buildPath(const QString &relative)
{
    return QStringLiteral(ORV_BINARY_DIR "/") + relative;
}

inline QString programPath(const QString &name)
{
    return QStringLiteral(ORV_BIN_DIR "/") + name;
}

// Fonts from Debian packages that the install script brings.
inline QString dejaVuSans() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }
inline QString dejaVuSansBold() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"); }
inline QString dejaVuSerif() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"); }
inline QString dejaVuSansMono() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"); }

} // namespace orvtest
