#pragma once

#include "fontserviceinterface.h"

#include <QObject>

#include <functional>
#include <memory>

namespace api {
namespace rest {

// Holds requests back until the groups show what they must. The built-in and
// user groups live in the service thread and learn of a write from signals
// queued there, at once also while a scan runs; a catch-up lets that thread
// handle what was queued for it so far and then goes on, so that an answer
// finds every write answered before it and everything a scan stored. A stuck
// service thread holds a request for the bound at most. The serving thread
// goes on serving meanwhile: nothing blocks on the service thread.
//
// Used from the thread that serves the requests only. Its waits go with it,
// their requests unanswered, unless it was ended first.
class GroupsCatchUp
{
public:
    static constexpr int BoundMs = 5000;
    // How often a read that came before the library was opened looks for it.
    static constexpr int LibraryPollMs = 20;

    explicit GroupsCatchUp(FontServiceInterfacePtr service);
    ~GroupsCatchUp();

    // Before a request that reads the groups: calls then at once when the
    // library was not written since the groups last caught up, else once
    // they have; before the service has opened the library, once it has.
    void beforeReading(std::function<void()> then);
    // After a write, before its answer: calls then once the groups have
    // taken in what was queued for them until now.
    void afterWriting(std::function<void()> then);
    // The service ends, and no event loop carries the round trips any more:
    // every wait calls its then now, and later ones are called at once.
    void end();

private:
    struct State
    {
        // The library's change count the groups are known to have taken in.
        quint64 caughtUpTo = 0;
    };

    void catchUp(std::function<void()> then);
    void waitForLibrary(std::function<void()> then);

    FontServiceInterfacePtr m_service;
    std::shared_ptr<State> m_state;
    // The parent of the waits under way.
    std::unique_ptr<QObject> m_waits;
    bool m_ended = false;
};

} // namespace rest
} // namespace api
