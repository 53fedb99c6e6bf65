// Work that cell code starts and that can cost more than an audio block can spare: cluster
// reductions and counterpoint searches. During a block each runs within the units the block has
// left; what is unfinished waits in a fixed set of jobs and goes on at the start of the next
// blocks, so the code of a block never spends more than its budget, and the result written is
// that of one uninterrupted run. Outside blocks (the editors, qvtool) there is no budget: work
// runs to its end at once. One per process, like the formula context, used under the song's lock.
#pragma once

#include "engine/formula/CellAccess.h"
#include "engine/formula/Counterpoint.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/SimpleSceneSeam.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace TQ {

class Module;

namespace Formula {

class BlockWork {
public:
    static constexpr int kJobs = 4;
    /// Units a block may spend for each of its frames. A unit is one distance of a cluster
    /// reduction or one node of a counterpoint search, each some tens of nanoseconds, so a block
    /// spends at most about a tenth of its own length (bench_counterpoint, bench_cluster).
    static constexpr std::int64_t kUnitsPerFrame = 48;
    /// The least budget of a block: one step of every kind of work fits it.
    static constexpr std::int64_t kLeastBlockUnits = AI::Scene::kMaxStepUnits;

    struct Job {
        /// Goes on within `units`, taking what it spends from them; true once finished.
        using Advance = bool (*)(Job& job, std::int64_t& units);
        /// Writes the finished result into the target, or raises its error (a parser error).
        using Finish = void (*)(Job& job);

        Advance advance = nullptr;
        Finish finish = nullptr;
        DecodedAddress target;  // its pattern found again by number in each block
        int patternNumber = 0;
        const Module* song = nullptr;  // whose code started it
        FormulaContext::CellPosition origin;  // the cell whose code started it
        std::uint64_t age = 0;                // 0: free
        std::optional<AI::SimpleScene> scene;
        std::optional<Cantus> cantus;
        std::optional<Species1> species1;

        /// The counterpoint search the job holds.
        Cantus& search() { return species1 ? *species1 : *cantus; }
    };

    static BlockWork& instance();

    /// Audio thread, under the song's lock, at the start of a block of `frames` frames: the
    /// block's budget is set, and unfinished jobs of `song` go on within it, oldest first; the
    /// result of each that finishes is written (its error posted as an error line). Jobs of
    /// another song, or whose target pattern is gone, are dropped.
    void beginBlock(Module* song, int frames);
    /// At the end of the block: no budget until the next one.
    void endBlock() { budgeted_ = false; }

    /// A job that is to write into `target` of the song whose code runs: a pending job of that
    /// song with the same target is dropped for it (the later call wins); with every job busy the
    /// oldest is dropped, with one warning line until all have finished. The job's state is for the caller to make, then `run` it.
    Job& start(const DecodedAddress& target, Job::Advance steps, Job::Finish result);
    /// Runs a started job within what the block has left (to its end outside a block); when it
    /// finishes its result is written, or its error raised, at once.
    void run(Job& job);

    /// Drops every pending job.
    void clear();
    /// Drops the pending jobs of a song that goes; called under that song's lock. Another
    /// engine's audio thread may be reading which song the jobs belong to meanwhile.
    void forget(Module* song) {
        Module* expected = song;
        if (song_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) clear();
    }
    int pending() const;
    /// Units spent since the block began.
    std::int64_t spent() const { return spent_; }

private:
    void release(Job& job);
    /// Advances within what is left; true once finished.
    bool advance(Job& job);

    Job jobs_[kJobs];
    std::atomic<Module*> song_{nullptr};  // whose jobs these are
    std::uint64_t started_ = 0;
    bool budgeted_ = false;
    bool warned_ = false;
    std::int64_t left_ = 0;
    std::int64_t spent_ = 0;
};

}  // namespace Formula
}  // namespace TQ
