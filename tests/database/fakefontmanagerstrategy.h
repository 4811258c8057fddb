#pragma once

#include "fontmanagerstrategyinterface.h"
#include "systemfontmanager.h"

#include <QMutex>

// A system whose active font files the test decides.
class FakeFontManagerStrategy : public orvane::systemfm::FontManagerStrategyInterface
{
    Q_OBJECT

public:
    using Descriptor = orvane::systemfm::SystemFontDescriptor;

    // Puts a fresh fake in the system font manager and returns it (owned by the manager).
    static FakeFontManagerStrategy *install(const QSet<Descriptor> &active = {})
    {
        auto *strategy = new FakeFontManagerStrategy;
        strategy->m_active = active;
        orvane::systemfm::SystemFontManager::instance()->setStrategy(strategy);
        return strategy;
    }

    QSet<Descriptor> activeFonts() override
    {
        QMutexLocker locker(&m_mutex);
        return m_active;
    }
    QStringList activeFontFiles() override
    {
        QStringList files;
        const QSet<Descriptor> active = activeFonts();
        for (const Descriptor &descriptor : active)
            files.append(descriptor.filePath());
        return files;
    }
    void notifyFontsChanged() override { emit activeFontsChanged(); }

    // Replaces the set and reports the change, as the system does.
    void setActive(const QSet<Descriptor> &active)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_active = active;
        }
        emit activeFontsChanged();
    }

    static Descriptor active(const QString &path, int activityType)
    {
        return Descriptor(path, QString(), QString(), activityType);
    }

private:
    QMutex m_mutex;
    QSet<Descriptor> m_active;
};
