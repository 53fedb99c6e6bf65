// Builds a pattern, a live channel table and a selection from arbitrary bytes and writes the
// three score layouts: steps 0-256, any pickup, markers and instrument numbers, annotation texts
// of any bytes, selections past the edges. Every text must stay under 1 MB with its brackets,
// braces and parentheses balanced outside quoted texts.
#include "engine/model/Annotation.h"
#include "engine/cells/Cell.h"
#include "engine/cells/Channel.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"
#include "engine/cells/Track.h"
#include "ui/score/Layouts.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Decodes the input front to back. Past the end every read gives 0, so a short input still fills
// all the settings, and a count read there is 0 and ends its loop at once.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::int32_t i32() {
        // Assembled unsigned, low byte first, so a high byte of 128 or more shifts without signed
        // overflow. The bytes 1, 2, 0, 0 give 513.
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Brackets, braces and parentheses nest and close outside quoted texts (where \" and \\ escape).
bool balanced(const std::string& text) {
    // One count for each kind of bracket. A closer that takes its count below zero fails at once,
    // so ")(" is refused although its counts end at zero.
    int depth[3] = {0, 0, 0};
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Steps over the escaped character, so \" does not end the text. A backslash at the
            // very end leaves the text open, and the final test refuses it.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        switch (c) {
        case '"': quoted = true; break;
        case '[': ++depth[0]; break;
        case ']': if (--depth[0] < 0) return false; break;
        case '{': ++depth[1]; break;
        case '}': if (--depth[1] < 0) return false; break;
        case '(': ++depth[2]; break;
        case ')': if (--depth[2] < 0) return false; break;
        default: break;
        }
    }
    return !quoted && depth[0] == 0 && depth[1] == 0 && depth[2] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    static auto pattern = std::make_unique<TQ::Pattern>();
    static std::array<TQ::Channel, 64> channels;
    // The pattern outlives the call, so it is cleared before anything is written to it. The sum is
    // an int: a byte of 255 gives 256, and 0 is never passed.
    pattern->clear(1 + in.byte());
    pattern->majorStep = in.u16() % 257;
    pattern->minorStep = in.u16() % 257;
    pattern->anacrusis = in.i32();
    // The table is static too; the reset keeps channels set by an earlier input from reaching this
    // one.
    for (int i = 0; i < 64; ++i) channels[static_cast<std::size_t>(i)].reset(i);
    for (int n = in.byte() % 8; n > 0; --n) {
        TQ::Channel& c = channels[in.byte() % 64];
        c.active = in.byte();
        c.instrument = in.i32();
    }
    // The casts to signed 16 bits let positions go negative: 0xFFFF becomes -1.
    TQ::Selection selection = TQ::Selection::of(0, static_cast<std::int16_t>(in.u16()), static_cast<std::int16_t>(in.u16()),
                                                static_cast<std::int16_t>(in.u16()), static_cast<std::int16_t>(in.u16()));
    selection.flag = in.byte() & 1 ? TQ::Selection::kSet : TQ::Selection::kCleared;
    selection.source = pattern.get();
    selection.channels = in.byte() & 1 ? channels.data() : nullptr;
    const int highlight = static_cast<std::int16_t>(in.u16());
    const bool playing = in.byte() & 1;
    const std::uint8_t filterKind = in.byte();
    TQ::Score::Selection filter;
    // Bit 1 zeroes up to eight channel and eight instrument entries; bit 0 decides later whether
    // the layouts get the filter at all. So 2 passes a changed filter, 0 an untouched one, and 3
    // reads the entries but passes null.
    if (filterKind & 2) {
        for (int i = 0; i < 8; ++i) {
            filter.channels[in.byte() % 64] = 0;
            filter.instruments[in.u16() % 262] = 0;
        }
    }
    for (int n = in.byte() % 8; n > 0; --n) {
        TQ::Annotation a;
        a.start.track = static_cast<std::int16_t>(in.byte() % 64);
        a.start.row = in.byte();
        a.end.track = a.start.track;
        // The end row is read on its own, so it may lie before the start row.
        a.end.row = in.byte();
        // Up to 23 bytes of any value, quotes, backslashes and zeros included, which the layouts
        // must write without upsetting the quoting that balanced() follows.
        for (int k = in.byte() % 24; k > 0; --k) a.text += static_cast<char>(in.byte());
        // Appended in input order, with no sorting by position.
        pattern->annotations.items.push_back(a);
    }
    // Each pass takes at least the track byte, so the loop ends. A full record is 7 bytes: track,
    // row, two of pitch, two of instrument and the command.
    while (!in.empty()) {
        TQ::Track* track = pattern->track(in.byte() % 64);
        TQ::DUVorudRow* cell = track ? track->row(in.byte()) : nullptr;
        // The values are read before the cell is tested, so a row that does not exist still uses
        // up its value bytes and they are not taken for the next record.
        const std::uint16_t pitch = in.u16();
        const std::int16_t instrument = static_cast<std::int16_t>(in.u16());
        const char command = static_cast<char>(in.byte());
        if (!cell) continue;
        cell->pitch = pitch;
        cell->instrument = instrument;
        cell->effect.command = command;
    }

    // One format per layout for the whole run, as a score pane keeps its format.
    static TQ::Score::Full full;
    static TQ::Score::Interactive interactive;
    static TQ::Score::Piano piano;
    for (TQ::Score::Format* format : {static_cast<TQ::Score::Format*>(&full), static_cast<TQ::Score::Format*>(&interactive),
                                      static_cast<TQ::Score::Format*>(&piano)}) {
        format->filter = filterKind & 1 ? nullptr : &filter;
        format->setSource(highlight, playing);
        // A new stream for each layout, so the size limit and the balance hold for each text
        // alone.
        TQ::Score::Stream out;
        format->writeStaves(selection, 400, 300, out);
        if (out.str().size() >= (1u << 20) || !balanced(out.str())) std::abort();
    }
    return 0;
}
