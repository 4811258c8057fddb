#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

namespace api {
namespace rest {

// "/foundries": the foundry names of the library's fonts, sorted.
class FoundryResourceHandler : public ResourceHandler
{
public:
    explicit FoundryResourceHandler(FontServiceInterfacePtr service);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

private:
    FontServiceInterfacePtr m_service;
};

} // namespace rest
} // namespace api
