// SEAMS: the engine operations of subsystems that are not part of the program yet (slot row
// processing, song sequencing, transport, cell and event code during playback, voice
// rendering, the live link and its pipes, MIDI devices, the synthesizer, guitars, send reverb,
// master compressor, preferences file). Each is replaced here, in one place, when
// its subsystem is built.
//
// None of them does any work yet, so each answers false (or no flags): no caller may take the
// work as done.
#include "engine/core/Engine.h"

namespace TQ {

bool Engine::panic() { return false; }
bool Engine::resetSongState() { return false; }
bool Engine::loadChannelStates() { return false; }

bool Engine::isPlaying() const { return false; }
bool Engine::stop() { return false; }
bool Engine::playSong(int, int) { return false; }
bool Engine::playPattern(int, int, int) { return false; }

int Engine::advanceSlotFrame(int) { return 0; }
bool Engine::processSlotRow(int, int) { return false; }
bool Engine::tickSlotChannels(int, int, int) { return false; }
bool Engine::advanceLoopPositions() { return false; }
bool Engine::evaluateRowCell(int, int) { return false; }
bool Engine::runMacroFrames(int, int) { return false; }
bool Engine::runEventCode() { return false; }
bool Engine::renderSlots(int) { return false; }
bool Engine::traceSlots() { return false; }
bool Engine::advanceSong(int) { return false; }
bool Engine::applyCodeRequests() { return false; }
bool Engine::prepareFormulaContext() { return false; }

bool Engine::drainLiveEvents() { return false; }
bool Engine::startLiveServer() { return false; }
bool Engine::stopLiveServer() { return false; }

bool Engine::queueMidiInput(const Vst::VstEvents*) { return false; }
bool Engine::setMidiBlockSize(int) { return false; }
bool Engine::flushMidi() { return false; }

bool Engine::renderSynthesizer(int) { return false; }
bool Engine::renderGuitars(int) { return false; }
bool Engine::renderSendReverb(int) { return false; }
bool Engine::runMasterCompressor(int) { return false; }

bool Engine::loadPreferences() { return false; }

}  // namespace TQ
