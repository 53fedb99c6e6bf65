// Import of ProTracker modules (".mod": 31 samples, 4 to 99 channels): title, order list, samples
// and patterns, with periods turned into pitches and effects converted to the system's letters.
// The song's instrument n plays sample n through its default key map.
#pragma once

#include "engine/model/ImportFrame.h"

namespace TQ {

/// Imports the file at `path` into `module` (null: the engine's song). 0 failed, 1 error
/// (something was missing or skipped), 2 loaded. The song is reset first.
int importProTracker(const ImportEngine* engine, const char* path, Module* module);
/// The same for a file held in memory.
int importProTracker(const ImportEngine* engine, ImportBytes bytes, Module* module);
/// The bytes start like a module of this kind that the importer takes.
bool probeProTracker(ImportBytes bytes);

}  // namespace TQ
