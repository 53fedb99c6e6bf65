// SEAMS: the engine operations of subsystems that are not part of the program yet (the
// playback trace, the editor's help panel and main frame). Each is replaced
// here, in one place, when its subsystem is built.
//
// None of them does any work yet, so each answers false (or no flags): no caller may take the
// work as done.
#include "engine/core/Engine.h"

namespace TQ {

bool Engine::traceSlots() { return false; }

bool Engine::helpShow(bool) { return false; }
bool Engine::helpHandleEvent(const LiveEvent&) { return false; }
bool Engine::focusMainFrame() { return false; }

}  // namespace TQ
