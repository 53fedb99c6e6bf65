// A fixed-capacity array: its length is its capacity, chosen at construction. Assigning one
// array to another copies the elements and needs equal capacities.
#pragma once

#include "platform/ProgrammingError.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace TQ {

template <typename T>
class Array {
public:
    /// n default-constructed elements (none for n below 1).
    explicit Array(int n = 0) : Capacity(std::max(n, 0)), items(Capacity > 0 ? new T[Capacity] : nullptr) {}
    virtual ~Array() { delete[] items; }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    /// Sets every byte of every element to 0.
    virtual void clear() {
        static_assert(std::is_trivially_copyable_v<T>, "cleared bytewise");
        if (Capacity > 0) std::memset(static_cast<void*>(items), 0, sizeof(T) * static_cast<std::size_t>(Capacity));
    }
    /// Copies every element of `in`; arrays of different capacities are a programming error and
    /// are left unchanged.
    virtual void assign(const Array& in) {
        if (!QV_EXPECT(Capacity == in.Capacity, "Capacity == in.Capacity")) return;
        std::copy(in.items, in.items + in.Capacity, items);
    }
    virtual int size() const { return Capacity; }

    T& operator[](int i) { return items[i]; }
    const T& operator[](int i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + Capacity; }
    const T* begin() const { return items; }
    const T* end() const { return items + Capacity; }

protected:
    int Capacity;
    T* items;
};

}  // namespace TQ
