// SEAMS: the engine operations of subsystems that are not part of the program yet (the
// playback trace, the live link and its pipes, MIDI devices, the synthesizer, guitars,
// master compressor, preferences file). Each is replaced here, in one place, when
// its subsystem is built.
//
// None of them does any work yet, so each answers false (or no flags): no caller may take the
// work as done.
#include "engine/core/Engine.h"

namespace TQ {

bool Engine::traceSlots() { return false; }

bool Engine::drainLiveEvents() { return false; }
bool Engine::startLiveServer() { return false; }
bool Engine::stopLiveServer() { return false; }

bool Engine::setMidiBlockSize(int) { return false; }
bool Engine::flushMidi() { return false; }

bool Engine::renderSynthesizer(int) { return false; }
bool Engine::renderGuitars(int) { return false; }
bool Engine::runMasterCompressor(int) { return false; }

bool Engine::loadPreferences() { return false; }

}  // namespace TQ
