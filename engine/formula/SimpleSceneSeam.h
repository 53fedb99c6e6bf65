// What the cell code language needs of the vision scenes: a scene that takes weighted points
// and reduces them to five clusters. The visuals subsystem owns the real scenes, which also
// carry clusters over from one video frame to the next; a scene here lives for one reduction,
// so there is never an earlier frame to pool with.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

namespace TQ::AI {

/// One point or cluster: its class, position and weight.
struct SceneEntry {
    int kind = 0;
    double x = 0.0;
    double y = 0.0;
    double weight = 0.0;
};

class Scene {
public:
    static constexpr int kSlots = 5;
    static constexpr int kCapacity = 256;
    using Distance = double (*)(const SceneEntry& a, const SceneEntry& b);

    /// False, with nothing added, when the scene is full.
    bool add(const SceneEntry& entry) {
        if (count_ >= kCapacity) return false;
        entries_[count_++] = entry;
        return true;
    }

    /// Fills the five slots, heaviest first: fewer than five entries are kept with their weights
    /// times 4; more are merged pairwise, the closest pair by `distance` first (of equal pairs
    /// the first in index order), into their weighted centre until five remain, whose weights
    /// are then doubled. Unused slots weigh 0. Never allocates.
    ///
    /// Each entry remembers its nearest later entry, so a merge looks again only at the entries
    /// it touched: quadratic in the entries where comparing every pair at every merge would be
    /// cubic (a full scene then took longer than an audio block). The merges are the same.
    void reduce(Distance distance) {
        std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
        reduceFor(distance, unlimited);
    }

    /// The most distances one step of reduceFor computes.
    static constexpr std::int64_t kMaxStepUnits = kCapacity;

    /// reduce() in slices, so that a full scene can be spread over audio blocks: computes at
    /// most `units` distances (taking them from it; a step costs at most kMaxStepUnits) and
    /// gives true once the slots are filled, false when it stopped with work left; the next
    /// call goes on from there. Nothing may be added while a reduction is under way.
    bool reduceFor(Distance distance, std::int64_t& units) {
        if (phase_ == Phase::Idle) {
            factor_ = count_ < kSlots ? 4.0 : 2.0;
            next_ = 0;
            phase_ = count_ > kSlots ? Phase::Scanning : Phase::Picking;
        }
        if (phase_ == Phase::Scanning) {
            for (; next_ < count_; ++next_) {
                const std::int64_t cost = count_ - 1 - next_;
                if (cost > units) return false;
                units -= cost;
                findNearest(distance, next_);
            }
            phase_ = Phase::Picking;
        }
        for (;;) {
            if (phase_ == Phase::Picking) {
                if (count_ <= kSlots) break;
                merge();
                next_ = 0;
                phase_ = Phase::Updating;
            }
            // Entries whose nearest moved, changed or went look again; the others keep theirs
            // unless the merged entry (at a) or the moved one (now at b) is nearer.
            for (; next_ < count_; ++next_) {
                const int i = next_;
                const int n = nearest_[i];
                const bool again = i == merged_ || i == moved_ || n == merged_ || n == moved_ || n == count_;
                const std::int64_t cost = again ? count_ - 1 - i : 2;
                if (cost > units) return false;
                units -= cost;
                if (again) {
                    findNearest(distance, i);
                } else {
                    offer(distance, i, merged_);
                    offer(distance, i, moved_);
                }
            }
            phase_ = Phase::Picking;
        }
        // Heaviest first; equal weights keep their order (an insertion sort: five entries, and
        // no buffer to allocate).
        for (int i = 1; i < count_; ++i)
            for (int j = i; j > 0 && entries_[j - 1].weight < entries_[j].weight; --j) std::swap(entries_[j - 1], entries_[j]);
        for (int i = 0; i < kSlots; ++i) {
            slots_[i] = i < count_ ? entries_[i] : SceneEntry{};
            slots_[i].weight *= factor_;
        }
        count_ = 0;
        phase_ = Phase::Idle;
        return true;
    }

    const SceneEntry& slot(int i) const { return slots_[i]; }

private:
    enum class Phase { Idle, Scanning, Picking, Updating };

    // nearest_[i]: the first j > i at the least distance from i (count_ when none).
    void findNearest(Distance distance, int i) {
        nearest_[i] = count_;
        for (int j = i + 1; j < count_; ++j)
            if (const double d = distance(entries_[i], entries_[j]); nearest_[i] == count_ || d < gap_[i])
                gap_[i] = d, nearest_[i] = j;
    }

    // j (> i) replaces i's nearest when closer, or as close and earlier.
    void offer(Distance distance, int i, int j) {
        if (j <= i || j >= count_) return;
        const double d = distance(entries_[i], entries_[j]);
        if (nearest_[i] == count_ || d < gap_[i] || (d == gap_[i] && j < nearest_[i])) gap_[i] = d, nearest_[i] = j;
    }

    // The closest pair into its first entry; the last entry takes the second one's place.
    void merge() {
        int a = 0;
        for (int i = 1; i < count_ - 1; ++i)
            if (gap_[i] < gap_[a]) a = i;
        const int b = nearest_[a];
        SceneEntry& kept = entries_[a];
        const SceneEntry& gone = entries_[b];
        const double total = kept.weight + gone.weight;
        if (total > 0) {
            kept.x = (kept.x * kept.weight + gone.x * gone.weight) / total;
            kept.y = (kept.y * kept.weight + gone.y * gone.weight) / total;
        }
        kept.weight = total;
        entries_[b] = entries_[--count_];
        merged_ = a;
        moved_ = b;
    }

    SceneEntry entries_[kCapacity];
    double gap_[kCapacity];  // the distance to nearest_
    int nearest_[kCapacity];
    int count_ = 0;
    SceneEntry slots_[kSlots];
    // Where a reduction in slices stands.
    Phase phase_ = Phase::Idle;
    double factor_ = 2.0;
    int next_ = 0;    // the entry the scan or the update goes on with
    int merged_ = 0;  // the last merge's entries: the kept one and the moved last one
    int moved_ = 0;
};

/// The scene of single points that `cluster` fills.
class SimpleScene : public Scene {};

}  // namespace TQ::AI
