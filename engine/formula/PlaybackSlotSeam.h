// The playback slot as the cell code language sees it: the engine's own slot, whose tempo,
// speed, row, pattern, loop-pass counters, channel records and range the language reads and
// writes.
#pragma once

#include "engine/core/PlaybackSlot.h"
