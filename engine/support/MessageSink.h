// The process-wide message sink: where every part of the system sends its messages for the user
// ("ERROR: " and "WARNING: " lines, status lines, progress). The shared services object
// registers itself as the listener while it exists; without a listener messages are dropped.
#pragma once

#include <string_view>

#include "engine/support/Listener.h"

namespace TQ {

/// Delivers a message to the registered listener; nothing happens when none is registered.
/// Any thread; adds no allocation or wait of its own to the listener's (only a retry when it
/// meets a change of listener).
void postMessage(std::string_view text, int type, float value);

/// Registers the process-wide listener (null withdraws it) and answers the previous one. Before
/// it returns, every delivery that may still be using the previous listener has finished, so the
/// caller may destroy it afterwards. User-interface thread, at construction and teardown.
Listener* setMessageListener(Listener* listener);

/// The registered listener, or null.
Listener* messageListener();

}  // namespace TQ
