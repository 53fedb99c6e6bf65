// The fixed-capacity pool on its own: capacity, template copies, source copies, the busy flag,
// foreign pointers, reuse order, teardown order and use from several threads at once.
#include "engine/support/FixedPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/sound/NotePools.h"

namespace TQ {
namespace {

// An item that counts its lives and logs its destructions.
struct Tracked {
    static inline int constructed = 0;
    static inline int alive = 0;
    static inline std::vector<int> destroyed;

    Tracked() noexcept { ++constructed, ++alive; }
    Tracked(const Tracked& o) noexcept : id(o.id), payload(o.payload) { ++constructed, ++alive; }
    Tracked& operator=(const Tracked&) noexcept = default;
    ~Tracked() {
        --alive;
        destroyed.push_back(id);
    }

    static void resetCounts() {
        constructed = alive = 0;
        destroyed.clear();
    }

    int id = 0;
    int payload = 0;
};

class FixedPoolTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::resetCounts(); }
};

TEST_F(FixedPoolTest, HandsOutExactlyItsCapacityOfDistinctItemsInsideItsBlock) {
    for (std::uint32_t capacity : {0u, 1u, 2u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(capacity);
        FixedPool<Tracked> pool(capacity);
        std::set<Tracked*> items;
        for (std::uint32_t i = 0; i < capacity; ++i) {
            Tracked* p = pool.allocate();
            ASSERT_NE(nullptr, p) << i;
            EXPECT_TRUE(pool.contains(p));
            items.insert(p);
        }
        EXPECT_EQ(capacity, items.size());
        EXPECT_EQ(nullptr, pool.allocate());
        EXPECT_EQ(capacity, pool.inUse());

        // Emptied, it serves its whole capacity again.
        for (Tracked* p : items) EXPECT_TRUE(pool.release(p));
        EXPECT_EQ(0u, pool.inUse());
        for (std::uint32_t i = 0; i < capacity; ++i) ASSERT_NE(nullptr, pool.allocate()) << i;
        EXPECT_EQ(nullptr, pool.allocate());
    }
    // Slot numbers 0xFFFFFFFE and up are the pool's markers.
    EXPECT_THROW(FixedPool<char>(0xFFFFFFFEu), std::length_error);
}

TEST_F(FixedPoolTest, TheGlobalSizedPoolsFailOnlyBeyondTheirCapacity) {
    struct Sized {
        std::uint32_t capacity;
    };
    for (Sized s : {Sized{kFramePoolCapacity}, Sized{kNotePoolCapacity}, Sized{kNoteGroupPoolCapacity}}) {
        FixedPool<std::uint64_t> pool(s.capacity);
        std::uint64_t* last = nullptr;
        for (std::uint32_t i = 0; i < s.capacity; ++i) last = pool.allocate();
        EXPECT_NE(nullptr, last) << "item " << s.capacity;
        EXPECT_EQ(nullptr, pool.allocate()) << "item " << s.capacity + 1;
        EXPECT_EQ(s.capacity, pool.inUse());
    }
}

TEST_F(FixedPoolTest, OnlyTheTemplateIsBuiltUpFrontAndEveryItemStartsAsItsCopy) {
    FixedPool<Tracked> pool(100000);
    EXPECT_EQ(1, Tracked::constructed);  // the template alone

    pool.templateItem().payload = 7;
    Tracked* a = pool.allocate();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(7, a->payload);
    a->payload = 99;
    ASSERT_TRUE(pool.release(a));

    // The returned slot comes back as a fresh copy, not with what its last user left.
    Tracked* b = pool.allocate();
    EXPECT_EQ(a, b);
    EXPECT_EQ(7, b->payload);
    EXPECT_EQ(3, Tracked::constructed);
}

struct WithCopyFrom {
    int fromTemplate = 0;
    int copied = 0;
    bool usedCopyFrom = false;

    // Copies part of the source only, as the note frames do.
    void copyFrom(const WithCopyFrom& s) noexcept {
        copied = s.copied;
        usedCopyFrom = true;
    }
};

TEST_F(FixedPoolTest, ASourceIsCopiedOverTheTemplateCopy) {
    {
        FixedPool<WithCopyFrom> pool(4);
        pool.templateItem().fromTemplate = 5;
        const WithCopyFrom source{1, 2, false};
        WithCopyFrom* p = pool.allocate(&source);
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(p->usedCopyFrom);
        EXPECT_EQ(5, p->fromTemplate);  // copyFrom left it alone
        EXPECT_EQ(2, p->copied);
        WithCopyFrom* plain = pool.allocate(nullptr);
        EXPECT_FALSE(plain->usedCopyFrom);
        EXPECT_EQ(0, plain->copied);
    }
    {
        // Without copyFrom the source is assigned whole.
        FixedPool<Tracked> pool(4);
        pool.templateItem().payload = 5;
        Tracked source;
        source.id = 3;
        source.payload = 8;
        Tracked* p = pool.allocate(&source);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(3, p->id);
        EXPECT_EQ(8, p->payload);
    }
}

// An item whose copy and destruction reach back into its own pool: the pool is busy then.
struct ReEntrant {
    struct Probe {
        FixedPool<ReEntrant>* pool = nullptr;
        ReEntrant* toRelease = nullptr;
        bool allocateInside = false;
        bool allocatedInside = false;
        bool releasedInside = false;
        int copies = 0;
        int destructions = 0;
    };
    static inline Probe* probe = nullptr;

    ReEntrant() noexcept = default;
    ReEntrant(const ReEntrant&) noexcept {
        if (!probe) return;
        ++probe->copies;
        if (probe->allocateInside) probe->allocatedInside = probe->pool->allocate() != nullptr;
        if (probe->toRelease) probe->releasedInside = probe->pool->release(probe->toRelease);
    }
    ReEntrant& operator=(const ReEntrant&) noexcept = default;
    ~ReEntrant() {
        if (probe) ++probe->destructions;
    }
};

TEST_F(FixedPoolTest, ABusyPoolHandsOutNothingAndTakesNothingBack) {
    ReEntrant::Probe probe;
    {
        FixedPool<ReEntrant> pool(8);
        probe.pool = &pool;
        ReEntrant* held = pool.allocate();
        ASSERT_NE(nullptr, held);

        ReEntrant::probe = &probe;
        probe.allocateInside = true;
        probe.toRelease = held;
        ReEntrant* outer = pool.allocate();
        ReEntrant::probe = nullptr;

        ASSERT_NE(nullptr, outer);
        EXPECT_EQ(1, probe.copies);
        EXPECT_FALSE(probe.allocatedInside);  // tried while the flag was held: no wait, no item
        EXPECT_FALSE(probe.releasedInside);   // the item stays handed out
        EXPECT_EQ(2u, pool.inUse());

        ReEntrant::probe = &probe;
    }
    // The item whose return failed was still destroyed with the pool, once: the two items and
    // the template.
    EXPECT_EQ(3, probe.destructions);
    ReEntrant::probe = nullptr;
}

TEST_F(FixedPoolTest, PointersThatAreNotItemsHandedOutAreLeftAlone) {
    FixedPool<Tracked> pool(4);
    FixedPool<Tracked> other(4);
    Tracked* a = pool.allocate();
    Tracked* b = pool.allocate();
    Tracked* foreign = other.allocate();
    Tracked onStack;
    Tracked* neverHanded = a + 2;  // a slot of the block that was never handed out
    Tracked* between = reinterpret_cast<Tracked*>(reinterpret_cast<std::byte*>(a) + 4);
    Tracked* pastEnd = a + 4;

    ASSERT_TRUE(pool.release(a));
    Tracked::destroyed.clear();
    struct Case {
        const char* what;
        Tracked* p;
    };
    for (const Case& c : {Case{"null", nullptr}, Case{"another pool's item", foreign},
                          Case{"an object on the stack", &onStack}, Case{"an unused slot", neverHanded},
                          Case{"a pointer between items", between}, Case{"past the block", pastEnd},
                          Case{"an item returned already", a}}) {
        EXPECT_FALSE(pool.release(c.p)) << c.what;
        EXPECT_FALSE(pool.releaseWaiting(c.p)) << c.what;
    }
    EXPECT_TRUE(Tracked::destroyed.empty());
    EXPECT_EQ(1u, pool.inUse());
    EXPECT_FALSE(pool.contains(foreign));
    EXPECT_FALSE(pool.contains(between));
    EXPECT_FALSE(pool.contains(pastEnd));

    // The double return above pushed nothing: two allocations give two different items.
    Tracked* c = pool.allocate();
    Tracked* d = pool.allocate();
    EXPECT_NE(c, d);
    EXPECT_NE(b, c);
    EXPECT_NE(b, d);
}

TEST_F(FixedPoolTest, TheMostRecentlyReturnedSlotIsHandedOutNext) {
    FixedPool<Tracked> pool(8);
    Tracked* a = pool.allocate();
    Tracked* b = pool.allocate();
    Tracked* c = pool.allocate();
    ASSERT_TRUE(pool.release(b));
    EXPECT_EQ(b, pool.allocate());
    ASSERT_TRUE(pool.release(a));
    ASSERT_TRUE(pool.releaseWaiting(c));
    EXPECT_EQ(c, pool.allocate());
    EXPECT_EQ(a, pool.allocate());
    EXPECT_EQ(c + 1, pool.allocate());  // then the slots never used, in order
}

TEST_F(FixedPoolTest, TeardownDestroysWhatIsStillHandedOutNewestFirstEachOnce) {
    {
        FixedPool<Tracked> pool(16);
        std::vector<Tracked*> items;
        for (int id = 1; id <= 6; ++id) {
            items.push_back(pool.allocate());
            items.back()->id = id;
        }
        ASSERT_TRUE(pool.release(items[1]));  // id 2
        ASSERT_TRUE(pool.release(items[4]));  // id 5
        Tracked* again = pool.allocate();    // the slot of id 5, handed out last
        again->id = 7;
        Tracked::destroyed.clear();
        pool.templateItem().id = 100;
    }
    // Items 7, 6, 4, 3, 1 in reverse order of handing out, then the template.
    EXPECT_EQ((std::vector<int>{7, 6, 4, 3, 1, 100}), Tracked::destroyed);
    EXPECT_EQ(0, Tracked::alive);
}

// Four threads take and return items at once, as engines' audio threads and the user interface
// do. Each marks the items it holds; no item may be held by two threads at a time.
TEST(FixedPoolThreadsTest, ItemsAreNeverHandedToTwoHoldersAndTheCountStaysInRange) {
    struct Marked {
        std::atomic<int> owner{-1};
        Marked() noexcept = default;
        Marked(const Marked&) noexcept {}
        Marked& operator=(const Marked&) noexcept { return *this; }
    };
    constexpr std::uint32_t kCapacity = 64;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    FixedPool<Marked> pool(kCapacity);
    std::atomic<int> faults{0};
    std::atomic<int> busyOrFull{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Marked*> held;
            for (int round = 0; round < kRounds; ++round) {
                if (held.size() < 24 && round % 3 != 2) {
                    Marked* m = pool.allocate();
                    if (!m) {
                        busyOrFull.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    int expected = -1;
                    if (!m->owner.compare_exchange_strong(expected, t)) faults.fetch_add(1);
                    held.push_back(m);
                } else if (!held.empty()) {
                    Marked* m = held.back();
                    m->owner.store(-1);
                    // A busy pool keeps the item; retry later rather than lose it for this test.
                    if (pool.release(m))
                        held.pop_back();
                    else
                        m->owner.store(t);
                }
                if (pool.inUse() > kCapacity) faults.fetch_add(1);
            }
            for (Marked* m : held) {
                m->owner.store(-1);
                EXPECT_TRUE(pool.releaseWaiting(m));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, faults.load());
    EXPECT_EQ(0u, pool.inUse());
}

}  // namespace
}  // namespace TQ
