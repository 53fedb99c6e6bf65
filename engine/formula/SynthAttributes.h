// The synthesizer, its global effects and the channels as cell code reaches them through object
// attribute paths: the attribute tables (a key built from the path's names, the parameter it
// stands for), the lookup, the reads and writes of parameters, the preset rows that code loads
// into a patch's components, and the member functions init, load, store and say.
//
// The language sits below the sound engine: it sees the synthesizer only through `CodeSynth`,
// which the engine's synthesizer implements and binds into the formula context.
#pragma once

#include "engine/instruments/SynthParameters.h"

#include <cstdint>
#include <string_view>

namespace TQ::Formula {

/// The synthesizer as code sees it. Every call runs under the song's lock, like all code.
class CodeSynth {
public:
    virtual ~CodeSynth() = default;
    /// The working patch that channel 0..63 plays; 128 or more when it has none.
    virtual int channelPatch(int channel) const = 0;
    /// Patch parameter `index` (0..88, the patch table's order) of working patch 0..127.
    virtual float* patchParameter(int patch, int index) = 0;
    /// Global parameter 0..21.
    virtual float* globalParameter(int index) = 0;
    /// The patch's modulation matrix: kModulations entries and their count.
    virtual V2::Modulation* modulations(int patch, std::int32_t*& count) = 0;
    /// Bank patch `bank` (0..127) into working patch `patch`, with the sweep patch's adjustment.
    virtual bool loadProgram(int patch, int bank) = 0;
    /// The default patch into working patch `patch`.
    virtual void resetProgram(int patch) = 0;
    /// Notes render through their channel's effect chain in stereo (1) or bare in mono (0).
    virtual void setChannelMode(bool on) = 0;
    /// Translates `text` and gives the phrase to the speech voice of channel record `channel`,
    /// or of every record for a negative channel; nothing for an empty text.
    virtual void say(int channel, const char* text) = 0;
};

/// Which table an attribute row belongs to.
enum class AttributeTable : std::uint8_t { globals, patch, channel };

/// One row of an attribute table: the key its path's names make (the names after the object,
/// one byte each, ending at bit 8) and the parameter it stands for.
struct AttributeDescriptor {
    std::uint32_t key = 0;
    AttributeTable table = AttributeTable::patch;
    std::int16_t index = -1;  // the parameter's number in its table
    std::string_view name;

    /// An LFO parameter: preset numbers of the oscillator waves stand for the LFO waves.
    bool isLfo() const {
        std::uint32_t first = key;
        while (first > 0xFF) first >>= 8;
        return table == AttributeTable::patch && (first == 10 || first == 11);
    }
};

inline constexpr int kGlobalAttributes = 22;
inline constexpr int kPatchAttributes = V2::kPatchParameters;  // 89
inline constexpr int kChannelAttributes = 28;                  // codes 33..60

/// The attribute tables, built once from the parser's object names.
const AttributeDescriptor* globalAttributes();
const AttributeDescriptor* patchAttributes();
const AttributeDescriptor* channelAttributes();

/// The code of an object name of the parser's synthesizer table (`osc1` 1, `synth` 64, ...);
/// -1 for names it lacks.
int synthNameCode(std::string_view name);

/// The object code of a path: its most significant non-zero byte; 0 for an empty path.
int firstCode(std::uint32_t path);

/// The key of a path, or 0 when the path has no names after the object.
std::uint32_t attributeKey(std::uint32_t path);

/// Finds the attribute an object path names. Raises "Synth not initialised." without a
/// synthesizer, "Channel has no active synthesiser." for a synthesizer channel without a patch
/// and the channel messages for channel objects. Null when the path names no parameter (a
/// channel attribute gives its descriptor but no value).
float* findObjectAttribute(double attribute, const AttributeDescriptor** descriptor);

/// A preset value's numbers (160..201): the count and the numbers; count 0 for other codes.
struct PresetRow {
    std::uint8_t count = 0;
    std::uint8_t numbers[8] = {};
};
PresetRow presetRow(int code);

/// LFO parameters take the oscillator preset names as their own waves: 160..165 become
/// 160, 194, 191, 192, 193, 195; other values stay.
int remapSynthParameterIndex(const AttributeDescriptor& descriptor, int value);

/// Assignment to an object path (the `set` operator's object case); the result of `set`.
double assignObject(double left, double right);
/// A member function (init, load, store, say) applied to an object; null.
double applyMemberFunction(double object, std::uint32_t function);
/// "<<" on a synthesizer destination with source number `source` (0..13).
double modulateSynth(double destination, double source, int sourceNumber);

}  // namespace TQ::Formula
