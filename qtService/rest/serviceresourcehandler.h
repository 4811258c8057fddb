#pragma once

#include "resourcehandler.h"

namespace api {
namespace rest {

class ServiceApplicationInterface;

// "/service": who runs the service and which version (GET), and the actions
// that local programs ask of it: show the font manager window and put text
// on the clipboard (POST).
class ServiceResourceHandler : public ResourceHandler
{
public:
    // The application object outlives the handler.
    explicit ServiceResourceHandler(ServiceApplicationInterface *application);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

private:
    ServiceApplicationInterface *m_application;
};

} // namespace rest
} // namespace api
