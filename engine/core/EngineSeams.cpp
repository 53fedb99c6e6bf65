#include "engine/core/EngineSeams.h"

namespace TQ {

// None of these services exists before the engine does; answering false keeps any caller from
// taking the work as done.
bool Engine::panic() { return false; }
bool Engine::applyModuleSettings() { return false; }
bool Engine::resetSongState() { return false; }
bool Engine::loadChannelStates() { return false; }
bool Engine::updateTiming(int) { return false; }
bool Engine::buildSongPlaylist(int, PlaybackSlot*, int) { return false; }
bool Engine::buildAllOrderPlaylists(int, PlaybackSlot*) { return false; }

}  // namespace TQ
