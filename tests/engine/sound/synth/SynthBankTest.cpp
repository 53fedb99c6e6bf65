// The patch bank: the bank the tool makes from our source, in every version, read back; every
// truncation refused; the embedded bank; every patch finite across keys, velocities, modes and
// rates.
#include "SynthRig.h"

#include "engine/io/BoundedReader.h"
#include "engine/io/FileBuffer.h"
#include "engine/sound/synth/NanReport.h"
#include "engine/sound/synth/PatchBank.h"
#include "engine/sound/synth/PatchBankFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace TQ {
namespace {

// Runs the bank tool through the shell and hands back the file it wrote. `single` above 0 asks for
// a file of just that patch; 0 leaves the option off and gives the whole bank.
std::vector<std::uint8_t> toolBank(int version, int single = 0) {
    // One file per process: tests of this program run side by side and write the same banks.
    const std::string path = std::string(QV_TEST_BUILD_DIR) + "/tests/synth-bank-" + std::to_string(version) + "-" +
                             std::to_string(single) + "-" + std::to_string(::getpid()) + ".v2p";
    std::string command =
        std::string(QV_SYNTHBANK) + " " + QV_SYNTH_SOURCE + " " + path + " --version " + std::to_string(version);
    if (single > 0) command += " --single " + std::to_string(single);
    // A failed run gives an empty vector, which callers either assert against or pass to `parse`,
    // where zero bytes answer 0.
    if (std::system(command.c_str()) != 0) return {};
    std::vector<std::uint8_t> bytes;
    {
        // The inner scope closes the stream before the file is removed.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return bytes;
}

// Reads just the first `length` bytes, so a truncation needs no copy of the bank; `length` must
// not exceed `bytes.size()`. Answers 1 for an accepted bank and 0 for a refused one.
int parse(V2::PatchBank& bank, const std::vector<std::uint8_t>& bytes, std::size_t length) {
    BoundedReader reader(bytes.data(), length);
    return bank.parse(reader);
}

TEST(SynthBank, ToolBanksOfEveryVersionLoadWithLaterParametersAtTheirDefaults) {
    // The version 6 bank is the yardstick: older banks must match it wherever their version
    // already had the parameter.
    const auto current = toolBank(6);
    ASSERT_FALSE(current.empty());
    static V2::PatchBank reference;
    ASSERT_EQ(parse(reference, current, current.size()), 1);
    std::uint8_t defaults[V2::kRecordSize];
    V2::writeDefaultRecord(defaults);
    for (int version = 0; version <= 5; ++version) {
        const auto bytes = toolBank(version);
        static V2::PatchBank bank;
        // The static bank lives through all six passes, so it is reset first; otherwise a value
        // left by the version before could pass for one just read.
        bank.init();
        ASSERT_EQ(parse(bank, bytes, bytes.size()), 1) << "version " << version;
        for (int slot = 0; slot < V2::kPrograms; ++slot) {
            const std::uint8_t* got = bank.record(slot);
            const std::uint8_t* want = reference.record(slot);
            EXPECT_STREQ(bank.name(slot), reference.name(slot));
            for (int p = 0; p < V2::kPatchParameters; ++p) {
                // A parameter marked version 3, for example, must hold its default after loading
                // banks 0 to 2 and the reference value after banks 3 to 5.
                const bool known = V2::kPatchTable[static_cast<std::size_t>(p)].version <= version;
                ASSERT_EQ(got[p], known ? want[p] : defaults[p]) << "version " << version << " slot " << slot << " "
                                                                 << V2::kPatchTable[static_cast<std::size_t>(p)].name;
            }
            // After the parameters a record holds a count byte, then three bytes per entry. The
            // counts must agree before the loop, since it indexes both records by this one.
            const int count = got[V2::kPatchParameters];
            ASSERT_EQ(count, want[V2::kPatchParameters]);
            for (int m = 0; m < count; ++m) {
                // Entry 2 starts 7 bytes past the last parameter's end (1 + 3 * 2), and its
                // destination is the third byte, at `at + 2`.
                const int at = V2::kPatchParameters + 1 + 3 * m;
                // Destinations come back renumbered into the current table.
                EXPECT_EQ(got[at + 2], want[at + 2]) << "version " << version << " slot " << slot << " entry " << m;
            }
        }
        for (int g = 0; g < V2::kGlobalParameters; ++g) {
            const bool known = V2::kGlobalTable[static_cast<std::size_t>(g)].version <= version;
            EXPECT_EQ(bank.globals()[g],
                      known ? reference.globals()[g] : V2::kDefaultGlobals[static_cast<std::size_t>(g)])
                << "version " << version << " " << V2::kGlobalTable[static_cast<std::size_t>(g)].name;
        }
    }
}

TEST(SynthBank, EveryTruncationAnswersZeroAndACutSlotKeepsTheDefaultPatch) {
    const auto bytes = toolBank(6);
    ASSERT_FALSE(bytes.empty());
    // The patches start at byte 4104, right after their 4-byte section size, and take 128 records
    // of 855 bytes: 4104 + 109440 = 113544.
    const std::size_t patchesEnd = 4104 + 128 * 855;
    static V2::PatchBank bank;
    // Every length is tried up to 4200, which covers all that precedes the patches and the start
    // of the first one; after that a step of 97 keeps the run short.
    for (std::size_t length = 0; length < bytes.size(); length += (length < 4200 ? 1 : 97)) {
        bank.init();
        // A bank may end right after its patches (default globals) or after its globals.
        const int want = length == patchesEnd ? 1 : 0;
        ASSERT_EQ(parse(bank, bytes, length), want) << "length " << length;
    }
    // Cut inside slot 3: it keeps the default patch.
    bank.init();
    std::uint8_t defaults[V2::kRecordSize];
    V2::writeDefaultRecord(defaults);
    // 4104 + 2565 + 40 = 6709 bytes: slots 0 to 2 are whole and slot 3 has only 40 of its 855
    // bytes. The parse answers 0, and those 40 bytes must not show in the record.
    EXPECT_EQ(parse(bank, bytes, 4104 + 3 * 855 + 40), 0);
    EXPECT_EQ(std::memcmp(bank.record(3), defaults, V2::kRecordSize), 0);
}

TEST(SynthBank, BadSizesAndMagicAreRefused) {
    auto bytes = toolBank(6);
    ASSERT_FALSE(bytes.empty());
    struct Case {
        std::size_t at;
        std::int32_t value;
        const char* what;
    };
    // The second size, 109568, still divides evenly by 128 but gives 856 bytes a patch, which fits
    // no version. The global section's size sits directly behind the patches, at 113544.
    for (const Case& k : {Case{4100, -855 * 128, "negative patch section"}, Case{4100, 128 * 855 + 128, "no version"},
                          Case{4104 + 128 * 855, -4, "negative global section"}, Case{0, 0x33703276, "magic"}}) {
        // Each case changes a new copy, so exactly one field is wrong at a time.
        auto changed = bytes;
        std::memcpy(changed.data() + k.at, &k.value, 4);
        static V2::PatchBank bank;
        bank.init();
        EXPECT_EQ(parse(bank, changed, changed.size()), 0) << k.what;
    }
}

TEST(SynthBank, ASinglePatchFileReplacesTheCurrentSlot) {
    const auto bytes = toolBank(3, 15);
    ASSERT_FALSE(bytes.empty());
    static V2::PatchBank bank;
    // The slot is chosen before parsing: a single-patch file goes to `currentPatch`, here 7,
    // whatever the patch's number in the source (15).
    bank.currentPatch = 7;
    ASSERT_EQ(parse(bank, bytes, bytes.size()), 1);
    EXPECT_STREQ(bank.name(7), "Resonant Sweep Pad");
    EXPECT_EQ(bank.record(7)[21], 80) << "filter1.cutoff";
    // These cuts parse into the same bank, so they come after the checks of slot 7.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) EXPECT_EQ(parse(bank, bytes, cut), 0) << cut;
}

TEST(SynthBank, TheEmbeddedBankNamesDistinctPatchesForTheLibrary) {
    DUVorudV2 synth;
    std::set<std::string> names;
    for (const auto& p : test::sourcePatches()) {
        // Patch numbers count from 1 and bank slots from 0.
        const std::string name = synth.bank.name(p.number - 1);
        EXPECT_EQ(name, p.name) << p.number;
        names.insert(name);
    }
    // The library's 33 synthesizer instruments.
    for (int number : {2,  10, 18, 32, 25, 69, 3,  48, 70, 66, 12, 35, 21, 13, 1,  42, 22,
                       57, 14, 29, 53, 6,  37, 15, 7,  16, 8,  54, 38, 58, 24, 49, 83})
        EXPECT_STRNE(synth.bank.name(number - 1), "") << number;
    // The set drops repeats, so the sizes agree only when no two source patches share a name.
    EXPECT_EQ(names.size(), test::sourcePatches().size());
    // Program 14 (patch 15) gets the sweep adjustment when the library loads it.
    ASSERT_TRUE(synth.loadProgram(20, 14));
    // The first argument of `loadProgram` picks the working patch, the second the bank slot. The
    // tool's patch 15 stores 80 at index 21, while the working patch reads 98 here.
    const V2::Patch& p = synth.core->patches[20];
    EXPECT_EQ(p.voice[21], 98.0f);
    EXPECT_EQ(p.voice[22], 90.0f);
    EXPECT_EQ(p.voice[47], 14.0f);
    EXPECT_EQ(p.voice[50], 70.0f);
}

TEST(SynthBank, EveryPatchStaysFiniteOverKeysVelocitiesModesAndRates) {
    auto patches = test::sourcePatches();
    // Number 128 becomes slot 127 through the same `p.number - 1` as the source patches.
    patches.push_back({128, "default", true});
    // Drains reports left by earlier tests in this process, so that the count at the end belongs
    // to this test alone.
    V2::drainNanReports(nullptr);
    for (int rate : {32000, 96000}) {
        test::SynthRig rig(rate);
        for (int mode = 0; mode < 2; ++mode) {
            rig.synth->setChannelMode(mode == 1);
            for (const auto& p : patches) {
                rig.synth->loadProgram(0, p.number - 1);
                for (int velocity : {1, 127}) {
                    static Note notes[128];
                    for (int k = 0; k < 128; ++k) {
                        // The notes are static and used again for every patch and velocity; -1
                        // marks a note that holds no voice, so none starts with a voice from the
                        // round before.
                        notes[k].reset();
                        notes[k].synthVoice = -1;
                        rig.start(notes[k], k, velocity == 1 ? 1 : 64);
                    }
                    // Short blocks: an attack, a tick of sustain and a release each.
                    constexpr int kFrames = 128;
                    static float out[2][kFrames];
                    // Blocks are the outer loop, so all 128 keys advance together and hold their
                    // voices at the same time.
                    for (int b = 0; b < 3; ++b)
                        for (int k = 0; k < 128; ++k) {
                            if (b == 2) notes[k].current.flags |= VoiceFlag::kReleased;
                            float* outputs[2] = {out[0], out[1]};
                            // Clears what the note before left in the buffer, so the samples
                            // checked come from this note alone.
                            std::fill_n(out[0], kFrames, 0.0f);
                            const int n = rig.synth->render(notes[k], outputs, kFrames);
                            // Notes give velocities in steps of 2: the quietest, 1, is set on the voice.
                            if (b == 0 && velocity == 1 && notes[k].synthVoice >= 0)
                                rig.synth->core->voices[static_cast<std::size_t>(notes[k].synthVoice)].velocity = 1.0f;
                            // A note without a voice renders 0 frames, leaving nothing to check.
                            for (int i = 0; i < n; ++i)
                                ASSERT_TRUE(std::isfinite(out[0][i]))
                                    << p.name << " key " << k << " rate " << rate << " mode " << mode;
                        }
                    // Three short blocks need not outlast a release, so voices are given back by
                    // hand for the next round's notes.
                    for (auto& n : notes) rig.synth->releaseVoice(n);
                }
            }
        }
    }
    // A report made inside the synthesizer fails the test even when every sample checked above was
    // finite.
    EXPECT_EQ(V2::drainNanReports(nullptr), 0);
}

}  // namespace
}  // namespace TQ
