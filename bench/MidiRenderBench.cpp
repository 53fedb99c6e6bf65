// Pairs measured in one run:
//  - selectionRender / livePlayback: rows 0-15 of four sine channels rendered offline into a
//    sample, against the same rows played live block by block (512 frames) into the bus.
//  - midiFlush / emptyBlock: one flush of 256 host and 256 port messages (refilled between
//    iterations, untimed), against a whole idle block with nothing to flush.
//  - profilerScope / twoClockReads: one timing scope of the profile tree, against the two clock
//    reads it is made of.
#include "engine/core/Engine.h"
#include "engine/core/MidiDevices.h"
#include "engine/support/Profiler.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "tests/engine/sound/SineSong.h"
#include "tests/support/FakeMidiBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kRows = 16;
constexpr int kRowFrames = 6000;  // tempo 120, 4 rows per quarter note at 48 kHz

struct SineRig {
    SineRig() : rig(kRate) {
        TQ::test::makeSine(rig.song(), 1, 100, 20, kRate);
        for (int c = 0; c < 4; ++c) TQ::test::note(rig.song(), 0, 60 + 3 * c, 1, -1, c);
        rig.engine.settleMasterLevels();
        rig.engine.buildAllPatternPlaylists(0, nullptr);
    }
    TQ::test::SongRig rig;
};

void selectionRender(benchmark::State& state) {
    SineRig s;
    TQ::SampleData out;
    const TQ::Selection selection = TQ::Selection::of(0, 0, 0, 3, kRows - 1);
    for (auto _ : state) benchmark::DoNotOptimize(s.rig.engine.renderSelection(selection, out));
    state.counters["frames"] = out.frames;
}
BENCHMARK(selectionRender)->Unit(benchmark::kMillisecond);

void livePlayback(benchmark::State& state) {
    SineRig s;
    TQ::Engine& engine = s.rig.engine;
    for (auto _ : state) {
        engine.playPattern(0, 0, 0);
        for (int done = 0; done < kRows * kRowFrames; done += 512) benchmark::DoNotOptimize(engine.processBlock(512));
    }
    state.counters["frames"] = kRows * kRowFrames;
}
BENCHMARK(livePlayback)->Unit(benchmark::kMillisecond);

std::unique_ptr<TQ::Midi::Backend> benchPorts(std::string&) {
    return std::make_unique<TQ::Testing::FakeMidiBackend>(std::make_shared<TQ::Testing::FakeMidiBackend::Record>(),
                                                          std::vector<std::string>{"Bench"},
                                                          std::vector<std::string>{});
}

void midiFlush(benchmark::State& state) {
    TQ::MidiDevices::setBackendFactory(&benchPorts);
    {
        TQ::Engine engine{TQ::Engine::LiveLink::none};
        engine.setMidiDelay(0);
        engine.setSampleRate(kRate);
        engine.setMidiBlockSize(512);
        engine.processBlock(512);
        TQ::MidiDevices& devices = *engine.midiDevices();
        for (auto _ : state) {
            state.PauseTiming();
            for (int i = 0; i < 256; ++i) {
                TQ::MidiMessage m;
                m.message = 0x403C90u;
                m.device = 0;
                devices.send(m, i * 2, false);
                m.device = 2;
                devices.send(m, i * 2, false);
            }
            state.ResumeTiming();
            benchmark::DoNotOptimize(devices.flush(false));
        }
    }
    TQ::MidiDevices::setBackendFactory(nullptr);
}
BENCHMARK(midiFlush)->Unit(benchmark::kMicrosecond);

void emptyBlock(benchmark::State& state) {
    TQ::Engine engine{TQ::Engine::LiveLink::none};
    engine.setSampleRate(kRate);
    for (auto _ : state) benchmark::DoNotOptimize(engine.processBlock(512));
}
BENCHMARK(emptyBlock)->Unit(benchmark::kMicrosecond);

void profilerScope(benchmark::State& state) {
    TQ::Profile::Profiler tree;
    for (auto _ : state) {
        const auto timed = TQ::Profile::timeOn(&tree.playbacks);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(profilerScope);

void twoClockReads(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}
BENCHMARK(twoClockReads);

}  // namespace
