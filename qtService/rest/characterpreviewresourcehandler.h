#pragma once

#include "previewresourcehandler.h"

namespace api {
namespace rest {

// "/character-previews": one character of a font of the library as a PNG
// image, drawn as the text previews are.
class CharacterPreviewResourceHandler : public PreviewResourceHandler
{
public:
    CharacterPreviewResourceHandler(FontServiceInterfacePtr service, QThreadPool *pool);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
};

} // namespace rest
} // namespace api
