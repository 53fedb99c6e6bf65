/*
 * Turns samples into `sample` elements and back. Both readers go through one template: it takes
 * the settings from the start tag, runs the audio step it is handed, then lets the child elements
 * overwrite what the sound brought along. One XmlElement is reused for each tag, so after a read
 * it holds the last tag met, not the start tag. Writing puts the element into the document and the
 * sound into the archive under the same index, and that shared index is what joins the two again
 * on the next read.
 */
#include "engine/instruments/SampleXml.h"

#include "engine/instruments/Instruments.h"
#include "engine/instruments/Sample.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <set>
#include <string>

namespace TQ {

namespace {

void writeRegion(std::FILE* file, const char* tag, const LoopRegion& region) { region.writeXml(file, tag); }

}  // namespace

bool readSampleDataXml(SampleData& audio, FileBuffer& reader, XmlElement& element) {
    element.readInt("speed", audio.speed);
    element.readInt("pitch", audio.pitch);
    element.getText("filename", audio.filename);
    // A self-closing tag has neither text nor an end tag; reading on from here would swallow the
    // elements that follow it.
    if (!element.isOpen()) return true;
    std::string text;
    // A name given as text wins over the attribute read above.
    if (reader.readText(text)) audio.filename = text;
    while (reader.nextElement(element))
        if (element.closes("samplefile")) return true;
    return false;
}

void readVibrato(DUVorudSample& sample, const XmlElement& element) {
    element.readInt("speed", sample.vibrato.speed);
    element.readInt("waveform", sample.vibrato.waveform);
    element.readInt("rate", sample.vibrato.rate);
    element.readInt("depth", sample.vibrato.depth);
}

namespace {

// The element's settings; the audio, by `loadAudio`, comes before the children, which may
// change what the sound file said (its speed and pitch).
template <class LoadAudio>
bool readSample(DUVorudSample& sample, FileBuffer& reader, XmlElement& element, const LoadAudio& loadAudio) {
    std::int32_t index = 0;
    element.readInt("index", index);
    // Set ahead of clear(), which must leave it alone: the audio step below looks the archive
    // entry up by it. Without the attribute it is 0.
    sample.index = index;
    sample.clear();
    element.readInt("defaultVolume", sample.defaultVolume);
    element.readInt("globalVolume", sample.globalVolume);
    element.readInt("defaultPan", sample.defaultPan);
    element.getText("name", sample.name);
    loadAudio();
    // Tested only after the audio step, so a self-closing sample still gets its sound.
    if (!element.isOpen()) return true;
    while (reader.nextElement(element)) {
        if (element.closes("sample")) return true;
        if (element.opens("samplefile")) {
            // False means the text ended inside the child, so no closing `sample` tag can follow.
            if (!readSampleDataXml(sample.audio, reader, element)) return false;
        } else if (element.opens("loop")) {
            sample.loop.readXml(element);
        } else if (element.opens("sustain")) {
            sample.sustain.readXml(element);
        } else if (element.opens("vibrato")) {
            readVibrato(sample, element);
        }
    }
    return false;
}

}  // namespace

bool readSampleXml(DUVorudSample& sample, FileBuffer& reader, FileBuffer* archive, XmlElement& element,
                   bool skipAudio) {
    // The index is looked up when the step runs, by which time it has been read from the element.
    // The load's result is not used: a sample whose sound is not found still counts as read, with
    // its settings.
    return readSample(sample, reader, element, [&] {
        if (!skipAudio && archive) loadSampleAudio(sample, *archive, sample.index);
    });
}

bool readSampleXml(DUVorudSample& sample, FileBuffer& reader, const ZipIndex* archive, XmlElement& element,
                   SampleData::Form form) {
    return readSample(sample, reader, element, [&] {
        if (archive) loadSampleAudio(sample, *archive, sample.index, form);
    });
}

bool writeSampleXml(const DUVorudSample& sample, int index, std::FILE* file, const char* archivePath,
                    bool storeAudio) {
    XmlAttribute head[5];
    makeIntAttribute(head[0], "index", index, true);
    makeTextAttribute(head[1], "name", sample.name.c_str(), true);
    makeIntAttribute(head[2], "defaultVolume", sample.defaultVolume, true);
    makeIntAttribute(head[3], "globalVolume", sample.globalVolume, true);
    makeIntAttribute(head[4], "defaultPan", sample.defaultPan, true);
    XmlElement("sample", XmlKind::Open, head, 5).write(file, true, true);

    const SampleData& audio = sample.audio;
    XmlAttribute data[3];
    makeIntAttribute(data[0], "speed", audio.speed, audio.speed != 0);
    // Just the low byte is written, and 60 is left out: a pitch of 316 (0x13C) masks to 60 and
    // gives no attribute.
    makeIntAttribute(data[1], "pitch", audio.pitch & 0xFF, (audio.pitch & 0xFF) != 60);
    makeTextAttribute(data[2], "filename", audio.filename.c_str(), !audio.filename.empty());
    XmlElement("samplefile", XmlKind::Empty, data, 3).write(file, false, false);
    bool stored = true;
    // A failed store is only remembered, so that the element is still completed and the document
    // stays well formed.
    if (storeAudio && audio.frames > 0) stored = storeSampleAudio(audio, archivePath, index);

    writeRegion(file, "loop", sample.loop);
    writeRegion(file, "sustain", sample.sustain);
    XmlAttribute vibrato[4];
    makeIntAttribute(vibrato[0], "speed", sample.vibrato.speed, true);
    makeIntAttribute(vibrato[1], "waveform", sample.vibrato.waveform, true);
    makeIntAttribute(vibrato[2], "rate", sample.vibrato.rate, true);
    makeIntAttribute(vibrato[3], "depth", sample.vibrato.depth, true);
    XmlElement("vibrato", XmlKind::Empty, vibrato, 4).write(file, true, true);
    XmlElement("sample", XmlKind::Close).write(file, true, true);
    return stored;
}

bool DUVorudInstruments::writeSamples(int chainIndex, std::FILE* file, const char* archivePath) const {
    int local;
    const DUVorudInstruments* bank = bankFor(chainIndex, local);
    // Having nothing to write counts as success.
    if (!bank || bank->instruments_[local].label[0] == '$') return true;
    std::vector<int> samples;
    collectSamples(chainIndex, samples);
    bool stored = true;
    for (int s : samples) {
        const DUVorudSample& sound = *bank->sample(s);
        // The write stands left of the && so that the remaining samples are still written after
        // one fails to store.
        stored = writeSampleXml(sound, sound.index, file, archivePath, true) && stored;
    }
    return stored;
}

}  // namespace TQ
