// Members of the shared services object whose subsystems are not built yet, and the objects it
// points at.
//
// SEAMS, each to be replaced by its subsystem: they hold only what the services object needs to
// build, keep and destroy them, and do none of their subsystem's work.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/formula/GraphicsObjects.h"
#include "engine/core/HostTimeMap.h"
#include "platform/Mutex.h"

namespace TQ {

// Objects the services object points at but never builds: the engine, the plug-in that hosts it,
// its song and MIDI devices, the song's undo history and the editor's resources.
class Engine;
class IPlugin;
class Module;
class MidiDevices;
class EditorResources;
struct ModuleUndoTraits;
template <class Traits>
struct UndoHistory;
using Undo = UndoHistory<ModuleUndoTraits>;

}  // namespace TQ
