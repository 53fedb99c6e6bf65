// Our work beside a peer doing the same in the same run: both are timed outside the measured loop,
// ours is what the loop measures, and the "ratio" counter is ours over the peer's (below 1: ours
// is cheaper). One run on a shared machine: only the ratio counts.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

template <typename F>
double secondsPerCall(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

/// Times `ours` and `peer` (each over its own number of calls), runs `ours` in the benchmark's loop
/// and sets the ratio; answers the peer's seconds per call.
template <typename Ours, typename Peer>
double ratioBesidePeer(benchmark::State& state, Ours&& ours, int oursCalls, Peer&& peer, int peerCalls) {
    const double peerTime = secondsPerCall(peer, peerCalls);
    const double oursTime = secondsPerCall(ours, oursCalls);
    for (auto _ : state) ours();
    state.counters["ratio"] = peerTime > 0 ? oursTime / peerTime : 0;
    return peerTime;
}

}  // namespace bench
