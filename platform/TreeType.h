// A small owning tree: a node is its payload (it derives from T) plus a link to its parent and
// the children it owns, in insertion order. Deleting a node, even through a pointer to T when
// T's destructor is virtual, deletes its whole subtree and takes it out of its parent's list.
// Building and walking a tree belong to its builder, which fills `parent` and `children`.
#pragma once

#include <algorithm>
#include <cassert>
#include <vector>

namespace TQ {

template <typename T>
class TreeType : public T {
public:
    using T::T;
    TreeType() = default;
    TreeType(const TreeType&) = delete;
    TreeType& operator=(const TreeType&) = delete;

    /// Deletes the children from the last to the first, deepest first, then leaves the parent.
    virtual ~TreeType() {
        while (!children.empty()) {
            const std::size_t index = children.size() - 1;
            TreeType* child = children[index];
            assert(child->parent == this && "_children[index]->_parent == this");
            if (child->parent != this) {
                // Not ours after all: it would not leave this list, and someone else owns it.
                children.pop_back();
                continue;
            }
            delete child;  // removes itself from `children`
        }
        if (parent) {
            auto& siblings = parent->children;
            auto at = std::find(siblings.begin(), siblings.end(), this);
            if (at != siblings.end()) siblings.erase(at);
            parent = nullptr;
        }
    }

    TreeType* parent = nullptr;       // none for the root; not owned
    std::vector<TreeType*> children;  // owned, in insertion order
};

}  // namespace TQ
