/*
 * Gathers block timings in a tree of nodes. startBlock zeroes the scopes' statistics, the scopes
 * then add their seconds, and recordBlock turns each node's total into one sample for its history
 * and extremes. Recording and resetting recurse through the child links that the constructor sets.
 */
#include "engine/support/Profiler.h"

namespace TQ {

namespace {

// One more sample: the total grows, and the first sample sets both extremes.
void addSample(detail::RelaxedInt& count, detail::RelaxedDouble& total, detail::RelaxedDouble& minimum,
               detail::RelaxedDouble& maximum, double value) {
    total += value;
    ++count;
    // The count is already raised here, so 1 marks the first sample; without that test a zeroed
    // minimum would stay 0 under positive samples.
    if (count == 1 || value < minimum) minimum = value;
    if (count == 1 || value > maximum) maximum = value;
}

}  // namespace

int IProfiler::Statistics::reset() {
    count = 0;
    total = 0.0;
    minimum = 0.0;
    maximum = 0.0;
    return 0;
}

void IProfiler::Statistics::add(double seconds) { addSample(count, total, minimum, maximum, seconds); }

namespace Profile {

int Data::reset() {
    int result = statistics.reset();
    for (Data* child : children) result = child->reset();
    return result;
}

void Data::record() {
    // Scopes that took 0.002 s in total give the sample 2.0.
    const double value = statistics.total * 1000.0;
    (*history)[static_cast<std::size_t>(historyIndex)] = value;
    // Wraps from 3839 to 0, so the oldest value is the next one overwritten.
    historyIndex = (historyIndex + 1) % kHistory;
    addSample(count, total, minimum, maximum, value);
    for (Data* child : children) child->record();
}

// Leaves statistics, history and historyIndex as they are, whereas Data::reset clears only the
// statistics.
void resetTree(Data& node) {
    node.count = 0;
    node.total = 0.0;
    node.minimum = 0.0;
    node.maximum = 0.0;
    for (Data* child : node.children) resetTree(*child);
}

Profiler::Profiler() : ProfilerType<1, 1>("Profiler") {
    playbacks.data.children = {&channels.data, &notesX.data};
    notes.data.children = {&frames.data, &notesFurther};
    data.children = {&hotspots.data, &rootFurther};
}

void Profiler::startBlock() {
    for (ScopeNode* node : {&parser, &playbacks, &channels, &notesX, &notes, &frames, &hotspots}) node->startBlock();
}

void Profiler::recordBlock() {
    // Channels and NotesX are Playbacks' children, Frames is Notes' child: each is recorded once.
    for (ScopeNode* node : {&parser, &playbacks, &notes, &hotspots}) node->data.record();
}

void Profiler::resetPlaybacks() { resetTree(playbacks.data); }

}  // namespace Profile

}  // namespace TQ
