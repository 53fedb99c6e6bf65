/*
 * Holds one process-wide version number in a relaxed atomic, which orders no other data between
 * threads.
 */
#include "engine/support/ProgramVersion.h"

#include <atomic>

namespace TQ {

namespace {
std::atomic<double> programVersion{0.0};
}

double getProgramVersion() { return programVersion.load(std::memory_order_relaxed); }

void setProgramVersion(double version) { programVersion.store(version, std::memory_order_relaxed); }

}  // namespace TQ
