// The guitar's fixed-capacity containers for the audio thread: the block of elements is allocated
// once, when the container is built, and never again; pushes beyond the capacity are dropped.
// They live in the guitar's own namespace: the toolkit has an Array of its own.
#pragma once

#include "platform/ProgrammingError.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace TQ::GuitarParts {

/// `capacity` elements owned on the heap; every element always exists.
template <class T>
class Array {
public:
    explicit Array(std::size_t capacity) : capacity_(capacity), data_(std::make_unique<T[]>(capacity)) {}
    virtual ~Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    /// Every element back to its value-initialised state.
    virtual void clear() { std::fill_n(data_.get(), capacity_, T{}); }
    /// Copies every element; arrays of different capacities are not meant to meet.
    virtual void assign(const Array& in) {
        if (!QV_EXPECT(capacity_ == in.capacity_, "Capacity == in.Capacity")) return;
        std::copy_n(in.data_.get(), capacity_, data_.get());
    }
    std::size_t capacity() const { return capacity_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_.get(); }
    const T* begin() const { return data_.get(); }

protected:
    std::size_t capacity_;
    std::unique_ptr<T[]> data_;
};

/// An Array with a count of elements in use.
template <class T>
class Vector : public Array<T> {
public:
    explicit Vector(std::size_t capacity) : Array<T>(capacity) {}

    /// The elements in use back to their initial state; the count stays.
    void clear() override { std::fill_n(this->data_.get(), count_, T{}); }
    /// The count and the elements in use; a larger source does not fit.
    void assign(const Array<T>& in) override {
        const auto* source = dynamic_cast<const Vector*>(&in);
        if (!QV_EXPECT(this->capacity_ >= in.capacity(), "Capacity >= in.Capacity")) return;
        const std::size_t n = source ? source->count_ : in.capacity();
        std::copy_n(in.begin(), n, this->data_.get());
        count_ = n;
    }
    /// Appends a copy; false (and nothing changes) when the vector is full.
    bool push(const T& value) {
        if (count_ >= this->capacity_) return false;
        this->data_[count_++] = value;
        return true;
    }
    std::size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    /// No element in use (the elements keep their values).
    void reset() { count_ = 0; }
    T* end() { return this->data_.get() + count_; }

private:
    std::size_t count_ = 0;
};

}  // namespace TQ::GuitarParts
