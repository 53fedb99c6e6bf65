// The engine's output: the finished audio of one block, with its peaks and the counts and flags
// that tell a consumer (the plug-in, the embedding interface, the bus library) what it may read.
//
// The bus library reads this record in place through its address, so its byte layout is fixed
// and pinned below; keep it a plain standard-layout record. (The song's own output bus record,
// which `setup` points at, is TQ::OutputBus in the song model; this one is the engine's audio.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace TQ {

struct OutputBus;

namespace Audio {

inline constexpr int kBusFrames = 16384;  // the capacity of every engine buffer
inline constexpr int kBusChannels = 2;

struct OutputBus {
    float channels[kBusChannels][kBusFrames];
    float peaks[kBusChannels];
    TQ::OutputBus* setup;         // the song's output bus record
    std::int32_t frames;          // samples per channel in the current block size, at most kBusFrames
    std::uint8_t wantedChannels;  // what the song's output type asks for
    std::uint8_t channelCap;      // kBusChannels
    std::uint8_t channelCount;    // min(wantedChannels, channelCap)
    std::uint8_t reserved0;
    std::uint8_t blockReady;      // a finished block waits; set by block processing, cleared by the consumer
    std::uint8_t reserved1;
    std::uint8_t ready;           // the engine is fully built and may render
    std::uint8_t padding[5];
};

static_assert(std::is_standard_layout_v<OutputBus>);
static_assert(offsetof(OutputBus, channels) == 0);
static_assert(offsetof(OutputBus, peaks) == 131072);
static_assert(offsetof(OutputBus, setup) == 131080);
static_assert(offsetof(OutputBus, frames) == 131088);
static_assert(offsetof(OutputBus, wantedChannels) == 131092);
static_assert(offsetof(OutputBus, channelCap) == 131093);
static_assert(offsetof(OutputBus, channelCount) == 131094);
static_assert(offsetof(OutputBus, blockReady) == 131096);
static_assert(offsetof(OutputBus, ready) == 131098);
static_assert(sizeof(OutputBus) == 131104);

/// Channels the song's output type (0 to 8) asks for; other types ask for stereo.
constexpr std::uint8_t wantedChannelsFor(int outputType) {
    constexpr std::uint8_t table[9] = {0, 1, 2, 3, 4, 6, 6, 8, 8};
    return outputType >= 0 && outputType < 9 ? table[outputType] : 2;
}

}  // namespace Audio

}  // namespace TQ
