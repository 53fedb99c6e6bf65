// What the instrument element reader and writer need from their neighbours: the version of the
// song document being read, and the synthesizer's own element inside an instrument.
//
// The instrument, envelope and loop elements themselves are members of their records
// (Instrument::readXml, Envelope::readXml, LoopRegion::readXml and the writers), implemented in
// InstrumentXml.cpp.
#pragma once

#include <cstdio>

namespace TQ {

struct FileBuffer;
struct XmlElement;

/// The version of the song document being read on this thread, as set by its reader; without
/// one, the program's own version. Instruments written before 1.003 stored palette indices as
/// colours.
double currentModuleVersion();

/// Sets the version that currentModuleVersion reports on this thread while it lives; the song
/// reader holds one while it reads a document. Scopes nest.
class ModuleVersionScope {
public:
    explicit ModuleVersionScope(double version);
    ~ModuleVersionScope();
    ModuleVersionScope(const ModuleVersionScope&) = delete;
    ModuleVersionScope& operator=(const ModuleVersionScope&) = delete;

private:
    double previous_;
    bool hadPrevious_;
};

/// Reads a `synth` element inside an instrument into the working patch of its index in this
/// thread's patch store (SynthPatchXml.h). Without a store the element is skipped up to its end
/// tag and the result is false: nothing was stored.
bool readSynthXml(FileBuffer& reader, XmlElement& element);
/// Writes the working patch of `program` from this thread's patch store as a `synth` element;
/// without a store nothing, and false.
bool writeSynthXml(std::FILE* file, int program);

}  // namespace TQ
