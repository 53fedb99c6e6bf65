// The sample-mixing kernels: they turn a voice's list of sample positions (or a run of evenly
// spaced ones) into output frames by cubic (Catmull-Rom) or linear interpolation, one variant per
// instruction set. One is chosen for the processor when an engine starts and installed for every
// sample's render.
//
// Sources: float channels (a scale of 0 marks integer-range values, which are brought to full
// scale at plus or minus one half by 2^-bits, 16 bits when none are given) or 16-bit compact
// channels (offset binary: u stands for u/32768 - 1).
#pragma once

#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleRun.h"

namespace TQ {

struct MixKernelInfo {
    const char* name;
    int mode;  // 1 cubic, 0 linear
    SampleMixKernel kernel;
    bool (*supported)();
    SampleRunKernel run;  // the same interpolation over evenly spaced positions; null: none
    SampleAddKernel add = nullptr;  // the adding forms (plain entries only); null: none
    SampleAddRunKernel addRun = nullptr;
};

/// Every kernel compiled in, the plain ones first; tests run each the processor supports.
const MixKernelInfo* mixKernels(int& count);
/// The kernels for a mode on this processor (1 cubic: AVX-512F, AVX (with FMA when present),
/// SSE, plain; 0 linear: SSE, plain), with a run kernel where one beats listing positions (cubic
/// with AVX-512F) and the adding kernels (plain; the run's with AVX-512F or AVX2 where present);
/// null for any other mode. A constant pair, fit for setSampleKernels.
const SampleKernels* bestSampleKernels(int mode);
/// The list kernel of bestSampleKernels; null for any other mode.
SampleMixKernel bestMixKernel(int mode);
/// Installs the best kernel of a mode, and its run kernel, for every sample's render; other modes
/// change nothing.
void selectSampleMixer(int mode);
/// The factor a source's raw interpolated values are multiplied by.
float sourceScale(const SampleData& audio);

}  // namespace TQ
