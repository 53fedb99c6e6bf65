// What sample voices cost.
//  - playModule/<file>: real-time factor of playing a tracker module from its first order to its
//    end through qvtool play's render (48 kHz, 512-frame blocks), beside libopenmpt rendering the
//    same file (interpolation filter length 4, 48 kHz float stereo). Both time the playing only:
//    building the engine and loading the file, like libopenmpt's module creation, stay outside. Counters: realTime (seconds
//    of music per second of work; above 1 keeps up), and in the engine's run ratio (our real-time
//    factor over libopenmpt's; at least 1 means we are not slower). The files: pingus-1.it of
//    Debian's pingus-data (fetched by the sample-voice reference test into the build folder) and a
//    64-channel IT the benchmark writes; the *_strips_reverb runs first turn on every channel's
//    strip and reverb send and the song's reverb.
//  - voicesPerCore: 64 looping voices rendered in 512-frame blocks at 48 kHz; voicesPerCore is
//    how many such voices one core renders in real time. Arguments: source (0 16-bit mono, 1
//    float stereo), filter (0 off, 1 on), kernel (0 plain, 1 the processor's best).
//  - stripsPerCore: the strips of 64 stereo channels (the *_strips_reverb settings: equaliser and
//    compressor at work, a send into the reverb bus) over 512-frame blocks of noise at 48 kHz, run
//    together as the engine runs them; stripsPerCore is how many such strips one core runs in
//    real time, and the counters split it by stage. Argument: vector forms (0 plain, 1 eight
//    lanes, 2 sixteen where the processor has them).
//  - equalisers: the equalisers alone, as stripsPerCore runs them (64 stereo channels, each side
//    its own filter, 512-frame blocks at 48 kHz); channelSamples counts the samples of channel
//    sides filtered per second. Arguments: vector forms as above; tail 0 noise, 1 silence after a
//    loud block with denormals flushed (as the engine runs), 2 the same without flushing.
#include "bench/BenchSongs.h"
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/cells/Track.h"
#include "engine/cells/Channel.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/Faust.h"
#include "engine/sound/FaustWide.h"
#include "engine/sound/MixKernels.h"
#include "engine/sound/SendBus.h"
#include "platform/ScopedNoDenormals.h"
#include "tools/SongRender.h"

#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double kRate = 48000.0;

// This thread's processor time: both renders are timed by it, so a loaded machine compares them
// fairly.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A 64-channel IT module: one pattern in which every channel plays a note every 4 rows, played 8
// times.
std::string write64ChannelIt() {
    const fs::path path = fs::temp_directory_path() / "qv-bench-64-channels.it";
    TQ::bench::write64ChannelIt(path, "bench 64 channels", 1, std::vector<int>(8, 0), false);
    return path.string();
}

std::string pingus() {
    for (const auto& entry : fs::recursive_directory_iterator(QV_BUILD_DIR, fs::directory_options::skip_permission_denied))
        if (entry.path().filename() == "pingus-1.it") return entry.path().string();
    return {};
}

double openmptSeconds(const std::string& path, double& musicSeconds) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    openmpt_module* m = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr);
    if (!m) return 0.0;
    openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 4);
    std::vector<float> buffer(1024);
    std::size_t frames = 0;
    const double t0 = threadSeconds();
    for (std::size_t n; (n = openmpt_module_read_interleaved_float_stereo(m, 48000, 512, buffer.data())) > 0;) frames += n;
    const double t1 = threadSeconds();
    openmpt_module_destroy(m);
    musicSeconds = static_cast<double>(frames) / kRate;
    return t1 - t0;
}

// Every channel's strip at work (the three bands and the compressor off their neutral values, a
// send into the reverb bus) and the song's reverb on (the feedback-delay network).
void stripsAndReverb(TQ::Engine& engine) {
    TQ::Module& song = *engine.module;
    for (TQ::Channel& c : song.channels) {
        c.eqlow = 90.0f, c.eqmid = 50.0f, c.eqhigh = 80.0f;
        c.ratio = 4.0f, c.threshold = 40.0f;
        c.reverb = 64;
    }
    song.reverbType = 6;
    song.reverbAmount = 64;
}

void playModule(benchmark::State& state, const std::string& path, bool strips) {
    if (path.empty()) {
        state.SkipWithError("pingus-1.it not found: run the sample-voice reference test once to fetch it");
        return;
    }
    double music = 0.0, work = 0.0;
    for (auto _ : state) {
        // Both sides time the playing only: the engine is built and the file loaded before, as
        // libopenmpt's module is made before its clock starts.
        TQ::Tools::SongPlayer player;
        std::string error;
        if (!player.load(path.c_str(), kRate, error, strips ? stripsAndReverb : nullptr)) {
            state.SkipWithError(error.c_str());
            return;
        }
        float peak = 0.0f;
        std::size_t frames = 0;
        const double t0 = threadSeconds();
        player.play([&](const float* left, const float*, int) { peak = std::max(peak, std::fabs(left[0])); }, frames);
        work += threadSeconds() - t0;
        benchmark::DoNotOptimize(peak);
        music += static_cast<double>(frames) / kRate;
    }
    double theirMusic = 0.0;
    const double theirWork = openmptSeconds(path, theirMusic);
    const double ours = music / work;
    const double theirs = theirWork > 0 ? theirMusic / theirWork : 0.0;
    state.counters["realTime"] = ours;
    state.counters["openmptRealTime"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}

BENCHMARK_CAPTURE(playModule, pingus_1_it, pingus(), false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(playModule, it_64_channels, write64ChannelIt(), false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(playModule, pingus_1_it_strips_reverb, pingus(), true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(playModule, it_64_channels_strips_reverb, write64ChannelIt(), true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void voicesPerCore(benchmark::State& state) {
    const bool stereoFloat = state.range(0) == 1;
    const bool filter = state.range(1) == 1;
    const bool best = state.range(2) == 1;
    auto engine = std::make_unique<TQ::Engine>();
    engine->setFollowHostTempo(false);
    engine->setSampleRate(static_cast<float>(kRate));
    TQ::Module& song = *engine->module;
    TQ::DUVorudSample& s = *song.instruments.sample(1);
    const int frames = 4096;
    TQ::StereoBuffer& b = s.audio.buffer;
    b.channels = stereoFloat ? 2 : 1;
    b.capacity = frames + 6;
    for (int c = 0; c < b.channels; ++c) {
        if (stereoFloat) {
            b.channel[c] = TQ::StereoBuffer::newFloats(b.capacity);
            for (std::uint32_t i = 0; i < b.capacity; ++i) b.channel[c][i] = 0.5f * std::sin(i * 0.05f);
        } else {
            b.compact[c] = TQ::StereoBuffer::newCompact(b.capacity);
            for (std::uint32_t i = 0; i < b.capacity; ++i)
                b.compact[c][i] = static_cast<std::uint16_t>(32768 + std::lround(16000.0 * std::sin(i * 0.05)));
        }
    }
    b.scale = 1.0f / 65536.0f;
    s.audio.channels = b.channels;
    s.audio.frames = frames;
    s.audio.bits = 16;
    s.audio.speed = 44100;
    s.loop.set(1, 0, frames);
    TQ::Instrument& ins = *song.instruments.instrumentAt(0);
    ins.resetKeymap(0);
    if (filter) ins.cutoff = 80, ins.resonance = 8;
    for (int c = 0; c < 64; ++c) {
        TQ::DUVorudRow* cell = song.pattern(0)->track(c)->row(0);
        cell->pitch = static_cast<std::uint16_t>(40 + c % 40);
        cell->instrument = 1;
    }
    song.clearOrderList();
    song.orders[0].pattern[0] = 0;
    song.countUsedOrders();
    engine->buildSongPlaylist(0, nullptr, 0);
    engine->playSong(0, 0);
    int kernels = 0;
    if (!best) TQ::setSampleMixKernel(TQ::mixKernels(kernels)[0].kernel);
    for (int i = 0; i < 8; ++i) engine->processBlock(512);
    for (auto _ : state) engine->processBlock(512);
    TQ::selectSampleMixer(1);
    const double block = 512.0 / kRate;
    state.counters["voicesPerCore"] =
        benchmark::Counter(64.0 * block * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(voicesPerCore)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"floatStereo", "filter", "best"})
    ->Unit(benchmark::kMicrosecond);

void stripsPerCore(benchmark::State& state) {
    const int forms = static_cast<int>(state.range(0));
    if (forms > 0 && !Faust::Wide::supported()) return state.SkipWithError("no AVX on this processor");
    if (forms > 1 && !Faust::Wide::supported16()) return state.SkipWithError("no AVX-512 on this processor");
    const bool wasWide = Faust::Wide::enabled, wasWide16 = Faust::Wide::enabled16;
    Faust::Wide::enabled = forms > 0;
    Faust::Wide::enabled16 = forms > 1;
    const TQ::System::ScopedNoDenormals flush;
    constexpr int kStrips = 64, kBlock = 512;
    // The channels' buffers side by side, as the engine's slot holds them.
    const auto buffers = std::make_unique<TQ::Buffer[][2]>(kStrips);
    const auto bus = std::make_unique<TQ::Buffer[]>(2);
    const TQ::SendBus before = TQ::sendBus(TQ::kReverbBus);
    TQ::setSendBus(TQ::kReverbBus, static_cast<std::int32_t>(TQ::Buffer::kFrames), 2, bus.get());
    std::vector<std::unique_ptr<TQ::ChannelX>> strips;
    std::vector<TQ::ChannelX*> stripList;
    std::vector<TQ::Buffer*> bufferList;
    std::vector<TQ::Channel> settings(kStrips);
    std::vector<const TQ::Channel*> settingList;
    for (int i = 0; i < kStrips; ++i) {
        TQ::Channel& c = settings[static_cast<std::size_t>(i)];
        c.eqlow = 90.0f, c.eqmid = 50.0f, c.eqhigh = 80.0f;
        c.ratio = 4.0f, c.threshold = 40.0f;
        c.reverb = 64;
        strips.push_back(std::make_unique<TQ::ChannelX>(i));
        stripList.push_back(strips.back().get());
        bufferList.push_back(buffers[static_cast<std::size_t>(i)]);
        settingList.push_back(&c);
    }
    std::minstd_rand random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> source(2 * kBlock);
    for (float& x : source) x = noise(random);
    const auto fill = [&] {
        for (int i = 0; i < kStrips; ++i)
            for (int c = 0; c < 2; ++c)
                std::copy_n(source.data() + c * kBlock, kBlock, buffers[static_cast<std::size_t>(i)][c].data);
    };
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        for (int c = 0; c < 2; ++c) std::fill_n(bus[c].data, kBlock, 0.0f);
        state.ResumeTiming();
        TQ::ChannelX::processMany(stripList.data(), bufferList.data(), settingList.data(), kStrips, 2, kBlock, kRate);
    }
    TQ::setSendBus(TQ::kReverbBus, before.capacity, before.channels, before.buffers);
    Faust::Wide::enabled = wasWide, Faust::Wide::enabled16 = wasWide16;
    state.counters["stripsPerCore"] = benchmark::Counter(
        kStrips * (kBlock / kRate) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(stripsPerCore)->DenseRange(0, 2)->ArgName("forms")->Unit(benchmark::kMicrosecond);

void equalisers(benchmark::State& state) {
    const int forms = static_cast<int>(state.range(0));
    const bool silentTail = state.range(1) > 0, flushed = state.range(1) < 2;
    if (forms > 0 && !Faust::Wide::supported()) return state.SkipWithError("no AVX on this processor");
    if (forms > 1 && !Faust::Wide::supported16()) return state.SkipWithError("no AVX-512 on this processor");
    const bool wasWide = Faust::Wide::enabled, wasWide16 = Faust::Wide::enabled16;
    Faust::Wide::enabled = forms > 0;
    Faust::Wide::enabled16 = forms > 1;
    std::optional<TQ::System::ScopedNoDenormals> flush;
    if (flushed) flush.emplace();
    constexpr int kSides = 128, kBlock = 512;
    std::vector<Faust::Effect<Faust::EQ>> eqs(kSides);
    std::vector<Faust::EQ*> list;
    // Each side its own input (the same every block) and output.
    std::vector<std::vector<float>> sources(kSides, std::vector<float>(kBlock)), outputs = sources;
    std::vector<const float*> in;
    std::vector<float*> out;
    std::minstd_rand random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int i = 0; i < kSides; ++i) {
        Faust::Effect<Faust::EQ>& e = eqs[static_cast<std::size_t>(i)];
        e.set("Low", 6.0f), e.set("Mid", -3.0f), e.set("High", 4.0f);
        e.dsp.instanceConstants(static_cast<int>(kRate));
        list.push_back(&e.dsp);
        std::vector<float>& source = sources[static_cast<std::size_t>(i)];
        if (silentTail) {
            // A loud block, then silence: the states decay towards 0 (into subnormals where they
            // are not flushed) over the blocks.
            std::vector<float> loud(kBlock, 0.9f);
            float* l = loud.data();
            e.dsp.compute(kBlock, &l, &l);
        } else {
            for (float& x : source) x = noise(random);
        }
        in.push_back(source.data());
        out.push_back(outputs[static_cast<std::size_t>(i)].data());
    }
    for (auto _ : state) Faust::EQ::computeMany(list.data(), kSides, kBlock, in.data(), out.data());
    if (silentTail) state.counters["atRest"] = eqs[0].dsp.atRest();
    Faust::Wide::enabled = wasWide, Faust::Wide::enabled16 = wasWide16;
    state.counters["channelSamples"] = benchmark::Counter(
        static_cast<double>(kSides) * kBlock * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(equalisers)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->ArgNames({"forms", "tail"})->Unit(benchmark::kMicrosecond);

}  // namespace
