// Services the built-ins, operators and result stores share: finding or creating the cell an
// address names, the search for the previous or next used cell, channel attributes, object
// attributes, and small conversions (instrument labels, field masks, chord notes).
//
// Address decoding itself is DUVorudParser::decodeAddress (declared with the parser, defined
// in CellAccess.cpp).
#pragma once

#include "engine/formula/FormulaContext.h"
#include "engine/formula/TypedValue.h"

#include <cstdint>

namespace TQ {
class Channel;
class DUVorudSubrow;
class Pattern;
}  // namespace TQ

namespace TQ::Formula {

//--------------------------------------------------------------------------------------------------
// Ramps. `to` of two plain numbers makes a range value whose rows hold the two numbers. Bit 50 of
// the value (payload bit 42, above every field of a range) marks it, so it never reads as the
// cells of track 0: a ramp is two numbers, not an address, and decodeAddress refuses it.

inline constexpr std::uint64_t kRampFlag = std::uint64_t{1} << 42;

inline bool isRamp(double v) { return isRange(v) && (payloadOf(v) & kRampFlag) != 0; }
double rampValue(int start, int end);

/// The cell code of a position as the access pairs record it.
std::uint32_t accessCode(int track, int row, int subRow, int kind);

//--------------------------------------------------------------------------------------------------
// Addresses.

/// An address or range decoded against the pattern being evaluated (or the one it names).
struct DecodedAddress {
    CellAddress first;
    CellAddress last;
    Pattern* pattern = nullptr;
};

/// Decodes `value`; raises `message` when it is no address or names no pattern.
DecodedAddress decodeAddressOr(double value, const char* message);

//--------------------------------------------------------------------------------------------------
// Cells.

/// The cell an address names in `pattern`, created when missing (the track sized to the
/// pattern's rows, a missing sub-row inserted empty in order). Records the access (effect kind
/// with `effect`) when the pattern is the one being evaluated. Raises "Address out of range."
/// for a track of 64 or more, a row at or past the pattern's row count (such cells never
/// exist) or a sub-row number above 63.
DUVorudSubrow& cellForWrite(const CellAddress& address, Pattern& pattern, bool effect);
/// The same on the pattern being evaluated; "Internal Error ('cell')." without one.
DUVorudSubrow& cellForWriteHere(const CellAddress& address, bool effect);
/// Creates nothing: a missing track, row or sub-row reads as the shared empty cell.
const DUVorudSubrow& cellForRead(const CellAddress& address, const Pattern& pattern, bool effect);

/// From the current cell, the nearest row above (findLast) or below (findNext) of the current
/// track whose cell has the property (0 any content, 1 pitch, ... 9 code); the address of that
/// cell with the property, or none. "Internal Error ('last')." / "('next')." without a pattern.
double findLast(int property);
double findNext(int property);

//--------------------------------------------------------------------------------------------------
// Channels.

/// The channel record the language writes: the current playback slot's when one is current,
/// else the song's, else the live mixer copy; null when none exists or the channel is not 0-63.
Channel* channelRecord(int channel);
/// Writes one channel attribute (codes 33-60) with its clamping rules; false when nothing was
/// written. Raises "Channel colour is read-only." for colour and level.
bool writeChannelAttribute(Channel& channel, int channelIndex, double value, int code);
/// Reads one channel attribute. Raises "Channel out of range ($POS$)." for channels above 63
/// and "Property not supported for channel." for group codes and codes outside 32-60.
double readChannelAttribute(int channel, int code, double self);
/// A channel attribute value (tag 0x05).
double channelAttributeValue(int channel, int code);
inline int channelOf(double attribute) { return static_cast<int>((payloadOf(attribute) >> 8) & 0xFF); }
inline int channelCodeOf(double attribute) { return static_cast<int>(payloadOf(attribute) & 0xFF); }

//--------------------------------------------------------------------------------------------------
// Object attributes (synthesiser, guitars, channels).

/// Reads an object attribute's current value; installed as the typed values' attribute reader.
/// Raises "Synth not initialised." while the context has no synthesiser.
double readObjectAttributeValue(double attribute);

//--------------------------------------------------------------------------------------------------
// Conversions.

/// The song's instrument labelled by a two-character string, as its index + 1; else 0.
int instrumentByLabel(double value);
/// The field mask (flags of the cell's field groups) a property selector stands for.
int fieldMaskOf(double selector);
/// The range value of six bytes: first track, first row, last track, last row, pattern, property.
double rangeWithProperty(int firstTrack, int firstRow, int lastTrack, int lastRow, int pattern, int property);
/// The chord note nearest to a pitch (ties broken at random), or -1 for a chord without root.
int nearestChordNote(const Chord& chord, int pitch, bool octaveWise);
/// A uniformly chosen set bit, counted from the top (bit 31 = 0); -1 for an empty mask.
int randomSetBit(std::uint32_t mask);

/// A colour 0xRRGGBBAA from one value (its four bytes), three (red, green, blue; alpha 255) or
/// four numbers, each rounded. Raises the language's colour messages for other forms.
std::uint32_t colourFromArguments(const double* values, int count);
/// Sets one channel's byte of a 64-entry table, or all of them for channel -1.
void setChannelFlags(std::uint8_t (&table)[64], int channel, std::uint8_t flag);
/// A tuning ratio: 1 to 2 as it is, anything else cents; 1 for values that are not finite.
double tuningRatio(double x);

/// The tuning's pitch-name table: 263 entries of 26 three-byte names (a 16-bit note code and
/// a character).
inline constexpr int kPitchNameEntries = 263;
inline constexpr int kPitchNameEntrySize = 78;
using PitchNameTable = std::uint8_t[kPitchNameEntries][kPitchNameEntrySize];
/// Twelve names, each twice in a row, then the first twice more; entry 0 fills every entry.
void setPitchNames(PitchNameTable& table, const std::uint8_t (&names)[12][3], int entry);

/// The orderings of the sorting built-in: whether a comes before b by one property.
enum class CellOrder { Pitch, Instrument, Volume, Panning, Depth, Effect, EffectType, EffectParameter };
bool cellBefore(CellOrder order, const DUVorudSubrow& a, const DUVorudSubrow& b);

/// A chord grown from a seed's palette (seeds 0-5) and a root; raises "Invalid seed." and
/// "Chord generation failed.".
Chord chordFromSeed(int root, int seed);

}  // namespace TQ::Formula
