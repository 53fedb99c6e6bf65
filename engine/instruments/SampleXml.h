// The XML form of a sample: the `sample` element with its `samplefile`, `loop`, `sustain` and
// `vibrato` children. The audio itself is not in the document: it is an entry of the song
// archive ("Sample %.3d.flac" by the sample's index), stored and loaded through the two archive
// operations below.
#pragma once

#include "engine/instruments/Sample.h"

#include <cstdio>

namespace TQ {

struct FileBuffer;
struct XmlElement;
class ZipIndex;

/// Reads a `sample` element whose start tag is `element` into `sample` (cleared first, its index
/// taken from the element). Unless `skipAudio`, the audio is loaded from `archive`. True at
/// `</sample>` or for a self-closing tag, false when the text ends first.
bool readSampleXml(DUVorudSample& sample, FileBuffer& reader, FileBuffer* archive, XmlElement& element,
                   bool skipAudio);
/// The same with the audio taken from an indexed archive (null: no audio), FLAC audio decoded
/// straight into `form`.
bool readSampleXml(DUVorudSample& sample, FileBuffer& reader, const ZipIndex* archive, XmlElement& element,
                   SampleData::Form form = SampleData::Form::floats);
/// The `samplefile` reader: speed, pitch and the file name (an attribute, or the element's
/// text). True at its end or for a self-closing tag.
bool readSampleDataXml(SampleData& audio, FileBuffer& reader, XmlElement& element);
/// The four vibrato attributes; absent ones keep their values.
void readVibrato(DUVorudSample& sample, const XmlElement& element);

/// Writes `sample` as sample `index`; with `storeAudio`, a sound with frames is also stored in
/// the archive at `archivePath`. False when that storing failed (the element is written all the
/// same).
bool writeSampleXml(const DUVorudSample& sample, int index, std::FILE* file, const char* archivePath,
                    bool storeAudio);

/// Loads the audio of sample `index` from an archive held in memory (a song archive, or a
/// zipped sample's): the entry "Sample %.3d.wav", else "Sample %.3d.flac". Only the sound is
/// taken; the sample's settings stay. False when neither entry holds a readable sound.
bool loadSampleAudio(DUVorudSample& sample, FileBuffer& archive, int index);
/// The same from an indexed archive; FLAC audio is decoded straight into `form` (other kinds give
/// floats).
bool loadSampleAudio(DUVorudSample& sample, const ZipIndex& archive, int index,
                     SampleData::Form form = SampleData::Form::floats);
/// Stores a sample's audio as the entry "Sample %.3d.flac" of `index` in the archive at
/// `archivePath` (the song archive a save is building, or an archive on disk). False when it
/// could not be stored or there is no path.
bool storeSampleAudio(const SampleData& audio, const char* archivePath, int index);

}  // namespace TQ
