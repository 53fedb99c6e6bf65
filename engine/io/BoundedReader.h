// A read cursor over bytes held in memory that never reads past them. Every format reader of the
// song model goes through it: a read that would pass the end yields zeros (a number 0, an empty
// text, a struct whose fields past the end are 0) and leaves the cursor at the end, so a
// truncated file reads as zeros rather than as whatever lies behind it. Sub-readers (`readChunk`)
// are clipped to the bytes that exist, so a part of a file that claims more bytes than the file
// holds cannot read its neighbours.
//
// On-disk fields are typed with their byte order (`U16le`, `U32le`, `U16be`, `U32be`): file headers are
// plain structs of them, read whole with `readStruct` and checked with a static_assert on sizeof.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace TQ {

/// A little-endian 16-bit field of a file.
struct U16le {
    std::uint8_t b[2];
    std::uint16_t get() const { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
    operator std::uint16_t() const { return get(); }
};
/// A little-endian 32-bit field of a file.
struct U32le {
    std::uint8_t b[4];
    std::uint32_t get() const {
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    operator std::uint32_t() const { return get(); }
};
/// A big-endian 16-bit field of a file.
struct U16be {
    std::uint8_t b[2];
    std::uint16_t get() const { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }
    operator std::uint16_t() const { return get(); }
};
/// A big-endian 32-bit field of a file.
struct U32be {
    std::uint8_t b[4];
    std::uint32_t get() const {
        return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
    }
    operator std::uint32_t() const { return get(); }
};
static_assert(sizeof(U16le) == 2 && sizeof(U32le) == 4 && sizeof(U16be) == 2 && sizeof(U32be) == 4);

class BoundedReader {
public:
    BoundedReader() = default;
    BoundedReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}

    /// Bytes in the reader.
    std::size_t size() const { return size_; }
    /// The cursor, 0 .. size.
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return size_ - position_; }
    /// The first byte (null for an empty reader).
    const std::uint8_t* data() const { return data_; }
    /// `count` more bytes exist after the cursor.
    bool canRead(std::size_t count) const { return count <= remaining(); }

    /// Moves the cursor to `offset`; false, with the cursor at the end, when it lies past it.
    bool seek(std::size_t offset) {
        if (offset > size_) {
            position_ = size_;
            return false;
        }
        position_ = offset;
        return true;
    }
    /// Moves the cursor `count` bytes on, never past the end; false when it stopped there early.
    bool skip(std::size_t count) {
        const bool whole = canRead(count);
        position_ += std::min(count, remaining());
        return whole;
    }

    /// Copies `count` bytes. On a short read the bytes that exist are copied and the rest of
    /// the target is zeroed (each field past the end reads as 0), the cursor goes to the end
    /// and the answer is false.
    bool readBytes(void* out, std::size_t count) {
        if (!canRead(count)) {
            const std::size_t n = remaining();
            if (n) std::memcpy(out, data_ + position_, n);
            std::memset(static_cast<std::uint8_t*>(out) + n, 0, count - n);
            position_ = size_;
            return false;
        }
        if (count) std::memcpy(out, data_ + position_, count);
        position_ += count;
        return true;
    }
    /// Reads an on-disk struct whole (the fields past the end zeroed on a short read).
    template <typename T>
    bool readStruct(T& out) {
        static_assert(std::is_trivially_copyable_v<T>);
        return readBytes(&out, sizeof(T));
    }

    std::uint8_t readU8() { return read<std::uint8_t>(); }
    std::int8_t readI8() { return static_cast<std::int8_t>(readU8()); }
    std::uint16_t readU16le() { return read<U16le>().get(); }
    std::uint32_t readU32le() { return read<U32le>().get(); }
    std::uint16_t readU16be() { return read<U16be>().get(); }
    std::uint32_t readU32be() { return read<U32be>().get(); }
    /// The byte at the cursor without moving it; 0 at the end.
    std::uint8_t peekU8() const { return canRead(1) ? data_[position_] : 0; }

    /// A text field of `count` bytes, up to its first zero; empty on a short read.
    std::string readText(std::size_t count) {
        if (!canRead(count)) {
            position_ = size_;
            return {};
        }
        const char* p = reinterpret_cast<const char*>(data_ + position_);
        position_ += count;
        return std::string(p, strnlen(p, count));
    }
    /// The next `count` bytes equal `magic` (the cursor does not move).
    bool startsWith(const char* magic, std::size_t count) const {
        return canRead(count) && std::memcmp(data_ + position_, magic, count) == 0;
    }

    /// A reader over the next `count` bytes, clipped to those that exist; the cursor moves past
    /// them (never past the end).
    BoundedReader readChunk(std::size_t count) {
        const std::size_t n = std::min(count, remaining());
        BoundedReader chunk(data_ + position_, n);
        position_ += n;
        return chunk;
    }

private:
    // A number that does not fit before the end reads as 0, not as its first bytes.
    template <typename T>
    T read() {
        T value{};
        if (!canRead(sizeof(T))) {
            position_ = size_;
            return value;
        }
        readStruct(value);
        return value;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};

}  // namespace TQ
