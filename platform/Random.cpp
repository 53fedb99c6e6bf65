/*
 * Gives each thread its own generator, created on first use.
 */
#include "platform/Random.h"

namespace TQ::System {

Random& threadRandom() {
    thread_local Random generator;
    return generator;
}

}  // namespace TQ::System
