// The mixer settings of one track column: level, panning, filter, three-band equaliser,
// compressor, reverb send, mute and solo, the channel's own instrument, its polyphony group, name
// and colour. The song keeps 64 of them; each guitar model carries one more.
#pragma once

#include <cstdint>
#include <cstdio>

namespace TQ {

struct FileBuffer;
struct XmlElement;

class Channel {
public:
    static constexpr std::uint32_t kDefaultColour = 0xFFFFFFFF;
    static constexpr std::size_t kNameSize = 12;  // at most 11 characters and a terminator

    /// The defaults of channel 0 (name "Channel 1").
    Channel();
    virtual ~Channel() = default;
    Channel(const Channel&) = default;
    /// Copies every field (the song reader places a channel it has read this way).
    Channel& operator=(const Channel&) = default;
    void assign(const Channel& other) { *this = other; }

    /// The defaults for column n: index and group leader n, name "Channel %d" with n + 1 (cut at
    /// 10 characters). The last nine fields (the aux block) keep their values: only
    /// construction gives them their defaults.
    virtual void reset(int n);

    /// The fields that mark a channel as touched are at their defaults (name, index and group
    /// leader are not looked at).
    bool isDefault() const;
    /// "Channel %d" with `n` + 1, cut to 10 characters, into `out`.
    static void defaultName(char (&out)[kNameSize], int n);
    /// The name is the default name of column `n`.
    bool hasDefaultName(int n) const;

    /// The self-closing `channel` element, indented, with a line break: `index` and `name` always,
    /// every other attribute only when it differs from the value reset() gives it.
    void writeXml(std::FILE* file) const;
    /// Reads a `channel` element: reset to its `index` (absent: 0), then what is present. The
    /// colour's lowest byte (alpha) is forced to 255. Values are not range-checked: the caller
    /// decides where the channel goes. For an opening tag, skips to the closing `channel`;
    /// false when the text ends first.
    bool readXml(FileBuffer& reader, const XmlElement& element);

    std::int32_t index = 0;
    std::int32_t panning = 32;  // 0 left .. 64 right
    std::int32_t volume = 64;
    std::int32_t cutoff = 127;
    std::int32_t resonance = 0;
    std::uint8_t active = 1;  // bit 0 clear = muted (importers write 2 for a muted channel)
    std::uint8_t solo = 0;
    char name[kNameSize] = {};
    std::uint32_t colour = kDefaultColour;  // 0xRRGGBBAA
    std::int32_t instrument = 0;            // 0 = none
    std::int32_t polyphony = 1;             // channels (this one first) that form its group
    std::int32_t groupLeader = 0;           // first channel of the group it belongs to
    // Voice settings the engine reads; not part of the document.
    std::int32_t outputBus = 1;     // 1-based output bus
    std::int32_t depth = 0;         // 0 front .. 64 back
    std::int32_t rotation = 0;      // steps of pi/128
    std::int32_t routingMask = 0;   // output buses 1..16, one bit each
    std::int32_t outputLayout = 2;  // output channels: 1 mono, 2 stereo, up to 8
    std::int32_t slave = 0;  // 1-based channel whose cells override this one's; 0 = none
    std::int32_t chain = 0;  // 1-based channel whose live settings run this one's strip; 0 = none
    float eqlow = 64.0f;
    float eqmid = 64.0f;
    float eqhigh = 64.0f;
    float attack = 5.0f;
    float release = 5.0f;
    float knee = 10.0f;
    float threshold = 60.0f;
    float ratio = 0.0f;
    float gain = 64.0f;
    std::int32_t reverb = -1;  // -1 = no send

    // The aux block: settings of the live mixer that reset() leaves alone. Copied with the
    // channel; not part of the document.
    // The speech settings, in this order: voicing, aspiration, frication, dry, resonance,
    // detune, noise, tone.
    enum Speech : int { kVoicing, kAspiration, kFrication, kDry, kResonance, kDetune, kNoise, kTone, kSpeechSettings };
    float speech[kSpeechSettings] = {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 12000.0f};
    std::uint8_t auxFlag = 0;  // set by the SA effect; part of both default tests (song and guitar)
};

}  // namespace TQ
