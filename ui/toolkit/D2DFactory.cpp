#include "ui/toolkit/D2DFactory.h"

#include "platform/ProgrammingError.h"
#include "platform/SystemLog.h"
#include "platform/draw/Fonts.h"
#include "platform/gl/Device.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace DirectX {

namespace {
// Contexts are made and dropped on the user-interface thread, and by the render workers of the
// score panes and the tests' threads: the factory and its count change under this lock.
std::recursive_mutex& factoryLock() {
    static std::recursive_mutex lock;
    return lock;
}
Factory* theFactory = nullptr;
}  // namespace

Factory::Factory() : fonts(TQ::Draw::acquireFontConfig()) {}

Factory::~Factory() {
    if (fonts) FcConfigDestroy(fonts);
}

Factory* Factory::acquire() {
    std::lock_guard lock(factoryLock());
    if (!theFactory) theFactory = new Factory();
    ++theFactory->uses;
    return theFactory;
}

void Factory::release() {
    std::unique_lock lock(factoryLock());
    if (!QV_EXPECT(theFactory && theFactory->uses > 0, "useCount > 0")) return;
    if (--theFactory->uses == 0) {
        delete theFactory;
        theFactory = nullptr;
    }
}

Factory* Factory::instance() {
    std::lock_guard lock(factoryLock());
    return theFactory;
}

int Factory::useCount() const {
    std::lock_guard lock(factoryLock());
    return uses;
}

std::shared_ptr<Gl::Device> Factory::graphics(std::string* why) {
    std::lock_guard lock(factoryLock());
    if (!deviceTried) {
        deviceTried = true;
        device = Gl::Device::open(&deviceError);
        if (!device) TQ::System::logLine("No 3-D pictures: " + deviceError);
    }
    if (!device && why) *why = deviceError;
    return device;
}

}  // namespace DirectX
