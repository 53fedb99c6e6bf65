// Order-list entries. Column c of an entry names the pattern that playback slot c plays when the
// song reaches the entry; -1 leaves the slot empty. The song's main list has 256 entries; a second
// list of 120 entries has the same form.
#pragma once

#include "engine/cells/ModelLimits.h"

#include <cstdint>
#include <cstdio>

namespace TQ {

class DUVorudOrderEntry {
public:
    static constexpr int kColumns = kPlaybackSlots;
    static constexpr std::int32_t kEmpty = -1;

    /// Index 0, every column empty.
    DUVorudOrderEntry() { clear(); }
    DUVorudOrderEntry(const DUVorudOrderEntry&) = default;
    /// Clears, then copies the 64 columns; the index stays this entry's own.
    DUVorudOrderEntry& operator=(const DUVorudOrderEntry& other);
    virtual ~DUVorudOrderEntry() = default;

    /// The number of leading columns, up to 64, before the first empty one.
    virtual int length() const;
    /// The self-closing `entry` element with `index` and `pattern` (column 0), both always,
    /// indented, with a line break.
    virtual void writeXml(std::FILE* file) const;

    /// Every column empty.
    void clear();
    /// Some column is not empty.
    bool isSet() const;

    std::int32_t index = 0;
    std::int32_t pattern[kColumns];

protected:
    void writeElement(const char* tag, std::FILE* file) const;
};

/// An entry of the second list: one column counts, and it writes itself as `pitch`.
class DUVorudOrderPitch : public DUVorudOrderEntry {
public:
    DUVorudOrderPitch() = default;
    DUVorudOrderPitch(const DUVorudOrderPitch&) = default;
    DUVorudOrderPitch& operator=(const DUVorudOrderPitch& other) {
        DUVorudOrderEntry::operator=(other);
        return *this;
    }

    int length() const override { return 1; }
    void writeXml(std::FILE* file) const override { writeElement("pitch", file); }
};

}  // namespace TQ
