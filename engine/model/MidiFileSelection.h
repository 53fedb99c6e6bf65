// The MIDI file export and import take the pattern editor's selection.
#pragma once

#include "engine/model/Selection.h"
