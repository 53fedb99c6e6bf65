// The owning tree: deleting a node deletes its subtree once, deepest and last-inserted first,
// and leaves its parent with the remaining children in order.
#include "platform/TreeType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ {
namespace {

std::vector<std::string> gDeleted;

struct Payload {
    explicit Payload(std::string n = {}) : name(std::move(n)) {}
    virtual ~Payload() { gDeleted.push_back(name); }
    std::string name;
};

using Node = TreeType<Payload>;

Node* add(Node* parent, const char* name) {
    Node* n = new Node(name);
    n->parent = parent;
    parent->children.push_back(n);
    return n;
}

TEST(TreeType, DeletingTheRootDeletesEveryNodeOnceDeepestLastInsertedFirst) {
    gDeleted.clear();
    Payload* root = new Node("root");
    Node* r = static_cast<Node*>(root);
    Node* a = add(r, "a");
    add(a, "a1");
    add(a, "a2");
    Node* b = add(r, "b");
    add(b, "b1");
    delete root;  // through the payload's virtual destructor
    EXPECT_EQ(gDeleted, (std::vector<std::string>{"b1", "b", "a2", "a1", "a", "root"}));
}

TEST(TreeType, DeletingAnInnerNodeKeepsItsSiblingsInOrder) {
    gDeleted.clear();
    Node root("root");
    add(&root, "a");
    Node* b = add(&root, "b");
    add(b, "b1");
    add(&root, "c");
    delete b;
    EXPECT_EQ(gDeleted, (std::vector<std::string>{"b1", "b"}));
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->name, "a");
    EXPECT_EQ(root.children[1]->name, "c");
}

}  // namespace
}  // namespace TQ
