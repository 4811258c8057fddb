#pragma once

#include "fontresourcehandler.h"

namespace api {
namespace rest {

// "/fonts/<id>": one font of the library: read it, remove it, change the
// user's data of it (hidden flag and note), show its file.
class FontSignleResourceHandler : public FontResourceHandler
{
public:
    explicit FontSignleResourceHandler(FontServiceInterfacePtr service);

    // The longest note a client may store.
    static constexpr int MaxUserNoteLength = 64 * 1024;

protected:
    int handleGet(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePost(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handleDelete(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;
    int handlePatch(QHttpRequest *request, HeaderTable &headers, QByteArray &body) override;

private:
    StaticFontPtr font(int id) const;
};

} // namespace rest
} // namespace api
