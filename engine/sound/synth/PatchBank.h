// The synthesizer's patch bank: 128 patches in byte form with their names, the 23 global
// bytes and the speech texts, read from a bank file ("v2p0", versions 0 to 6: a file stores the
// parameters its version knew, recognised from the section sizes) or a single-patch file
// ("v2p1"). Every read is bounded: a short file answers 0 and a slot it cuts short keeps the
// default patch. Built and read on the engine's thread, never on the audio thread.
#pragma once

#include "engine/instruments/SynthParameters.h"

#include <array>
#include <cstdint>
#include <vector>

namespace TQ {
struct FileBuffer;
class BoundedReader;
}  // namespace TQ

namespace TQ::V2 {

class PatchBank {
public:
    static constexpr int kOffsetTable = 4 * kPrograms;                            // 512
    static constexpr int kMemory = kOffsetTable + (kPrograms + 1) * kRecordSize;  // 111,319
    static constexpr int kNameLength = 32;
    static constexpr int kSpeechBytes = 64 * 256;

    PatchBank() { init(); }

    /// 128 default patches (and the default record after them), empty names, default globals,
    /// cleared speech texts.
    void init();
    /// Parses the buffer's bytes; 1 loaded, 0 failed (what was read before the failure stays).
    int load(const FileBuffer& buffer);
    int parse(BoundedReader& file);
    int loadBank(BoundedReader& file);
    /// One patch record of `version` into `slot`; version -1 reads a single-patch file's name and
    /// version first.
    int loadPatch(BoundedReader& file, int slot, int version);

    /// The patch memory: 128 offsets, then the records (the synth's patch map).
    const std::uint8_t* memory() const { return memory_.data(); }
    const std::uint8_t* record(int slot) const { return memory_.data() + kOffsetTable + slot * kRecordSize; }
    std::uint8_t* record(int slot) { return memory_.data() + kOffsetTable + slot * kRecordSize; }
    /// The default record, which no offset names.
    const std::uint8_t* defaultRecord() const { return record(kPrograms); }
    const char* name(int slot) const { return names_[static_cast<std::size_t>(slot)].data(); }
    const std::uint8_t* globals() const { return globals_.data(); }
    const char* speech(int index) const { return speech_.data() + 256 * index; }

    std::int32_t currentPatch = 0;  // the slot a single-patch file replaces

private:
    std::vector<std::uint8_t> memory_;
    std::array<std::array<char, kNameLength>, kPrograms> names_{};
    std::array<std::uint8_t, kGlobalParameters> globals_{};
    std::vector<char> speech_;
};

}  // namespace TQ::V2
