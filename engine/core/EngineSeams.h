// The engine object of one plug-in or embedding instance, as far as the song loader and saver
// need it. The engine itself (playback slots, playlists, mixer, outputs) is not part of the
// program yet: its services below are stand-ins that change nothing and answer false ("not
// done"), so that callers already call them at the right moments.
#pragma once

#include "engine/model/Guitar.h"
#include "engine/model/ModuleUndo.h"

#include <array>
#include <string>

namespace TQ {

class Module;
class PlaybackSlot;

class Engine {
public:
    /// The engine's current song (not owned; null when there is none).
    Module* module = nullptr;
    /// The two guitar models; the song document carries their settings.
    std::array<Guitar, Guitar::kModels> guitars;
    /// The song path later saves and the title use; set by a successful load or save.
    std::string songPath;
    /// The song's undo history (not owned; null when there is none).
    Undo* undo = nullptr;

    // Stand-ins: each does nothing yet and answers false.

    /// Would silence everything before a load: held MIDI notes, note, meter and status tables,
    /// transport, the voices of every playback slot.
    bool panic();
    /// Would take the song's output, MIDI, sample-rate and channel settings into the engine.
    bool applyModuleSettings();
    /// Would clear the shared note, meter and status tables, the formula context and the
    /// visual objects after an archive load.
    bool resetSongState();
    /// Would copy the song's 64 channel records into the mixer state and apply them.
    bool loadChannelStates();
    /// Would recompute a playback slot's timing after a tempo change (slot 0 and every active
    /// slot after a load).
    bool updateTiming(int slot);
    /// Would fill the playlist of `slot` with every row of the order list in play order.
    bool buildSongPlaylist(int slot, PlaybackSlot* playback, int flag);
    /// Would rebuild the playlists of all 200 orders.
    bool buildAllOrderPlaylists(int slot, PlaybackSlot* playback);
};

}  // namespace TQ
