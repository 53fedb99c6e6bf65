// Counts the heap allocations of the calling thread, for tests that show a path allocates
// nothing. A program that includes this must also compile tests/support/AllocationCounter.cpp,
// which replaces the global allocation functions (one program per such test folder).
#pragma once

namespace TQ::test {

/// Counts this thread's allocations from construction until `stop`.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    /// Ends the count and gives it.
    int stop();
};

}  // namespace TQ::test
