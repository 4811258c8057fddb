#pragma once

#include "fontcharactersingleresourcehandler.h"

namespace api {
namespace rest {

// "/characters": the characters of every font of the library.
class FontCharacterResourceHandler : public FontCharacterSingleResourceHandler
{
public:
    explicit FontCharacterResourceHandler(FontServiceInterfacePtr service);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
};

} // namespace rest
} // namespace api
