// Import of Impulse Tracker modules (".it"): title, speed and tempo, channel panning and volume,
// order list, instruments with key maps and envelopes, samples (plain and compressed) and
// patterns. Impulse Tracker effect letters are the system's own and pass unchanged.
#pragma once

#include "engine/model/ImportFrame.h"

namespace TQ {

/// Imports the file at `path` into `module` (null: the engine's song). 0 failed, 1 error
/// (something was missing or skipped), 2 loaded. The song is reset first.
int importImpulseTracker(const ImportEngine* engine, const char* path, Module* module);
/// The same for a file held in memory.
int importImpulseTracker(const ImportEngine* engine, ImportBytes bytes, Module* module);
/// The bytes start like an Impulse Tracker module that the importer takes.
bool probeImpulseTracker(ImportBytes bytes);

}  // namespace TQ
