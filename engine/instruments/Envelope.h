// Loop regions (shared by envelopes and samples), an instrument's envelopes and the state a
// playing note keeps for each of them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace TQ {

struct Envelope;
struct EnvelopeState;
struct FileBuffer;
struct XmlElement;

struct LoopPosition {
    std::int32_t frame = 0;
    float fraction = 0.0f;  // 0 <= fraction < 1
};

/// In an envelope `begin` and `end` are point indices; in a sample they are frames.
struct LoopRegion {
    std::int32_t type = 0;  // 0 none, 1 forward, 2 ping-pong, 3 reverse
    std::int32_t begin = 0;
    std::int32_t end = 0;
    LoopPosition beginPosition;
    LoopPosition endPosition;

    void clear() { *this = LoopRegion(); }
    /// Type, begin and end, with the positions rebuilt as {begin, 0} and {end, 0}.
    void set(std::int32_t newType, std::int32_t newBegin, std::int32_t newEnd);
    /// Type, begin and end are all 0 (the positions are not looked at).
    bool isEmpty() const { return type == 0 && begin == 0 && end == 0; }

    /// The loop rule of an envelope for a playing note: forward jumps back to `begin` at the
    /// `end` point, ping-pong reflects at both. Does nothing but set the direction forward when
    /// `begin` or `end` is not a point of the envelope.
    void applyToEnvelope(const Envelope& envelope, EnvelopeState& state) const;

    /// Reads `type`, `begin` and `end` (absent ones 0) and rebuilds the positions.
    void readXml(const XmlElement& element);
    /// One self-closing element named `tag` ("loop" or "sustain") with all three attributes.
    void writeXml(std::FILE* file, const char* tag) const;
};

struct EnvelopePoint {
    std::uint16_t tick = 0;   // 0 to 30000
    std::uint16_t value = 0;  // 0 to 64
    float slope = 0.0f;       // value change per tick of the segment ending here; 0 for point 0
    std::uint16_t value2 = 0;  // a second curve on the same ticks
    float slope2 = 0.0f;

    /// A `node` element, neither indented nor followed by a line break.
    void writeXml(std::FILE* file) const;
};

/// What a playing note keeps of one envelope.
struct EnvelopeState {
    float value = 0.0f;
    float value2 = 0.0f;
    float position = 0.0f;  // in ticks
    float step = 0.0f;      // ticks per evaluation
    std::uint8_t voiceFlags = 0;  // the voice engine's own
    std::uint8_t active = 0;      // 0 finished, 1 evaluate value, 2 value and value2
    std::uint8_t direction = 0;   // 0 forward, 1 backward
    std::uint8_t stage = 0;       // 1 held, 3 released, else no loop applies
    std::uint8_t point = 0;       // the point at or before the position
};

struct Envelope {
    static constexpr int kMaxPoints = 32;
    static constexpr int kMaxTick = 30000;
    static constexpr int kMaxValue = 64;

    std::uint8_t enabled = 0;  // 0 off, 1 on, 2 on and snapping to each point passed
    std::uint8_t carry = 0;    // a new note takes over the previous note's state
    LoopRegion loop;           // after release
    LoopRegion sustain;        // while held
    std::array<EnvelopePoint, kMaxPoints> points{};
    std::uint16_t count = 0;

    Envelope() { clear(); }

    /// Flags, both regions and every point's tick and values to 0; no points.
    void clear();
    /// Flags, regions (positions rebuilt), the ticks and values of all points and the count,
    /// then the slopes recomputed.
    void assign(const Envelope& source);
    /// Flags, both regions' type, begin and end, and the count are all 0.
    bool isEmpty() const;

    /// Stores a point in tick order and returns its index, or -1 when 32 points are held.
    /// The tick is limited to 30000 and the values to 0..64; a point already at that tick is
    /// overwritten; the first point of an empty envelope is always at tick 0.
    int insertPoint(int tick, int value, int value2);
    /// Each point's slopes from the previous point. Two points on the same tick make a step:
    /// the segment between them has slope 0 rather than an infinite one.
    void computeSlopes();
    /// value = 64 - value for every point (slopes are left as they are).
    void invertValues();
    /// Both values of every point at most 64.
    void clampValues();
    /// The highest point value; 0 without points.
    double maxValue() const;
    /// Scales the point values so that the highest becomes 64 (values and second values then
    /// limited to 64) and returns the factor; 1, nothing changed, when the highest is 0.
    double normalize();

    /// The outputs at the state's position, then the position moved by one step (with the
    /// sustain loop while held and the loop after release); a released note without a loop
    /// finishes at the last point. The voice engine calls it on the audio thread: it neither
    /// allocates nor blocks.
    void advance(EnvelopeState& state) const;

    /// Reads an `envelope` element whose start tag was just read: flags, then `node`, `loop`
    /// and `sustain` children up to `</envelope>` (true) or the end of the text (false). Nodes
    /// beyond 32 are dropped.
    bool readXml(FileBuffer& reader, XmlElement& element);
    /// The `envelope` element; nothing when the envelope is empty.
    void writeXml(std::FILE* file) const;
};

}  // namespace TQ
