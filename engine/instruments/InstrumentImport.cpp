// Importing an instrument from a file by its kind, and the zipped-instrument reader: an archive
// holding an instrument document ("Instrument.xml", or a song's "Module.xml") with the audio of
// the samples it plays.
#include "engine/support/MessageSink.h"
#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <memory>
#include <string>
#include <vector>

namespace TQ {

namespace {

constexpr int kArchiveSamples = 2000;  // sample indices a document may name: 0 .. 1999

// The instrument plays sample number `number`: in a key cell, or else in a layer of any key.
bool plays(const Instrument& instrument, int number) {
    for (int k = 0; k < Instrument::kKeys; ++k) {
        const DUVorudRow* cell = instrument.keymap.findCell(k);
        if (cell && cell->instrument == number) return true;
    }
    for (const auto& key : instrument.layers)
        for (KeyLayer word : key)
            if (Instrument::layerSample(word) == number) return true;
    return false;
}

}  // namespace

int Instrument::importFile(const char* path, DUVorudInstruments& bank, int ordinal) {
    switch (instrumentFileKind(path)) {
        case 1:
            return importZip(*this, path, bank, ordinal);
        case 2:
            return importSfz(*this, path, bank);
        case 3:
            return importSoundFont(*this, path, bank, -1);
        default:
            return 1;
    }
}

int Instrument::importZip(Instrument& target, const char* path, DUVorudInstruments& bank, int ordinal) {
    FileBuffer archive;
    FileBuffer document;
    if (!archive.load(path)) return 3;
    if (!archive.extractZipEntry(document, "Instrument.xml") && !archive.extractZipEntry(document, "Module.xml"))
        return 3;
    auto instrument = std::make_unique<Instrument>();
    auto sample = std::make_unique<DUVorudSample>();
    std::vector<int> remap(kArchiveSamples, -1);

    XmlElement e;
    document.cursor = document.data;
    int seen = 0;
    bool found = false;
    while (document.cursor < document.end && document.nextElement(e)) {
        if (!e.opens("instrument") || seen++ != ordinal) continue;
        found = instrument->readXml(document, e);
        break;
    }
    if (!found) return 3;

    document.cursor = document.data;
    int next = 0;
    while (document.cursor < document.end && document.nextElement(e)) {
        if (!e.opens("sample")) continue;
        std::int32_t index = 0;
        e.readInt("index", index);
        // The remap table has one entry per sample a song can hold: a document naming another
        // index names no sample of ours.
        if (index < 0 || index >= kArchiveSamples) {
            postMessage("WARNING: " + std::string(path) + ": sample index " + std::to_string(index) +
                            " is outside 0..1999 and is not imported.",
                        kLogMessage, 0.0f);
            continue;
        }
        if (!plays(*instrument, index + 1)) continue;
        if (!readSampleXml(*sample, document, &archive, e, false)) break;
        const int slot = bank.findUnusedSample(next);
        if (slot < 0) return 4;
        *bank.sample(slot + 1) = *sample;
        remap[static_cast<std::size_t>(index)] = slot;
        next = slot + 1;
    }
    // The whole table: a layer may name a sample that was read after a lower-numbered one.
    instrument->remapSamples(remap);
    target.assignImported(*instrument);
    return 2;
}

}  // namespace TQ
