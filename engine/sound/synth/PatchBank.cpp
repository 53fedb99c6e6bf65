/*
 * Holds the patches as one block of bytes that starts with a table of offsets, and fills it from
 * files. parse() picks the reader by the file's first four bytes; loadBank() works out the version
 * from two section sizes and then calls loadPatch() for each slot. Whatever the file's version,
 * loadPatch() stores a record in the current layout, so readers of the memory need not know where
 * it came from.
 */
#include "engine/sound/synth/PatchBank.h"
#include "engine/sound/synth/PatchBankFile.h"

#include "engine/io/BoundedReader.h"
#include "engine/io/FileBuffer.h"

#include <algorithm>
#include <cstring>

namespace TQ::V2 {

void PatchBank::init() {
    memory_.assign(kMemory, 0);
    for (int i = 0; i < kPrograms; ++i) {
        const std::uint32_t offset = static_cast<std::uint32_t>(kOffsetTable + i * kRecordSize);
        std::memcpy(memory_.data() + 4 * i, &offset, 4);
    }
    // One record more than there are programs: the last is the default record.
    for (int i = 0; i <= kPrograms; ++i) writeDefaultRecord(record(i));
    for (auto& n : names_) n.fill(0);
    std::copy(kDefaultGlobals.begin(), kDefaultGlobals.end(), globals_.begin());
    speech_.assign(kSpeechBytes, 0);
}

int PatchBank::load(const FileBuffer& buffer) {
    BoundedReader file(buffer.data, buffer.size);
    return parse(file);
}

int PatchBank::parse(BoundedReader& file) {
    if (file.startsWith("v2p0", 4)) {
        file.skip(4);
        return loadBank(file);
    }
    if (file.startsWith("v2p1", 4)) {
        file.skip(4);
        return loadPatch(file, std::clamp(currentPatch, 0, kPrograms - 1), -1);
    }
    return 0;
}

int PatchBank::loadBank(BoundedReader& file) {
    char names[kPrograms][kNameLength];
    // Read into a local array first, so a file too short for all the names changes none of them.
    if (!file.readBytes(names, sizeof names)) return 0;
    for (int i = 0; i < kPrograms; ++i) {
        std::memcpy(names_[static_cast<std::size_t>(i)].data(), names[i], kNameLength);
        names_[static_cast<std::size_t>(i)][kNameLength - 1] = 0;  // always a terminated text
    }
    if (!file.canRead(4)) return 0;
    const std::int32_t S = static_cast<std::int32_t>(file.readU32le());
    // A negative or oversized patch section can name no version.
    if (S < 0 || !file.canRead(static_cast<std::size_t>(S) + 4)) return 0;
    const std::size_t patches = file.position();
    file.skip(static_cast<std::size_t>(S));
    // The globals' size lies behind the patches, so it is read ahead of them and the position is
    // then put back. S / 128 gives the size of one record, and both sizes must fit the same
    // version.
    const std::int32_t G = static_cast<std::int32_t>(file.readU32le());
    file.seek(patches);
    int version = -1;
    for (int v = kVersion; v >= 0 && version < 0; --v)
        if (recordSizeOfVersion(v) == S / kPrograms && globalsOfVersion(v) == G) version = v;
    if (version < 0) return 0;
    for (int i = 0; i < kPrograms; ++i)
        if (!loadPatch(file, i, version)) return 0;
    if (file.remaining() == 0) return 1;
    std::copy(kDefaultGlobals.begin(), kDefaultGlobals.end(), globals_.begin());
    if (!file.canRead(4)) return 0;
    const std::int32_t g = static_cast<std::int32_t>(file.readU32le());
    if (g < 0) return 0;
    // Here g is at least 23, so all the globals are read and g - kGlobalParameters can't be
    // negative.
    if (g > 22) {
        std::uint8_t bytes[kGlobalParameters];
        if (!file.readBytes(bytes, sizeof bytes)) return 0;
        std::copy(bytes, bytes + kGlobalParameters, globals_.begin());
        if (!file.skip(static_cast<std::size_t>(g - kGlobalParameters))) return 0;
    } else {
        std::uint8_t bytes[kGlobalParameters] = {};
        int n = 0;
        // n is the number of globals the version knew. They are packed in the file without gaps,
        // and those it lacked keep the defaults copied above.
        for (int i = 0; i < kGlobalParameters; ++i)
            if (kGlobalTable[static_cast<std::size_t>(i)].version <= version) ++n;
        if (!file.readBytes(bytes, static_cast<std::size_t>(n))) return 0;
        n = 0;
        for (int i = 0; i < kGlobalParameters; ++i)
            if (kGlobalTable[static_cast<std::size_t>(i)].version <= version)
                globals_[static_cast<std::size_t>(i)] = bytes[n++];
        // The section may say it holds fewer or more than the version's parameters.
        if (g > n && !file.skip(static_cast<std::size_t>(g - n))) return 0;
    }
    std::fill(speech_.begin(), speech_.end(), 0);
    if (file.remaining() == 0) return 1;
    if (!file.canRead(4)) return 0;
    const std::int32_t T = static_cast<std::int32_t>(file.readU32le());
    if (T < 0) return 0;
    // A longer section is cut to the room there is: of 20,000 bytes 16,384 are kept and 3,616
    // skipped.
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(T), kSpeechBytes);
    if (!file.readBytes(speech_.data(), take)) return 0;
    if (!file.skip(static_cast<std::size_t>(T) - take)) return 0;
    return 1;
}

int PatchBank::loadPatch(BoundedReader& file, int slot, int version) {
    if (slot < 0 || slot >= kPrograms) return 0;
    if (version < 0) {
        char name[kNameLength];
        if (!file.readBytes(name, sizeof name) || !file.canRead(4)) return 0;
        const std::int32_t v = static_cast<std::int32_t>(file.readU32le());
        if (v < 0 || v > kVersion) return 0;
        // The name is stored once the version is accepted but before the record is read, so a
        // record cut short leaves the new name on the slot's earlier patch.
        std::memcpy(names_[static_cast<std::size_t>(slot)].data(), name, kNameLength);
        names_[static_cast<std::size_t>(slot)][kNameLength - 1] = 0;
        version = v;
    }
    // Read into a copy: a slot the file cuts short keeps the default patch.
    std::uint8_t next[kRecordSize];
    // Parameters the version lacks keep these default values at their current positions.
    writeDefaultRecord(next);
    for (int p = 0; p < kPatchParameters; ++p)
        if (kPatchTable[static_cast<std::size_t>(p)].version <= version) {
            if (!file.canRead(1)) return 0;
            next[p] = file.readU8();
        }
    if (!file.canRead(1)) return 0;
    const int count = file.readU8();
    next[kPatchParameters] = static_cast<std::uint8_t>(count);
    for (int m = 0; m < count; ++m) {
        std::uint8_t* e = next + kPatchParameters + 1 + 3 * m;
        if (!file.readBytes(e, 3)) return 0;
        // Destinations count in the file's own table: every later parameter before them moves
        // them up. The walk stops at the end of the table.
        int d = e[2];
        // If the table's entry 2 is newer than the file, destination 2 becomes 3 while destination
        // 1 stays. d grows during the walk, so the entries it moves past are tested as well.
        for (int l = 0; l <= d && l < kPatchParameters; ++l)
            if (kPatchTable[static_cast<std::size_t>(l)].version > version) ++d;
        e[2] = static_cast<std::uint8_t>(std::min(d, 255));
    }
    // The file has room for kFileModulations entries whatever the count; skipping the unused ones
    // puts the reader at the next record.
    if (!file.skip(static_cast<std::size_t>(3 * (kFileModulations - count)))) return 0;
    std::memcpy(record(slot), next, kRecordSize);
    return 1;
}

}  // namespace TQ::V2
