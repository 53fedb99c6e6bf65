// qvtool presets FILE.sf2: the bank's presets, one "BBB-PPP name" line each, sorted by bank and
// program; qvtool samples FILE.sf2: one sample name a line, in file order; qvtool play of a bank
// or one of its presets.
#pragma once

namespace Qvtool {

/// 0 when listed, 1 when the file is no readable bank.
int listPresets(const char* path);
int listSamples(const char* path);
/// qvtool play FILE.sf2::N OUT.wav, or FILE.sf2 OUTDIR for every preset (OUTDIR/NNN.wav by the
/// preset's place in the file, a "NNN BBB-PPP" line each on stdout): the preset imported as
/// instrument 1 of an empty song plays key 60 (kits, bank 128: key 38) at full volume for one
/// second through a full engine at `rate`. 0 when every render was written, 1 otherwise.
int playPresets(const char* path, const char* out, double rate);

}  // namespace Qvtool
