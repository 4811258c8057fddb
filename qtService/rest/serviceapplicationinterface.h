#pragma once

#include <QString>

namespace api {
namespace rest {

// What the "/service" resource needs of the application object: who runs
// the service, which version it is, and the font manager window.
class ServiceApplicationInterface
{
public:
    virtual ~ServiceApplicationInterface() = default;

    // Lower-case hexadecimal of the UTF-8 bytes of the user's home folder
    // (orv::homePathHex).
    virtual QString userId() const = 0;
    // major × 10000 + minor × 100 + patch.
    virtual int versionNumber() const = 0;
    // Creates the font manager window on first use, then shows and raises it.
    virtual void onShowFontManagerTriggered() = 0;
};

} // namespace rest
} // namespace api
