#pragma once

#include "fontmanagementservice.h"
#include "testwait.h"

#include <QtTest>

// Starting and stopping a font management service in a test, waiting for
// its own signals.
namespace orvtest {

inline bool startService(const FontManagementServicePtr &service)
{
    bool failed = false;
    QObject context; // the connection ends with this function
    QObject::connect(service.data(), &FontManagementService::startFailed, &context,
                     [&failed](QString) { failed = true; });
    service->start();
    return orvtest::waitFor([&] { return service->isStarted() || failed; }) && service->isStarted();
}

inline bool stopService(const FontManagementServicePtr &service)
{
    bool stopped = false;
    QObject context; // the connection ends with this function
    QObject::connect(service.data(), &FontManagementService::stopped, &context, [&stopped] { stopped = true; });
    service->stop();
    return orvtest::waitForEnd([&] { return stopped; });
}

} // namespace orvtest
