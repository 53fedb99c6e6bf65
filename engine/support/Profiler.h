// Where the engine's time goes. A timing node (ProfilerType) keeps moving averages of the time
// spent inside its scopes and of the idle gaps before them, from which the cycle period and the
// load follow; the engine's "Audio" node times every block, the formula layer its evaluations.
// The profile tree of the shared services object holds statistics nodes (Profile::Data) with
// totals, extremes and a history of the last 3840 values, filled once per block.
//
// Nodes are written without locks by the thread that runs the timed work; other threads read
// them for diagnostics. Every value read across threads is a relaxed atomic, so a reader sees
// each number whole (a sum and its count may come from neighbouring samples). Nothing allocates
// after construction; a scope costs two clock reads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

namespace detail {
/// A double that other threads may read while its one writer updates it.
class RelaxedDouble {
public:
    RelaxedDouble(double v = 0.0) : value_(v) {}
    RelaxedDouble(const RelaxedDouble& other) : value_(other.get()) {}
    RelaxedDouble& operator=(double v) {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    RelaxedDouble& operator=(const RelaxedDouble& other) { return *this = other.get(); }
    RelaxedDouble& operator+=(double v) { return *this = get() + v; }
    operator double() const { return get(); }
    double get() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_;
};

/// The same for an int.
class RelaxedInt {
public:
    RelaxedInt(int v = 0) : value_(v) {}
    RelaxedInt& operator=(int v) {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    RelaxedInt& operator++() { return *this = get() + 1; }
    operator int() const { return get(); }
    int get() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<int> value_;
};
}  // namespace detail

/// A running average over the last N samples.
template <int N>
struct MovingAverage {
    static_assert(N > 0);
    std::array<double, N> values{};
    int index = 0;                   // the next slot
    detail::RelaxedDouble sum;
    detail::RelaxedDouble fill;      // slots holding samples, at most N

    void push(double x) {
        double s = sum;
        if (fill >= N) s -= values[static_cast<std::size_t>(index)];
        values[static_cast<std::size_t>(index)] = x;
        index = index + 1 == N ? 0 : index + 1;
        sum = s + x;
        if (fill < N) fill = fill + 1.0;
    }
    /// 0 while empty.
    double average() const {
        const double f = fill;
        return f > 0.0 ? sum / f : 0.0;
    }
};

class IProfiler {
public:
    /// Totals of the scopes timed with this record: count, total, least and most, in seconds.
    class Statistics {
    public:
        virtual ~Statistics() = default;
        /// Zeroes the four fields; 0.
        virtual int reset();
        void add(double seconds);

        detail::RelaxedInt count;
        detail::RelaxedDouble total;
        detail::RelaxedDouble minimum;
        detail::RelaxedDouble maximum;
    };

    virtual ~IProfiler() = default;
    /// Average seconds inside a scope, and between one scope's end and the next one's start.
    virtual double averageTime() const = 0;
    virtual double averageInterval() const = 0;
    /// A whole cycle: time plus interval.
    virtual double period() const = 0;
    /// The busy share of a cycle, 0 while nothing was timed.
    virtual double load() const = 0;
};

/// The clock every node reads (steady: never adjusted while the program runs).
using ProfileClock = std::chrono::steady_clock;

template <int M, int N>
class ProfilerType : public IProfiler {
public:
    explicit ProfilerType(std::string nodeName = "unnamed")
        : start(now()), last(start), previous(start), name(std::move(nodeName)) {}

    double averageTime() const override { return time.average(); }
    double averageInterval() const override { return interval.average(); }
    double period() const override { return averageTime() + averageInterval(); }
    double load() const override {
        const double p = period();
        return p > 0.0 ? averageTime() / p : 0.0;
    }

    /// A scope begins: the gap since the last one ended is an interval sample.
    void begin() {
        previous = last;
        last = now();
        interval.push(seconds(last - previous));
    }
    /// It ends: its duration is a time sample, and added to `statistics` when given.
    void end(Statistics* statistics) {
        previous = last;
        last = now();
        const double d = seconds(last - previous);
        time.push(d);
        if (statistics) statistics->add(d);
    }

    /// Times its own lifetime on `node` (none: nothing).
    class Scope {
    public:
        Scope(ProfilerType* node, Statistics* statistics) : node_(node), statistics_(statistics) {
            if (node_) node_->begin();
        }
        virtual ~Scope() {
            if (node_) node_->end(statistics_);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ProfilerType* node_;
        Statistics* statistics_;
    };

    std::int64_t start;
    std::int64_t reserved = 0;
    std::int64_t last;
    std::int64_t previous;
    MovingAverage<N> time;
    MovingAverage<N> interval;
    int kind = 2;  // no report
    std::string name;
    IProfiler* self = this;
    int reportPeriod = 1;
    int reportCountdown = 1;

private:
    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(ProfileClock::now().time_since_epoch()).count();
    }
    static double seconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) * 1e-9; }
};

namespace Profile {

/// Statistics of one node of the tree, recorded once per block, in milliseconds.
class Data {
public:
    static constexpr int kHistory = 3840;

    Data() : history(std::make_unique<std::array<double, kHistory>>()) { history->fill(0.0); }
    virtual ~Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    /// The statistics' totals, then every child's; the last child's answer (else 0).
    virtual int reset();
    /// The statistics' total (the seconds the node measured) as one sample in milliseconds,
    /// then every child's record.
    void record();

    detail::RelaxedInt count;
    detail::RelaxedDouble total;
    detail::RelaxedDouble minimum;
    detail::RelaxedDouble maximum;
    IProfiler::Statistics statistics;
    std::unique_ptr<std::array<double, kHistory>> history;
    int historyIndex = 0;
    std::vector<Data*> children;  // not owned; linked once when the tree is built
};

/// Zeroes count, total, minimum and maximum of `node` and of every node below it.
void resetTree(Data& node);

/// A timing node with the statistics of its tree node.
struct ScopeNode : ProfilerType<1, 1> {
    explicit ScopeNode(const char* nodeName) : ProfilerType<1, 1>(nodeName) {}
    Data data;
    /// Starts a block: the statistics the block's scopes add to begin at 0.
    void startBlock() { data.statistics.reset(); }
};

/// A scope timing part of a block into `node` (none: nothing).
inline ProfilerType<1, 1>::Scope timeOn(ScopeNode* node) {
    return ProfilerType<1, 1>::Scope(node, node ? &node->data.statistics : nullptr);
}

/// The profile tree of the shared services object. Its seven scope nodes time each block: what
/// each measures is given beside it.
class Profiler : public ProfilerType<1, 1> {
public:
    Profiler();

    /// The formula evaluations (the formula layer's scopes add theirs).
    ScopeNode parser{"Parser"};
    /// The whole block, and below it the frame loop (row sequencing and its code) and the
    /// voices through the channel strips.
    ScopeNode playbacks{"Playbacks"};
    ScopeNode channels{"Playbacks::Channels"};
    ScopeNode notesX{"Playbacks::NotesX"};
    /// MIDI output, synthesizer and guitars; below it the send reverb.
    ScopeNode notes{"Playbacks::NotesX::Notes"};
    ScopeNode frames{"Playbacks::NotesX::Notes::Frames"};
    /// The master stages: level, capture, meters, compressor, gain.
    ScopeNode hotspots{"Hotspots"};
    Data data;
    Data notesFurther;
    Data rootFurther;

    /// Which of the 3840 history entries the current block fills.
    int blockIndex = 0;
    void advanceBlock() { blockIndex = (blockIndex + 1) % Data::kHistory; }

    /// Starts the seven block timers.
    void startBlock();
    /// Records each of the seven once (the children through their parents).
    void recordBlock();
    /// The playback nodes' statistics, with their subtrees (a transport mode change).
    void resetPlaybacks();
};

}  // namespace Profile

}  // namespace TQ
