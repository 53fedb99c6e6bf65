#include "engine/instruments/Sample.h"

namespace TQ {

namespace {

void copyRegion(LoopRegion& to, const LoopRegion& from) {
    to.type = from.type;
    to.begin = from.begin;
    to.end = from.end;
    to.beginPosition = {from.begin, 0.0f};
    to.endPosition = {from.end, 0.0f};
}

}  // namespace

void DUVorudSample::clear() {
    audio.clear();
    name.clear();
    defaultVolume = 64;
    globalVolume = 64;
    defaultPan = -1;
    defaultDepth = -1;
    defaultTheta = -1;
    spare = 0;
    loop.clear();
    sustain.clear();
    vibrato = Vibrato();
}

DUVorudSample& DUVorudSample::operator=(const DUVorudSample& source) {
    if (&source == this) return *this;
    clear();
    name = source.name;
    defaultVolume = source.defaultVolume;
    globalVolume = source.globalVolume;
    defaultPan = source.defaultPan;
    defaultDepth = source.defaultDepth;
    defaultTheta = source.defaultTheta;
    audio.assign(source.audio);
    copyRegion(loop, source.loop);
    copyRegion(sustain, source.sustain);
    vibrato = source.vibrato;
    return *this;
}

void DUVorudSample::updateLoops() {
    loop.beginPosition = {loop.begin, 0.0f};
    loop.endPosition = {loop.end, 0.0f};
    sustain.beginPosition = {sustain.begin, 0.0f};
    sustain.endPosition = {sustain.end, 0.0f};
}

bool DUVorudSample::isDefault() const {
    return name.empty() && defaultVolume == 64 && globalVolume == 64 && defaultPan == -1 && defaultDepth == -1 &&
           defaultTheta == -1 && spare == 0 && audio.filename.empty() && audio.speed == 0 && audio.sampleRate == 0 &&
           audio.frames == 0 && loop.type == 0 && loop.begin == 0 && loop.end == 0 && sustain.type == 0 &&
           sustain.begin == 0 && sustain.end == 0 && vibrato.speed == 0 && vibrato.waveform == 0 &&
           vibrato.depth == 0 && vibrato.rate == -1;
}

}  // namespace TQ
