// Members of the shared services object whose subsystems are not built yet, and the objects it
// points at.
//
// SEAMS, each to be replaced by its subsystem: they hold only what the services object needs to
// build, keep and destroy them, and do none of their subsystem's work.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/Mutex.h"

namespace TQ {

// Objects the services object points at but never builds: the engine, the plug-in that hosts it,
// its song and MIDI devices, the song's undo history and the editor's resources.
class Engine;
class IPlugin;
class Module;
class MidiDevices;
class EditorResources;
struct ModuleUndoTraits;
template <class Traits>
struct UndoHistory;
using Undo = UndoHistory<ModuleUndoTraits>;

namespace Profile {

/// SEAM (profiler): the root of the profile tree with its scope nodes. Nothing is measured yet.
class Profiler {};

}  // namespace Profile

namespace Graphics {

/// SEAM (drawing objects): the base of the objects that cell code draws over the pattern view.
/// Only the chain link exists; drawing, anchors and fades are not built yet.
class Object {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Object* next = nullptr;  // the next object of the container's chain, owned
};

/// SEAM (drawing objects): the locked container of drawing objects (mutex "Graphics"). It owns
/// its chain and its fading container and deletes them with itself; drawing and fading are not
/// built yet.
class Objects : public Object, public DUVorudLockable {
public:
    Objects();
    ~Objects() override;

    void* view = nullptr;         // the pattern view that places the objects, not owned
    Objects* fading = nullptr;    // objects fading out, owned
};

}  // namespace Graphics

/// SEAM (plot series): one series of points that plots keep. Storage and plotting are not built
/// yet; a series holds no points.
class PlotSeries {
public:
    virtual ~PlotSeries() = default;
    virtual void clear() {}
    virtual int size() const { return 0; }
};

/// The host's timing at one bar start.
struct HostTimeRecord {
    std::uint32_t bar = 0;
    double barStart = 0.0;  // quarter notes
    double seconds = 0.0;   // host sample position / host sample rate
    std::uint32_t samplePosition = 0;
    double tempo = 0.0;
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
};

/// SEAM (host-position map): the ordered map of the host's bar starts (keyed by the bar start in
/// quarter notes). Recording, renumbering and lookup are not built yet; it stays empty.
struct HostTimeMap {
    std::map<double, HostTimeRecord> records;
};

}  // namespace TQ
