/*
 * Handles texts attached to rectangles of tracks and rows: their ordering, hit tests, widening to
 * whole channel groups, and the list that holds them. Lookups scan the list from the front, so its
 * order decides which of several overlapping annotations is found. Pointers they return point into
 * the list and do not survive an insertion or a clear.
 */
#include "engine/model/Annotation.h"

#include "engine/cells/ModelLimits.h"

#include <algorithm>
#include <array>
#include <utility>

namespace TQ {

Annotation::Annotation(Position at, std::string newText) : start(at), end(at), text(std::move(newText)) {
    start.column = 0;
    end.column = 0;
}

// Compares row before track, so row 4 on track 7 sorts ahead of row 5 on track 0; the end corner
// only breaks ties.
bool Annotation::before(const Annotation& a, const Annotation& b) {
    auto key = [](const Annotation& x) {
        return std::array<int, 8>{x.start.row, x.start.subrow, x.start.track, x.start.column,
                                  x.end.row,   x.end.subrow,   x.end.track,   x.end.column};
    };
    return key(a) < key(b);
}

// Both corners are inclusive; subrow and column play no part.
bool Annotation::contains(const Position& p) const {
    return start.track <= p.track && p.track <= end.track && start.row <= p.row && p.row <= end.row;
}

bool Annotation::fitToChannelGroups(std::span<const std::int32_t> polyphony) {
    // The groups as the channel walk builds them: a leader's polyphony claims the following
    // channels, up to the last one.
    std::array<int, kTracksPerPattern> first{}, last{};
    const int channels = std::min<int>(static_cast<int>(polyphony.size()), kTracksPerPattern);
    int p = 0;
    for (; p < channels;) {
        // At least 1 keeps the walk advancing, and the upper bound keeps the group inside the
        // arrays. Polyphony {3, 1, 1, 2, 1} gives groups 0-2 and 3-4, so an annotation on tracks
        // 1-3 widens to 0-4; values inside a group are skipped.
        int n = std::clamp<std::int32_t>(polyphony[p], 1, kTracksPerPattern - p);
        for (int c = p; c < p + n; ++c) {
            first[c] = p;
            last[c] = p + n - 1;
        }
        p += n;
    }
    for (; p < kTracksPerPattern; ++p) first[p] = last[p] = p;

    bool changed = false;
    // Tracks out of range are left alone, as they cannot index the table. The start only ever
    // moves left and the end right.
    if (start.track >= 0 && start.track < kTracksPerPattern && first[start.track] != start.track) {
        start.track = static_cast<std::int16_t>(first[start.track]);
        changed = true;
    }
    if (end.track >= 0 && end.track < kTracksPerPattern && last[end.track] != end.track) {
        end.track = static_cast<std::int16_t>(last[end.track]);
        changed = true;
    }
    return changed;
}

Annotation* Annotations::findAt(const Position& p) {
    for (Annotation& a : items)
        if (a.start.track == p.track && a.start.row == p.row) return &a;
    return nullptr;
}

// An annotation starting exactly at the cell wins over an earlier one that merely covers it.
std::vector<Annotation>::iterator Annotations::at(const Position& p) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const Annotation& a) { return a.start.track == p.track && a.start.row == p.row; });
    if (it != items.end()) return it;
    return std::find_if(items.begin(), items.end(), [&](const Annotation& a) { return a.contains(p); });
}

Annotation* Annotations::find(const Position& p) {
    auto it = at(p);
    return it == items.end() ? nullptr : &*it;
}

Annotation* Annotations::findOverlapping(const Position& from, const Position& to) {
    // The corners may come in any order. Touching counts as overlap: rows 4-8 meet rows 8-10.
    int t0 = std::min(from.track, to.track), t1 = std::max(from.track, to.track);
    int r0 = std::min(from.row, to.row), r1 = std::max(from.row, to.row);
    for (Annotation& a : items)
        if (a.start.track <= t1 && a.end.track >= t0 && a.start.row <= r1 && a.end.row >= r0) return &a;
    return nullptr;
}

Annotation* Annotations::findByText(const std::string& text) {
    for (Annotation& a : items)
        if (a.text == text) return &a;
    // A second pass, so an exact match anywhere beats an earlier one differing in case. Only A-Z
    // are folded; other bytes must be equal.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (Annotation& a : items)
        if (std::ranges::equal(a.text, text, {}, lower, lower)) return &a;
    return nullptr;
}

void Annotations::insertSorted(const Annotation& annotation) {
    // This also finds an annotation that only covers the new start, and that one is then replaced
    // whole.
    auto it = at(annotation.start);
    if (it != items.end())
        *it = annotation;
    else
        items.push_back(annotation);
    // Needed after a replacement too, since the new start may differ from the old.
    std::stable_sort(items.begin(), items.end(), Annotation::before);
    set(1);
}

void Annotations::clear() {
    items.clear();
    set(1);
}

}  // namespace TQ
