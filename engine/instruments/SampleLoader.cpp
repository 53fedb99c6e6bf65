// Loading a sample from an audio file or from audio held in memory, by the file's kind.
#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/BoundedReader.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/support/MessageSink.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace TQ {

namespace {

std::int32_t toFrame(std::uint64_t value) {
    return value > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<std::int32_t>(value);
}

}  // namespace

void DUVorudSample::applySamplerInfo(const SamplerInfo& info) {
    if (info.samplePeriod != 0) {
        const std::int64_t rate = 1000000000ll / info.samplePeriod;
        if (std::llabs(static_cast<std::int64_t>(audio.speed) - rate) > 9) audio.speed = static_cast<std::int32_t>(rate);
    }
    if (info.unityNote < 120) audio.pitch = static_cast<std::int32_t>(info.unityNote);
    // Loop positions of a sampler chunk are frames, the end one inclusive.
    if (info.loopCount != 0 && info.loops) {
        const SamplerInfo::Loop& first = info.loops[0];
        loop.begin = toFrame(first.start);
        loop.end = toFrame(std::uint64_t{first.end} + 1);
        loop.beginPosition = {loop.begin, 0.0f};
        loop.endPosition = {loop.end, 0.0f};
        loop.type = first.type == 0 ? 1 : (first.type == 1 ? 2 : 0);
    }
}

void DUVorudSample::closeLoops() {
    if (loop.end == 0) {
        loop.end = audio.frames;
        loop.endPosition = {loop.end, 0.0f};
    }
    if (sustain.end == 0) {
        sustain.end = audio.frames;
        sustain.endPosition = {sustain.end, 0.0f};
    }
}

int DUVorudSample::loadWavFile(const char* path) {
    {
        FileBuffer file;
        if (file.load(path, 24) && file.size >= 24 && std::memcmp(file.data, "RIFF", 4) == 0 &&
            std::memcmp(file.data + 8, "WAVEfmt ", 8) == 0) {
            BoundedReader header(file.data, file.size);
            header.seek(22);  // the channel count
            if (header.readU16le() > 2) return kRefused;
        }
    }
    clear();
    SamplerInfo info;
    if (!audio.readWavFile(path, &info)) return kNotRead;
    name = audio.filename;
    applySamplerInfo(info);
    return kLoaded;
}

int DUVorudSample::loadZip(FileBuffer& archive, int ordinal) {
    // A zipped sample's audio is read by the memory loader, which takes zips as well: an entry
    // that is itself a zipped sample (a zip may even hold itself) must not recurse without end.
    static thread_local bool reading = false;
    if (reading) return kNotFound;
    FileBuffer document;
    if (ordinal < 0 || !archive.extractZipEntry(document, "Sample.xml")) return kNotFound;
    struct Reading {
        Reading() { reading = true; }
        ~Reading() { reading = false; }
    } guard;
    int result = kNotFound;
    document.cursor = document.data;
    XmlElement e;
    int seen = 0;
    while (document.cursor < document.end && document.nextElement(e)) {
        if (!e.opens("sample") || seen++ != ordinal) continue;
        auto read = std::make_unique<DUVorudSample>();
        // The element names its audio entry by its index ("Sample %.3d.wav", else ".flac").
        if (readSampleXml(*read, document, &archive, e, false)) {
            // The file name, settings, audio, loops and vibrato; this slot's index stays, and
            // the sample's own name is the caller's to give.
            *this = *read;
            name.clear();
            result = kLoaded;
        }
        break;
    }
    return result;
}

int DUVorudSample::loadFromMemory(FileBuffer& buffer) {
    char* start = buffer.cursor;
    switch (buffer.sniffAudio()) {
        case 1: {
            clear();
            SamplerInfo info;
            // The image is read from its first byte, so the header copy is the image's header.
            buffer.cursor = start;
            if (!audio.readWav(buffer, &info)) return kNotRead;
            name = audio.filename;
            applySamplerInfo(info);
            break;
        }
        case 2: {
            buffer.cursor = start;
            const int result = loadZip(buffer, 0);
            if (result != kLoaded) return result;
            break;
        }
        default:
            return kRefused;
    }
    closeLoops();
    return kLoaded;
}

int DUVorudSample::loadFile(const char* path) {
    // A FIFO, a device or a folder in a sample's place is refused before anything opens it by
    // name (opening a FIFO waits for a writer), the look into a zip that tells its kind too. A
    // missing or unreadable file is left to the readers, which answer as they always have.
    if (System::namesIrregularFile(path)) {
        postMessage("ERROR: Cannot load the sample \"" + std::string(path) + "\": " + System::kNotRegularFile + ".",
                    kLogMessage, 1.0f);
        return kNotRead;
    }
    switch (sampleFileKind(path)) {
        case 1: {
            const int result = loadWavFile(path);
            if (result != kLoaded) return result;
            break;
        }
        case 2: {
            FileBuffer archive;
            if (!archive.load(path)) return kNotFound;
            const int result = loadZip(archive, 0);
            if (result != kLoaded) return result;
            break;
        }
        case 3:
            clear();
            if (!audio.readFlacFile(path)) return kNotRead;
            name = audio.filename;
            break;
        case 4:
            clear();
            if (!audio.readOggFile(path)) return kNotRead;
            name = audio.filename;
            break;
        default:
            return kRefused;
    }
    closeLoops();
    return kLoaded;
}

}  // namespace TQ
