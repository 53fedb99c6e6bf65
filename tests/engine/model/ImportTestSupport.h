// Helpers shared by the tracker importer tests: a byte writer to build small modules in memory,
// a message collector and cell lookups.
#pragma once

#include "engine/support/MessageSink.h"
#include "engine/model/Module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TQ::test {

/// Builds a file image byte by byte; every write appends or patches in place.
struct Bytes {
    std::vector<std::uint8_t> data;

    std::size_t size() const { return data.size(); }
    Bytes& u8(int v) {
        data.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u16be(int v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    /// `text` in a field of `size` bytes, zero-padded.
    Bytes& text(std::string_view text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) u8(i < text.size() ? text[i] : 0);
        return *this;
    }
    Bytes& fill(std::size_t count, int v = 0) {
        data.insert(data.end(), count, static_cast<std::uint8_t>(v));
        return *this;
    }
    /// Pads with zeros up to `offset`.
    Bytes& padTo(std::size_t offset) {
        if (data.size() < offset) data.resize(offset, 0);
        return *this;
    }
    void put8(std::size_t at, int v) { data.at(at) = static_cast<std::uint8_t>(v); }
    void put16(std::size_t at, int v) {
        put8(at, v & 0xFF);
        put8(at + 1, (v >> 8) & 0xFF);
    }
    void put32(std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    std::span<const std::uint8_t> span() const { return data; }
    /// The first `count` bytes.
    std::vector<std::uint8_t> prefix(std::size_t count) const {
        return std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
    }
};

/// Collects the messages for the user while it lives.
class ImportMessages : public Listener {
public:
    ImportMessages() { previous_ = setMessageListener(this); }
    ~ImportMessages() override { setMessageListener(previous_); }
    void message(std::string_view text, int, float) override { lines.emplace_back(text); }
    bool has(std::string_view prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    Listener* previous_ = nullptr;
};

/// The cell at (pattern, channel, row), or null when it was not stored.
inline const DUVorudRow* cellAt(const Module& m, int pattern, int channel, int row) {
    const ModulePattern* p = m.pattern(pattern);
    if (!p || !p->tracks[channel]) return nullptr;
    return p->tracks[channel]->findCell(row);
}

inline std::string effectOf(const DUVorudRow* cell) {
    return cell ? std::string(cell->effect.text(), 3) : std::string("...");
}

/// A new empty song on the heap (it is large).
inline std::unique_ptr<Module> newSong() { return std::make_unique<Module>(); }

}  // namespace TQ::test
