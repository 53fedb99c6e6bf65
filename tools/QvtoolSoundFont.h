// qvtool presets FILE.sf2: the bank's presets, one "BBB-PPP name" line each, sorted by bank and
// program; qvtool samples FILE.sf2: one sample name a line, in file order.
#pragma once

namespace Qvtool {

/// 0 when listed, 1 when the file is no readable bank.
int listPresets(const char* path);
int listSamples(const char* path);

}  // namespace Qvtool
