#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

#include "staticfont.h"

#include <QJsonObject>

namespace api {
namespace rest {

// "/characters/<id>": the characters a font covers in each Unicode block
// its record lists.
class FontCharacterSingleResourceHandler : public ResourceHandler
{
public:
    explicit FontCharacterSingleResourceHandler(FontServiceInterfacePtr service);

    // Block index (decimal) to the covered codes, ascending; empty when the
    // font is unknown or its file cannot be opened.
    QJsonObject charactersToJson(int fontId) const;
    // The same of a font record; callable from any thread (the file is
    // opened and closed in the calling one).
    static QJsonObject charactersToJson(const StaticFontPtr &font);

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

    FontServiceInterfacePtr m_service;
};

} // namespace rest
} // namespace api
