#pragma once

#include "fontserviceinterface.h"
#include "resourcehandler.h"

namespace api {
namespace rest {

// Holds back the answer of a write until the groups have taken it in. The
// built-in and user groups live in the service thread and learn of a write
// from signals queued there; the answer goes out once that thread has
// handled what was queued for it when the write was done, so that the next
// request of any client finds the groups changed. A stuck service thread
// holds the answer for the bound at most. The serving thread goes on
// serving meanwhile: nothing blocks on the service thread.
class GroupsCatchUp
{
public:
    static constexpr int BoundMs = 5000;

    // Hands the answer to later once the groups have caught up and returns
    // AnswersLater. Answers at once (returns the status) where the groups
    // live in this thread, or without a later answer to hand it to.
    static int answer(const FontServiceInterface &service, ResourceHandler::LaterAnswer later, int status,
                      const ResourceHandler::HeaderTable &headers, const QByteArray &body);
};

} // namespace rest
} // namespace api
