// Voices rendered side by side (their ladder filters in the lanes of a vector, rendered ahead of
// their notes' calls) sound as each voice rendered alone: two synthesizers play the same notes,
// one grouping and one not, and every call's frames are compared.
#include "SynthRig.h"
#include "engine/sound/synth/NanReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::SynthRig;

struct Setting {
    int index;
    float value;
};

struct Scene {
    const char* name;
    int rate;
    std::vector<Setting> settings;
    std::vector<V2::Modulation> modulations;
    bool channelModeLater = false;  // switches to channel mode half way
    bool groups = true;             // false: no voice may render beside another
};

constexpr int kNotes = 12, kBlocks = 12;
// Uneven calls: odd lengths, a single frame, one longer than the side-by-side limit.
constexpr int kFrames[kBlocks] = {256, 100, 37, 511, 1, 128, 3000, 64, 256, 256, 777, 256};

// What happens to which note in which block: the cases that must put a render ahead back. The
// last four happen just before the note's call, after earlier notes' calls rendered it ahead:
// a patch value edited, the channel volume moved (a modulation source), all gates closed, and a
// new note of another program (which frees the channel's other voices).
enum class Event { none, startLate, release, bend, skip, split, cut, poison, patchEdit, controller, notesOff, program };

Event eventAt(int block, int note) {
    if (note == 2 && block < 3) return Event::skip;  // not started yet
    if (note == 2 && block == 3) return Event::startLate;
    if (note == 4 && block == 5) return Event::release;
    if (note == 6 && (block == 4 || block == 9)) return Event::bend;
    if (note == 7 && block == 6) return Event::skip;
    if (note == 8 && (block == 2 || block == 8)) return Event::split;
    if (note == 9 && block == 7) return Event::cut;
    if (note == 3 && block == 9) return Event::poison;
    if (note == 5 && block == 1) return Event::patchEdit;
    if (note == 10 && block == 3) return Event::controller;
    if (note == 3 && block == 10) return Event::notesOff;
    if (note == 5 && block == 11) return Event::program;
    return Event::none;
}

// One synthesizer with its notes, driven as the voice renderer drives it.
struct Player {
    Player(const Scene& scene, bool grouped) : rig(scene.rate) {
        V2::Synth& core = *rig.synth->core;
        core.groupVoices = grouped;
        other.MIDIOut = rig.instrument.MIDIOut;
        other.outputDevice = rig.instrument.outputDevice;
        other.MIDIChannel = rig.instrument.MIDIChannel;
        other.MIDIProgram = 1;
        // Program 1: the same patch a little brighter.
        for (int program : {0, 1}) {
            rig.synth->resetProgram(program);
            V2::Patch& p = core.patches[static_cast<std::size_t>(program)];
            for (const Setting& s : scene.settings) {
                if (s.index < V2::kVoiceParameters) p.voice[s.index] = s.value;
                else p.channel[s.index - V2::kVoiceParameters] = s.value;
            }
            p.voice[21] = std::min(p.voice[21] + 10.0f * static_cast<float>(program), 128.0f);
            // After the default patch's own (velocity on the amplitude envelope's gain among them).
            for (const V2::Modulation& m : scene.modulations)
                if (p.modulationCount < V2::kModulations) p.modulations[p.modulationCount++] = m;
        }
        for (int i = 0; i < kNotes; ++i) start(i);
    }
    void start(int i) {
        // A channel's note object is started again for a new note.
        Note& n = notes[static_cast<std::size_t>(i)];
        n.synthStarted = false;
        n.synthVoice = -1;
        n.synthSerial = -1;
        n.pitchOffset = 0.0f;
        rig.start(n, 24 + (i * 7) % 85, 20 + (i * 11) % 44);
    }
    /// One call of note i: its frames (voice mode: mono; channel mode: left then right).
    std::vector<float> call(int i, int frames) {
        Note& n = notes[static_cast<std::size_t>(i)];
        std::vector<float> out(static_cast<std::size_t>(2 * frames), 0.0f);
        float* outputs[2] = {out.data(), out.data() + frames};
        const int rendered = rig.synth->render(n, outputs, frames);
        out.push_back(static_cast<float>(rendered));
        if (rig.synth->channelCount() == 1) rig.synth->mixIn(out.data(), nullptr, 0, frames);
        return out;
    }
    std::vector<float> endBlock(int frames) {
        std::vector<float> out(static_cast<std::size_t>(2 * frames), 0.0f);
        if (rig.synth->channelCount() == 1) {
            rig.synth->renderChannel(64, frames);
            rig.synth->renderOutput(out.data(), out.data() + frames, frames);
        } else {
            rig.synth->sweepVoices();
        }
        return out;
    }

    SynthRig rig;
    Instrument other;  // plays program 1 on the same channel
    std::array<Note, kNotes> notes;
};

float worst(const std::vector<float>& a, const std::vector<float>& b) {
    float d = a.size() == b.size() ? 0.0f : std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) return std::numeric_limits<float>::infinity();
        if (!std::isnan(a[i])) d = std::max(d, std::fabs(a[i] - b[i]) / std::max(1.0f, std::fabs(b[i])));
    }
    return d;
}

const std::vector<Scene>& scenes() {
    using M = V2::Modulation;
    static const std::vector<Scene> table = {
        {"saws and a pulse through the low ladder, velocity on the cutoff, an LFO on the resonance",
         44100,
         {{8, 1}, {11, 70}, {14, 2}, {16, 52}, {18, 40}, {20, 6}, {21, 80}, {22, 70}, {47, 90}},
         {M{0, 100, 21}, M{10, 90, 22}}},
        {"the high ladder, then a band-pass in series, at 96 kHz (ticks of 279 frames)",
         96000,
         {{2, 2}, {6, 30}, {20, 7}, {21, 60}, {22, 100}, {23, 2}, {24, 90}, {25, 40}, {26, 1}},
         {M{12, 90, 21}}},
        {"a low-pass beside a low ladder in parallel, balanced towards the ladder",
         48000,
         {{8, 3}, {20, 1}, {21, 70}, {23, 6}, {24, 100}, {25, 120}, {26, 2}, {27, 40}},
         {M{8, 96, 24}}},
        {"full key sync, noise and clipping after a resonant ladder in series with a notch",
         44100,
         {{8, 4}, {13, 60}, {20, 6}, {21, 110}, {22, 126}, {23, 4}, {24, 64}, {26, 1}, {28, 2}, {29, 70}, {58, 2}},
         {M{11, 40, 21}}},
        {"FM on a saw through the high ladder, switched to channel mode half way",
         44100,
         {{8, 5}, {12, 50}, {13, 90}, {20, 7}, {21, 50}, {22, 90}, {28, 3}, {30, 40}},
         {M{9, 110, 21}},
         true},
        {"the ladder at its top cutoff and resonance, the crusher after it",
         44100,
         {{20, 6}, {21, 127}, {22, 127}, {28, 3}, {30, 60}, {31, 5}},
         {}},
        {"a low ladder into a high ladder in series, the channel volume on the second cutoff",
         44100,
         {{8, 1}, {14, 2}, {20, 6}, {21, 90}, {22, 60}, {23, 7}, {24, 30}, {25, 80}, {26, 1}},
         {M{7, 100, 24}, M{10, 80, 21}}},
        {"a low ladder beside a high ladder in parallel: more ladders than one vector set holds",
         48000,
         {{8, 2}, {20, 6}, {21, 70}, {22, 90}, {23, 7}, {24, 40}, {25, 100}, {26, 2}, {27, 80}},
         {M{7, 90, 21}}},
        {"a ladder after an oscillator reading an aux bus: every voice renders alone",
         44100,
         {{14, 6}, {19, 100}, {20, 6}, {21, 80}, {22, 60}},
         {},
         false,
         false},
    };
    return table;
}

TEST(SynthGroups, VoicesRenderedSideBySideSoundAsEachRenderedAlone) {
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        Player grouped(scene, true), alone(scene, false);
        Player* players[2] = {&grouped, &alone};
        float error = 0.0f, loudest = 0.0f;
        for (int b = 0; b < kBlocks; ++b) {
            const int frames = kFrames[b];
            if (scene.channelModeLater && b == kBlocks / 2)
                for (Player* p : players) p->rig.synth->setChannelMode(true);
            for (int i = 0; i < kNotes; ++i) {
                // A state gone bad (poked between blocks, when no voice is rendered ahead): the
                // voice must report it and start afresh alike.
                const Note& n = grouped.notes[static_cast<std::size_t>(i)];
                if (eventAt(b, i) == Event::poison && n.synthVoice >= 0)
                    for (Player* p : players)
                        p->rig.synth->core->voices[static_cast<std::size_t>(n.synthVoice)].filter[0].moog.y2 =
                            std::numeric_limits<float>::infinity();
            }
            for (int i = 0; i < kNotes; ++i) {
                const Event event = eventAt(b, i);
                if (event == Event::skip) continue;
                std::vector<float> out[2];
                for (int k = 0; k < 2; ++k) {
                    Player& p = *players[k];
                    Note& n = p.notes[static_cast<std::size_t>(i)];
                    switch (event) {
                        case Event::startLate:
                            p.start(i);
                            break;
                        case Event::release:
                            n.current.flags |= VoiceFlag::kReleased;
                            break;
                        case Event::bend:
                            n.pitchOffset += 0.37f;
                            break;
                        case Event::cut:
                            // The note ends and gives its voice back; a new one binds a voice.
                            p.rig.synth->releaseVoice(n);
                            p.start(i);
                            break;
                        case Event::patchEdit:
                            p.rig.synth->core->patches[0].voice[21] =
                                std::fmod(p.rig.synth->core->patches[0].voice[21] + 37.0f, 128.0f);
                            break;
                        case Event::controller:
                            // The channel volume: a note's start leaves it alone.
                            for (V2::ChannelState& c : p.rig.synth->core->channelStates) c.controllers[6] = 60;
                            break;
                        case Event::notesOff:
                            p.rig.synth->allNotesOff();
                            break;
                        case Event::program:
                            p.rig.synth->releaseVoice(n);
                            p.start(i);
                            n.instrument = &p.other;
                            break;
                        case Event::none:
                        case Event::skip:
                        case Event::split:
                        case Event::poison:
                            break;
                    }
                    if (event == Event::split) {
                        // Two segments in one block, as a frame change inside the block gives.
                        out[k] = p.call(i, frames / 3);
                        const std::vector<float> rest = p.call(i, frames - frames / 3);
                        out[k].insert(out[k].end(), rest.begin(), rest.end());
                    } else {
                        out[k] = p.call(i, frames);
                    }
                }
                error = std::max(error, worst(out[0], out[1]));
                for (float x : out[0]) loudest = std::max(loudest, std::fabs(x));
                ASSERT_LE(error, 1e-6f) << "block " << b << ", note " << i;
            }
            const std::vector<float> mix[2] = {grouped.endBlock(frames), alone.endBlock(frames)};
            ASSERT_LE(worst(mix[0], mix[1]), 1e-6f) << "block " << b << ", the global output";
        }
        // The comparison says nothing unless voices sounded and did render side by side.
        EXPECT_GT(loudest, 0.05f);
        if (scene.groups) {
            EXPECT_GT(grouped.rig.synth->core->aheadTaken, 20u);
            EXPECT_GT(grouped.rig.synth->core->aheadDropped, 0u);
        } else {
            EXPECT_EQ(grouped.rig.synth->core->aheadTaken + grouped.rig.synth->core->aheadDropped, 0u);
        }
        EXPECT_EQ(alone.rig.synth->core->aheadTaken, 0u);
    }
}

TEST(SynthGroups, VoicesOfAnotherListRenderedAheadInVainAreLeftAloneForAWhile) {
    // Two lists of notes feed one channel, each settled as its list ends: the first list's calls
    // render the second's voices ahead, and those renders are always put back. They must stop
    // being made (each would be work thrown away), and the sound stays that of voices alone.
    const Scene& scene = scenes().front();
    Player grouped(scene, true), alone(scene, false);
    Player* players[2] = {&grouped, &alone};
    constexpr int kRounds = 40, kFirstList = kNotes / 2;
    for (int b = 0; b < kRounds; ++b) {
        for (int list = 0; list < 2; ++list) {
            for (int i = list ? kFirstList : 0; i < (list ? kNotes : kFirstList); ++i) {
                const std::vector<float> out[2] = {grouped.call(i, 256), alone.call(i, 256)};
                ASSERT_LE(worst(out[0], out[1]), 1e-6f) << "block " << b << ", note " << i;
            }
            for (Player* p : players) p->rig.synth->renderChannel(64, 256);
        }
        const std::vector<float> mix[2] = {grouped.endBlock(256), alone.endBlock(256)};
        ASSERT_LE(worst(mix[0], mix[1]), 1e-6f) << "block " << b << ", the global output";
    }
    const V2::Synth& core = *grouped.rig.synth->core;
    EXPECT_GT(core.aheadTaken, static_cast<std::uint64_t>(kRounds));
    // Once in the first block and once after each back-off, never every block.
    EXPECT_LE(core.aheadDropped, static_cast<std::uint64_t>(4 * (kNotes - kFirstList)));
}

TEST(SynthGroups, APatchValueGoneBadIsReportedOncePerNoteCallAsAlone) {
    // Rendering a voice ahead stores its values too; only the note's own call reports them.
    int reports[2] = {};
    for (const bool group : {true, false}) {
        Player p(scenes().front(), group);
        p.rig.synth->core->patches[0].voice[19] = std::numeric_limits<float>::quiet_NaN();
        V2::drainNanReports(nullptr);
        for (int b = 0; b < 3; ++b) {
            for (int i = 0; i < kNotes; ++i) p.call(i, 256);
            p.endBlock(256);
        }
        reports[group ? 0 : 1] = V2::drainNanReports(nullptr);
        if (group) {
            EXPECT_GT(p.rig.synth->core->aheadTaken, 0u);
        }
    }
    EXPECT_EQ(reports[1], 3 * kNotes + kNotes) << "each call, and each note's start binding its voice";
    EXPECT_EQ(reports[0], reports[1]);
}

TEST(SynthGroups, LaddersSideBySideEqualEachLadderAloneForEveryCountAndLength) {
    // Low and high ladders across cutoff, resonance and rate, one per lane; each lane's own input.
    struct LadderSetting {
        float mode, cutoff, resonance;
        int rate;
    };
    constexpr LadderSetting kSettings[] = {{6, 20, 0, 44100},    {7, 64, 64, 44100}, {6, 100, 127, 48000},
                                           {7, 128, 127, 44100}, {6, 128, 0, 96000}, {7, 90, 100, 32000},
                                           {6, 0, 127, 96000},   {7, 10, 50, 44100}};
    V2::RateInfo infos[std::size(kSettings)];
    for (std::size_t s = 0; s < std::size(kSettings); ++s) infos[s].prepare(kSettings[s].rate);
    std::vector<float> scratch(2 * 300);
    for (const bool wide : {true, false})
        for (const int count : {1, 5, 8, 9, 16})
            for (const int n : {1, 7, 8, 13, 300}) {
                SCOPED_TRACE("wide " + std::to_string(wide) + ", " + std::to_string(count) + " lanes, " +
                             std::to_string(n) + " frames");
                V2::Filter side[V2::kLadderLanes], alone[V2::kLadderLanes];
                std::vector<float> samples[V2::kLadderLanes], expected[V2::kLadderLanes];
                V2::Filter* filters[V2::kLadderLanes];
                float* buffers[V2::kLadderLanes];
                std::uint32_t seed = 7;
                for (int j = 0; j < count; ++j) {
                    const LadderSetting& s = kSettings[static_cast<std::size_t>(j) % std::size(kSettings)];
                    side[j].info = alone[j].info = &infos[static_cast<std::size_t>(j) % std::size(kSettings)];
                    side[j].set(s.mode, s.cutoff, s.resonance);
                    alone[j].set(s.mode, s.cutoff, s.resonance);
                    // A state from earlier frames, as a voice's filter carries from block to block.
                    side[j].moog.y2 = alone[j].moog.y2 = 0.1f * static_cast<float>(j);
                    for (int i = 0; i < n; ++i) {
                        seed = seed * 1664525u + 1013904223u;
                        samples[j].push_back(1.5f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f));
                    }
                    expected[j] = samples[j];
                    alone[j].render(expected[j].data(), n);
                    filters[j] = &side[j];
                    buffers[j] = samples[j].data();
                }
                // One lane's state gone bad: only its bit is set, the other lanes are untouched.
                const int poisoned = count > 2 ? 2 : -1;
                if (poisoned >= 0) side[poisoned].moog.y1 = std::numeric_limits<float>::infinity();
                const std::uint32_t bad = V2::renderLadders(filters, buffers, count, n, scratch.data(), wide);
                EXPECT_EQ(bad, poisoned >= 0 ? 1u << poisoned : 0u);
                for (int j = 0; j < count; ++j) {
                    if (j == poisoned) continue;
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(samples[j][static_cast<std::size_t>(i)], expected[j][static_cast<std::size_t>(i)])
                            << "lane " << j << ", frame " << i;
                    EXPECT_EQ(side[j].moog.y4, alone[j].moog.y4) << "lane " << j;
                }
            }
}

}  // namespace
}  // namespace TQ
