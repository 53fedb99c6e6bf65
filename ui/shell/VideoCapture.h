// The video capture the editor's video export drives: it starts a file, takes the engine's audio
// per picture and the main window's picture after each paint, and ends the file. The encoder
// that writes video files is not part of the editor; until one is installed, a capture cannot
// start and says so on the status line.
#pragma once

#include <memory>
#include <string>

namespace TQ::DirectX {

class Capture {
public:
    virtual ~Capture() = default;
    /// Begins the file at `path` with audio at `sampleRate`; false (the user told why) when it
    /// cannot.
    virtual bool start(const std::string& path, int sampleRate) = 0;
    /// Whether the audio buffer of the next picture can be filled now.
    virtual bool lockAudioBuffer() = 0;
    /// Appends frames of the engine's left and right output to the locked buffer.
    virtual void writeAudioFrames(const float* left, const float* right, int frames) = 0;
    /// Hands the filled buffer over (and unlocks it).
    virtual void writeAudioSample() = 0;
    /// Takes the main window's current picture as the next video frame.
    virtual bool grabFrame() = 0;
    /// Ends the file.
    virtual void stop() = 0;
};

using CaptureFactory = std::unique_ptr<Capture> (*)();

/// A capture of the installed encoder (tests install fakes).
std::unique_ptr<Capture> makeCapture();
/// Installs the factory (null: none, captures fail) and answers the previous one.
CaptureFactory setCaptureFactory(CaptureFactory factory);

}  // namespace TQ::DirectX
