// The engine's side of its MIDI device table: building it, its delay, the per-block flush, and
// the MIDI that arrives from the host and the input ports.
#include "engine/core/Engine.h"

#include "engine/core/MidiDevices.h"
#include "engine/support/MessageSink.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <cstring>

namespace TQ {

void Engine::openMidiDevices() {
    std::string reason;
    midiDevices_ = std::make_unique<MidiDevices>(MidiDevices::makeBackend(reason));
    // Host MIDI and the synthesizer work without system ports; the user is told once.
    if (!midiDevices_->hasBackend()) postMessage("WARNING: no MIDI ports (" + reason + ")", 1, 1.0f);
    midiDevices_->attach(this);
    midiDevices_->synth = master_.synth();
    for (int i = 0; i < 2; ++i) midiDevices_->guitars[static_cast<std::size_t>(i)] = master_.guitar(i);
    if (slots_) slots_->environment.midi = midiDevices_.get();
    if (!preferences_.disablemidi) midiDevices_->open();
}

bool Engine::setMidiBlockSize(int frames) {
    if (!midiDevices_) return false;
    // The size being set, not the one it replaces (the block that asks has not stored it yet).
    midiDevices_->setDelay(preferences_.mididelay, frames, sampleRate_);
    return true;
}

bool Engine::flushMidi() {
    if (!midiDevices_) return false;
    midiDevices_->flush(false);
    return true;
}

bool Engine::queueMidiInput(const Vst::VstEvents* events) {
    if (!events || events->numEvents <= 0) return false;
    MidiQueues& midi = midi_;
    MutexLock lock(midi.mutex, kBlockWaitMs);
    bool queued = false;
    for (std::int32_t i = 0; i < events->numEvents; ++i) {
        const Vst::VstEvent* event = Vst::eventAt(*events, i);
        if (!event || event->type != static_cast<std::int32_t>(Vst::EventType::midi)) continue;
        Vst::VstMidiEvent copy{};
        std::memcpy(&copy, event, sizeof copy);
        const auto status = static_cast<std::uint8_t>(copy.midiData[0]);
        if (status == 0xF0) break;  // the rest of the block is not taken
        if (status == 0xF6) {
            if (midiDevices_) midiDevices_->incoming.append(copy, false);
        } else if (lock.taken() && midi.incoming.size() < midi.incoming.capacity()) {
            // The list keeps the room it was made with: a burst beyond it is dropped, never grown.
            MidiQueues::Event input;
            for (int b = 0; b < 4; ++b) input.data[b] = static_cast<std::uint8_t>(copy.midiData[b]);
            input.offset = copy.deltaFrames;
            midi.incoming.push_back(input);
            queued = true;
        }
        if (preferences_.midiinmode != 0 && midiDevices_) midiDevices_->incoming.append(copy, true);
    }
    return queued;
}

}  // namespace TQ
