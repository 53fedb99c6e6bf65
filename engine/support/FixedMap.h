// An ordered map in storage fixed at construction, for maps the audio thread fills: it reads like
// the standard ordered map (iterators to {key, value} pairs in ascending key order), and
// inserting into a full map fails (end()) instead of allocating. Keys are few and usually added
// at the end, so a sorted array serves. The storage starts as untouched zero pages: a playlist's
// tempo map holds room for 100,001 nodes and most songs use a handful.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "engine/support/ZeroedArray.h"

namespace TQ {

template <class Key, class Value>
class FixedMap {
public:
    using value_type = std::pair<Key, Value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    explicit FixedMap(std::size_t capacity)
        : nodes_(makeZeroedArray<value_type>(std::max<std::size_t>(capacity, 1))),
          capacity_(std::max<std::size_t>(capacity, 1)) {}
    FixedMap(const FixedMap&) = delete;
    FixedMap& operator=(const FixedMap&) = delete;

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ >= capacity_; }
    void clear() { size_ = 0; }

    iterator begin() { return nodes_.get(); }
    iterator end() { return nodes_.get() + size_; }
    const_iterator begin() const { return nodes_.get(); }
    const_iterator end() const { return nodes_.get() + size_; }

    /// The first node whose key is not below the given one.
    iterator lowerBound(const Key& key) { return std::lower_bound(begin(), end(), key, keyBelow); }
    const_iterator lowerBound(const Key& key) const { return std::lower_bound(begin(), end(), key, keyBelow); }
    /// The first node whose key is above the given one.
    iterator upperBound(const Key& key) { return std::upper_bound(begin(), end(), key, keyAbove); }
    const_iterator upperBound(const Key& key) const { return std::upper_bound(begin(), end(), key, keyAbove); }

    /// The node with exactly this key, or end().
    iterator find(const Key& key) {
        const iterator node = lowerBound(key);
        return node != end() && node->first == key ? node : end();
    }
    const_iterator find(const Key& key) const {
        const const_iterator node = lowerBound(key);
        return node != end() && node->first == key ? node : end();
    }

    /// The value of this key; std::out_of_range when the map has none.
    Value& at(const Key& key) {
        const iterator node = find(key);
        if (node == end()) throw std::out_of_range("no such key");
        return node->second;
    }
    const Value& at(const Key& key) const { return const_cast<FixedMap*>(this)->at(key); }

    /// The node with this key, inserted in order with `value` when missing (an existing node is
    /// found, not replaced); end() when it is missing and the map is full.
    iterator insert(const Key& key, const Value& value) {
        const iterator node = lowerBound(key);
        if (node != end() && node->first == key) return node;
        if (full()) return end();
        std::move_backward(node, end(), end() + 1);
        *node = {key, value};
        ++size_;
        return node;
    }

    /// Removes one node; returns the node after it.
    iterator erase(iterator node) {
        if (node < begin() || node >= end()) return end();
        return erase(node, node + 1);
    }
    /// Removes the nodes [first, last); returns the node after them.
    iterator erase(iterator first, iterator last) {
        std::move(last, end(), first);
        size_ -= static_cast<std::size_t>(last - first);
        return first;
    }

    /// Exchanges the storage and nodes of the two maps; nothing is copied.
    void swap(FixedMap& other) noexcept {
        nodes_.swap(other.nodes_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
    }

    /// A copy of `other`'s nodes, as many as fit.
    void assign(const FixedMap& other) {
        if (&other == this) return;
        size_ = std::min(other.size_, capacity_);
        std::copy_n(other.nodes_.get(), size_, nodes_.get());
    }

private:
    static bool keyBelow(const value_type& node, const Key& key) { return node.first < key; }
    static bool keyAbove(const Key& key, const value_type& node) { return key < node.first; }

    // Nodes past size_ are never read.
    ZeroedArray<value_type> nodes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace TQ
