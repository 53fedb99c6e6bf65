/*
 * Owns one heap block of file bytes and keeps three pointers in step with it: start, end and a
 * read position. Loading and allocating first release the old block, and a failure leaves the
 * buffer empty rather than half filled. Moves hand the block over and null the source, so that one
 * object alone frees it. Number writing and signature sniffing work from the cursor and stop at
 * the end.
 */
#include "engine/io/FileBuffer.h"
#include "platform/Files.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace TQ {

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      end(std::exchange(other.end, nullptr)),
      cursor(std::exchange(other.cursor, nullptr)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
    // Without this check a self-move would free the block it is about to take.
    if (this != &other) {
        release();
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
        end = std::exchange(other.end, nullptr);
        cursor = std::exchange(other.cursor, nullptr);
    }
    return *this;
}

void FileBuffer::release() {
    delete[] data;
    data = nullptr;
    size = 0;
    end = nullptr;
    cursor = nullptr;
}

bool FileBuffer::allocate(std::uint32_t count) {
    release();
    // An empty block still gets a byte, so that data is never null after success.
    data = new (std::nothrow) char[count > 0 ? count : 1]();
    if (!data) return false;
    size = count;
    cursor = data;
    end = data + count;
    return true;
}

bool FileBuffer::load(const char* path, std::uint32_t count) {
    release();
    // Never a FIFO or a device: opening one would wait for ever.
    std::FILE* file = System::openRegularStream(path);
    if (!file) return false;
    bool ok = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long length = std::ftell(file);
        unsigned long want = length < 0 ? 0 : static_cast<unsigned long>(length);
        // Applied before the 32-bit limit below, so the first bytes of an oversized file can still
        // be loaded. A file of 1000 bytes gives 64 for a `count` of 64, and 1000 for 0 or 5000.
        if (count > 0 && count < want) want = count;
        if (length >= 0 && want <= UINT32_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
            if (allocate(static_cast<std::uint32_t>(want))) {
                std::size_t got = std::fread(data, 1, want, file);
                ok = !std::ferror(file);
                // A file that shrank since its length was taken gives what is there.
                size = static_cast<std::uint32_t>(got);
                end = data + got;
            }
        }
    }
    std::fclose(file);
    if (!ok) release();
    return ok;
}

bool FileBuffer::save(const char* path) const {
    if (!path || !*path) return false;
    return static_cast<bool>(System::replaceFile(path, data, size));
}

// The lowest byte goes first: 0x01020304 is stored as 04 03 02 01. With two bytes left, those two
// are written and the answer is false.
bool FileBuffer::putU32(std::uint32_t value) {
    int written = 0;
    for (int i = 0; i < 4 && cursor && cursor < end; ++i, ++written)
        *cursor++ = static_cast<char>((value >> (8 * i)) & 0xFF);
    return written == 4;
}

int FileBuffer::sniffAudio() {
    if (!cursor || cursor >= end) return 0;
    const std::uint32_t left = remaining();
    // Tests the length before comparing, so a tag cut off by the end does not match.
    auto at = [&](std::uint32_t offset, const char* tag, std::uint32_t length) {
        return left >= offset + length && std::memcmp(cursor + offset, tag, length) == 0;
    };
    if (at(0, "PK", 2)) {
        cursor += 2;
        return 2;
    }
    if (at(0, "RIFF", 4)) {
        if (left >= 12 && std::memcmp(cursor + 8, "WAVE", 4) == 0 &&
            (cursor[4] != 0 || cursor[5] != 0 || cursor[6] != 0 || cursor[7] != 0)) {
            cursor += 12;
            return 1;
        }
        cursor += left < 8 ? left : 8;
        return 0;
    }
    if (at(0, "fLaC", 4)) {
        cursor += 4;
        return 3;
    }
    if (at(0, "OggS", 4)) {
        cursor += 4;
        return 4;
    }
    return 0;
}

}  // namespace TQ
