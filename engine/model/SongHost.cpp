/*
 * Default silencing step for a host without an engine.
 */
#include "engine/model/SongHost.h"

#include "engine/support/MessageSink.h"

namespace TQ {

bool SongHost::panic() {
    postMessage("", 0, 0.0f);
    // The song loader ignores this result and carries on.
    return false;
}

}  // namespace TQ
