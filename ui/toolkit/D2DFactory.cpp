#include "ui/toolkit/D2DFactory.h"

#include "platform/ProgrammingError.h"
#include "platform/draw/Fonts.h"

#include <fontconfig/fontconfig.h>

namespace DirectX {

namespace {
// Changed on the user-interface thread only, as every context that uses it.
Factory* theFactory = nullptr;
}  // namespace

Factory::Factory() : fonts(TQ::Draw::acquireFontConfig()) {}

Factory::~Factory() {
    if (fonts) FcConfigDestroy(fonts);
}

Factory* Factory::acquire() {
    if (!theFactory) theFactory = new Factory();
    ++theFactory->uses;
    return theFactory;
}

void Factory::release() {
    if (!QV_EXPECT(theFactory && theFactory->uses > 0, "useCount > 0")) return;
    if (--theFactory->uses == 0) {
        delete theFactory;
        theFactory = nullptr;
    }
}

Factory* Factory::instance() { return theFactory; }

}  // namespace DirectX
