// The channel strip: the equaliser against its transfer function, the compressor's steady
// reduction, the neutral and bypass settings, song values out of range, and the meters.
#include "engine/cells/Channel.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/Faust.h"
#include "engine/sound/FaustWide.h"
#include "engine/sound/SendBus.h"
#include "platform/ScopedNoDenormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace TQ {
namespace {

using cplx = std::complex<double>;

// The strip's buffers: two channels.
struct Strip {
    Strip() : x(std::make_unique<ChannelX>(0)), buffers(std::make_unique<Buffer[]>(2)) {}
    std::unique_ptr<ChannelX> x;
    std::unique_ptr<Buffer[]> buffers;
    void fill(const std::vector<float>& left, const std::vector<float>& right, std::size_t at, int n) {
        for (int i = 0; i < n; ++i) {
            buffers[0].data[i] = left[at + static_cast<std::size_t>(i)];
            buffers[1].data[i] = right[at + static_cast<std::size_t>(i)];
        }
    }
    /// Runs `in` through the strip in blocks; the left output.
    std::vector<float> run(const std::vector<float>& in, const Channel& settings, double rate, int block = 4096) {
        std::vector<float> out(in.size());
        for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - at));
            fill(in, in, at, n);
            x->process(buffers.get(), 2, n, &settings, rate);
            for (int i = 0; i < n; ++i) out[at + static_cast<std::size_t>(i)] = buffers[0].data[i];
        }
        return out;
    }
};

std::vector<float> sine(double frequency, double rate, std::size_t n, double amplitude = 0.5) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / rate));
    return v;
}

std::vector<float> noise(std::size_t n, unsigned seed = 7) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& s : v) s = d(g);
    return v;
}

// The amplitude of `frequency` in x[from, to) by projection on sine and cosine.
double amplitudeOf(const std::vector<float>& x, double frequency, double rate, std::size_t from, std::size_t to) {
    double s = 0.0, c = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double p = 2.0 * M_PI * frequency * i / rate;
        s += x[i] * std::sin(p);
        c += x[i] * std::cos(p);
    }
    return 2.0 * std::hypot(s, c) / static_cast<double>(to - from);
}

// The equaliser's magnitude in dB from its formulas: low shelf, peaking section, high shelf.
double eqResponse(double low, double mid, double high, double f, double fs) {
    const double gl = std::pow(10.0, low / 20.0), gm = std::pow(10.0, mid / 20.0), gh = std::pow(10.0, high / 20.0);
    const double tl = std::tan(M_PI * 100.0 / fs), tb = std::tan(M_PI * 2500.0 / fs),
                 th = std::tan(M_PI * 10000.0 / fs);
    const double k2 = (1.0 - tb) / (1.0 + tb), k1 = -std::cos(2.0 * M_PI * 2500.0 / fs);
    const cplx z1 = std::polar(1.0, -2.0 * M_PI * f / fs), z2 = z1 * z1;
    const auto shelf = [&](double t, double lowGain, double highGain) {
        const cplx den = (1.0 + 1.0 / t) + (1.0 - 1.0 / t) * z1;
        return (lowGain * (1.0 + z1) + highGain * (1.0 - z1) / t) / den;
    };
    const cplx a = (k2 + k1 * (1.0 + k2) * z1 + z2) / (1.0 + k1 * (1.0 + k2) * z1 + k2 * z2);
    const cplx peak = ((1.0 + a) + gm * (a - 1.0)) / 2.0;
    return 20.0 * std::log10(std::abs(shelf(tl, gl, 1.0) * peak * shelf(th, 1.0, gh)));
}

Channel eqChannel(float low, float mid, float high) {
    Channel c;
    c.eqlow = low;
    c.eqmid = mid;
    c.eqhigh = high;
    return c;
}

// Three strip settings the block tests share: shelving equaliser, a compressor that squeezes hard,
// and both at once.
struct StripSettings {
    Channel shelves, squeezed, both;
};
StripSettings stripSettings() {
    StripSettings s{eqChannel(20, 110, 100), {}, {}};
    s.squeezed.ratio = 8.0f;
    s.squeezed.threshold = 30.0f;
    s.squeezed.attack = 2.0f;
    s.squeezed.release = 20.0f;
    s.squeezed.gain = 80.0f;
    s.both = s.squeezed;
    s.both.eqlow = 110.0f;
    s.both.eqmid = 30.0f;
    s.both.eqhigh = 10.0f;
    return s;
}

TEST(ChannelStrip, NeutralEqualiserAndRatioZeroLeaveTheSignalBitIdentical) {
    const std::vector<float> in = noise(20000);
    for (const float makeup : {64.0f, 128.0f}) {
        Strip s;
        Channel c;  // 64/64/64, ratio 0
        c.gain = makeup;
        EXPECT_EQ(s.run(in, c, 44100.0), in) << "makeup " << makeup;
    }
}

// Only the first playback's strips render; another playback's strip has no filters or voices
// of its own: whatever its channel's settings, a block passes through it unchanged, it still
// meters, and it speaks through the strip it names.
TEST(ChannelStrip, AStripThatDoesNotRenderPassesBlocksOnAndSpeaksThroughItsSpeaker) {
    const std::vector<float> in = noise(20000);
    const StripSettings settings = stripSettings();
    for (const Channel& c : {settings.shelves, settings.squeezed, settings.both}) {
        Strip s;
        s.x = std::make_unique<ChannelX>(0, false);
        EXPECT_FALSE(s.x->renders());
        EXPECT_TRUE(s.x->speech.empty() && s.x->equalisers.empty() && s.x->compressors.empty());
        EXPECT_EQ(s.run(in, c, 48000.0), in);
        EXPECT_GT(s.x->peak(), 0.0f);
        Strip rendering;
        EXPECT_NE(rendering.run(in, c, 48000.0), in) << "the same settings change the block in a strip that renders";
    }
    ChannelX own(3, false), first(3);
    EXPECT_FALSE(own.speaking());
    EXPECT_EQ(&own.speechStrip(), &own);
    own.speaker = &first;
    EXPECT_EQ(&own.speechStrip(), &first);
    EXPECT_EQ(own.speechStrip().speech.size(), 2u);
}

TEST(ChannelStrip, TheEqualiserFollowsItsTransferFunction) {
    struct Setting {
        float low, mid, high;
    };
    for (const double rate : {44100.0, 48000.0})
        for (const Setting& st : {Setting{0, 64, 64}, Setting{128, 0, 128}})
            for (const double f : {20.0, 50.0, 100.0, 250.0, 1000.0, 2500.0, 5000.0, 10000.0, 16000.0}) {
                Strip s;
                const std::size_t n = static_cast<std::size_t>(rate);
                const std::vector<float> out = s.run(sine(f, rate, n), eqChannel(st.low, st.mid, st.high), rate);
                // Whole cycles of the second half (past the 100 Hz shelf's settling).
                const std::size_t cycles = static_cast<std::size_t>(std::floor(0.5 * f));
                const std::size_t from = n / 2, to = from + static_cast<std::size_t>(cycles * rate / f);
                const double measured = 20.0 * std::log10(amplitudeOf(out, f, rate, from, to) / 0.5);
                const double expected = eqResponse(st.low * 30.0 / 128.0 - 15.0, st.mid * 30.0 / 128.0 - 15.0,
                                                   st.high * 30.0 / 128.0 - 15.0, f, rate);
                EXPECT_NEAR(measured, expected, 0.1)
                    << st.low << "/" << st.mid << "/" << st.high << " at " << f << " Hz, " << rate << " Hz";
            }
    // The named points of the curve: 0/64/64 cuts 15 dB at the bottom (a first-order shelf:
    // still -11.6 dB at 20 Hz), leaves 2.5 kHz alone.
    EXPECT_NEAR(eqResponse(-15, 0, 0, 2.0, 44100.0), -15.0, 0.1);
    EXPECT_NEAR(eqResponse(-15, 0, 0, 20.0, 44100.0), -11.6, 0.1);
    EXPECT_NEAR(eqResponse(-15, 0, 0, 2500.0, 44100.0), 0.0, 0.1);
}

// The equaliser's difference equations as written for it, in double precision: low shelf (its low
// and high parts), the all-pass in direct form II and the peaking mix, high shelf on half the mix.
std::vector<double> eqReference(const std::vector<float>& x, double low, double mid, double high, double fs) {
    const double gl = std::pow(10.0, low / 20.0), gm = std::pow(10.0, mid / 20.0), gh = std::pow(10.0, high / 20.0);
    const double tl = std::tan(M_PI * 100.0 / fs), tb = std::tan(M_PI * 2500.0 / fs),
                 th = std::tan(M_PI * 10000.0 / fs);
    const double k2 = (1.0 - tb) / (1.0 + tb), k1 = -std::cos(2.0 * M_PI * 2500.0 / fs), c = k1 * (1.0 + k2);
    double x1 = 0, lowLp = 0, lowHp = 0, v1 = 0, v2 = 0, u1 = 0, highLp = 0, highHp = 0;
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double in = x[i];
        lowLp = (in + x1 - (1.0 - 1.0 / tl) * lowLp) / (1.0 + 1.0 / tl);
        lowHp = ((in - x1) / tl - (1.0 - 1.0 / tl) * lowHp) / (1.0 + 1.0 / tl);
        const double s = gl * lowLp + lowHp;
        const double v = s - k2 * v2 - c * v1;
        const double a = k2 * v + c * v1 + v2;
        v2 = v1, v1 = v;
        const double u = (s + a) + gm * (a - s);
        highLp = ((u + u1) / 2.0 - (1.0 - 1.0 / th) * highLp) / (1.0 + 1.0 / th);
        highHp = ((u - u1) / (2.0 * th) - (1.0 - 1.0 / th) * highHp) / (1.0 + 1.0 / th);
        y[i] = gh * highHp + highLp;
        x1 = in, u1 = u;
    }
    return y;
}

// The single-precision filter runs its equations with float rounding only: against the equations
// in double, over a second of noise, the difference stays 110 dB below the signal (a wrong
// coefficient or state shows at -40 dB or above).
TEST(ChannelStrip, TheEqualiserRoundsNoMoreThanFloatArithmeticDoes) {
    const std::vector<float> in = noise(48000, 11);
    struct Setting {
        float low, mid, high;
    };
    for (const double rate : {44100.0, 48000.0})
        for (const Setting& st :
             {Setting{0, 64, 64}, Setting{128, 0, 128}, Setting{20, 110, 100}, Setting{100, 30, 10}}) {
            Strip s;
            const std::vector<float> out = s.run(in, eqChannel(st.low, st.mid, st.high), rate, 500);
            const std::vector<double> expected = eqReference(
                in, st.low * 30.0 / 128.0 - 15.0, st.mid * 30.0 / 128.0 - 15.0, st.high * 30.0 / 128.0 - 15.0, rate);
            double signal = 0.0, error = 0.0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                signal += expected[i] * expected[i];
                error += (out[i] - expected[i]) * (out[i] - expected[i]);
            }
            EXPECT_LT(10.0 * std::log10(error / signal), -110.0)
                << st.low << "/" << st.mid << "/" << st.high << " at " << rate << " Hz";
        }
}

// Every way the equaliser runs gives the same samples to the bit: alone, as a pair, or side by side
// with any number of others (partly filled vectors, several groups), over blocks of any length
// (tails shorter than a vector's tile), in each vector form the processor has and in the plain
// form. Each filter has its own settings and input, so lanes that were mixed up show.
TEST(ChannelStrip, TheEqualiserGivesTheSameSamplesAloneAndSideBySide) {
    constexpr int kSamples = 1500;
    const auto settle = [](Faust::Effect<Faust::EQ>& e, int i) {
        e.set("Low", static_cast<float>(i % 7) * 4.0f - 12.0f);
        e.set("Mid", static_cast<float>(i % 5) * 6.0f - 12.0f);
        e.set("High", 9.0f - static_cast<float>(i % 4) * 6.0f);
        e.dsp.instanceConstants(i % 3 == 0 ? 44100 : 48000);
    };
    std::vector<std::vector<float>> sources;
    for (int i = 0; i < 40; ++i) sources.push_back(noise(kSamples, 100u + static_cast<unsigned>(i)));
    // Each filter alone, in the plain form, over one block.
    const bool wasWide = Faust::Wide::enabled, wasWide16 = Faust::Wide::enabled16;
    Faust::Wide::enabled = false;
    std::vector<std::vector<float>> alone;
    for (int i = 0; i < 40; ++i) {
        Faust::Effect<Faust::EQ> e;
        settle(e, i);
        alone.push_back(sources[static_cast<std::size_t>(i)]);
        float* io = alone.back().data();
        e.dsp.compute(kSamples, &io, &io);
    }
    const int best = Faust::Wide::supported16() ? 2 : Faust::Wide::supported() ? 1 : 0;
    for (int forms = 0; forms <= best; ++forms) {
        Faust::Wide::enabled = forms > 0;
        Faust::Wide::enabled16 = forms > 1;
        for (const int n : {1, 2, 3, 8, 9, 16, 17, 33, 40})
            for (const int block : {1, 7, 8, 13, 512}) {
                SCOPED_TRACE(::testing::Message() << "forms " << forms << ", " << n << " filters, blocks of " << block);
                std::vector<Faust::Effect<Faust::EQ>> eqs(static_cast<std::size_t>(n));
                std::vector<Faust::EQ*> list;
                std::vector<std::vector<float>> out(sources.begin(), sources.begin() + n);
                for (int i = 0; i < n; ++i) {
                    settle(eqs[static_cast<std::size_t>(i)], i);
                    list.push_back(&eqs[static_cast<std::size_t>(i)].dsp);
                }
                for (int at = 0; at < kSamples; at += block) {
                    const int m = std::min(block, kSamples - at);
                    std::vector<float*> io;
                    for (auto& o : out) io.push_back(o.data() + at);
                    if (n == 1) list[0]->compute(m, io.data(), io.data());
                    else if (n == 2) Faust::EQ::computePair(*list[0], *list[1], m, io.data(), io.data());
                    else Faust::EQ::computeMany(list.data(), n, m, io.data(), io.data());
                }
                for (int i = 0; i < n; ++i) {
                    const auto& o = out[static_cast<std::size_t>(i)];
                    const auto& a = alone[static_cast<std::size_t>(i)];
                    const auto differ = std::mismatch(o.begin(), o.end(), a.begin());
                    ASSERT_TRUE(differ.first == o.end())
                        << "filter " << i << " first differs at " << differ.first - o.begin() << ": " << *differ.first
                        << " against " << *differ.second;
                }
            }
    }
    Faust::Wide::enabled = wasWide, Faust::Wide::enabled16 = wasWide16;
}

// Where a strip's equaliser and compressor both run, the compressors' followers may take the
// equalised samples in the equalisers' own pass; each channel must come out, in samples and
// compressor level, as the equaliser and then the compressor give it in the plain forms, channel
// by channel, in every form, for any number of channels (groups of sixteen, part groups, more than
// the 64 lanes of one pass) and blocks with and without whole steps of 16 samples and longer than
// one pass's 256.
TEST(ChannelStrip, EqualiserAndCompressorInOnePassGiveWhatTheyGiveOneAfterTheOther) {
    constexpr int kSamples = 2600;
    constexpr int kMost = 70;
    const auto settle = [](Faust::Effect<Faust::EQ>& e, Faust::Effect<Faust::Compressor>& c, int i) {
        e.set("Low", static_cast<float>(i % 7) * 4.0f - 12.0f);
        e.set("Mid", static_cast<float>(i % 5) * 6.0f - 12.0f);
        e.set("High", 9.0f - static_cast<float>(i % 4) * 6.0f);
        e.dsp.instanceConstants(48000);
        c.set("Ratio", 2.0f + static_cast<float>(i % 13));
        c.set("Threshold", 20.0f + static_cast<float>(i % 9) * 6.0f);
        c.set("Attack", 1.0f + static_cast<float>(i % 4));
        c.set("Release", 2.0f + static_cast<float>(i % 7));
        c.set("Knee Attack", static_cast<float>(i % 3) * 5.0f);
        c.dsp.instanceConstants(48000);
    };
    // Level steps, each channel its own, so that every compressor acts and lets go.
    std::vector<std::vector<float>> sources;
    for (int i = 0; i < kMost; ++i) {
        std::vector<float> x = noise(kSamples, 300u + static_cast<unsigned>(i));
        for (std::size_t k = 0; k < x.size(); ++k)
            x[k] *= (k / (200 + 37 * static_cast<std::size_t>(i))) % 2 ? 1.8f : 0.03f;
        sources.push_back(std::move(x));
    }
    struct Run {
        std::vector<std::vector<float>> out;
        std::vector<float> levels;
    };
    // `n` channels in blocks of `block`, both in one pass or one after the other.
    const auto run = [&](int n, int block, bool onePass) {
        std::vector<Faust::Effect<Faust::EQ>> eqs(static_cast<std::size_t>(n));
        std::vector<Faust::Effect<Faust::Compressor>> cs(static_cast<std::size_t>(n));
        std::vector<Faust::EQ*> eqList;
        std::vector<Faust::Compressor*> cList;
        for (int i = 0; i < n; ++i) {
            settle(eqs[static_cast<std::size_t>(i)], cs[static_cast<std::size_t>(i)], i);
            eqList.push_back(&eqs[static_cast<std::size_t>(i)].dsp);
            cList.push_back(&cs[static_cast<std::size_t>(i)].dsp);
        }
        Run r{std::vector<std::vector<float>>(sources.begin(), sources.begin() + n), {}};
        for (int at = 0; at < kSamples; at += block) {
            const int m = std::min(block, kSamples - at);
            std::vector<float*> io;
            for (auto& o : r.out) io.push_back(o.data() + at);
            if (onePass) {
                Faust::Compressor::equaliseAndCompress(eqList.data(), cList.data(), n, m, io.data());
            } else {
                for (int i = 0; i < n; ++i) {
                    eqList[static_cast<std::size_t>(i)]->compute(m, &io[static_cast<std::size_t>(i)],
                                                                 &io[static_cast<std::size_t>(i)]);
                    cList[static_cast<std::size_t>(i)]->compute(m, &io[static_cast<std::size_t>(i)],
                                                                &io[static_cast<std::size_t>(i)]);
                }
            }
        }
        for (auto& c : cs) r.levels.push_back(c.get("Compressor Level"));
        return r;
    };
    const bool wasWide = Faust::Wide::enabled, wasWide16 = Faust::Wide::enabled16;
    const int best = Faust::Wide::supported16() ? 2 : Faust::Wide::supported() ? 1 : 0;
    for (const int block : {1, 16, 37, 300, 1024}) {
        Faust::Wide::enabled = Faust::Wide::enabled16 = false;
        const Run plain = run(kMost, block, false);
        bool acted = false;
        for (const float level : plain.levels) acted = acted || level < -1.0f;
        EXPECT_TRUE(acted) << "no compressor acted, blocks of " << block;
        for (int forms = 0; forms <= best; ++forms) {
            Faust::Wide::enabled = forms > 0;
            Faust::Wide::enabled16 = forms > 1;
            for (const int n : {1, 2, 15, 17, 40, 64, kMost}) {
                SCOPED_TRACE(::testing::Message()
                             << "forms " << forms << ", " << n << " channels, blocks of " << block);
                const Run r = run(n, block, true);
                for (int i = 0; i < n; ++i) {
                    const auto& o = r.out[static_cast<std::size_t>(i)];
                    const auto& p = plain.out[static_cast<std::size_t>(i)];
                    const auto differ = std::mismatch(o.begin(), o.end(), p.begin());
                    ASSERT_TRUE(differ.first == o.end())
                        << "channel " << i << " first differs at " << differ.first - o.begin() << ": " << *differ.first
                        << " against " << *differ.second;
                    ASSERT_EQ(r.levels[static_cast<std::size_t>(i)], plain.levels[static_cast<std::size_t>(i)])
                        << "channel " << i;
                }
            }
        }
    }
    Faust::Wide::enabled = wasWide, Faust::Wide::enabled16 = wasWide16;
}

// With denormals flushed, as the engine and the guitars run the strips, the filter's states fall
// to 0 within a fraction of a second of silence after a loud block (so the strip passes the
// silence over); the samples on the way are what the plain form gives.
TEST(ChannelStrip, TheEqualiserComesToRestInSilence) {
    const System::ScopedNoDenormals flush;
    const int best = Faust::Wide::supported16() ? 2 : Faust::Wide::supported() ? 1 : 0;
    const bool wasWide = Faust::Wide::enabled, wasWide16 = Faust::Wide::enabled16;
    std::vector<float> reference;
    for (int forms = 0; forms <= best; ++forms) {
        SCOPED_TRACE(::testing::Message() << "forms " << forms);
        Faust::Wide::enabled = forms > 0;
        Faust::Wide::enabled16 = forms > 1;
        Faust::Effect<Faust::EQ> e;
        e.set("Low", 15.0f), e.set("Mid", -15.0f), e.set("High", 15.0f);
        e.dsp.instanceConstants(48000);
        std::vector<float> x = noise(512, 4);
        for (float& v : x) v *= 2.0f;  // +6 dB over full scale
        x.resize(48000 / 2, 0.0f);     // half a second in all
        float* io = x.data();
        for (int at = 0; at < static_cast<int>(x.size()); at += 512) {
            float* block = io + at;
            e.dsp.compute(std::min(512, static_cast<int>(x.size()) - at), &block, &block);
        }
        EXPECT_TRUE(e.dsp.atRest());
        if (forms == 0) reference = x;
        else EXPECT_EQ(x, reference);
    }
    Faust::Wide::enabled = wasWide, Faust::Wide::enabled16 = wasWide16;
}

TEST(ChannelStrip, LowRatesNoRateAndSongValuesOutOfRangeStayFinite) {
    const std::vector<float> in = noise(30000);
    struct Case {
        const char* name;
        double rate;
        Channel channel;
    };
    std::vector<Case> cases;
    Channel shelves = eqChannel(128, 0, 128);
    shelves.ratio = 16.0f;
    cases.push_back({"8 kHz", 8000.0, shelves});
    cases.push_back({"rate 0", 0.0, shelves});
    Channel hostile;
    hostile.ratio = -16.0f;
    hostile.eqlow = std::numeric_limits<float>::quiet_NaN();
    hostile.eqhigh = 1e30f;
    hostile.gain = 1e9f;
    hostile.threshold = -1e9f;
    hostile.attack = -5.0f;
    hostile.release = std::numeric_limits<float>::infinity();
    hostile.knee = -1.0f;
    cases.push_back({"values out of range", 44100.0, hostile});
    for (const Case& c : cases) {
        Strip s;
        const std::vector<float> out = s.run(in, c.channel, c.rate);
        bool finite = true;
        for (const float v : out) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite) << c.name;
    }
    // A rate that changes under unchanged settings retunes the filters.
    Strip moved, fresh;
    const Channel cut = eqChannel(64, 64, 0);
    const std::vector<float> tone = sine(3000.0, 8000.0, 8000);
    moved.run(sine(3000.0, 48000.0, 4096), cut, 48000.0);
    moved.x->equalisers[0].dsp.instanceClear();
    moved.x->equalisers[1].dsp.instanceClear();
    EXPECT_EQ(moved.run(tone, cut, 8000.0), fresh.run(tone, cut, 8000.0));
}

TEST(ChannelStrip, RatioSixteenAtThresholdSixtySettlesFifteenDecibelsDown) {
    for (const double rate : {44100.0, 48000.0}) {
        Strip s;
        Channel c;
        c.ratio = 16.0f;
        c.threshold = 60.0f;
        c.gain = 64.0f;  // makeup 0 dB
        const std::size_t n = static_cast<std::size_t>(rate);
        const std::vector<float> out = s.run(sine(1000.0, rate, n, 1.0), c, rate);
        const double reduction = -20.0 * std::log10(amplitudeOf(out, 1000.0, rate, n - 4410, n));
        EXPECT_NEAR(reduction, 15.0, 0.5) << rate;
        EXPECT_NEAR(s.x->compressorLevel, -15.0, 0.5);
    }
    // Silence: no gain change, no NaN.
    Strip quiet;
    Channel c;
    c.ratio = 16.0f;
    const std::vector<float> out = quiet.run(std::vector<float>(5000, 0.0f), c, 44100.0);
    EXPECT_EQ(out, std::vector<float>(5000, 0.0f));
    EXPECT_EQ(quiet.x->compressorLevel, 0.0f);
}

// Hosts hand the strip blocks of any length: short and odd ones (the equaliser's single-frame tail,
// the compressor's short-block path) give what long ones give, frame for frame.
TEST(ChannelStrip, ShortAndOddBlocksGiveWhatLongBlocksGive) {
    struct Case {
        const char* name;
        Channel channel;
        double tolerance;  // relative: the equaliser's rounding, or 0.05 dB of compressor gain
        // (with 1e-5 of the full scale beside it, for the rounding near zero crossings)
    };
    const auto [shelves, squeezed, both] = stripSettings();
    const Case cases[] = {
        {"equaliser", shelves, 1e-5},
        {"compressor", squeezed, std::pow(10.0, 0.05 / 20.0) - 1.0},
        {"equaliser and compressor", both, std::pow(10.0, 0.05 / 20.0) - 1.0},
    };
    // Noise whose level steps, so the compressor attacks and releases.
    std::vector<float> in = noise(30000, 3);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] *= (i / 5000) % 2 ? 1.6f : 0.1f;
    for (const Case& c : cases) {
        Strip longBlocks;
        const std::vector<float> reference = longBlocks.run(in, c.channel, 44100.0);
        for (const int block : {37, 100}) {
            Strip s;
            const std::vector<float> out = s.run(in, c.channel, 44100.0, block);
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(out[i], reference[i], c.tolerance * std::fabs(reference[i]) + 1e-5)
                    << c.name << ", blocks of " << block << ", frame " << i;
        }
    }
}

// A stereo strip runs both sides in one pass; each side must come out as a strip fed that side
// alone gives it, to the bit, whatever the block length (part steps, several chunks of gain points).
// On a processor with AVX the pair's equalisers and detectors run side by side in vector lanes,
// so this also holds those forms to the one-lane runs.
TEST(ChannelStrip, AStereoPairGivesWhatEachSideAloneGives) {
    SCOPED_TRACE(Faust::EQ::wideSupported() ? "pairs in vector lanes" : "pairs lane by lane");
    const auto [shelves, squeezed, both] = stripSettings();
    const struct {
        const char* name;
        Channel channel;
    } cases[] = {{"equaliser", shelves}, {"compressor", squeezed}, {"equaliser and compressor", both}};
    // Different sides, with level steps so each compressor acts on its own.
    std::vector<float> left = noise(20000, 5), right = noise(20000, 6);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] *= (i / 3000) % 2 ? 1.6f : 0.05f;
        right[i] *= (i / 4100) % 2 ? 0.1f : 1.2f;
    }
    for (const auto& c : cases) {
        for (const int block : {512, 37, 4096}) {
            Strip stereo, leftAlone, rightAlone;
            for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
                const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at));
                stereo.fill(left, right, at, n);
                leftAlone.fill(left, left, at, n);
                rightAlone.fill(right, right, at, n);
                stereo.x->process(stereo.buffers.get(), 2, n, &c.channel, 48000.0);
                leftAlone.x->process(leftAlone.buffers.get(), 1, n, &c.channel, 48000.0);
                rightAlone.x->process(rightAlone.buffers.get(), 1, n, &c.channel, 48000.0);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(stereo.buffers[0].data[i], leftAlone.buffers[0].data[i])
                        << c.name << ", blocks of " << block << ", frame " << at + static_cast<std::size_t>(i);
                    ASSERT_EQ(stereo.buffers[1].data[i], rightAlone.buffers[0].data[i])
                        << c.name << ", blocks of " << block << ", frame " << at + static_cast<std::size_t>(i);
                }
            }
            EXPECT_EQ(stereo.x->compressorLevel, leftAlone.x->compressorLevel) << c.name;
        }
    }
    // Two compressors set apart from each other still run each with its own settings.
    Faust::Effect<Faust::Compressor> pair[2], alone[2];
    for (auto* set : {pair, alone})
        for (int k = 0; k < 2; ++k) {
            set[k].dsp.init(48000);
            set[k].set("Ratio", k == 0 ? 4.0f : 12.0f);
            set[k].set("Threshold", 40.0f);
        }
    std::vector<float> pairOut[2] = {std::vector<float>(1000), std::vector<float>(1000)};
    std::vector<float> aloneOut[2] = {std::vector<float>(1000), std::vector<float>(1000)};
    float* in[2] = {left.data() + 3000, right.data() + 3000};
    float* out[2] = {pairOut[0].data(), pairOut[1].data()};
    Faust::Compressor::computePair(pair[0].dsp, pair[1].dsp, 1000, in, out);
    for (int k = 0; k < 2; ++k) {
        float* o = aloneOut[k].data();
        alone[k].dsp.compute(1000, &in[k], &o);
        EXPECT_EQ(pairOut[k], aloneOut[k]) << "side " << k;
    }
    EXPECT_NE(pairOut[0], pairOut[1]);
}

// The engine runs a block's strips together: their equalisers side by side (one channel per lane)
// and their compressors' followers side by side (one channel per lane, up to 64 at a time). Each strip
// must come out as it does alone, to the bit, in samples, meters, compressor level and reverb
// send, with every strip set apart from the others (equalisers too), some mono, some silent, some
// bypassed, over blocks of uneven lengths and more strips than one batch holds; the strips run
// together also add their blocks into a mix, which must equal the blocks added one by one in the
// same order. Each vector form the processor has (8 lanes with AVX, 16 with AVX-512) must give
// what the plain forms give.
struct StripsRun {
    std::vector<float> samples, meters, levels, sends, mixes;  // all strips, all blocks, in order
};

// Forms: 0 plain, 1 eight lanes, 2 sixteen. With everyStripBoth, every strip's equaliser and
// compressor run (the batches may then take them in one pass).
StripsRun runStripsTogetherAndAlone(int forms, bool everyStripBoth) {
    const bool wasWide = Faust::Wide::enabled, wasWide16 = Faust::Wide::enabled16;
    Faust::Wide::enabled = forms > 0;
    Faust::Wide::enabled16 = forms > 1;
    // The shared reverb bus, ours for the test; taken and cleared after each run of the strips.
    const auto bus = std::make_unique<Buffer[]>(2);
    const SendBus before = sendBus(kReverbBus);
    setSendBus(kReverbBus, static_cast<std::int32_t>(Buffer::kFrames), 2, bus.get());
    const auto takeBus = [&](int n, std::vector<float>& into) {
        for (int c = 0; c < 2; ++c) {
            into.insert(into.end(), bus[c].data, bus[c].data + n);
            std::fill(bus[c].data, bus[c].data + n, 0.0f);
        }
    };
    constexpr int kStrips = 70;  // two batches of stereo strips, more than 64 compressor lanes
    const int lengths[] = {512, 37, 16, 1, 300, 4096, 129};
    std::vector<Channel> settings(kStrips);
    std::vector<std::vector<float>> sources(kStrips);
    for (int i = 0; i < kStrips; ++i) {
        Channel& c = settings[static_cast<std::size_t>(i)];
        c.ratio = i % 5 == 4 && !everyStripBoth ? 0.0f : 2.0f + static_cast<float>(i);  // every fifth bypassed
        c.threshold = 20.0f + 4.0f * static_cast<float>(i);
        c.attack = 1.0f + static_cast<float>(i % 4), c.release = 2.0f + static_cast<float>(i % 7);
        c.knee = static_cast<float>(i % 3) * 5.0f, c.gain = 60.0f + static_cast<float>(i);
        if (i % 3 != 1 || everyStripBoth) {  // each equaliser its own
            c.eqlow = 100.0f - static_cast<float>(i), c.eqmid = 40.0f + static_cast<float>(i % 11);
            c.eqhigh = 30.0f + static_cast<float>(i);
        }
        if (i % 3 != 2) c.reverb = 30 + 9 * i;  // mono and stereo strips send, some at different levels
        if (i == 7) c.attack = c.release = 0.25f, c.knee = 0.0f;  // comes to rest soon after its silence
        std::vector<float>& x = sources[static_cast<std::size_t>(i)];
        x = noise(2 * 8192, static_cast<unsigned>(20 + i));
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] *= (k / (900 + 100 * static_cast<std::size_t>(i))) % 2 ? 1.5f : 0.05f;
            if (i == 7 && k > 2000) x[k] = 0.0f;  // falls silent (both sides) and comes to rest
        }
    }
    const auto channelsOf = [](int i) { return i % 4 == 1 ? 1 : 2; };
    std::vector<Strip> together(kStrips), alone(kStrips);
    StripsRun run;
    std::size_t at = 0;
    for (int b = 0; at < sources[0].size(); ++b) {
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(lengths[b % 7]), sources[0].size() - at));
        // Stereo strips together, mono strips together: one channel count per call, as the engine
        // has. The strips alone run in the same order, so their sends add up in the same order.
        std::vector<float> sentTogether, sentAlone;
        std::vector<float> mixTogether[2], mixAlone[2];
        for (int c = 0; c < 2; ++c)
            mixTogether[c].assign(static_cast<std::size_t>(n), 0.0f),
                mixAlone[c].assign(static_cast<std::size_t>(n), 0.0f);
        float* const mixedTogether[2] = {mixTogether[0].data(), mixTogether[1].data()};
        float* const mixedAlone[2] = {mixAlone[0].data(), mixAlone[1].data()};
        for (const int channels : {1, 2}) {
            std::vector<ChannelX*> strips;
            std::vector<Buffer*> buffers;
            std::vector<const Channel*> set;
            for (int i = 0; i < kStrips; ++i) {
                if (channelsOf(i) != channels) continue;
                const std::vector<float>& x = sources[static_cast<std::size_t>(i)];
                // The right side differs from the left (but for the strip that falls silent).
                const std::vector<float> y = i == 7 ? x : std::vector<float>(x.rbegin(), x.rend());
                together[static_cast<std::size_t>(i)].fill(x, y, at, n);
                alone[static_cast<std::size_t>(i)].fill(x, y, at, n);
                strips.push_back(together[static_cast<std::size_t>(i)].x.get());
                buffers.push_back(together[static_cast<std::size_t>(i)].buffers.get());
                set.push_back(&settings[static_cast<std::size_t>(i)]);
            }
            ChannelX::processMany(strips.data(), buffers.data(), set.data(), static_cast<int>(strips.size()), channels,
                                  n, 48000.0, mixedTogether, channels);
        }
        takeBus(n, sentTogether);
        for (const int channels : {1, 2})
            for (int i = 0; i < kStrips; ++i) {
                if (channelsOf(i) != channels) continue;
                Strip& a = alone[static_cast<std::size_t>(i)];
                a.x->process(a.buffers.get(), channels, n, &settings[static_cast<std::size_t>(i)], 48000.0);
                mixIntoBus(mixedAlone, channels, a.buffers.get(), channels, n, 0);
            }
        takeBus(n, sentAlone);
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(mixTogether[c][static_cast<std::size_t>(k)], mixAlone[c][static_cast<std::size_t>(k)])
                    << "mix, block " << b << ", side " << c << ", frame " << k;
            run.mixes.insert(run.mixes.end(), mixTogether[c].begin(), mixTogether[c].end());
        }
        for (std::size_t k = 0; k < sentAlone.size(); ++k)
            EXPECT_EQ(sentTogether[k], sentAlone[k]) << "reverb bus, block " << b << ", value " << k;
        run.sends.insert(run.sends.end(), sentTogether.begin(), sentTogether.end());
        for (int i = 0; i < kStrips; ++i) {
            const Strip& a = alone[static_cast<std::size_t>(i)];
            const Strip& t = together[static_cast<std::size_t>(i)];
            for (int c = 0; c < channelsOf(i); ++c) {
                for (int k = 0; k < n; ++k)
                    EXPECT_EQ(t.buffers[c].data[k], a.buffers[c].data[k])
                        << "strip " << i << ", side " << c << ", frame " << at + static_cast<std::size_t>(k);
                run.samples.insert(run.samples.end(), t.buffers[c].data, t.buffers[c].data + n);
                // A stereo strip meters each side.
                EXPECT_EQ(t.x->meters[c], a.x->meters[c]) << "strip " << i << ", side " << c;
                run.meters.push_back(t.x->meters[c]);
            }
            EXPECT_EQ(t.x->compressorLevel, a.x->compressorLevel) << "strip " << i;
            run.levels.push_back(t.x->compressorLevel);
        }
        if (::testing::Test::HasFailure()) break;  // one block's faults are enough to read
        at += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(together[7].x->compressors[0].dsp.atRest()) << "the silent strip's compressor never came to rest";
    EXPECT_NE(together[2].x->compressorLevel, 0.0f) << "the compressors never acted";
    EXPECT_NE(together[6].x->meters[0], together[6].x->meters[1]) << "a stereo strip's sides metered alike";
    const auto sent = std::count_if(run.sends.begin(), run.sends.end(), [](float v) { return v != 0.0f; });
    EXPECT_GT(sent, static_cast<long>(run.sends.size() / 2)) << "the strips sent nothing";
    const auto mixed = std::count_if(run.mixes.begin(), run.mixes.end(), [](float v) { return v != 0.0f; });
    EXPECT_GT(mixed, static_cast<long>(run.mixes.size() / 2)) << "the strips mixed nothing";
    setSendBus(kReverbBus, before.capacity, before.channels, before.buffers);
    Faust::Wide::enabled = wasWide, Faust::Wide::enabled16 = wasWide16;
    return run;
}

TEST(ChannelStrip, StripsRunTogetherGiveWhatEachGivesAlone) {
    const System::ScopedNoDenormals flush;
    const int best = Faust::Wide::supported16() ? 2 : Faust::Wide::supported() ? 1 : 0;
    const char* const names[] = {"plain forms", "8-lane forms", "16-lane forms"};
    for (const bool everyStripBoth : {false, true}) {
        SCOPED_TRACE(everyStripBoth ? "every strip equalises and compresses" : "strips set apart");
        StripsRun plain;
        {
            SCOPED_TRACE(names[0]);
            plain = runStripsTogetherAndAlone(0, everyStripBoth);
        }
        for (int forms = 1; forms <= best && !HasFailure(); ++forms) {
            SCOPED_TRACE(names[forms]);
            const StripsRun wide = runStripsTogetherAndAlone(forms, everyStripBoth);
            if (HasFailure()) return;
            const auto same = [](const char* what, const std::vector<float>& a, const std::vector<float>& b) {
                ASSERT_EQ(a.size(), b.size()) << what;
                const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
                EXPECT_TRUE(differ.first == a.end())
                    << what << " differ from the plain forms' first at value " << differ.first - a.begin() << ": "
                    << *differ.second << " against " << *differ.first;
            };
            same("samples", plain.samples, wide.samples);
            same("meters", plain.meters, wide.meters);
            same("compressor levels", plain.levels, wide.levels);
            same("reverb sends", plain.sends, wide.sends);
            same("mixes", plain.mixes, wide.mixes);
        }
    }
}

// Silence into a strip whose filters have come to rest skips their work; the samples and the
// states afterwards must be what running them gives. Blocks run as the engine runs them, with
// denormals flushed, so the tails reach 0.
TEST(ChannelStrip, SilenceAtRestIsPassedOverWithoutChangingTheResult) {
    const System::ScopedNoDenormals flush;
    Channel c = eqChannel(110, 30, 90);
    c.ratio = 8.0f, c.threshold = 20.0f, c.attack = 2.0f, c.release = 2.0f, c.knee = 5.0f, c.gain = 70.0f;
    // The same settings on bare filters, which never skip.
    Faust::Effect<Faust::EQ> eq;
    Faust::Effect<Faust::Compressor> compressor;
    eq.set("Low", c.eqlow * 30.0f / 128.0f - 15.0f);
    eq.set("Mid", c.eqmid * 30.0f / 128.0f - 15.0f);
    eq.set("High", c.eqhigh * 30.0f / 128.0f - 15.0f);
    eq.dsp.instanceConstants(48000);
    for (const auto& [label, value] : {std::pair{"Attack", c.attack}, {"Release", c.release}, {"Knee Attack", c.knee},
                                       {"Threshold", c.threshold}, {"Ratio", c.ratio}, {"Makeup Gain", c.gain}})
        compressor.set(label, value);
    compressor.dsp.instanceConstants(48000);
    // A burst, three seconds of silence, a burst.
    std::vector<float> in(48000 * 4, 0.0f);
    const std::vector<float> burst = noise(10000, 9);
    std::copy(burst.begin(), burst.end(), in.begin());
    std::copy(burst.begin(), burst.end(), in.end() - 20000);
    Strip s;
    bool rested = false;
    const int block = 512;
    for (std::size_t at = 0; at < in.size(); at += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, in.size() - at));
        s.x->process(s.buffers.get(), 1, 0, &c, 48000.0);  // settings only
        std::vector<float> expected(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at) + n);
        float* io = expected.data();
        eq.dsp.compute(n, &io, &io);
        compressor.dsp.compute(n, &io, &io);
        s.fill(in, in, at, n);
        rested = rested || (s.x->equalisers[0].dsp.atRest() && s.x->compressors[0].dsp.atRest());
        s.x->process(s.buffers.get(), 1, n, &c, 48000.0);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(s.buffers[0].data[i], expected[static_cast<std::size_t>(i)]) << "frame " << at + static_cast<std::size_t>(i);
    }
    EXPECT_TRUE(rested) << "the filters never came to rest, so nothing was passed over";
}

// The send into the reverb bus and the meters, as the strip finishes a block (in one pass where
// the level is steady and the processor has the sixteen-lane forms), against the sums and peaks
// worked out here: every bus value gains exactly its sample times the level, a NaN reaches the
// bus but never a meter, and a mono strip feeds both bus channels.
TEST(ChannelStrip, SendAndMetersGiveTheSumsAndPeaksOfTheirSamples) {
    const auto bus = std::make_unique<Buffer[]>(2);
    const SendBus before = sendBus(kReverbBus);
    setSendBus(kReverbBus, static_cast<std::int32_t>(Buffer::kFrames), 2, bus.get());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int channels, length;
        int nanAt;  // -1 none
    } const cases[] = {{2, 512, -1}, {2, 37, 20}, {2, 1, -1}, {1, 300, 299}, {1, 16, -1}, {2, 4000, 3}};
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channel(s), " << k.length << " frames");
        Strip s;
        Channel c;
        c.reverb = 90;
        // The level glides to 90/255 over the first block, then holds.
        s.buffers[0].clearAll(), s.buffers[1].clearAll();
        s.x->process(s.buffers.get(), k.channels, 2048, &c, 48000.0);
        ASSERT_EQ(s.x->reverb.level, s.x->reverb.targetLevel);
        const float level = s.x->reverb.level;
        ASSERT_EQ(s.x->meters[0], 0.0f);
        const std::vector<float> left = noise(static_cast<std::size_t>(k.length), 3),
                                 right = noise(static_cast<std::size_t>(k.length), 4);
        s.fill(left, right, 0, k.length);
        if (k.nanAt >= 0) s.buffers[k.channels - 1].data[k.nanAt] = nan;
        std::vector<float> sums[2];
        for (int b = 0; b < 2; ++b) {
            const std::vector<float> there = noise(static_cast<std::size_t>(k.length), 10u + static_cast<unsigned>(b));
            std::copy(there.begin(), there.end(), bus[b].data);
            const float* from = s.buffers[b % k.channels].data;
            for (int i = 0; i < k.length; ++i) sums[b].push_back(there[static_cast<std::size_t>(i)] + from[i] * level);
        }
        float peaks[2] = {};
        for (int side = 0; side < k.channels; ++side)
            for (int i = 0; i < k.length; ++i)
                if (const float m = std::fabs(s.buffers[side].data[i]); m > peaks[side]) peaks[side] = m;
        s.x->process(s.buffers.get(), k.channels, k.length, &c, 48000.0);
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < k.length; ++i)
                ASSERT_EQ(bits(bus[b].data[i]), bits(sums[b][static_cast<std::size_t>(i)])) << "bus " << b << ", " << i;
        for (int side = 0; side < k.channels; ++side) EXPECT_EQ(s.x->meters[side], peaks[side]) << "side " << side;
        EXPECT_EQ(s.x->meterCount, k.channels);
    }
    setSendBus(kReverbBus, before.capacity, before.channels, before.buffers);
}

// Silence out of filters at rest is neither metered nor added into the bus: the meters fall, no
// bus value changes (not even a zero's sign), and the send's level glides as sending the zeros
// makes it glide.
TEST(ChannelStrip, SilenceAtRestLeavesTheBusAsItWasWhileTheSendGlides) {
    const System::ScopedNoDenormals flush;
    const auto bus = std::make_unique<Buffer[]>(2);
    const SendBus before = sendBus(kReverbBus);
    setSendBus(kReverbBus, static_cast<std::int32_t>(Buffer::kFrames), 2, bus.get());
    Channel c = eqChannel(110, 30, 90);
    c.ratio = 8.0f, c.threshold = 20.0f, c.attack = 2.0f, c.release = 2.0f, c.knee = 5.0f;
    c.reverb = 40;
    Strip s;
    const std::vector<float> burst = noise(4096, 5);
    s.fill(burst, burst, 0, 4096);
    s.x->process(s.buffers.get(), 2, 4096, &c, 48000.0);
    for (int b = 0; b < 400 && !(s.x->equalisers[0].dsp.atRest() && s.x->compressors[0].dsp.atRest()); ++b) {
        s.buffers[0].clearAll(), s.buffers[1].clearAll();
        s.x->process(s.buffers.get(), 2, 512, &c, 48000.0);
    }
    ASSERT_TRUE(s.x->equalisers[0].dsp.atRest() && s.x->compressors[0].dsp.atRest());
    for (const int value : {200, 10}) {  // gliding up, then down
        SCOPED_TRACE(::testing::Message() << "send " << value);
        c.reverb = value;
        ReverbS bare(&sendBus(kReverbBus));                // sends the zeros
        s.x->process(s.buffers.get(), 2, 0, &c, 48000.0);  // the new level, no samples
        bare.enabled = s.x->reverb.enabled, bare.level = s.x->reverb.level;
        bare.targetLevel = s.x->reverb.targetLevel;
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 300; ++i) bus[b].data[i] = i % 3 == 0 ? -0.25f : i % 3 == 1 ? 0.0f : 0.5f;
        const std::vector<float> was(bus[0].data, bus[0].data + 300);
        const float meter = s.x->meters[0], level = s.x->reverb.level;
        s.buffers[0].clearAll(), s.buffers[1].clearAll();
        s.buffers[1].data[7] = -0.0f;
        s.x->process(s.buffers.get(), 2, 300, &c, 48000.0);
        bare.send(s.buffers.get(), 2, 300, 0);
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(bus[b].data[i]),
                          std::bit_cast<std::uint32_t>(was[static_cast<std::size_t>(i)]))
                    << "bus " << b << ", " << i;
        EXPECT_EQ(s.x->reverb.level, bare.level);
        EXPECT_EQ(s.x->reverb.enabled, bare.enabled);
        EXPECT_NE(s.x->reverb.level, level) << "never glided";
        EXPECT_NE(s.x->reverb.level, s.x->reverb.targetLevel) << "glided all the way: the test shows less";
        EXPECT_EQ(s.x->meters[0], meter < 0.0001f ? 0.0f : meter * 0.9f);
    }
    setSendBus(kReverbBus, before.capacity, before.channels, before.buffers);
}

TEST(ChannelStrip, TheMeterHoldsThePeakThenFallsAndSnapsToZero) {
    Strip s;
    Channel c;
    s.buffers[0].data[10] = 0.5f;
    s.x->process(s.buffers.get(), 2, 64, &c, 44100.0);
    EXPECT_EQ(s.x->meters[0], 0.5f);
    s.buffers[0].clearAll();
    std::vector<float> seen;
    for (int b = 0; b < 200 && s.x->meters[0] > 0.0f; ++b) {
        s.x->process(s.buffers.get(), 2, 64, &c, 44100.0);
        seen.push_back(s.x->meters[0]);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_FLOAT_EQ(seen[0], 0.45f);
    EXPECT_FLOAT_EQ(seen[1], 0.405f);
    EXPECT_EQ(seen.back(), 0.0f);
    EXPECT_GE(seen[seen.size() - 2], 0.0001f * 0.9f);
    EXPECT_LT(seen[seen.size() - 2], 0.0001f);
}

TEST(ChannelStrip, ParametersAreSetByLabel) {
    Faust::Effect<Faust::Compressor> c;
    c.dsp.instanceResetUserInterface();
    EXPECT_EQ(c.get("Makeup Gain"), 92.0f);
    c.set("Ratio", 4.0f);
    EXPECT_EQ(c.get("Ratio"), 4.0f);
    c.set("No Such Label", 1.0f);  // lands in the dummy
    EXPECT_EQ(c.get("Attack"), 5.0f);
    Faust::Effect<Faust::EQ> eq;
    EXPECT_EQ(eq.dsp.getNumInputs(), 1);
    EXPECT_EQ(eq.dsp.getInputRate(1), -1);
    eq.dsp.init(48000);
    EXPECT_EQ(eq.dsp.getSampleRate(), 48000);
}

}  // namespace
}  // namespace TQ
