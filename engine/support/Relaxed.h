#pragma once

#include <atomic>
#include <type_traits>

namespace TQ {

// Values the audio thread writes while the editor reads them without a lock (levels, counters,
// flags): every access from either side is a relaxed atomic one. The objects themselves are not
// atomic, so a const one is read through a cast: only the load is atomic, never a write.
template <typename T>
T relaxedLoad(const T& cell) {
    return std::atomic_ref<T>(const_cast<T&>(cell)).load(std::memory_order_relaxed);
}

template <typename T>
void relaxedStore(T& cell, std::type_identity_t<T> value) {
    std::atomic_ref<T>(cell).store(value, std::memory_order_relaxed);
}

}  // namespace TQ
