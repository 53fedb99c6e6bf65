// SEAMS: the engine operations of subsystems that are not part of the program yet (the
// playback trace). Each is replaced here, in one place, when its subsystem is built; none does
// work it reports as done.
//
// The help panel's operations are no longer seams: the events that ask for the panel are queued
// into the engine's help inbox (audio thread: no wait, no allocation) and the editor's update
// takes them to its panel on the user-interface thread.
#include "engine/core/Engine.h"
#include "engine/core/LiveEvent.h"

#include <algorithm>
#include <cstring>

namespace TQ {

bool Engine::traceSlots() { return false; }

bool Engine::helpShow(bool show) { return help_.put({HelpRequest::Kind::show, show ? 1 : 0}); }

bool Engine::helpHandleEvent(const LiveEvent& event) {
    switch (event.type) {
        case LiveEvent::kVideoFrame: {
            std::int32_t frame = 0;
            std::memcpy(&frame, event.payload, std::min<std::size_t>(sizeof frame, event.length));
            return help_.put({HelpRequest::Kind::videoFrame, frame});
        }
        case LiveEvent::kFocus:
            return help_.put({HelpRequest::Kind::focus, 0});
        case LiveEvent::kHelp:
            return help_.put({HelpRequest::Kind::show, event.length > 0 && event.payload[0] == 1 ? 1 : 0});
        default:
            return false;  // the panel takes no other kind from the engine
    }
}

bool Engine::focusMainFrame() { return help_.put({HelpRequest::Kind::focus, 0}); }

bool Engine::takeHelpRequest(HelpRequest& request) { return help_.take(request); }

}  // namespace TQ
