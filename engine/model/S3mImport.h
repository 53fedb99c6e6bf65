// Import of Scream Tracker 3 modules (".s3m"): title, speed and tempo, channel panning and muting,
// order list, samples and patterns. The song's instrument n plays sample n through its default key
// map.
#pragma once

#include "engine/model/ImportFrame.h"

namespace TQ {

/// Imports the file at `path` into `module` (null: the engine's song). 0 failed, 1 error
/// (something was missing or skipped), 2 loaded. The song is reset first.
int importScreamTracker3(const ImportEngine* engine, const char* path, Module* module);
/// The same for a file held in memory.
int importScreamTracker3(const ImportEngine* engine, ImportBytes bytes, Module* module);
/// The bytes start like a module of this kind that the importer takes.
bool probeScreamTracker3(ImportBytes bytes);

}  // namespace TQ
