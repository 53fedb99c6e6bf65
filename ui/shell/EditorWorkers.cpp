#include "ui/shell/EditorWorkers.h"

#include "engine/core/Engine.h"

namespace TQ {

// The engine owns the library's worker: it starts it under its own conditions (once, for the
// first instance, an untouched library), and its teardown asks the worker to stop and joins it.
namespace LibraryLoader {
bool start(Engine& engine) { return engine.startLibrary(); }
bool reload(Engine& engine) { return engine.reloadLibrary(); }
// An editor that goes leaves the load running: the engine outlives it and joins its worker when
// it goes, and an editor opened again then finds the library complete.
void stopAndJoin(Engine&) {}
}  // namespace LibraryLoader

}  // namespace TQ
