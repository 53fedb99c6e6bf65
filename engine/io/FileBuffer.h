// A whole file (or zip entry) held in memory, and the XML tag reader that walks it.
//
// Every scan stops at `end`: the data is not zero-terminated, and a scan that reaches the end
// behaves as if it met a byte that is none of the characters it looks for. The block is not
// page-locked: it is read by loaders, never by the audio thread.
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

struct XmlElement;
class ZipEntryList;

struct FileBuffer {
    char* data = nullptr;
    std::uint32_t size = 0;  // bytes in the block
    char* end = nullptr;     // just past the last byte
    char* cursor = nullptr;  // read position, data <= cursor <= end

    FileBuffer() = default;
    ~FileBuffer() { release(); }
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    FileBuffer(FileBuffer&& other) noexcept;
    FileBuffer& operator=(FileBuffer&& other) noexcept;

    /// Reads the whole file (`count` 0) or its first `count` bytes into a new block (an older
    /// block is released first); cursor at the start. False when the file cannot be opened or
    /// read, is not a regular file, is larger than 4 GiB, or memory is short (the buffer is
    /// then empty).
    bool load(const char* path, std::uint32_t count = 0);
    /// Writes the block to `path`, through a temporary file in the same folder that replaces the
    /// target only once it is completely written. False on any failure; the old file then stays.
    bool save(const char* path) const;
    /// A copy of the library's resource of that number and type (ResourceBuffer.h); false when
    /// there is none or memory is short (the buffer then keeps what it held, or is empty).
    bool loadResource(int id, const char* type);
    /// Frees the block and zeroes size, end and cursor.
    void release();
    /// A new zero-filled block of `count` bytes (an older block is released first); cursor at the
    /// start. False when memory is short.
    bool allocate(std::uint32_t count);

    /// Writes `value` little-endian at the cursor, each byte only while the cursor is before the
    /// end, advancing past every byte written. True when all four bytes were written.
    bool putU32(std::uint32_t value);
    /// The kind of audio data at the cursor, moving the cursor past the signature it knows:
    /// 1 WAV ("RIFF", a non-zero size, "WAVE"), 2 zip archive ("PK"), 3 FLAC ("fLaC"), 4 Ogg
    /// ("OggS"), 0 anything else ("RIFF" without the rest still moves the cursor 8 bytes on,
    /// never past the end).
    int sniffAudio();

    // Text readers for line-based formats. Numbers are read as the "C" locale writes them, after
    // any white space and line ends; a number too large for its type saturates. A failed number
    // leaves the cursor where it was.

    /// A decimal integer (optional sign).
    bool readInt(std::int32_t& value);
    /// An integer's low byte.
    bool readNumberByte(std::uint8_t& value);
    /// A decimal integer without sign, saturating at 2^32 - 1.
    bool readUnsigned(std::uint32_t& value);
    /// A decimal number with optional fraction and exponent.
    bool readFloat(float& value);
    /// A key 0..120: an integer, or a note name such as "c4" (60), "d#4" (63) or "a0" (21);
    /// octave -1 is the lowest. A failed name leaves the cursor after what was looked at.
    bool readNote(std::int32_t& value);
    /// The characters up to the first space or line end (with `toLineEnd`, up to the line end);
    /// false when there are none.
    bool readToken(std::string& text, bool toLineEnd);

    /// Bytes left between the cursor and the end.
    std::uint32_t remaining() const { return static_cast<std::uint32_t>(end - cursor); }

    /// Reads the next tag into `element` (cleared first). Returns the element, or null when no
    /// well-formed tag could be read: no '<' left, a tag cut short, or 48 attributes. Text
    /// between tags is skipped. Names longer than 31 characters are cut.
    XmlElement* nextElement(XmlElement& element);
    /// Element text: the characters from the cursor up to the next '<' (not consumed) or the
    /// end, decoded as element text, whatever its length. True when the text is not empty.
    bool readText(std::string& text);

    // The block as a zip archive (the song archive loaded whole, a zip inside a zip). Entry
    // names match exactly; stated sizes are checked as for archives on disk (ZipEntryList.h).

    /// The archive's entries in directory order; the list, or null when the block is no
    /// readable zip (the list is then empty).
    ZipEntryList* listZipEntries(ZipEntryList& list) const;
    /// Uncompressed size of an entry; 0 when the block is no zip or has no such entry.
    std::uint64_t zipEntrySize(const char* name) const;
    /// The whole entry into `target` (replacing what it held): 1, or 0 with `target` empty.
    int extractZipEntry(FileBuffer& target, const char* name) const;
    /// The first `count` bytes (fewer when the entry is shorter) of an entry into `target`:
    /// enough to read a header without expanding the whole entry. 1, or 0 with `target` empty.
    int peekZipEntry(FileBuffer& target, const char* name, std::uint32_t count) const;
};

}  // namespace TQ
