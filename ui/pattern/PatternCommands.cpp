// Bodies of the pattern editor's channel and preference commands.
#include "ui/pattern/PatternCommands.h"

#include "engine/cells/ModelLimits.h"
#include "engine/core/Engine.h"
#include "engine/instruments/Instruments.h"
#include "engine/model/Module.h"
#include "engine/support/MessageSink.h"
#include "platform/Mutex.h"

#include <array>
#include <algorithm>
#include <cstring>

namespace TQ {

namespace {

void logError(const std::string& text) { postMessage("ERROR: " + text, kLogMessage, 1.0f); }

}  // namespace

bool muteChannelCommand(Engine& engine, int channel) { return engine.toggleChannel(channel); }

bool soloChannelCommand(Engine& engine, int channel) { return engine.toggleChannelSolo(channel); }

// The lock is held until return, so the check for a free column and the insertion happen under one
// hold. Deleting has no failure of its own once the lock is taken.
bool channelEditCommand(Engine& engine, int channel, bool insert) {
    Module* song = engine.module;
    if (!song || channel < 0 || channel >= kChannels) return false;
    MutexLock lock(*song, Engine::kTransportWaitMs);
    if (!lock.taken()) {
        logError(insert ? "Insert Channel: the song is busy; nothing was changed."
                        : "Delete Channel: the song is busy; nothing was changed.");
        return false;
    }
    if (!insert) {
        song->deleteChannel(channel);
        return true;
    }
    if (!song->insertChannel(channel)) {
        logError(kNoChannelSpaceText);
        return false;
    }
    return true;
}

bool instrumentToChannelCommand(Module& song, int channel, int instrument) {
    if (instrument <= 0 || channel < 0 || channel >= kChannels) return false;
    // Instrument numbers start at 1 and the list at 0, so number 1 reads entry 0; the record keeps
    // the 1-based number.
    const Instrument& source = song.instruments.at(instrument - 1);
    Channel& record = song.channels[static_cast<std::size_t>(channel)];
    // At most 11 characters and always the terminator: the name field holds 12 bytes.
    const std::size_t n = std::min(source.name.size(), Channel::kNameSize - 1);
    // Zeroing the whole field first supplies the terminator and removes the tail of a longer old
    // name.
    std::memset(record.name, 0, Channel::kNameSize);
    std::memcpy(record.name, source.name.data(), n);
    record.colour = source.colour;
    record.instrument = instrument;
    return true;
}

std::string cycleMidiInModeCommand(Engine& engine) {
    static constexpr std::array<const char*, 3> kTexts{
        "Virtual Piano pitch mode selected.", "MIDI Input mode selected.", "Alphanumeric pitch mode selected."};
    // A preference of 2 wraps to 0. The remainder of a negative value can be negative, as -5 gives
    // -1, and the next line turns that into 0.
    const int next = (engine.preferences().midiinmode + 1) % 3;
    engine.setMidiInputMode(next < 0 ? 0 : next);
    // The text is chosen from the preference as it stands after the call, not from next, so the
    // message reports the mode actually held.
    const std::string text = kTexts[static_cast<std::size_t>(engine.preferences().midiinmode % 3)];
    postMessage(text, kStatusMessage, 0.0f);
    return text;
}

}  // namespace TQ
