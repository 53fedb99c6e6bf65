// One OpenGL 3.3 core context through EGL on a render thread of its own: the stand-in for the
// Direct3D device of the 3-D scenes.
//
// libEGL.so.1 is loaded at the first open (never linked, never unloaded) and the display is the
// surfaceless one of Mesa, else the first EGL device: no X connection. The context is made
// without a config and is current only on the device's render thread, never on the caller's
// (a host may keep its own GL context current on its user-interface thread). GL work is handed
// to that thread by run() and waited for. The display is never terminated: another user in the
// process may hold it.
#pragma once

#include "platform/gl/GlApi.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Gl {

class Device {
public:
    /// How long run() waits for a job to start before it gives up (no picture).
    static constexpr int kJobTimeoutMs = 2000;

    /// Opens EGL, makes a 3.3 core context and starts its render thread; null with the reason in
    /// `why` when there is no EGL driver, no such context or no render thread. Any thread.
    static std::shared_ptr<Device> open(std::string* why);

    /// Ends the render thread (after the jobs already queued) and destroys the context.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// Runs the job on the render thread with the context current and waits for it; on the
    /// render thread itself the job runs at once. When the job has not started within
    /// `timeoutMs` it is taken back and false answered; a job that started is waited for to its
    /// end, as it works on the caller's objects. Any thread.
    bool run(const std::function<void(const Api&)>& job, int timeoutMs = kJobTimeoutMs);

    bool onRenderThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    /// GL_RENDERER and GL_VERSION of the context, as the driver names them.
    const std::string& description() const { return description_; }

private:
    struct Job;
    Device() = default;
    void loop();

    void* display_ = nullptr;
    void* context_ = nullptr;
    Api api_;
    std::string description_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    bool started_ = false;
    bool startFailed_ = false;
    std::string startError_;
};

}  // namespace Gl
