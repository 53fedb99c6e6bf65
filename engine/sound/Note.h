// A sounding voice (`Note`) and the parameter states of a voice inside one audio block
// (`Note::Frame`). Both live in fixed pools of the shared services object and are never taken
// from the heap on the audio thread.
//
// SEAM, to be filled by the sound engine: the voice state, the frame data, their copies, resets
// and releases are not built yet. The types exist so that the pools can be built and sized.
#pragma once

namespace TQ {

class Note {
public:
    /// The voice parameters that hold from one sample offset of a block onwards.
    class Frame {
    public:
        Frame() = default;
        virtual ~Frame() = default;
        Frame(const Frame&) = default;
        Frame& operator=(const Frame&) = default;
    };

    Note() = default;
    virtual ~Note() = default;
    Note(const Note&) = default;
    Note& operator=(const Note&) = default;
};

}  // namespace TQ
