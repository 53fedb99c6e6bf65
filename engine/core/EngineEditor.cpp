// The operations the editor and its panels ask of the engine. They change engine state the block
// reads, so each takes the song's lock where the block would see a half-made change.
#include "engine/core/Engine.h"

#include <atomic>
#include "engine/model/Module.h"
#include "engine/model/PlaylistBuilder.h"
#include "platform/Mutex.h"
#include "engine/support/Relaxed.h"

#include <cstring>
#include <utility>
#include <vector>

namespace TQ {

namespace {

bool liveChannel(int channel) { return channel >= 0 && channel < Engine::kLiveInputs; }

}  // namespace

bool Engine::toggleChannel(int channel) {
    if (!global_ || !module || channel < 0 || channel >= kChannels) return false;
    // The mixer's flag is read under the lock that setChannelMuted takes again (it is recursive).
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    return setChannelMuted(channel, (global_->channels[channel].active & 1) != 0);
}

bool Engine::setChannelMuted(int channel, bool mute) {
    if (!module || channel < 0 || channel >= 64) return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    std::uint8_t& song = module->channels[static_cast<std::size_t>(channel)].active;
    if (mute && (song & 1)) song = 2;
    else if (!mute && !(song & 1)) song = 3;
    loadChannelActive();
    // Without a song in slot 0 the mixer takes the song's flag directly.
    if (global_ && slots_ && !(*slots_)[0].playedModule()) relaxedStore(global_->channels[channel].active, song);
    return true;
}

bool Engine::toggleChannelSolo(int channel) {
    if (!module || channel < 0 || channel >= 64) return false;
    MutexLock lock(*module, kTransportWaitMs);
    if (!lock.taken()) return false;
    const bool ending = module->channels[static_cast<std::size_t>(channel)].solo != 0;
    for (int j = 0; j < 64; ++j) {
        Channel& record = module->channels[static_cast<std::size_t>(j)];
        const bool soloed = !ending && j == channel;
        // Ending a solo makes every channel play; a solo mutes every other one.
        if (ending || soloed) {
            if (!(record.active & 1)) record.active = 3;
        } else if (record.active & 1) {
            record.active = 2;
        }
        record.solo = soloed ? 1 : 0;
        if (global_) global_->channels[j].solo = soloed ? 1 : 0;
    }
    loadChannelActive();
    // Without a song in slot 0 the mixer takes the song's flags directly.
    if (global_ && slots_ && !(*slots_)[0].playedModule())
        for (int j = 0; j < 64; ++j)
            relaxedStore(global_->channels[j].active, module->channels[static_cast<std::size_t>(j)].active);
    return true;
}

void Engine::pressLiveKey(int channel, int key) {
    if (!liveChannel(channel)) return;
    LiveInput& input = liveInputs_[static_cast<std::size_t>(channel)];
    ++input.heldKeys;
    input.lastKey = key;
}

void Engine::releaseLiveKey(int channel) {
    if (!liveChannel(channel)) return;
    LiveInput& input = liveInputs_[static_cast<std::size_t>(channel)];
    if (input.heldKeys > 0) --input.heldKeys;
}

void Engine::setLiveKeyVolume(int channel, int volume) {
    if (liveChannel(channel)) liveInputs_[static_cast<std::size_t>(channel)].spare[0] = volume;
}

const LiveInput& Engine::liveInput(int channel) const {
    return liveInputs_[static_cast<std::size_t>(liveChannel(channel) ? channel : 0)];
}

void Engine::refreshPlaylists(int parts, int entry, bool callerHoldsLock) {
    if (!module) return;
    // The builders take the song's lock themselves unless the caller holds it; the slots' patterns
    // are read under it.
    if (parts & 1) buildSongPlaylist(callerHoldsLock ? 1 : 0, nullptr, 0);
    if ((parts & 2) && slots_) {
        std::vector<int> patterns;
        if (entry >= 0) {
            patterns.push_back(entry);
        } else {
            auto collect = [&] {
                for (int s = 0; s < 64; ++s) {
                    const PlaybackSlot& slot = (*slots_)[static_cast<std::size_t>(s)];
                    if (s == 0 || slot.state != SlotState::free) patterns.push_back(slot.patternNumber());
                }
            };
            if (callerHoldsLock) {
                collect();
            } else {
                MutexLock lock(*module, kTransportWaitMs);
                if (!lock.taken()) return;
                collect();
            }
        }
        for (int p : patterns)
            if (p >= 0 && p < kPatternPlaylists && patternPlaylists_[static_cast<std::size_t>(p)])
                buildPatternPlaylist(*module, p, *patternPlaylists_[static_cast<std::size_t>(p)], callerHoldsLock);
    }
    if (parts & 4) buildAllOrderPlaylists(callerHoldsLock ? 1 : 0, nullptr);
}

bool Engine::takeCodeRequests(CodeRequests& out) {
    if (!global_ || !module) return false;
    FormulaContext& c = global_->formulaContext;
    MutexLock lock(*module, 0);
    if (!lock.taken()) return false;
    while (c.actionCount > 0) {
        const int read = (c.actionWrite - c.actionCount + FormulaContext::kActions) % FormulaContext::kActions;
        Formula::Action& a = c.actions[read];
        CodeRequests::Action taken;
        taken.kind = a.kind();
        if (const std::string* text = a.text()) taken.text = *text;
        if (const std::uint8_t* block = a.block()) std::memcpy(taken.block, block, sizeof taken.block);
        out.actions.push_back(std::move(taken));
        a.clear();
        --c.actionCount;
    }
    out.zoom = c.zoom;
    c.zoom = -1.0f;
    out.view = c.view;
    c.view = {};
    out.cursor = c.cursor;
    c.cursor.track = -1;
    out.selection = c.selection;
    c.selection.flag = FormulaContext::SelectionRequest::kNone;
    return true;
}

void Engine::attachEditor(void* editorObject) { editor_ = editorObject; }

void Engine::setSongPath(std::string path) { songPath = std::move(path); }

void Engine::enterConcertMode() {
    if (global_) global_->concert = 1;
}

}  // namespace TQ
