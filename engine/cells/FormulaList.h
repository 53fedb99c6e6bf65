// The formulas of a cell, a pattern or the song: one text per member number, kept in
// ascending order of member. The member says what the formula sets (for a cell: 0 the whole
// cell, 1 pitch, 2 instrument, 3 volume, 4 panning, 5 depth, 6 effect, 7 effect command,
// 8 effect value); the song's own list keeps its effect macros and event handlers here too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace TQ {

/// The parts of a song formula: a text that begins with "ROWS:\n" runs its part up to
/// "FRAMES:\n" on each row and the part after it on each further tick; any other text is all row
/// code.
enum class FormulaSection : int { rows = 1, frames = 2, whole = 3 };

struct FileBuffer;
struct XmlElement;

class FormulaList {
public:
    struct Node {
        int member;
        std::string text;
        Node* next;
    };

    FormulaList() = default;
    FormulaList(const FormulaList& other);
    FormulaList& operator=(const FormulaList& other);
    ~FormulaList();

    /// The cell fields a member's formula sets (mask bits), and the flag that selects the member
    /// in a formula copy.
    static std::uint32_t maskOf(int member);
    static std::uint32_t copyFlagOf(int member);

    std::uint32_t mask() const { return mask_; }
    int count() const { return count_; }
    Node* head() { return head_; }
    const Node* head() const { return head_; }
    bool empty() const { return count_ == 0; }

    Node* find(int member);
    const Node* find(int member) const;
    bool contains(int member) const { return find(member) != nullptr; }
    /// Replaces the text of the member's node, or inserts a node in member order.
    Node* insert(int member, const std::string& text);
    /// insert() of a member that is not in the list yet.
    Node* add(int member, const std::string& text) { return insert(member, text); }
    /// A text sets the member; an empty text removes it. Then update().
    void set(int member, const std::string& text);
    /// Frees the chain of nodes from `link` to the end and empties the link; deleteFrom(head)
    /// empties the list.
    void deleteFrom(Node*& link);
    void clear() { deleteFrom(head_); }
    Node*& headLink() { return head_; }
    /// Empties this list and copies every node of `other`, in order.
    void assign(const FormulaList& other);
    /// Recomputes the mask and removes every carriage return from the texts.
    void update();
    /// Consistency of the list: the count matches the nodes, members ascend without repeats and
    /// the mask matches the members. Asserted around copies and clears in debug builds.
    bool validate() const;

    /// The section of member `member`'s text, as a view into the list (valid until the list
    /// changes; nothing is copied, so playback can ask on the audio thread). False when the
    /// member is missing, or for the frame section of a text that has none.
    bool getSection(int member, std::string_view& out, FormulaSection section) const;

    /// Same members in the same order with the same texts.
    bool operator==(const FormulaList& other) const;

    /// Reads a `formula` element: the member from `expression`, replaced by `member` when
    /// present; the text between the tags (none for a self-closing element). A text sets the
    /// member, an empty one removes it.
    void readXml(FileBuffer& reader, const XmlElement& element);
    /// One line per node: <formula expression="member">text</formula>, not indented.
    void writeXml(std::FILE* file) const;

private:
    std::uint32_t mask_ = 0;
    Node* head_ = nullptr;
    int count_ = 0;
};

}  // namespace TQ
