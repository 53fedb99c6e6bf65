/*
 * Runs OpenGL work on a dedicated thread per device, over one EGL library and display shared by
 * the process. Opening a device loads EGL on first use, creates a context on the calling thread
 * and hands it to a new render thread, which makes it current, fills the function table and
 * reports success or failure back. Callers then queue pointers to jobs on their own stacks and
 * sleep until the job is done or withdrawn. The device's mutex guards the queue and the flags, and
 * two condition variables wake the two sides. Destruction drains the queue, joins the thread and
 * then destroys the context.
 */
#include "platform/gl/Device.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Gl {

namespace {

// The EGL entry points of the loaded library.
struct Egl {
    // Comes from dlsym; the other entries are looked up through it first.
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLQUERYSTRINGPROC queryString = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay = nullptr;
    // Filled in only when the device display is tried, so it may stay null.
    PFNEGLQUERYDEVICESEXTPROC queryDevices = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLBINDAPIPROC bindApi = nullptr;
    PFNEGLCREATECONTEXTPROC createContext = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroyContext = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLRELEASETHREADPROC releaseThread = nullptr;
    PFNEGLGETERRORPROC getError = nullptr;
};

// Matches a whole name in a space-separated list, because a plain substring search would find
// EGL_KHR_image inside EGL_KHR_image_base. There the character after the match is '_', so the
// search moves on. A null list, which EGL may answer for a failed query, counts as empty.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// Formats the calling thread's last EGL error, for example 0x3009 for EGL_BAD_MATCH. Reading the
// error also resets it, so this must follow the failed call directly, on the same thread.
std::string eglErrorText(const Egl& egl) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%04X", egl.getError ? static_cast<unsigned>(egl.getError()) : 0u);
    return text;
}

// The process's one EGL library and display, opened at the first device and kept: the display
// is never terminated, as another user in the process may hold it. Guarded by its mutex.
struct Shared {
    // Held while the display is opened and while contexts are created or destroyed. Render threads
    // read `egl` without it, relying on the table no longer changing once a device has been
    // opened.
    std::mutex mutex;
    // Set on the first attempt whatever its outcome: a failure is remembered, and later opens get
    // the same `error` without a retry.
    bool tried = false;
    std::string error;  // why there is no display
    Egl egl;
    // Assigned as the last step of openDisplay, so a value here means that all its checks passed.
    EGLDisplay display = EGL_NO_DISPLAY;
};

Shared& shared() {
    static Shared s;
    return s;
}

// Looks up one function by name and stores it with the type of its field; false leaves the field
// null.
template <typename F>
bool load(const Egl& egl, void* library, F& out, const char* name) {
    void* p = egl.getProcAddress ? reinterpret_cast<void*>(egl.getProcAddress(name)) : nullptr;
    if (!p) p = dlsym(library, name);  // an EGL older than 1.5 hands out only extensions
    out = reinterpret_cast<F>(p);
    return p != nullptr;
}

// Loads libEGL and initialises a display without a window system; false with the reason.
bool openDisplay(Shared& s) {
    if (s.tried) return s.display != EGL_NO_DISPLAY;
    s.tried = true;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookup of libraries loaded later. The handle is not
    // closed, since the function table points into the library.
    void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Kept in a variable because dlerror clears its message when read; a second call would
        // answer null.
        const char* reason = dlerror();
        s.error = std::string("libEGL.so.1 cannot be loaded: ") + (reason ? reason : "unknown");
        return false;
    }
    Egl& egl = s.egl;
    egl.getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(library, "eglGetProcAddress"));
    if (!egl.getProcAddress) {
        s.error = "libEGL.so.1 has no eglGetProcAddress";
        return false;
    }
    // Stops at the first function that is missing; both extension functions are fetched separately
    // below.
    bool ok =
        load(egl, library, egl.queryString, "eglQueryString") && load(egl, library, egl.initialize, "eglInitialize") &&
        load(egl, library, egl.bindApi, "eglBindAPI") && load(egl, library, egl.createContext, "eglCreateContext") &&
        load(egl, library, egl.destroyContext, "eglDestroyContext") &&
        load(egl, library, egl.makeCurrent, "eglMakeCurrent") &&
        load(egl, library, egl.releaseThread, "eglReleaseThread") && load(egl, library, egl.getError, "eglGetError");
    if (!ok) {
        s.error = "libEGL.so.1 lacks a core EGL function";
        return false;
    }
    // Client extensions are asked for without a display, as they decide which kind of display can
    // be requested.
    const char* client = egl.queryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    egl.getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(egl.getProcAddress("eglGetPlatformDisplayEXT"));
    if (!egl.getPlatformDisplay) {
        s.error = "EGL has no platform displays (EGL_EXT_platform_base)";
        return false;
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    if (hasExtension(client, "EGL_MESA_platform_surfaceless"))
        display = egl.getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Also reached when the surfaceless platform is advertised but yields no display.
    if (display == EGL_NO_DISPLAY && hasExtension(client, "EGL_EXT_platform_device")) {
        egl.queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(egl.getProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        // Asks for one device at most, so `count` is 0 or 1 and the first device is taken.
        if (egl.queryDevices && egl.queryDevices(1, &device, &count) && count > 0)
            display = egl.getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    }
    if (display == EGL_NO_DISPLAY) {
        s.error = "EGL offers neither a surfaceless display nor a device display";
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!egl.initialize(display, &major, &minor)) {
        s.error = "eglInitialize failed (EGL error " + eglErrorText(egl) + ")";
        return false;
    }
    // Display extensions can be queried only after eglInitialize. The two requirements below match
    // how the context is used: created with EGL_NO_CONFIG_KHR and made current with
    // EGL_NO_SURFACE.
    const char* extensions = egl.queryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_no_config_context") &&
        !hasExtension(extensions, "EGL_MESA_configless_context")) {
        s.error = "the EGL display cannot make a context without a config";
        return false;
    }
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
        s.error = "the EGL display cannot make a context current without a surface";
        return false;
    }
    s.display = display;
    return true;
}

}  // namespace

// One call of run(), living on that caller's stack while the queue holds a pointer to it. The
// flags are read and written under the device's mutex.
struct Device::Job {
    // Points at the caller's function without copying it, which holds because run() returns only
    // once the job is done or out of the queue.
    const std::function<void(const Api&)>* work = nullptr;
    // Set as the job leaves the queue; from then on it can no longer be withdrawn.
    bool started = false;
    bool done = false;
};

std::shared_ptr<Device> Device::open(std::string* why) {
    Shared& s = shared();
    std::unique_lock lock(s.mutex);
    if (!openDisplay(s)) {
        if (why) *why = s.error;
        return nullptr;
    }
    const Egl& egl = s.egl;
    // The bound API is state of the calling thread and decides what kind of context
    // eglCreateContext makes, so it is set here before each creation.
    if (!egl.bindApi(EGL_OPENGL_API)) {
        if (why) *why = "EGL has no desktop OpenGL";
        return nullptr;
    }
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = egl.createContext(s.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        if (why) *why = "no OpenGL 3.3 core context (EGL error " + eglErrorText(egl) + ")";
        return nullptr;
    }
    // Must be released before the start is awaited: if the start fails, the destructor runs inside
    // this function and locks this same mutex.
    lock.unlock();

    std::shared_ptr<Device> device(new Device());
    // Both handles are stored before the thread starts, because loop() reads them without a lock.
    device->display_ = s.display;
    device->context_ = context;
    // The thread gets a plain pointer; a shared one would keep the device alive and its destructor
    // would never come to stop the thread.
    device->thread_ = std::thread([d = device.get()] { d->loop(); });
    std::unique_lock wait(device->mutex_);
    // Waits for the verdict of loop(), which sets exactly one of the two flags. This also makes
    // the function table and the description complete before the caller sees the device.
    device->finished_.wait(wait, [&] { return device->started_ || device->startFailed_; });
    if (device->startFailed_) {
        if (why) *why = device->startError_;
        wait.unlock();
        return nullptr;  // the destructor joins the thread and destroys the context
    }
    return device;
}

// Joins before destroying the context, so that the render thread has let go of it. The last
// reference must be dropped on another thread, as a thread cannot join itself.
Device::~Device() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the loop cannot miss it between testing its condition and
        // going to sleep. It also makes run() refuse new jobs.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (context_) {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        s.egl.destroyContext(display_, context_);
    }
}

bool Device::run(const std::function<void(const Api&)>& work, int timeoutMs) {
    // A job may call run() again. Queuing that inner job would make the render thread wait for
    // itself.
    if (onRenderThread()) {
        work(api_);
        return true;
    }
    Job job;
    job.work = &work;
    std::unique_lock lock(mutex_);
    if (stopping_ || !started_) return false;
    queue_.push_back(&job);
    wake_.notify_one();
    // The wait lets go of the mutex, so the render thread can take the job. At the timeout the
    // condition is tested once more, and a started job counts as in time: with 2000 ms, a job
    // begun at 1900 and ending at 5000 is picked up by the second wait and answers true, while one
    // still queued at 2000 is withdrawn.
    const bool inTime =
        finished_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return job.done || job.started; });
    if (!inTime) {
        // Not begun: taken back, so the thread never touches the caller's objects.
        queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        return false;
    }
    finished_.wait(lock, [&] { return job.done; });
    return true;
}

// Body of the render thread: takes the context, loads and checks OpenGL, reports the result to
// open(), then serves jobs in the order they were queued until told to stop.
void Device::loop() {
    const Egl& egl = shared().egl;
    // With no surface bound there is no window framebuffer to draw into, so jobs have to render to
    // framebuffer objects.
    bool ok = egl.makeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    std::string error;
    if (!ok) {
        error = "the OpenGL context cannot be made current";
    } else {
// Expands once per table row: the row for Enable looks up "glEnable" and stores it in api_.Enable.
// Loading goes on after a miss, but the first missing name is the one reported.
#define QV_GL_LOAD(ret, name, params)                                                    \
    api_.name = reinterpret_cast<ret(APIENTRY*) params>(egl.getProcAddress("gl" #name)); \
    if (!api_.name && error.empty()) error = "the OpenGL driver lacks gl" #name;
        QV_GL_FUNCTIONS(QV_GL_LOAD)
#undef QV_GL_LOAD
        if (error.empty()) {
            // Asked only when the whole table loaded, since these calls go through it.
            GLint major = 0, minor = 0;
            api_.GetIntegerv(GL_MAJOR_VERSION, &major);
            api_.GetIntegerv(GL_MINOR_VERSION, &minor);
            // Version 3.2 gives 32 and is refused; 3.3 gives 33 and 4.6 gives 46, which both pass.
            if (major * 10 + minor < 33) error = "the OpenGL context is older than 3.3";
            const char* renderer = reinterpret_cast<const char*>(api_.GetString(GL_RENDERER));
            const char* version = reinterpret_cast<const char*>(api_.GetString(GL_VERSION));
            description_ = std::string(renderer ? renderer : "?") + ", " + (version ? version : "?");
        }
    }
    {
        // Publishes the result under the mutex that open() waits with, so the wake-up below cannot
        // be lost.
        std::lock_guard lock(mutex_);
        if (error.empty()) {
            started_ = true;
        } else {
            startFailed_ = true;
            startError_ = error;
        }
    }
    finished_.notify_all();
    if (error.empty()) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Testing the queue as well as the flag lets jobs queued before the stop still run,
            // since the loop leaves only when the queue is empty.
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;  // stopping, with nothing left to do
            Job* job = queue_.front();
            queue_.pop_front();
            // Changed under the same lock as the removal from the queue, so a caller that times
            // out sees the job either still queued or started, with nothing in between.
            job->started = true;
            // The mutex is free while the job runs, so other callers can queue work or give up
            // waiting meanwhile.
            lock.unlock();
            (*job->work)(api_);
            lock.lock();
            // The last access to the job: once the mutex is released its caller may return and the
            // object is gone. All waiters are woken because callers share one condition variable,
            // each testing its own job.
            job->done = true;
            finished_.notify_all();
        }
    }
    // Releases the context before the thread ends, as EGL puts off destroying a context that is
    // still current somewhere.
    if (ok) egl.makeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // Frees what EGL keeps for this thread, also when the start failed.
    egl.releaseThread();
}

}  // namespace Gl
