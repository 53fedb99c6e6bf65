// The FastTracker 2 importer on arbitrary files: it must never read past the data, and it must
// take exactly the files its probe accepts. What it imports must hold together: every stored
// sample has its frames and guard frames, every loop lies within its sample.
#include "engine/model/XmImport.h"
#include "tests/fuzz/ImportFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return TQ::fuzz::checkImport(data, size, TQ::importFastTracker2, TQ::probeFastTracker2);
}
