// The instrument chooser: every instrument the song can use, grouped by category, for the
// instrument lists and drop lists.
#include "engine/instruments/Instrument.h"
#include "platform/Mutex.h"
#include "ui/shell/PluginEditor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace TQ {

namespace {

// The song's instruments, then the library's.
constexpr int kChooserInstruments = 262;

// Headings in the order the chooser lists them; an instrument joins one only when its category
// text matches exactly, case included.
const char* const kFixedCategories[] = {"Keyboard",           "Guitar / Bass",      "Strings",    "Woodwind",
                                        "Brass",              "Orchestral",         "Vocal",      "Electronic",
                                        "Tuned Percussion",   "Drums / Percussion", "Drum Loops", "-",
                                        "Synthesiser",        "Physical Models",    "External / MIDI"};

// Searches depth first: a child's whole subtree is tried before its next sibling. The starting
// node's own label is not compared, and null means no match.
TreeNodeT* findByLabel(TreeNodeT* node, const std::string& label) {
    for (TreeNodeT* child : node->children) {
        if (child->label == label) return child;
        if (TreeNodeT* found = findByLabel(child, label)) return found;
    }
    return nullptr;
}

// The label is a fixed-size field that may fill its array with no terminating zero, so the scan
// stops at the array's end as well.
std::string labelText(const Instrument& instrument) {
    std::size_t n = 0;
    while (n < sizeof instrument.label && instrument.label[n]) ++n;
    return std::string(instrument.label, n);
}

}  // namespace

// Works in two stages: names and categories are copied under the song's lock, then the tree is
// rebuilt from the copies after it is released. With no song, or no lock within the wait, it
// returns before the clear and the tree keeps its old rows.
void PluginEditor::fillInstrumentTree(DUVorudTreeview& tree) {
    Module* song = engine().module;
    if (!song) return;
    // What the chooser shows is copied out under the song's lock: the engine's worker fills the
    // library's part of the bank under it.
    struct Shown {
        std::string text, category;
    };
    std::vector<Shown> shown;
    std::vector<std::string> categories(std::begin(kFixedCategories), std::end(kFixedCategories));
    {
        MutexLock lock(*song, 1000);
        if (!lock.taken()) return;
        const DUVorudInstruments& bank = song->instruments;
        // This pass looks only at the song's own instruments, to decide which extra headings are
        // needed: one used slot labelled with a leading '$' and no others adds the separator and
        // "User Samples" alone.
        bool userSamples = false, imported = false;
        for (int i = 0; i < kSongInstruments; ++i) {
            const Instrument& instrument = bank.at(i);
            if (instrument.isDefault()) continue;
            if (instrument.label[0] == '$') userSamples = true;
            else imported = true;
        }
        if (userSamples || imported) {
            categories.emplace_back("-");
            if (imported) categories.emplace_back("Imported Instruments");
            if (userSamples) categories.emplace_back("User Samples");
        }
        for (int i = 0; i < kChooserInstruments; ++i) {
            const Instrument& instrument = bank.at(i);
            if (instrument.isDefault()) continue;
            shown.push_back({labelText(instrument) + ": " + instrument.name, instrument.category});
        }
    }
    // A category outside the list gets its heading at the end, once: a second instrument with the
    // same category finds the entry the first one added.
    for (const Shown& s : shown)
        if (std::find(categories.begin(), categories.end(), s.category) == categories.end())
            categories.push_back(s.category);
    tree.clear();
    tree.appendNode("00: (no instrument)");
    tree.appendNode("-");
    // All headings go in before any instrument, because the loop below looks each one up by label.
    for (const std::string& category : categories) tree.appendNode(category.c_str());
    for (const Shown& s : shown) {
        TreeNodeT* current = tree.currentNode();
        // The current node saves a search when it already is the wanted heading; if no heading is
        // found, the row goes under the root rather than being lost.
        TreeNodeT* row = current && current->label == s.category ? current : findByLabel(tree.getRoot(), s.category);
        tree.appendNode(s.text.c_str(), row ? row : tree.getRoot());
    }
    tree.setDirty(true);
}

}  // namespace TQ
