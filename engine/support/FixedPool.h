// A fixed-capacity pool of items that the audio thread takes and returns without the heap.
//
// The pool owns one storage block for `capacity` items, a template item and a stack of free
// slots. An item handed out starts as a copy of the template (and, when a source is given, then
// takes the source's contents); an item given back is destroyed in place and its slot pushed on
// the stack, so the most recently returned slot is the next one handed out.
//
// A one-byte busy flag guards the stack. It is tried once and never waited for: a pool that is
// busy (another thread, or the item's own copy or destructor, is inside it) or full hands out
// nothing, and the caller drops the work. Only the frame-chain release and the teardown wait for
// the flag (releaseWaiting).
//
// Construction is cheap even for hundreds of thousands of items: slots are constructed (as a copy
// of the template) only when they are handed out, the free stack is filled only as far as slots
// have been used, and nothing of the storage block is touched up front.
//
// Teardown destroys every item still handed out, the most recently handed out first, each
// exactly once; an owner that keeps several pools declares them so that pools whose items return
// items to another pool are destroyed before that pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace TQ {

template <class T>
class FixedPool {
    static_assert(std::is_nothrow_copy_constructible_v<T>,
                  "items are copied from the template under the busy flag and must not throw");
    static_assert(std::is_nothrow_destructible_v<T>);

public:
    using Item = T;

    /// Reserves the storage block (untouched) and constructs the template from `templateArgs`.
    /// Throws std::bad_alloc when the block cannot be had, std::length_error for a capacity the
    /// slot numbering cannot hold.
    template <class... Args>
    explicit FixedPool(std::uint32_t capacity, Args&&... templateArgs)
        : capacity_(checkedCapacity(capacity)),
          block_(static_cast<std::byte*>(
              ::operator new(blockBytes(capacity), std::align_val_t{alignof(T)}))),
          blockOwner_(block_),
          stack_(std::make_unique_for_overwrite<std::uint32_t[]>(capacity)),
          newer_(std::make_unique_for_overwrite<std::uint32_t[]>(capacity)),
          older_(std::make_unique_for_overwrite<std::uint32_t[]>(capacity)),
          template_(std::forward<Args>(templateArgs)...) {}

    /// Destroys every item still handed out, most recently handed out first, each under the
    /// busy flag (waiting for it), then frees the block.
    ~FixedPool() {
        for (;;) {
            lockWaiting();
            const std::uint32_t index = newest_;
            if (index == kNone) break;
            unlinkLive(index);
            item(index)->~T();
            pushFree(index);
            unlock();
        }
        unlock();
    }

    FixedPool(const FixedPool&) = delete;
    FixedPool& operator=(const FixedPool&) = delete;

    /// The item every allocation starts as. Set it up before the pool is shared between threads.
    T& templateItem() { return template_; }
    const T& templateItem() const { return template_; }

    /// A copy of the template, then (when `source` is given) the source's contents: through the
    /// item's copyFrom(source) when it has one, else by assignment. Null when the pool is busy or
    /// full. Any thread; constant time; never allocates.
    T* allocate(const T* source = nullptr) noexcept {
        if (!tryLock()) return nullptr;
        const std::uint32_t count = count_.load(std::memory_order_relaxed);
        if (count >= capacity_) {
            unlock();
            return nullptr;
        }
        // Slots at and above the high-water mark have never been used: the stack holds them in
        // slot order without having been written.
        const std::uint32_t index = count < highWater_ ? stack_[count] : count;
        if (count == highWater_) ++highWater_;
        count_.store(count + 1, std::memory_order_relaxed);
        linkLive(index);
        T* p = ::new (static_cast<void*>(block_ + std::size_t{index} * sizeof(T))) T(template_);
        if (source) copyInto(*p, *source);
        unlock();
        return p;
    }

    /// Gives an item back: destroys it in place and frees its slot. Tries the busy flag once;
    /// when the pool is busy the item is not returned and stays handed out (it is destroyed with
    /// the pool). Anything that is not an item this pool has handed out and not yet taken back
    /// (null, a pointer outside the block or between items, an item returned twice) is left
    /// alone. True when the item was returned. Any thread; constant time.
    bool release(T* p) noexcept {
        std::uint32_t index;
        if (!slotOf(p, index)) return false;
        if (!tryLock()) return false;
        const bool returned = releaseLocked(index);
        unlock();
        return returned;
    }

    /// As release, but waits for the busy flag instead of giving up (for returning a whole frame
    /// chain). Never call it from an item's copy or destructor inside this same pool.
    bool releaseWaiting(T* p) noexcept {
        std::uint32_t index;
        if (!slotOf(p, index)) return false;
        lockWaiting();
        const bool returned = releaseLocked(index);
        unlock();
        return returned;
    }

    /// True when `p` is the address of an item slot of this pool's block (handed out or not).
    bool contains(const T* p) const noexcept {
        std::uint32_t index;
        return slotOf(p, index);
    }

    /// Items handed out and not yet returned. Any thread (a snapshot).
    std::uint32_t inUse() const noexcept { return count_.load(std::memory_order_relaxed); }
    std::uint32_t capacity() const noexcept { return capacity_; }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // end of the list of items handed out
    static constexpr std::uint32_t kFree = 0xFFFFFFFEu;  // in older_: the slot is not handed out

    static std::uint32_t checkedCapacity(std::uint32_t capacity) {
        // Two slot numbers are markers; the block size must not wrap.
        if (capacity >= kFree || capacity > SIZE_MAX / sizeof(T)) throw std::length_error("FixedPool capacity");
        return capacity;
    }

    static std::size_t blockBytes(std::uint32_t capacity) {
        // Never zero bytes, so that an empty pool still has a block of its own.
        return (capacity == 0 ? 1 : std::size_t{capacity}) * sizeof(T);
    }

    T* item(std::uint32_t index) const noexcept {
        return std::launder(reinterpret_cast<T*>(block_ + std::size_t{index} * sizeof(T)));
    }

    bool slotOf(const T* p, std::uint32_t& index) const noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        const auto start = reinterpret_cast<std::uintptr_t>(block_);
        if (address < start) return false;
        const std::uintptr_t offset = address - start;
        if (offset >= std::uintptr_t{capacity_} * sizeof(T) || offset % sizeof(T) != 0) return false;
        index = static_cast<std::uint32_t>(offset / sizeof(T));
        return true;
    }

    static void copyInto(T& to, const T& from) noexcept {
        if constexpr (requires { to.copyFrom(from); }) {
            static_assert(noexcept(to.copyFrom(from)), "copyFrom runs under the busy flag and must not throw");
            to.copyFrom(from);
        } else {
            static_assert(std::is_nothrow_copy_assignable_v<T>);
            to = from;
        }
    }

    // Under the flag. A slot below the high-water mark whose older_ entry is kFree is free.
    bool releaseLocked(std::uint32_t index) noexcept {
        if (index >= highWater_ || older_[index] == kFree) return false;
        unlinkLive(index);
        // The destructor may return items to other pools (a group its notes, a note its frames).
        item(index)->~T();
        pushFree(index);
        return true;
    }

    void pushFree(std::uint32_t index) noexcept {
        const std::uint32_t count = count_.load(std::memory_order_relaxed) - 1;
        stack_[count] = index;
        count_.store(count, std::memory_order_relaxed);
    }

    // The items handed out form a doubly linked list, newest first, so that the teardown can
    // destroy them in reverse order of handing out and a release can tell a live item from a
    // returned one.
    void linkLive(std::uint32_t index) noexcept {
        older_[index] = newest_;
        newer_[index] = kNone;
        if (newest_ != kNone) newer_[newest_] = index;
        newest_ = index;
    }

    void unlinkLive(std::uint32_t index) noexcept {
        const std::uint32_t older = older_[index];
        const std::uint32_t newer = newer_[index];
        if (older != kNone) newer_[older] = newer;
        if (newer != kNone)
            older_[newer] = older;
        else
            newest_ = older;
        older_[index] = kFree;
    }

    bool tryLock() noexcept { return !busy_.exchange(true, std::memory_order_acquire); }

    void lockWaiting() noexcept {
        // The flag is held only for one copy or destruction of an item: spin, and yield the
        // processor should the holder have been preempted.
        for (int spins = 0; !tryLock(); ++spins) {
            if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                _mm_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }

    void unlock() noexcept { busy_.store(false, std::memory_order_release); }

    struct BlockDelete {
        void operator()(std::byte* p) const noexcept { ::operator delete(p, std::align_val_t{alignof(T)}); }
    };

    const std::uint32_t capacity_;
    std::byte* const block_;
    std::unique_ptr<std::byte, BlockDelete> blockOwner_;  // frees the block, also when construction fails
    // stack_[i] for i >= count_ is a free slot; entries at and above highWater_ were never
    // written and stand for slot i itself.
    std::unique_ptr<std::uint32_t[]> stack_;
    std::unique_ptr<std::uint32_t[]> newer_;
    std::unique_ptr<std::uint32_t[]> older_;
    T template_;
    std::uint32_t highWater_ = 0;  // slots below it have been handed out at least once
    std::uint32_t newest_ = kNone;
    std::atomic<std::uint32_t> count_{0};
    std::atomic<bool> busy_{false};
};

}  // namespace TQ
