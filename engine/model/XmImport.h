// Import of FastTracker 2 extended modules (".xm", version 1.04): title, speed and tempo, order
// list, patterns, instruments with key maps, envelopes and fade-out, and their delta-coded
// samples. Effects are converted to the system's letters.
#pragma once

#include "engine/model/ImportFrame.h"

namespace TQ {

/// Imports the file at `path` into `module` (null: the engine's song). 0 failed, 1 error
/// (something was missing or skipped), 2 loaded. The song is reset first.
int importFastTracker2(const ImportEngine* engine, const char* path, Module* module);
/// The same for a file held in memory.
int importFastTracker2(const ImportEngine* engine, ImportBytes bytes, Module* module);
/// The bytes start like a module of this kind that the importer takes.
bool probeFastTracker2(ImportBytes bytes);

}  // namespace TQ
