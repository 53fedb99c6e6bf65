/*
 * Runs costly cell work in slices. A caller takes a slot with start, fills in the search state and
 * calls run; whatever does not finish there is taken up again by beginBlock until its finish
 * function has written the result. Ages come from a rising counter and decide which job goes on
 * first, with 0 marking a free slot. The jobs of a block draw on one budget, left_, so what one
 * spends is gone for the next.
 */
#include "engine/formula/BlockWork.h"

#include "engine/support/MessageSink.h"
#include "engine/formula/Generators.h"
#include "engine/formula/ParserError.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace TQ::Formula {

BlockWork& BlockWork::instance() {
    static BlockWork work;
    return work;
}

void BlockWork::release(Job& job) {
    job.age = 0;
    job.scene.reset();
    job.cantus.reset();
    job.species1.reset();
    if (pending() == 0) warned_ = false;
}

bool BlockWork::advance(Job& job) {
    if (!budgeted_) {
        // Outside a block the job draws on a local count, so left_ and spent_ keep the figures of
        // the last block.
        std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
        return job.advance(job, unlimited);
    }
    const std::int64_t before = left_;
    const bool done = job.advance(job, left_);
    spent_ += before - left_;
    return done;
}

void BlockWork::beginBlock(Module* song, int frames) {
    budgeted_ = true;
    // A block of 512 frames gets 512 * 48 = 24576 units, or the least budget if that is larger.
    left_ = std::max(std::int64_t{frames} * kUnitsPerFrame, kLeastBlockUnits);
    spent_ = 0;
    if (song_.load(std::memory_order_acquire) != song) {
        clear();
        song_.store(song, std::memory_order_release);
    }
    // Each pass drops a job, completes one or returns, so the loop ends after at most kJobs passes
    // that free a slot.
    for (;;) {
        Job* oldest = nullptr;
        for (Job& job : jobs_)
            if (job.age != 0 && (!oldest || job.age < oldest->age)) oldest = &job;
        if (!oldest) return;
        Job& job = *oldest;
        // The pattern may have gone, or been made again, since the last block.
        Pattern* pattern = song && job.song == song ? song->pattern(job.patternNumber) : nullptr;
        if (!pattern) {
            release(job);
            continue;
        }
        job.target.pattern = pattern;
        // An unfinished job keeps its slot, and younger ones wait behind it.
        if (!advance(job)) return;
        // The code that asked is long done: its reads are not recorded again.
        const AccessRecordingOff quiet;
        try {
            job.finish(job);
        } catch (const mu::ParserError& e) {
            char line[320];
            std::snprintf(line, sizeof line, "ERROR: @[%02d:%03d] > %s\n", job.origin.track + 1, job.origin.row,
                          e.message().c_str());
            postMessage(line, 1, 1.0f);
        }
        release(job);
    }
}

BlockWork::Job& BlockWork::start(const DecodedAddress& target, Job::Advance steps, Job::Finish result) {
    const Module* song = FormulaContext::current().module;
    Job* free = nullptr;
    Job* oldest = nullptr;
    for (Job& job : jobs_) {
        if (job.age == 0) {
            if (!free) free = &job;
            continue;
        }
        if (job.song == song && job.patternNumber == target.pattern->index &&
            job.target.first.track == target.first.track && job.target.first.row == target.first.row &&
            job.target.last.row == target.last.row) {
            release(job);
            if (!free) free = &job;
            continue;
        }
        if (!oldest || job.age < oldest->age) oldest = &job;
    }
    if (!free) {
        free = oldest;
        // With every slot busy oldest is set, and the other jobs stay pending, so release does not
        // clear warned_ here.
        release(*free);
        if (!warned_) postMessage("WARNING: Too many unfinished cluster and counterpoint requests - the oldest is dropped.", 1, 0.0f);
        warned_ = true;
    }
    Job& job = *free;
    job.advance = steps;
    job.finish = result;
    job.target = target;
    job.patternNumber = target.pattern->index;
    job.song = song;
    job.origin = FormulaContext::current().position;
    // Counting up before use makes the first age 1, as 0 would mean free.
    job.age = ++started_;
    return job;
}

void BlockWork::run(Job& job) {
    if (!advance(job)) return;
    try {
        job.finish(job);
    } catch (...) {
        // The slot is freed before the error travels on to the calling code; otherwise beginBlock
        // would take up the failed job again.
        release(job);
        throw;
    }
    release(job);
}

void BlockWork::clear() {
    for (Job& job : jobs_)
        if (job.age != 0) release(job);
    warned_ = false;
}

int BlockWork::pending() const {
    return static_cast<int>(std::count_if(std::begin(jobs_), std::end(jobs_), [](const Job& job) { return job.age != 0; }));
}

}  // namespace TQ::Formula
