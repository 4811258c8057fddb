#pragma once

#include "previewresourcehandler.h"

namespace api {
namespace rest {

// "/character-previews": one character of a font of the library as a PNG
// image.
class CharacterPreviewResourceHandler : public ResourceHandler
{
public:
    explicit CharacterPreviewResourceHandler(FontServiceInterfacePtr service);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

private:
    FontServiceInterfacePtr m_service;
};

} // namespace rest
} // namespace api
