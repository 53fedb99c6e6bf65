// What the cell code language needs of the vision scenes: a scene that takes weighted points
// and reduces them to five clusters. The visuals subsystem owns the real scenes, which also
// carry clusters over from one video frame to the next; a scene here lives for one reduction,
// so there is never an earlier frame to pool with.
#pragma once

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
    /// times 4; more are merged pairwise, the closest pair by `distance` first, into their
    /// weighted centre until five remain, whose weights are then doubled. Unused slots weigh 0.
    /// Never allocates.
    void reduce(Distance distance) {
        const double factor = count_ < kSlots ? 4.0 : 2.0;
        while (count_ > kSlots) {
            int a = 0;
            int b = 1;
            double nearest = distance(entries_[0], entries_[1]);
            for (int i = 0; i < count_; ++i)
                for (int j = i + 1; j < count_; ++j)
                    if (const double d = distance(entries_[i], entries_[j]); d < nearest) nearest = d, a = i, b = j;
            SceneEntry& kept = entries_[a];
            const SceneEntry& gone = entries_[b];
            const double total = kept.weight + gone.weight;
            if (total > 0) {
                kept.x = (kept.x * kept.weight + gone.x * gone.weight) / total;
                kept.y = (kept.y * kept.weight + gone.y * gone.weight) / total;
            }
            kept.weight = total;
            entries_[b] = entries_[--count_];
        }
        // Heaviest first; equal weights keep their order (an insertion sort: five entries, and
        // no buffer to allocate).
        for (int i = 1; i < count_; ++i)
            for (int j = i; j > 0 && entries_[j - 1].weight < entries_[j].weight; --j) std::swap(entries_[j - 1], entries_[j]);
        for (int i = 0; i < kSlots; ++i) {
            slots_[i] = i < count_ ? entries_[i] : SceneEntry{};
            slots_[i].weight *= factor;
        }
        count_ = 0;
    }

    const SceneEntry& slot(int i) const { return slots_[i]; }

private:
    SceneEntry entries_[kCapacity];
    int count_ = 0;
    SceneEntry slots_[kSlots];
};

/// The scene of single points that `cluster` fills.
class SimpleScene : public Scene {};

}  // namespace TQ::AI
