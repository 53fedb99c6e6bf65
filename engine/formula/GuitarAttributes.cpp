/*
 * Builds the table that ties a guitar path's key to a parameter number, looks keys up in it, and
 * writes values into a guitar by number. A row's position is its parameter number, so the order in
 * which the rows are built is part of the contract with the guitar. The per-string settings repeat
 * in blocks of eight, which lets a write for all strings reach each string by stepping the index.
 */
#include "engine/formula/GuitarAttributes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace TQ::Formula {

namespace {

// Name codes of the parser's synthesizer and guitar tables.
constexpr int kFilter = 6, kDistortion = 7, kDelay = 13, kMode = 18, kGain = 22, kResonance = 24, kParam1 = 27,
              kParam2 = 28, kAttack = 29, kRelease = 33, kAmount = 45, kFeedback = 46, kModRate = 49,
              kModDepth = 50, kModPhase = 51, kTime = 58;
constexpr int kMaterial = 1, kHardness = 3, kPosition = 4, kImpulse = 5, kBoost = 8, kAuto = 9, kPedal = 10,
              kMeter = 12, kString = 16, kWah = 23, kPluck = 24;

// The group goes into bits 16 and up, the name into bits 8 to 15: key2(7, 18) is 0x071200.
constexpr std::uint32_t key2(int a, int b) { return (static_cast<std::uint32_t>(a) << 16) | (static_cast<std::uint32_t>(b) << 8); }

struct BlockName {
    int group;  // kString or kPluck
    int name;
    std::string_view text;
};
// The order within the block fixes the parameter numbers: entry b of string s is row 1 + 8 * s +
// b.
constexpr BlockName kBlock[8] = {
    {kString, kFilter, "string.filter"},   {kString, kMaterial, "string.material"},
    {kString, kResonance, "string.resonance"}, {kPluck, kImpulse, "pluck.impulse"},
    {kPluck, kAttack, "pluck.attack"},     {kPluck, kRelease, "pluck.release"},
    {kPluck, kHardness, "pluck.hardness"}, {kPluck, kPosition, "pluck.position"},
};

std::array<GuitarAttribute, kGuitarAttributes> build() {
    std::array<GuitarAttribute, kGuitarAttributes> rows{};
    int i = 0;
    rows[static_cast<std::size_t>(i)] = {static_cast<std::uint32_t>(kGain) << 8, 0, "gain"};
    ++i;
    // Block 0 stands for all strings, 1 to 6 for single ones. The filter of string 3 gets group 16
    // + 3 = 19 and row 25. String groups end at 22 and pluck groups start at 24, leaving 23 to the
    // wah.
    for (int s = 0; s <= 6; ++s)
        for (const BlockName& b : kBlock) {
            rows[static_cast<std::size_t>(i)] = {key2(b.group + s, b.name), static_cast<std::int16_t>(i), b.text};
            ++i;
        }
    // These 17 rows take numbers 57 to 73. The repeated delay.time keeps its place as 70, so that
    // the modulation rows after it keep theirs.
    const std::pair<std::uint32_t, std::string_view> rest[] = {
        {key2(kDistortion, kMode), "distortion.mode"}, {key2(kDistortion, kGain), "distortion.gain"},
        {key2(kDistortion, kParam1), "distortion.param1"}, {key2(kDistortion, kParam2), "distortion.param2"},
        {key2(kWah, kAmount), "wah.amount"},     {key2(kWah, kPedal), "wah.pedal"},
        {key2(kWah, kBoost), "wah.boost"},       {key2(kWah, kAuto), "wah.auto"},
        {key2(kWah, kRelease), "wah.release"},   {key2(kWah, kMeter), "wah.meter"},
        {key2(kDelay, kAmount), "delay.amount"}, {key2(kDelay, kFeedback), "delay.feedback"},
        {key2(kDelay, kTime), "delay.time"},     {key2(kDelay, kTime), "delay.time"},
        {key2(kDelay, kModRate), "delay.modrate"}, {key2(kDelay, kModDepth), "delay.moddepth"},
        {key2(kDelay, kModPhase), "delay.modphase"},
    };
    for (const auto& [key, name] : rest) {
        rows[static_cast<std::size_t>(i)] = {key, static_cast<std::int16_t>(i), name};
        ++i;
    }
    return rows;
}

}  // namespace

const GuitarAttribute* guitarAttributes() {
    // Built on the first call and kept until the program ends, so row pointers handed out stay
    // valid.
    static const auto rows = build();
    return rows.data();
}

// The first match wins, so the delay.time key gives row 69. With no match, allStrings is left as
// it was.
const GuitarAttribute* findGuitarAttribute(std::uint32_t key, bool* allStrings) {
    const GuitarAttribute* rows = guitarAttributes();
    for (int i = 0; i < kGuitarAttributes; ++i)
        if (rows[i].key == key) {
            if (allStrings) *allStrings = i >= 1 && i <= 8;
            return &rows[i];
        }
    return nullptr;
}

// With allStrings the index must be 1 to 8, as the lookup reports it; index 1 then also writes 9,
// 17, 25, 33, 41 and 49. The held value is returned even where the guitar has no such parameter:
// 200 gives 127.
float writeGuitarParameter(CodeGuitar& guitar, int index, double value, bool allStrings) {
    // Settings past their range (a negative release, a feedback past 128) would drive the
    // guitar's states to infinity or NaN, which never clear.
    const float v = std::isnan(value) ? 0.0f : static_cast<float>(std::clamp(value, 0.0, 127.0));
    if (float* p = guitar.guitarParameter(index)) *p = v;
    if (allStrings)
        for (int s = 1; s <= 6; ++s)
            if (float* p = guitar.guitarParameter(index + 8 * s)) *p = v;
    return v;
}

}  // namespace TQ::Formula
