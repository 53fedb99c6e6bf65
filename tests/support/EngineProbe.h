// What tests set up in an engine that none of its operations sets: a slot's state or tempo, a mark
// in a playlist, a finished block forged in the output bus, the transport's mode, the master
// bus's meters. The product changes these only through the engine's operations; a test that
// stands in for block processing reaches them here, in one place that says so.
#pragma once

#include "engine/core/Engine.h"

#include <cstdint>

namespace TQ {

struct EngineProbe {
    static SlotTable& slots(Engine& engine) { return *engine.slots_; }
    static PlaybackSlot& slot(Engine& engine, int i) { return (*engine.slots_)[i]; }
    static Playlist& songPlaylist(Engine& engine) { return *engine.songPlaylist_; }
    static Audio::OutputBus& output(Engine& engine) { return engine.outputBus_; }
    static void setBlockFrames(Engine& engine, int frames) { engine.blockFrames_ = static_cast<std::int16_t>(frames); }
    static Transport& transport(Engine& engine) { return engine.transport_; }
    static MasterBus& master(Engine& engine) { return engine.master_; }
    static PreviewPlayer& previewPlayer(Engine& engine) { return *engine.previewPlayer_; }
};

}  // namespace TQ
