// The zipped-sample loader on arbitrary input: the bytes as the archive itself, and the bytes as
// its "Sample.xml" beside a small audio entry, read at the ordinal the first byte picks. Whatever
// is loaded must hold consistent sizes.
#include "engine/instruments/Sample.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs whether or not the load succeeded, so a refused archive must also leave sizes that agree.
// With zero frames the capacity is not looked at.
void check(const TQ::DUVorudSample& s) {
    const TQ::SampleData& a = s.audio;
    if (a.frames < 0 || a.channels < 0 || a.channels > 2) std::abort();
    if (a.frames > 0 && a.buffer.capacity < static_cast<std::uint32_t>(a.frames)) std::abort();
}

// Copies the bytes into a buffer of exactly that size. An empty input skips the copy, as its data
// pointer may be null.
bool hold(TQ::FileBuffer& buffer, const void* data, std::size_t size) {
    if (!buffer.allocate(static_cast<std::uint32_t>(size))) return false;
    if (size) std::memcpy(buffer.data, data, size);
    return true;
}

// A four-frame mono 16-bit WAV image.
std::string wav() {
    // The sizes must agree: 44 is the 52 bytes of the image less the first 8, 88200 bytes a second
    // is 44100 frames of 2 bytes, and the 8 data bytes are the samples 1 to 4.
    const unsigned char image[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16,  0,   0,   0,   1,  0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0,
                                   2,   0,   16,  0,   'd', 'a', 't', 'a', 8, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    return std::string(reinterpret_cast<const char*>(image), sizeof image);
}

// Returns an empty string when the archive cannot be opened, which the caller takes as a reason to
// stop. The bytes are complete only after zipClose, which writes the central directory.
std::string zipOf(const std::string& document) {
    std::string bytes;
    TQ::ZipMemoryFile file(bytes);
    zlib_filefunc64_def functions = TQ::zipMemoryFunctions(file);
    zipFile zip = zipOpen2_64(TQ::kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) return {};
    const tm_zip date = TQ::zipTime(1700000000);
    const std::string audio = wav();
    TQ::addBytesToZip(zip, "Sample.xml", document.data(), document.size(), date);
    TQ::addBytesToZip(zip, "Sample 000.wav", audio.data(), audio.size(), date);
    // WAV bytes under a .flac name, so the name and the content disagree.
    TQ::addBytesToZip(zip, "Sample 001.flac", audio.data(), audio.size(), date);
    zipClose(zip, nullptr);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    {
        TQ::FileBuffer archive;
        if (!hold(archive, data, size)) return 0;
        TQ::DUVorudSample sample;
        sample.loadZip(archive, 0);
        check(sample);
        // The second loader starts at the first byte again, wherever loadZip left the cursor.
        archive.cursor = archive.data;
        TQ::DUVorudSample fromMemory;
        fromMemory.loadFromMemory(archive);
        check(fromMemory);
    }
    // The first byte is the ordinal and the rest the document; without this test size - 1 would
    // wrap round.
    if (size == 0) return 0;
    const std::string zipped = zipOf(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    TQ::FileBuffer archive;
    if (zipped.empty() || !hold(archive, zipped.data(), zipped.size())) return 0;
    TQ::DUVorudSample sample;
    // Ordinals 0 to 2: a first byte of 5 picks 2.
    sample.loadZip(archive, data[0] % 3);
    check(sample);
    return 0;
}
