#include "engine/core/GraphicsObjects.h"

namespace TQ::Graphics {

Objects::Objects() : DUVorudLockable("Graphics") {}

Objects::~Objects() {
    // Iteratively, so that a long chain cannot exhaust the stack.
    Object* o = next;
    next = nullptr;
    while (o) {
        Object* following = o->next;
        o->next = nullptr;
        delete o;
        o = following;
    }
    delete fading;
}

}  // namespace TQ::Graphics
