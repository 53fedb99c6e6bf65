// Feeds arbitrary bytes to the instrument, envelope and sample element readers. Whatever was
// read is played through the envelopes and the key-map operations, then written out and read
// again: after one round the written form must be stable.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/InstrumentXml.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "tests/support/XmlText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

template <typename Write>
std::string written(Write&& write) {
    return TQ::test::captureBalancedXml(std::forward<Write>(write));
}

bool load(TQ::FileBuffer& in, const std::string& text) { return TQ::test::fillBuffer(in, text); }

// Each pass stops when advance clears active or after 64 steps, so an envelope that keeps looping
// cannot hang the run.
void play(const TQ::Envelope& e) {
    for (std::uint8_t stage : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{0}}) {
        TQ::EnvelopeState s;
        s.active = 2;
        s.stage = stage;
        s.step = 7.5f;
        s.point = 40;  // more than any envelope holds
        for (int n = 0; n < 64 && s.active; ++n) e.advance(s);
        // Only direction and active are set anew; stage, step and point go on from where the first
        // pass left them.
        s.direction = 1;
        s.active = 2;
        for (int n = 0; n < 64 && s.active; ++n) e.advance(s);
    }
}

std::string writeInstrument(const TQ::Instrument& i) {
    return written([&](std::FILE* f) { i.writeXml(i.index, f, TQ::Instrument::kWriteLibraryInFull); });
}

std::string writeSample(const TQ::DUVorudSample& s) {
    return written([&](std::FILE* f) { TQ::writeSampleXml(s, s.index, f, nullptr, false); });
}

// Writes the record, reads it back and writes it again. The first text may differ from the second,
// because reading may adjust values, so only the second and third texts are compared.
template <typename Record, typename Read, typename Write>
void checkStable(const Record& record, const char* tag, Read&& read, Write&& write) {
    const std::string once = write(record);
    TQ::FileBuffer in;
    // A first text that cannot be loaded ends the check quietly; the same failure on the second
    // text aborts.
    if (!load(in, once)) return;
    TQ::XmlElement e;
    Record back;
    if (!in.nextElement(e) || !e.opens(tag) || !read(back, in, e)) std::abort();
    const std::string twice = write(back);
    TQ::FileBuffer in2;
    Record again;
    if (!load(in2, twice) || !in2.nextElement(e) || !read(again, in2, e)) std::abort();
    if (write(again) != twice) std::abort();
}

// Collecting the samples, the default test and the copy have their results dropped: they only have
// to finish without a fault.
void checkInstrument(TQ::Instrument& i) {
    for (const TQ::Envelope& e : i.envelopes) play(e);
    std::set<int> samples;
    i.collectSamples(samples);
    i.isDefault();
    checkStable(
        i, "instrument", [](TQ::Instrument& r, TQ::FileBuffer& in, TQ::XmlElement& e) { return r.readXml(in, e); },
        writeInstrument);
    i.buildKeymapRows();
    TQ::Instrument copy(3);
    copy.assign(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    TQ::FileBuffer in;
    if (!in.allocate(static_cast<std::uint32_t>(size))) return 0;
    if (size) std::memcpy(in.data, data, size);
    // Old and new documents convert colours differently.
    TQ::ModuleVersionScope version(size && (data[0] & 1) ? 1.0 : 1.1);

    // These outlive the loop, so a second instrument element is read over what the first one left.
    TQ::XmlElement e;
    TQ::Instrument instrument;
    TQ::DUVorudSample sample;
    TQ::Envelope envelope;
    int elements = 0;
    // At most 9999 elements are handled, which limits the work for one input. The readers advance
    // the same buffer, so the loop goes on after what they consumed.
    while (in.nextElement(e) && ++elements < 10000) {
        if (e.opens("instrument")) {
            // The result is ignored: an instrument whose reading failed part way is still played
            // and written, and that text must read back.
            instrument.readXml(in, e);
            checkInstrument(instrument);
        } else if (e.opens("sample")) {
            TQ::readSampleXml(sample, in, nullptr, e, true);
            checkStable(
                sample, "sample",
                [](TQ::DUVorudSample& r, TQ::FileBuffer& b, TQ::XmlElement& x) {
                    return TQ::readSampleXml(r, b, nullptr, x, true);
                },
                writeSample);
        } else if (e.opens("envelope")) {
            // A bare envelope is only played, with no round trip.
            envelope.readXml(in, e);
            play(envelope);
        }
    }
    return 0;
}
