// The pattern editor's commands that act on the song's channels and the preferences: mute, solo,
// whole channels inserted or deleted, a channel taking an instrument's name, colour and number,
// and the cycled MIDI input mode. The panel's doCommand calls them with what they need; the
// panel marks its cells dirty afterwards. User-interface thread.
#pragma once

#include <string>

namespace TQ {

class Engine;
class Module;

/// Toggles the mute of song channel `channel` (0-63) by its live record: a channel the mixer
/// plays is muted, a muted one plays again (Engine::setChannelMuted). False when nothing changed.
bool muteChannelCommand(Engine& engine, int channel);

/// The channel index the commands `MuteChannel1` (id 134) to `MuteChannel8` (id 141) toggle;
/// -1 for any other id.
constexpr int muteShortcutChannel(int id) { return id >= 134 && id <= 141 ? id - 134 : -1; }

/// Solos `channel`, or ends its solo when the song's record has it soloed (then every channel
/// plays, also those muted before). Song and live solo bytes alike; the mixer follows. Under the
/// song's lock (1000 ms); false, with nothing changed, without it.
bool soloChannelCommand(Engine& engine, int channel);

/// Inserts (`insert`) or deletes a whole channel at `channel` in every pattern, under the song's
/// lock (1000 ms): the blocks read the tracks that move. Logs "ERROR: " and changes nothing when
/// the lock is not had or, for an insertion, no column is free. False then.
bool channelEditCommand(Engine& engine, int channel, bool insert);

/// Channel `channel` takes instrument `instrument`'s name (its first 11 characters, terminated),
/// colour and number (1-based; 0 does nothing). False when nothing changed.
bool instrumentToChannelCommand(Module& song, int channel, int instrument);

/// The preference `midiinmode` becomes the next of 0, 1, 2; answers the status message.
std::string cycleMidiInModeCommand(Engine& engine);

inline constexpr const char* kNoChannelSpaceText = "No space for new channel. Clear an existing channel and retry.";

}  // namespace TQ
