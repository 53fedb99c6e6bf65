// Live detection messages as a detector (or anyone on the link) may send them: each line of the
// input is one message for the live scene, and after each the live labels are written into a
// pattern whose annotations the input's first bytes place. Whatever arrives, the groups stay
// finite and every cell written holds values a cell may hold.
#include "engine/cells/Track.h"
#include "engine/model/Annotation.h"
#include "engine/model/Pattern.h"
#include "ui/visuals/vision/Vision.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const char* const kLabels[] = {"Persons", "Person", "Bag", "persons", "BAG", "Train"};

void check(bool holds) {
    if (!holds) std::abort();
}

void checkCells(const TQ::Pattern& pattern) {
    for (int t = 0; t < 64; ++t) {
        const TQ::Track& track = pattern.trackAt(t);
        for (int r = 0; r < track.rowCount(); ++r) {
            const TQ::DUVorudRow* cell = track.findCell(r);
            if (!cell) continue;
            check(cell->pitch == TQ::Pitch::kEmpty || cell->pitch <= 119);
            check(cell->volume >= -1 && cell->volume <= 64);
            check(cell->panning >= -1 && cell->panning <= 64);
            check(TQ::effectDigit(cell->effect.high) >= 0 && TQ::effectDigit(cell->effect.low) >= 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte: how many annotations (0-7), each from four bytes: label, track, rows.
    std::size_t at = 0;
    auto pattern = std::make_unique<TQ::Pattern>();
    const int labels = size > 0 ? data[at++] % 8 : 0;
    if (size > at) pattern->setRowCount(data[at++]);
    for (int i = 0; i < labels && at + 4 <= size; ++i, at += 4) {
        TQ::Annotation a({static_cast<std::int16_t>(data[at + 1] % 70), 0, static_cast<std::int16_t>(data[at + 2]), 0},
                         kLabels[data[at] % 6]);
        a.end = {static_cast<std::int16_t>(data[at + 1] % 70), 0, static_cast<std::int16_t>(data[at + 3]), 0};
        pattern->annotations.insertSorted(a);
    }
    auto vision = std::make_unique<TQ::AI::Vision<TQ::AI::LiveScene>>();
    while (at < size) {
        std::size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        vision->process(data + at, end - at);
        for (int s = 0; s < TQ::AI::Scene::kSlots; ++s) {
            const TQ::AI::Detection& d = vision->live().slot(s);
            check(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.weight));
        }
        if (vision->fresh()) TQ::AI::writeLiveVisionLabels(*pattern, vision->live());
        checkCells(*pattern);
        at = end + 1;
    }
    return 0;
}
