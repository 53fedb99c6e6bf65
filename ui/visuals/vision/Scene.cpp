/*
 * Sorts one frame's records into lists by class, reduces the people to a few groups and writes
 * lists and groups into pattern cells. process() fills and sorts the lists and ends in reduce(),
 * which has merge() fill the slots. Two people lists take turns as current, so the previous
 * frame's people are still there to be pooled; pooling uses up that older list, which the next
 * process() empties. The label writers at the end only read the scene.
 */
#include "ui/visuals/vision/Scene.h"

#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/model/Annotation.h"
#include "engine/model/Pattern.h"
#include "ui/visuals/vision/DetectionClasses.h"
#include "ui/visuals/vision/DetectionRecord.h"

#include <algorithm>
#include <cmath>

namespace TQ::AI {

namespace {

// Pairs at least this far apart (squared, in frame widths) never merge.
constexpr double kFarthestMerge = 2.0;

// Only x counts, so two people one above the other are at distance 0 and among the first to merge.
double distance(const Detection& a, const Detection& b) { return (b.x - a.x) * (b.x - a.x); }

// A value bounded to lo..hi; lo for a value that is not a number.
double bounded(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

void byWeight(DetectionList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Detection& a, const Detection& b) { return a.weight > b.weight; });
}

// One entry into a cell: its pitch and effect value from x, its panning from y; the effect
// letter and the other fields stay.
void writeEntry(DUVorudRow& cell, const Detection& d, int volume) {
    const double x = bounded(d.x, 0.0, 1.0);
    const double y = bounded(d.y, 0.0, 1.0);
    // An x of 0.5 gives pitch 60; 1.0 gives 120, one past the range, and is held at 119.
    cell.pitch = static_cast<std::uint16_t>(std::clamp(static_cast<int>(x * 120.0), 0, 119));
    cell.effect.setValue(static_cast<int>(x * 255.0 + 0.5));
    cell.panning = static_cast<std::int16_t>(static_cast<int>(y * 64.0 + 0.5));
    cell.volume = static_cast<std::int16_t>(volume);
}

void clearEntry(DUVorudRow& cell) {
    cell.pitch = Pitch::kEmpty;
    cell.volume = -1;
    cell.panning = -1;
    cell.effect.setValue(0);
}

// The annotation's first track (made when missing), or null outside the pattern's tracks.
Track* firstTrack(Pattern& pattern, const Annotation& annotation) { return pattern.track(annotation.start.track); }

void writeCount(Track& track, int row, std::size_t count) {
    if (DUVorudRow* cell = track.row(row)) cell->effect.setValue(static_cast<int>(std::min<std::size_t>(count, 255)));
}

}  // namespace

// A frame list needs double room because reduce() can append a full current frame to a full
// previous one; the merge arrays match that pool.
Scene::Scene() {
    for (DetectionList& f : frames_) f.reserve(2 * kFrameCapacity);
    for (DetectionList& l : lists_) l.reserve(kFrameCapacity);
    nearest_.resize(2 * kFrameCapacity);
    gap_.resize(2 * kFrameCapacity);
}

void Scene::process(const char* records, std::size_t count) {
    current_ ^= 1;
    DetectionList& people = frames_[current_];
    people.clear();
    for (DetectionList& l : lists_) l.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const RecordFields r = readRecord(records + i * kRecordCell);
        if (!r.valid) continue;
        const Detection d{r.kind, r.x, r.y, 0.0, r.w * r.h * 100.0};
        DetectionList* target = nullptr;
        if (r.kind == 0) target = &people;
        else if (const int l = listFor(r.kind); l >= 0) target = &lists_[static_cast<std::size_t>(l)];
        // The limit applies in record order, before the sort, so a heavy box that comes late in an
        // overfull frame is left out.
        if (target && target->size() < kFrameCapacity) target->push_back(d);
    }
    for (DetectionList& l : lists_) byWeight(l);
    reduce();
}

void Scene::reduce() {
    DetectionList& people = frames_[current_];
    byWeight(people);
    double factor = 4.0;
    if (people.size() < static_cast<std::size_t>(kSlots)) {
        merge(people, kSlots);  // at most four: nothing merges, the list stays as it is
    } else {
        // The previous frame's people (the other list) pooled with this frame's.
        DetectionList& pooled = frames_[current_ ^ 1];
        // Appending to the older list leaves frame() unmerged for the labels. A second reduce()
        // without a process() between would pool this frame's people twice.
        pooled.insert(pooled.end(), people.begin(), people.end());
        merge(pooled, kSlots);
        // The pool holds two frames' weight, so half the factor keeps groups on about the same
        // scale as an unpooled frame.
        factor = 2.0;
    }
    for (Detection& s : slots_) {
        s.weight *= factor;
        // writeClusters() rounds the weight to a volume; the floor of 1 keeps a tiny group from
        // being written as volume 0.
        if (s.weight > 0.0 && s.weight < 1.0) s.weight = 1.0;
    }
}

// A nearest_ equal to count means that no later entry is near enough, and gap_[i] then holds
// nothing to rely on. The strict comparison leaves a tie with the lowest index.
void Scene::findNearest(const DetectionList& e, int count, int i) {
    nearest_[i] = count;
    for (int j = i + 1; j < count; ++j)
        if (const double d = distance(e[i], e[j]); d < (nearest_[i] == count ? kFarthestMerge : gap_[i]))
            gap_[i] = d, nearest_[i] = j;
}

// Entry j has new contents, so it may now be nearer to i than the one on record. A tie goes to the
// lower index, as in findNearest(), which keeps the result equal to a full search.
void Scene::offer(const DetectionList& e, int count, int i, int j) {
    if (j <= i || j >= count) return;
    const double d = distance(e[i], e[j]);
    if (nearest_[i] == count ? d < kFarthestMerge : (d < gap_[i] || (d == gap_[i] && j < nearest_[i])))
        gap_[i] = d, nearest_[i] = j;
}

void Scene::merge(DetectionList& e, int target) {
    // Slots left unfilled keep weight 0, which the writers and the overlay take as empty.
    slots_.fill(Detection{});
    if (e.empty() || target <= 0) return;
    int count = static_cast<int>(e.size());
    if (count > target) {
        if (nearest_.size() < e.size()) {
            nearest_.resize(e.size());
            gap_.resize(e.size());
        }
        // Each entry keeps its nearest later entry, so a merge looks again only at the entries it
        // touched: the same merges as comparing every pair each time, at a fraction of the cost.
        for (int i = 0; i < count; ++i) findNearest(e, count, i);
        while (count > target) {
            int a = -1;
            for (int i = 0; i + 1 < count; ++i)
                if (nearest_[i] < count && (a < 0 || gap_[i] < gap_[a])) a = i;
            if (a < 0) break;  // nothing near enough is left to merge
            const int b = nearest_[a];
            Detection& kept = e[static_cast<std::size_t>(a)];
            const Detection& gone = e[static_cast<std::size_t>(b)];
            const double total = kept.weight + gone.weight;
            // Weight 3 at x 0.2 and weight 1 at 0.6 meet at (0.6 + 0.6) / 4 = 0.3; the plain mean,
            // 0.4, stays only as the fallback.
            double x = 0.5 * kept.x + 0.5 * gone.x, y = 0.5 * kept.y + 0.5 * gone.y;
            if (total > 0.0) {
                const double wx = (gone.weight * gone.x + kept.weight * kept.x) / total;
                const double wy = (gone.weight * gone.y + kept.weight * kept.y) / total;
                if (std::isfinite(wx) && std::isfinite(wy)) x = wx, y = wy;
            }
            kept.x = x;
            kept.y = y;
            kept.weight = total;
            // The last entry fills the hole, which ends the order by weight. `gone` refers to this
            // place, so its values must be used before this line.
            e[static_cast<std::size_t>(b)] = e[static_cast<std::size_t>(count - 1)];
            --count;
            for (int i = 0; i < count; ++i) {
                const int n = nearest_[i];
                // A new search is needed where entry i or its nearest has changed. n >= count
                // catches a nearest that was the moved last entry and the old mark for none: when
                // 8 entries become 7, these are 7 and 8.
                if (i == a || i == b || n == a || n == b || n >= count) {
                    findNearest(e, count, i);
                } else {
                    offer(e, count, i, a);
                    offer(e, count, i, b);
                }
            }
        }
        e.resize(static_cast<std::size_t>(count));
    }
    const int filled = std::min(count, target > kSlots ? kSlots : target);
    for (int i = 0; i < filled; ++i) slots_[static_cast<std::size_t>(i)] = e[static_cast<std::size_t>(i)];
    std::stable_sort(slots_.begin(), slots_.begin() + filled,
                     [](const Detection& l, const Detection& r) { return l.x < r.x || (l.x == r.x && l.y < r.y); });
}

void Scene::writeClusters(Pattern& pattern, Annotation& annotation) const {
    bool any = false;
    for (const Detection& s : slots_) any = any || s.weight > 0.0;
    annotation.colour = any ? kGroupColour : kEmptyColour;
    Track* track = firstTrack(pattern, annotation);
    if (!track) return;
    const int row1 = annotation.start.row;
    writeCount(*track, row1, frame().size());
    // An annotation from row 10 to 13 has room for three slots, in rows 11 to 13; a one-row
    // annotation gets the count alone.
    const int n = std::min(annotation.end.row - row1, kSlots);
    for (int i = 0; i < n; ++i) {
        DUVorudRow* cell = track->row(row1 + 1 + i);
        if (!cell) continue;
        const Detection& s = slots_[static_cast<std::size_t>(i)];
        if (s.weight > 0.0) writeEntry(*cell, s, static_cast<int>(bounded(s.weight, 0.0, 64.0) + 0.5));
        else clearEntry(*cell);
    }
}

void Scene::writeList(const DetectionList& list, Pattern& pattern, Annotation& annotation) {
    annotation.colour = list.empty() ? kEmptyColour : classColour(list.front().kind);
    Track* track = firstTrack(pattern, annotation);
    if (!track) return;
    const int row1 = annotation.start.row;
    writeCount(*track, row1, list.size());
    for (int row = row1 + 1; row <= annotation.end.row; ++row) {
        DUVorudRow* cell = track->row(row);
        if (!cell) continue;
        const std::size_t i = static_cast<std::size_t>(row - row1 - 1);
        // Weight 2 gives volume 32 and weight 4 or more the full 64; the lower bound keeps a tiny
        // entry at 1.
        if (i < list.size())
            writeEntry(*cell, list[i], static_cast<int>(bounded(list[i].weight * 16.0, 1.0, 64.0) + 0.5));
        else clearEntry(*cell);
    }
}

// The answers must match the list numbers in bicycles(), trains() and suitcases(); classes 28 and
// 36 share one list and are sorted together.
int StoredScene::listFor(int kind) const {
    if (kind == 1) return 0;
    if (kind == 6) return 1;
    if (kind == 28 || kind == 36) return 2;
    return -1;
}

namespace {

// Finds a label by its text and runs the write on it before calling `written`, so the callback
// sees the finished annotation. A text the pattern does not have is passed over and not counted.
struct LabelWriter {
    Pattern& pattern;
    LabelWritten written;
    void* context;
    int count = 0;

    template <class Write>
    void operator()(const char* text, Write&& write) {
        Annotation* label = pattern.annotations.findByText(text);
        if (!label) return;
        write(*label);
        ++count;
        if (written) written(*label, context);
    }
};

}  // namespace

int writeLiveVisionLabels(Pattern& pattern, const LiveScene& scene, LabelWritten written, void* context) {
    LabelWriter label{pattern, written, context};
    label("Persons", [&](Annotation& a) { scene.writeClusters(pattern, a); });
    label("Person", [&](Annotation& a) { Scene::writeList(scene.frame(), pattern, a); });
    label("Bag", [&](Annotation& a) { Scene::writeList(scene.bags(), pattern, a); });
    return label.count;
}

int writeStoredVisionLabels(Pattern& pattern, const StoredScene& scene, LabelWritten written, void* context) {
    LabelWriter label{pattern, written, context};
    label("Persons", [&](Annotation& a) { scene.writeClusters(pattern, a); });
    label("Person", [&](Annotation& a) { Scene::writeList(scene.frame(), pattern, a); });
    label("Train", [&](Annotation& a) { Scene::writeList(scene.trains(), pattern, a); });
    label("Bicycle", [&](Annotation& a) { Scene::writeList(scene.bicycles(), pattern, a); });
    label("Suitcase", [&](Annotation& a) { Scene::writeList(scene.suitcases(), pattern, a); });
    return label.count;
}

}  // namespace TQ::AI
