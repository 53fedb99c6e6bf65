// Runs byte-chosen selection edits over a 64 x 256 pattern at speeds 0, 1 and 200 (one tick, one,
// and the most a row shows), with byte-chosen channel groups (polyphony 0 and negative
// included). After every edit the corners of an active selection lie inside the pattern, and
// every row cell keeps a sub-row list in ascending order of numbers 1 to 63.
#include "engine/cells/Cell.h"
#include "engine/cells/Channel.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Aborts on a cell at or past the pattern's row count, or on a sub-row list out of order. Because
// previous starts at 0 and the comparison is strict, sub-row 0 and duplicates fail as well as
// descending numbers.
void checkPattern(const TQ::Pattern& p) {
    for (const auto& t : p.tracks) {
        if (!t) continue;
        // Scans up to kMaxRows rather than rowCount(), so that a cell left beyond the pattern's
        // end is found.
        for (int r = 0; r < TQ::kMaxRows; ++r) {
            const TQ::DUVorudRow* cell = t->findCell(r);
            if (!cell) continue;
            check(r < t->rowCount());
            int previous = 0;
            if (const auto* list = cell->subrows())
                for (const TQ::DUVorudSubrow& s : *list) {
                    check(s.index > previous && s.index <= TQ::kMaxSubrow);
                    previous = s.index;
                }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 4;
    constexpr std::size_t kStep = 9;
    // Four setup bytes, then at most 12 edits of 9 bytes, so 112 bytes at most. An incomplete last
    // edit is ignored by the loop.
    if (size < kHead || size > kHead + 12 * kStep) return 0;
    static const int kSpeeds[] = {0, 1, 200};
    auto pattern = std::make_unique<TQ::Pattern>();
    pattern->setRowCount(256);
    std::array<TQ::Channel, TQ::kChannels> channels;
    for (int c = 0; c < TQ::kChannels; ++c) channels[static_cast<std::size_t>(c)].reset(c);
    // The signed cast gives negative polyphony: byte 0xFF becomes -1 here. The shift below works
    // on the unsigned byte, so it gives 0 to 31, and it wins when both lines pick the same
    // channel.
    channels[static_cast<std::size_t>(data[1] % 64)].polyphony = static_cast<std::int8_t>(data[2]);
    channels[static_cast<std::size_t>(data[3] % 64)].polyphony = static_cast<std::int8_t>(data[2] >> 3);

    TQ::Selection s;
    s.channels = channels.data();
    s.bindPattern(pattern.get());
    s.setSubRowCounts(kSpeeds[data[0] % 3]);
    // The pattern is kept between steps, so each edit works on what the earlier ones left.
    for (std::size_t at = kHead; at + kStep <= size; at += kStep) {
        const std::uint8_t* op = data + at;
        // Corners a little outside the pattern too: channels -4..67, rows -8..263.
        s.firstTrack = op[1] % 72 - 4;
        s.lastTrack = op[2] % 72 - 4;
        // Bit 3 of op[7] cancels the -8, so about half the inputs can start above row 0. With
        // op[3] = 0 and op[7] = 2 the row is -6; with op[7] = 10 it is 2.
        s.firstRow = op[3] + (op[7] & 7) - 8 + ((op[7] & 8) ? 8 : 0);
        s.lastRow = op[4] + ((op[7] >> 4) & 7);
        s.firstSubRow = op[5] % 70;
        s.lastSubRow = op[6] % 70;
        s.setActive(true);
        s.normalise();
        // The selection may be inactive after normalise(), and its corners are then not checked.
        // The edit below runs either way.
        if (s.active()) {
            check(s.firstTrack >= 0 && s.firstTrack <= s.lastTrack && s.lastTrack < TQ::kChannels);
            check(s.firstRow >= 0 && s.firstRow <= s.lastRow && s.lastRow < pattern->rowCount());
            check(s.lastSubRow >= 0 && s.lastSubRow < s.subRowsInRow(s.lastRow));
        }
        // One byte supplies the field bit, the signed amount and the flag: 0xFF gives mask 128,
        // amount -1 and flag 1.
        const int mask = 1 << (op[8] % 8);
        const int amount = static_cast<std::int8_t>(op[8]);
        switch (op[0] % 12) {
            case 0:
                s.setValue(TQ::SelectionField::kPitch, amount + 60, op[8] & 1);
                break;
            case 1:
                s.setValue(mask, amount, op[8] & 1);
                break;
            case 2:
                s.offset(mask, amount);
                break;
            case 3:
                s.clear(mask == 128 ? 129 : mask, op[8] & 1);
                break;
            case 4:
                s.amplify(amount / 16.0);
                break;
            case 5:
                s.interpolateRows(mask);
                break;
            case 6:
                s.interpolateSubRows(mask);
                break;
            case 7:
                s.doubleLength();
                break;
            case 8:
                s.halveLength();
                break;
            case 9: {
                TQ::Position cursor;
                cursor.track = static_cast<std::int16_t>(op[8] % 64);
                cursor.row = static_cast<std::int16_t>(op[7]);
                cursor.subrow = static_cast<std::int16_t>(op[5] % 8);
                // Swaps within the same pattern, so the two areas can overlap.
                s.swapWith(*pattern, cursor);
                break;
            }
            case 10:
                // Takes the raw byte, 0 to 255, where amount would be -128 to 127.
                s.setValue(TQ::SelectionField::kVolume, op[8], true);
                break;
            default:
                s.offset(TQ::SelectionField::kPitch, amount);
                break;
        }
        checkPattern(*pattern);
        if (s.active()) {
            check(s.lastRow < pattern->rowCount() && s.lastTrack < TQ::kChannels);
        }
    }
    return 0;
}
