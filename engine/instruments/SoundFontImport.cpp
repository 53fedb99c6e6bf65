// One preset of a SoundFont 2 bank becomes an instrument: its zones' samples go into free sample
// slots with their tuning, loop, level and vibrato, their key and velocity ranges into the key
// map's layers, and the average of the zones gives the instrument's envelopes, filter cutoff and
// resonance.
#include "engine/support/MessageSink.h"
#include "engine/instruments/FilterSteps.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SoundFont.h"
#include "engine/io/FileBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

namespace {

using SF2::Zone;

// The integer part of x + 0.5, held to a range no tick or level sum can overflow from: the
// envelopes below add up to a dozen of these.
int roundTo(double x) {
    if (!(x == x)) return 0;
    return static_cast<int>(std::trunc(std::clamp(x, -1.0e8, 1.0e8) + 0.5));
}

void warn(const std::string& text) { postMessage("WARNING: " + text, kLogMessage, 0.0f); }

// Adds the curve points between each pair of neighbouring points from index `from` to `to` (as
// they were before), so that straight segments bend like an exponential.
void curveSegments(Envelope& envelope, int from, int to) {
    std::vector<EnvelopePoint> original(envelope.points.begin() + from, envelope.points.begin() + to + 1);
    for (std::size_t i = 0; i + 1 < original.size(); ++i) {
        const double ta = original[i].tick, tb = original[i + 1].tick;
        const double a = original[i].value, b = original[i + 1].value;
        const double shape[3][2] = {{0.5, 0.03}, {0.25, 0.3}, {0.75, 0.003}};
        for (const auto& [where, weight] : shape) {
            const int tick = std::min(roundTo(ta + (tb - ta) * where), static_cast<int>(Envelope::kMaxTick));
            bool exists = false;
            for (int p = 0; p < envelope.count; ++p) exists = exists || envelope.points[p].tick == tick;
            if (exists || envelope.count >= Envelope::kMaxPoints) continue;
            envelope.insertPoint(tick, std::min(roundTo(weight * a + (1.0 - weight) * b), 64), 0);
        }
    }
}

int lastPoint(const Envelope& e) { return e.count > 0 ? e.count - 1 : 0; }
int lastTick(const Envelope& e) { return e.count > 0 ? e.points[e.count - 1].tick : 0; }
int lastValue(const Envelope& e) { return e.count > 0 ? e.points[e.count - 1].value : 0; }

// An LFO's quarter and half period in ticks (milliseconds).
int quarterPeriod(double hz) { return roundTo(250.0 / std::max(hz, 1e-6)); }
int halfPeriod(double hz) { return roundTo(500.0 / std::max(hz, 1e-6)); }

// The velocity layer of one zone on one key.
void insertZoneLayer(std::array<KeyLayer, Instrument::kLayers>& key, int lowVelocity, int highVelocity, int sample) {
    const auto scale = [](int v) { return v == 127 ? 64 : v / 2; };
    int bottom = std::min(scale(lowVelocity), scale(highVelocity));
    int top = std::max(scale(lowVelocity), scale(highVelocity));
    const auto low = [](KeyLayer w) { return static_cast<int>(w & 0xFF); };
    const auto high = [](KeyLayer w) { return static_cast<int>((w >> 8) & 0xFF); };
    for (KeyLayer& w : key) {
        if (w == 0) break;
        if (high(w) != bottom) continue;
        if (high(w) > low(w)) {
            w = Instrument::makeLayer(low(w), high(w) - 1, Instrument::layerSample(w));
        } else if (top > bottom) {
            ++bottom;
        }
        break;
    }
    for (KeyLayer& w : key) {
        if (w == 0) break;
        if (low(w) != top) continue;
        if (top > bottom) {
            --top;
        } else if (high(w) > low(w)) {
            w = Instrument::makeLayer(low(w) + 1, high(w), Instrument::layerSample(w));
        }
        break;
    }
    for (KeyLayer& w : key) {
        if (w != 0 && Instrument::layerSample(w) == sample) {
            w = Instrument::makeLayer(std::min(low(w), bottom), std::max(high(w), top), sample);
            return;
        }
    }
    Instrument::insertLayer(key, Instrument::makeLayer(bottom, top, sample));
}

// A sample header whose frames (and its partner's, for a stereo pair) lie in "smpl" and that
// plays at a rate: anything else would read outside the bank or divide by zero.
bool usableHeader(const SF2::SampleHeader& h, std::uint32_t values) {
    return h.start < h.end && h.end <= values && h.sampleRate != 0;
}

bool isStereo(const SF2::SampleHeader& h) { return (h.sampleType & 6) != 0; }

// `n` 16-bit little-endian values of "smpl" as integer-range floats. Where the processor's byte
// order is the file's, eight at a time through local arrays: blocks the compiler turns into
// vector instructions (a loop straight from the bank's bytes into the frames stays scalar, one
// value at a time, and converting is most of an import's work). The values are the same.
void convertValues(const std::uint8_t* in, float* out, std::uint32_t n) {
    std::uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint32_t kBlock = 8;
        for (; i + kBlock <= n; i += kBlock) {
            std::int16_t values[kBlock];
            std::memcpy(values, in + std::size_t{i} * 2, sizeof values);
            float converted[kBlock];
            for (std::uint32_t j = 0; j < kBlock; ++j) converted[j] = values[j];
            std::memcpy(out + i, converted, sizeof converted);
        }
    }
    for (; i < n; ++i) out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[2 * i] | in[2 * i + 1] << 8));
}

// What a zone sets on its sample slot besides the data: zones that share a sample at one base
// pitch share a slot only where all of it agrees (a kit's zones may play one sample louder or
// with other loops on different keys).
struct SlotSettings {
    int speed = 0;
    int globalVolume = 64;
    int loopMode = 8;
    std::int32_t loopBegin = 0;
    std::int32_t loopEnd = 0;
    Vibrato vibrato;

    bool operator==(const SlotSettings& o) const {
        return speed == o.speed && globalVolume == o.globalVolume && loopMode == o.loopMode &&
               loopBegin == o.loopBegin && loopEnd == o.loopEnd && vibrato.speed == o.vibrato.speed &&
               vibrato.depth == o.vibrato.depth && vibrato.rate == o.vibrato.rate;
    }
};

// The settings of zone `zone` on the sample whose values `header` speaks for, `frames` long.
SlotSettings slotSettings(const Zone& zone, const SF2::SampleHeader& header, std::uint32_t frames) {
    SlotSettings out;
    out.speed = roundTo(header.sampleRate * std::exp2((header.correction + zone.fineTune) / 1200.0));
    out.globalVolume = std::clamp(roundTo(64.0 * std::pow(10.0, zone[Zone::kAttenuationValue] / 20.0)), 0, 64);
    // Loops are held inside the sample, whatever the header and the offsets say.
    const auto inside = [&](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, frames));
    };
    out.loopBegin = inside(std::int64_t{header.startLoop} + zone.startLoopOffset - header.start);
    out.loopEnd = inside(std::int64_t{header.endLoop} + zone.endLoopOffset - header.start);
    out.loopMode = out.loopEnd > out.loopBegin ? zone.loopMode : 8;
    if (zone.has(Zone::kVibLfoToPitch)) {
        out.vibrato.speed = std::clamp(roundTo(zone[Zone::kVibFrequency] * 192.0 * 20.833334 / 1000.0), 0, 64);
        out.vibrato.depth = std::clamp(roundTo(std::fabs(zone[Zone::kVibToPitch]) / 1.5625), 0, 255);
        if (zone.has(Zone::kDelayVibLfo)) {
            const double delay = zone[Zone::kVibDelay];
            out.vibrato.rate = delay > 0.0 ? std::clamp(roundTo(1365333.375 / delay), 0, 255) : 255;
        }
    }
    return out;
}

// The other half of the stereo sample `k`: the header it links to when that one is of the other
// side and links back; else its neighbour of the other side (some writers store pairs next to
// each other and leave the links 0). False when there is none: the sample then plays alone.
bool pairPartner(const SF2::RecordList<SF2::SampleHeader>& headers, std::uint32_t k, std::uint32_t& partner) {
    const SF2::SampleHeader h = headers.at(k);
    const std::uint16_t other = (h.sampleType & 4) ? 2 : 4;
    const std::uint32_t last = headers.count() - 1;  // the terminal record
    const auto otherSide = [&](std::uint32_t i) { return i < last && i != k && (headers.at(i).sampleType & other); };
    if (otherSide(h.sampleLink) && headers.at(h.sampleLink).sampleLink == k) {
        partner = h.sampleLink;
        return true;
    }
    const std::uint32_t neighbour = other == 2 ? k + 1 : k - 1;
    if (k > 0 && otherSide(neighbour)) {
        partner = neighbour;
        return true;
    }
    return false;
}

// The generator range of bag `b` of a bag list: false when the bags or the generators it names
// do not exist.
bool generatorRange(const SF2::RecordList<SF2::Bag>& bags, const SF2::RecordList<SF2::Generator>& generators,
                    std::uint32_t b, std::uint32_t& first, std::uint32_t& count) {
    if (b + 1 >= bags.count()) return false;
    first = bags.at(b).generatorIndex;
    const std::uint32_t end = bags.at(b + 1).generatorIndex;
    if (end < first || end > generators.count()) return false;
    count = end - first;
    return true;
}

// At least half of the positions both names have hold the same character (true when there are
// none to compare).
bool namesResemble(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < n; ++i) same += a[i] == b[i];
    return n == 0 || same * 2 >= n;
}

int addInstrumentZones(const SF2::File& file, std::uint32_t instrumentIndex, const Zone& presetZone,
                       std::vector<Zone>& zones) {
    const auto instruments = file.instruments();
    const std::uint32_t firstBag = instruments.at(instrumentIndex).bagIndex;
    const std::uint32_t endBag = instruments.at(instrumentIndex + 1).bagIndex;
    const auto bags = file.instrumentBags();
    if (endBag < firstBag || endBag >= bags.count()) return 1;
    Zone global;
    global.readInstrumentGenerators(file.instrumentGenerators(), 0, 0);
    for (std::uint32_t b = firstBag; b < endBag; ++b) {
        std::uint32_t from = 0, count = 0;
        if (!generatorRange(bags, file.instrumentGenerators(), b, from, count)) return 1;
        Zone zone;
        zone.readInstrumentGenerators(file.instrumentGenerators(), from, count);
        if (!zone.has(Zone::kSampleId)) {
            global = zone;
            continue;
        }
        zone.fillFrom(global);
        if (!zone.applyPreset(presetZone)) continue;  // the preset zone leaves it no key or velocity
        zones.push_back(zone);
    }
    return 2;
}

int collectZones(const SF2::File& file, std::uint32_t presetIndex, int filter, std::vector<Zone>& zones) {
    const auto presets = file.presets();
    const SF2::PresetHeader preset = presets.at(presetIndex);
    const std::uint32_t firstBag = preset.bagIndex;
    const std::uint32_t endBag = presets.at(presetIndex + 1).bagIndex;
    const auto bags = file.presetBags();
    if (endBag < firstBag || endBag >= bags.count()) return 1;
    const auto instruments = file.instruments();
    Zone global;
    bool first = true;
    for (std::uint32_t b = firstBag; b < endBag; ++b) {
        std::uint32_t from = 0, count = 0;
        if (!generatorRange(bags, file.presetGenerators(), b, from, count)) return 1;
        Zone zone;
        zone.readPresetGenerators(file.presetGenerators(), from, count);
        if (!zone.has(Zone::kInstrument)) {
            global = zone;
            continue;
        }
        zone.fillFrom(global);
        const int v = static_cast<std::uint16_t>(zone.instrument);
        if (static_cast<std::uint32_t>(v) + 1 >= instruments.count()) return 1;
        // Below the percussion banks a preset is one instrument: a zone that borrows an
        // instrument of another name is left out.
        if (preset.bank < 120) {
            if (filter == -1 || filter == v) {
                filter = v;
            } else if (!first && !namesResemble(SF2::recordName(instruments.at(static_cast<std::uint32_t>(filter))),
                                                SF2::recordName(instruments.at(static_cast<std::uint32_t>(v))))) {
                continue;
            }
        }
        first = false;
        if (const int result = addInstrumentZones(file, static_cast<std::uint32_t>(v), zone, zones); result != 2)
            return result;
    }
    return 2;
}

class PresetImport {
public:
    PresetImport(const SF2::File& file, DUVorudInstruments& bank) : file_(file), bank_(bank) {}

    int run(Instrument& target, std::uint32_t presetIndex, int filter);

private:
    int makeSamples();
    void fillSample(DUVorudSample& s, const SF2::SampleHeader& h, const SF2::SampleHeader* left,
                    const SF2::SampleHeader* right, int basePitch, const SlotSettings& settings);
    void instrumentWideValues();

    const SF2::File& file_;
    DUVorudInstruments& bank_;
    std::unique_ptr<Instrument> instrument_ = std::make_unique<Instrument>();
    std::vector<Zone> zones_;
    Zone total_;
};

int PresetImport::run(Instrument& target, std::uint32_t presetIndex, int filter) {
    if (presetIndex + 1 >= file_.presets().count()) return 1;
    instrument_->name = SF2::recordName(file_.presets().at(presetIndex));
    instrument_->resetKeymap(-1);
    total_.reset();
    if (const int result = SF2::collectPresetZones(file_, presetIndex, filter, zones_); result != 2) return result;
    for (const Zone& zone : zones_) total_.accumulate(zone);
    if (const int result = makeSamples(); result != 2) return result;
    instrumentWideValues();
    instrument_->buildKeymapRows();
    target.assignImported(*instrument_);
    return 2;
}

int PresetImport::makeSamples() {
    const auto headers = file_.samples();
    const std::uint32_t values = file_.sampleValues();
    // (base pitch << 16 | sample index) -> the slots made for it, with their settings
    std::multimap<std::uint32_t, std::pair<SlotSettings, int>> slots;
    int next = 0;
    for (const Zone& zone : zones_) {
        const std::uint32_t k = zone.sample;
        if (headers.count() == 0 || k > headers.count() - 1) return 1;
        SF2::SampleHeader h = headers.at(k);
        if (h.sampleType & 0x8000) return 3;
        const std::string name = SF2::recordName(h);
        const bool terminal = k == headers.count() - 1;
        bool usable = !terminal && usableHeader(h, values);
        SF2::SampleHeader partner{};
        bool stereo = isStereo(h);
        std::uint32_t partnerIndex = 0;
        if (usable && stereo) {
            usable = std::uint32_t{h.sampleLink} + 1 < headers.count();
            stereo = usable && pairPartner(headers, k, partnerIndex);
            if (stereo) {
                partner = headers.at(partnerIndex);
                usable = usableHeader(partner, values);
            }
        }
        if (!usable) {
            warn("SoundFont sample \"" + name + "\" does not fit the bank; its zone is skipped.");
            continue;
        }
        const bool right = stereo && (h.sampleType & 2) != 0;
        const SF2::SampleHeader& inUse = right ? partner : h;
        const int basePitch = ((zone.rootKey != -1 ? zone.rootKey : inUse.originalKey) - zone.coarseTune) & 0xFF;
        const std::uint32_t key = static_cast<std::uint32_t>(basePitch) << 16 | k;
        const SlotSettings settings = slotSettings(zone, inUse, h.end - h.start);
        int slot = -1;
        for (auto [at, end] = slots.equal_range(key); at != end && slot < 0; ++at)
            if (at->second.first == settings) slot = at->second.second;
        if (slot < 0) {
            slot = bank_.findUnusedSample(next);
            if (slot < 0) return 4;
            // Made in its slot: the frames are converted once and never copied.
            fillSample(*bank_.sample(slot + 1), h, stereo ? (right ? &partner : &h) : nullptr,
                       stereo ? (right ? &h : &partner) : nullptr, basePitch, settings);
            slots.emplace(key, std::make_pair(settings, slot));
            // The pair's other half plays from the same slot.
            if (stereo)
                slots.emplace(static_cast<std::uint32_t>(basePitch) << 16 | partnerIndex,
                              std::make_pair(settings, slot));
        }
        next = slot + 1;
        for (int note = zone.lowKey; note <= zone.highKey && note < Instrument::kKeys; ++note)
            insertZoneLayer(instrument_->layers[static_cast<std::size_t>(note)], zone.lowVelocity, zone.highVelocity,
                            slot + 1);
    }
    return 2;
}

void PresetImport::fillSample(DUVorudSample& s, const SF2::SampleHeader& h, const SF2::SampleHeader* left,
                              const SF2::SampleHeader* right, int basePitch, const SlotSettings& settings) {
    // For a right sample the left one speaks for the pair; the frame count stays the zone's own.
    const SF2::SampleHeader& header = left ? *left : h;
    const std::uint32_t frames = h.end - h.start;
    s.clear();
    s.name = SF2::recordName(header);
    SampleData& audio = s.audio;
    audio.filename = s.name;
    const int channels = left ? 2 : 1;
    // Every value is written below: the header's frames, then silence to the guard frames' end.
    if (!audio.buffer.allocateUnfilled(channels, frames + 6)) return;
    audio.buffer.scale = 0.0f;  // integer-range values, as the voices expect of this kind
    audio.channels = channels;
    audio.bits = 16;
    audio.sampleRate = header.sampleRate;
    audio.frames = static_cast<std::int32_t>(frames);
    // Both headers' frames lie in "smpl" (usableHeader), so they are read in place.
    const std::uint8_t* data = file_.smpl->data;
    const SF2::SampleHeader* sources[2] = {left ? left : &h, right};
    for (int c = 0; c < channels; ++c) {
        const SF2::SampleHeader& source = *sources[c];
        const std::uint32_t n = std::min(frames, source.end - source.start);
        float* out = audio.buffer.channel[c];
        convertValues(data + static_cast<std::size_t>(source.start) * 2, out, n);
        std::fill(out + n, out + audio.buffer.capacity, 0.0f);
    }
    audio.speed = settings.speed;
    audio.pitch = basePitch;
    s.globalVolume = settings.globalVolume;
    if (settings.loopMode == 10) {
        s.loop.set(1, settings.loopBegin, settings.loopEnd);
        s.sustain.set(1, settings.loopBegin, settings.loopEnd);
    } else if (settings.loopMode == 11) {
        // Loops while the key is held, then plays on to the end.
        s.sustain.set(1, settings.loopBegin, settings.loopEnd);
    }
    s.vibrato.speed = settings.vibrato.speed;
    s.vibrato.depth = settings.vibrato.depth;
    s.vibrato.rate = settings.vibrato.rate;
}

void PresetImport::instrumentWideValues() {
    const Zone& a = total_;
    Instrument& in = *instrument_;
    // Volume: delay, attack, hold, then decay to the sustain level, each segment curved.
    Envelope& volume = in.envelopes[Instrument::kVolume];
    volume.clear();
    volume.enabled = 2;
    const int t1 = roundTo(a[Zone::kVolDelay]);
    const int t2 = t1 + roundTo(a[Zone::kVolAttack]);
    const int t3 = t2 + roundTo(a[Zone::kVolHold]);
    const double g = std::pow(10.0, a[Zone::kVolSustain] / 20.0);
    volume.insertPoint(0, 0, 0);
    volume.insertPoint(t1, 0, 0);
    volume.insertPoint(t2, 64, 0);
    volume.insertPoint(t3, 64, 0);
    volume.insertPoint(t3 + std::max(roundTo((1.0 - g) * a[Zone::kVolDecay]), 10), roundTo(64.0 * g), 0);
    curveSegments(volume, 0, lastPoint(volume));
    volume.loop.set(1, lastPoint(volume), lastPoint(volume));
    volume.sustain.set(1, lastPoint(volume), lastPoint(volume));
    in.global = 128;
    const double r = a[Zone::kVolRelease] / 20.833334;
    if (r == 0.0) {
        in.newNoteAction = 2;
    } else {
        in.newNoteAction = 3;
        in.fadeOut = std::clamp(roundTo(4096.0 / r), 0, 255);
    }
    const double f = a[Zone::kLfoFrequency];
    if (const double l = a[Zone::kLfoToVolume]; l != 0.0) {
        const int base = lastValue(volume);
        const int begin = lastPoint(volume);
        int t = lastTick(volume);
        volume.insertPoint(t += quarterPeriod(f), roundTo((base - 32) * std::pow(10.0, l / 20.0) + 32), 0);
        volume.insertPoint(t += halfPeriod(f), roundTo((base - 32) * std::pow(10.0, -l / 20.0) + 32), 0);
        volume.insertPoint(t + quarterPeriod(f), base, 0);
        volume.sustain.set(1, begin, lastPoint(volume));
        curveSegments(volume, begin, lastPoint(volume));
        volume.sustain.set(1, begin, lastPoint(volume));
    }
    if (volume.maxValue() > 1.0) {
        const double factor = volume.normalize();
        in.global = std::clamp(roundTo(128.0 / factor), 0, 128);
    }
    volume.computeSlopes();

    // The modulation envelope, shared by the filter and pitch envelopes.
    Envelope modulation;
    const int m1 = roundTo(a[Zone::kModDelay]);
    const int m2 = m1 + roundTo(a[Zone::kModAttack]);
    const int m3 = m2 + roundTo(a[Zone::kModHold]);
    modulation.insertPoint(0, 0, 0);
    modulation.insertPoint(m1, 0, 0);
    modulation.insertPoint(m2, 64, 0);
    modulation.insertPoint(m3, 64, 0);
    modulation.sustain.set(1, lastPoint(modulation), lastPoint(modulation));
    const double sustain = a[Zone::kModSustain];
    const double decay = a[Zone::kModDecay];
    const double release = a[Zone::kModRelease];
    // Without a decay time a sustain the zones give is reached at once (the format's shortest
    // decay); with neither, the envelope holds its peak.
    const bool decays = decay > 0.0 || a.has(Zone::kSustainModEnv);

    const double x = a.cutoff.representative();
    if (a.has(Zone::kFilterFc) && x > 0.0 && x < 20000.0) in.cutoff = filterStepForFrequency(2, static_cast<float>(x));
    Envelope& filter = in.envelopes[Instrument::kFilter];
    int t = m3;
    const double c = a[Zone::kModToCutoff];
    if (c > 0.0) {
        filter.assign(modulation);
        filter.enabled = 2;
        const int e = filterStepForFrequency(2, static_cast<float>(c * x)) - in.cutoff;
        if (decays) {
            t += decay > 0.0 ? std::max(roundTo(sustain * decay / 100.0), 10) : 1;
            filter.insertPoint(t, roundTo((100.0 - sustain) / 100.0 * 64.0), 0);
        }
        filter.sustain.set(1, lastPoint(filter), lastPoint(filter));
        for (int i = 0; i < filter.count; ++i) {
            filter.points[i].value = static_cast<std::uint16_t>(
                std::clamp(roundTo(filter.points[i].value * std::abs(e) / 254.0) + 32, 0, 64));
            filter.points[i].value2 = 32;
        }
        if (e < 0) filter.invertValues();
    } else {
        filter.clear();
        filter.insertPoint(0, 32, 32);
    }
    if (const double k = a[Zone::kLfoToCutoff]; k > 0.0) {
        const int base = lastValue(filter);
        const int fStep = std::clamp(in.cutoff + 4 * base - 128, 0, 127);
        const float hz = filterStepFrequency(2, fStep);
        const int w = filterStepForFrequency(2, static_cast<float>(hz * k));
        const int y = filterStepForFrequency(2, static_cast<float>(hz / k));
        const int begin = lastPoint(filter);
        filter.enabled = 2;
        filter.insertPoint(t += quarterPeriod(f), base + (w - fStep) / 4, 32);
        filter.insertPoint(t += halfPeriod(f), base + (y - fStep) / 4, 32);
        filter.insertPoint(t += quarterPeriod(f), base, 32);
        filter.sustain.set(1, begin, lastPoint(filter));
    }
    // The release point follows the sustain point: on its tick it would take the sustain's place.
    if (c > 0.0) filter.insertPoint(t + std::max(roundTo(release * sustain / 100.0), 1), 32, 32);
    filter.clampValues();
    filter.computeSlopes();
    if (a.has(Zone::kFilterQ)) in.resonance = filterStepForResonance(-a.resonance) >> 3;

    Envelope& pitch = in.envelopes[Instrument::kPitch];
    int u = m3;
    const double p = a[Zone::kModToPitch];
    if (p != 0.0) {
        pitch.assign(modulation);
        pitch.enabled = 2;
        if (decays) {
            u += decay > 0.0 ? roundTo(sustain * decay / 100.0) : 1;
            pitch.insertPoint(u, roundTo((100.0 - sustain) * 64.0 / 100.0), 0);
        }
        pitch.sustain.set(1, lastPoint(pitch), lastPoint(pitch));
        for (int i = 0; i < pitch.count; ++i)
            pitch.points[i].value = static_cast<std::uint16_t>(
                std::clamp(roundTo(pitch.points[i].value * std::fabs(p * 0.02) / 64.0) + 32, 0, 64));
        if (p < 0.0) pitch.invertValues();
    } else {
        pitch.clear();
        pitch.insertPoint(0, 32, 0);
    }
    if (const double q = a[Zone::kLfoToPitch]; q != 0.0) {
        const int base = lastValue(pitch);
        const int begin = lastPoint(pitch);
        pitch.enabled = 2;
        pitch.insertPoint(u += quarterPeriod(f), base + roundTo(0.02 * q), 0);
        pitch.insertPoint(u += halfPeriod(f), base - roundTo(0.02 * q), 0);
        pitch.insertPoint(u += quarterPeriod(f), base, 0);
        pitch.sustain.set(1, begin, lastPoint(pitch));
    }
    // Like the filter's: the release point lies the modulation release (scaled by the sustain)
    // after the pitch envelope's last tick.
    if (p != 0.0) pitch.insertPoint(u + std::max(roundTo(release * sustain / 100.0), 1), 32, 0);
    pitch.clampValues();
    pitch.computeSlopes();
}

}  // namespace

int SF2::collectPresetZones(const File& file, std::uint32_t presetIndex, int filter, std::vector<Zone>& zones) {
    zones.clear();
    if (presetIndex + 1 >= file.presets().count()) return 1;
    return collectZones(file, presetIndex, filter, zones);
}

int Instrument::importSoundFont(Instrument& target, const char* path, DUVorudInstruments& bank, int filter) {
    std::string file = path ? path : "";
    long presetIndex = 0;
    if (const auto at = file.find("::"); at != std::string::npos) {
        presetIndex = std::strtol(file.c_str() + at + 2, nullptr, 10);
        file.resize(at);
    }
    FileBuffer buffer;
    if (!buffer.load(file.c_str())) return 0;
    SF2::File bankFile;
    if (!bankFile.parse(buffer.data, buffer.size) || presetIndex < 0 || presetIndex > 0xFFFFFFF) return 1;
    PresetImport import(bankFile, bank);
    return import.run(target, static_cast<std::uint32_t>(presetIndex), filter);
}

int Instrument::importSoundFont(Instrument& target, const SF2::Bank& source, std::uint32_t preset,
                                DUVorudInstruments& bank, int filter) {
    if (!source.isOpen() || preset > 0xFFFFFFF) return 1;
    PresetImport import(source.file(), bank);
    return import.run(target, preset, filter);
}

}  // namespace TQ
