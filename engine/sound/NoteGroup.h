// The up to four layers that one triggered cell produces, travelling together.
//
// SEAM, to be filled by the sound engine: the layers, the state bytes, the links of the
// channel's voice list and the group copy are not built yet. The type exists so that its pool can
// be built and sized.
#pragma once

namespace TQ {

class NoteGroup {
public:
    NoteGroup() = default;
    virtual ~NoteGroup() = default;
    NoteGroup(const NoteGroup&) = default;
    NoteGroup& operator=(const NoteGroup&) = default;
};

}  // namespace TQ
