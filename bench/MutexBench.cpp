// Block processing takes the module lock on every block: its uncontended cost must stay small.
#include "platform/Mutex.h"

#include <benchmark/benchmark.h>

static void BM_ScopedLockUncontended(benchmark::State& state) {
    TQ::DUVorudLockable module("Module");
    for (auto _ : state) {
        TQ::DUVorudLock lock(&module, 10);
        benchmark::DoNotOptimize(lock.state);
    }
}
BENCHMARK(BM_ScopedLockUncontended);

static void BM_RecursiveRelock(benchmark::State& state) {
    TQ::Mutex m("Module");
    m.lock(TQ::kWaitForever);
    for (auto _ : state) {
        m.lock(10);
        m.unlock();
    }
    m.unlock();
}
BENCHMARK(BM_RecursiveRelock);
