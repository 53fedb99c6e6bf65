// The vision scenes: one video frame's detection records become the people of the frame (and the
// other classes a scene keeps), the people are reduced to at most five weighted groups ordered
// from left to right, and groups and lists are written as notes into labelled ranges of a
// pattern, where cell code and playback read them.
//
// Scenes parse, reduce and write on the user-interface thread (the engine only queues the live
// messages). They allocate their lists once, when they are made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TQ {
class Annotation;
class Pattern;
}  // namespace TQ

namespace TQ::AI {

/// One parsed record: its class, centre and weight (the box area in per cent of the frame).
struct Detection {
    std::int32_t kind = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;  // always 0
    double weight = 0.0;
};

using DetectionList = std::vector<Detection>;

class Scene {
public:
    static constexpr int kSlots = 5;
    /// The most entries a frame's list (and each class list) takes; a live message holds at most
    /// 194 records. Records of a frame past it are left out (a stored frame may hold more).
    static constexpr std::size_t kFrameCapacity = 256;
    /// The colour of a label whose scene holds nothing.
    static constexpr std::uint32_t kEmptyColour = 0x404040FF;
    /// The colour of "Persons" while any group weighs something.
    static constexpr std::uint32_t kGroupColour = 0xFF00FFFF;

    virtual ~Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /// Parses one frame: `records` is the start of `count` cells of kRecordCell characters, each
    /// holding one record. The other frame list becomes current and is emptied, the people go to
    /// it and the kept classes to their lists (each sorted by weight, heaviest first), then the
    /// scene reduces.
    void process(const char* records, std::size_t count);

    /// Fills the five slots from the current frame's people (heaviest first): fewer than five are
    /// taken as they are, weights times 4; five or more are pooled with the previous frame's and
    /// merged down to five, weights times 2. A weight above 0 and below 1 then becomes 1.
    void reduce();

    /// Merges `entries` (in place) down to `target` by x, the closest pair first, and copies the
    /// first min(count, target) into the slots ordered by x (then y). Pairs 2.0 apart or more
    /// (squared) never merge: when no closer pair is left the merging stops. A merged entry sits
    /// at the weighted mean of the two (the plain mean when their weights add up to 0 or less, or
    /// when the weighted one is not finite); the weights add.
    void merge(DetectionList& entries, int target);

    const Detection& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
    /// This frame's people, heaviest first.
    const DetectionList& frame() const { return frames_[current_]; }

    /// "Persons": the annotation's first row gets the number of this frame's people as its effect
    /// value, the rows after it (at most five, within the annotation) the five slots; the
    /// annotation's colour tells whether any group weighs something. The first track of the
    /// annotation is made when missing.
    void writeClusters(Pattern& pattern, Annotation& annotation) const;
    /// One list into an annotation: its count on the first row, its entries on the rows after it
    /// (rows past the list's end cleared), the colour of the first entry's class.
    static void writeList(const DetectionList& list, Pattern& pattern, Annotation& annotation);

protected:
    Scene();
    /// The class list (0 to 2) a class number goes to; -1 for a class the scene does not keep.
    virtual int listFor(int kind) const {
        (void)kind;
        return -1;
    }
    const DetectionList& list(int i) const { return lists_[static_cast<std::size_t>(i)]; }

private:
    void findNearest(const DetectionList& e, int count, int i);
    void offer(const DetectionList& e, int count, int i, int j);

    std::array<DetectionList, 2> frames_;
    std::size_t current_ = 0;
    std::array<DetectionList, 3> lists_;
    std::array<Detection, kSlots> slots_{};
    // The merge's nearest later entry of each entry and the distance to it.
    std::vector<int> nearest_;
    std::vector<double> gap_;
};

/// The scene of the live feed: people and class 9.
class LiveScene : public Scene {
public:
    /// The class 9 entries of this frame, heaviest first ("Bag").
    const DetectionList& bags() const { return list(0); }

protected:
    int listFor(int kind) const override { return kind == 9 ? 0 : -1; }
};

/// The scene of the detections stored with a song's video: people, bicycles (class 1), trains
/// (class 6) and suitcases (classes 28 and 36).
class StoredScene : public Scene {
public:
    const DetectionList& bicycles() const { return list(0); }
    const DetectionList& trains() const { return list(1); }
    const DetectionList& suitcases() const { return list(2); }

protected:
    int listFor(int kind) const override;
};

/// The labels a feed writes into pattern 0, each when the pattern has an annotation of that text
/// (exactly, else without regard to case); `written` is called with each annotation written.
/// Live: "Persons", "Person" and "Bag". Stored: "Persons", "Person", "Train", "Bicycle" and
/// "Suitcase". Both answer the number of labels written.
using LabelWritten = void (*)(const Annotation& annotation, void* context);
int writeLiveVisionLabels(Pattern& pattern, const LiveScene& scene, LabelWritten written = nullptr,
                          void* context = nullptr);
int writeStoredVisionLabels(Pattern& pattern, const StoredScene& scene, LabelWritten written = nullptr,
                            void* context = nullptr);

}  // namespace TQ::AI
