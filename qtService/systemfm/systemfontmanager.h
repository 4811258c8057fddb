#pragma once

#include "orvsingletonobject.h"
#include "systemfontdescriptor.h"

#include <QObject>
#include <QScopedPointer>
#include <QSet>
#include <QStringList>

namespace orvane {
namespace systemfm {

class FontManagerStrategyInterface;

// The back end's one door to the system's font activation: a process-wide
// facade over the platform strategy.
class SystemFontManager : public QObject, public OrvSingletonObject<SystemFontManager>
{
    Q_OBJECT

public:
    SystemFontManager();
    ~SystemFontManager() override;

    QSet<SystemFontDescriptor> activeFonts();
    QStringList activeFontFiles();
    void notifyFontsChanged();

    // Whether the system can activate the file's format, judged by its
    // extension: TrueType, TrueType collections, OpenType and Type 1.
    static bool isActivatableFontFile(const QString &filePath);

    // Puts another strategy in place of the platform's one and takes it
    // over; lets tests decide which files count as active.
    void setStrategy(FontManagerStrategyInterface *strategy);

signals:
    void activeFontsChanged();

private:
    QScopedPointer<FontManagerStrategyInterface> m_strategy;
};

} // namespace systemfm
} // namespace orvane
