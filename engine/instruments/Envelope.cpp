#include "engine/instruments/Envelope.h"

namespace TQ {

void Envelope::clear() {
    enabled = 0;
    carry = 0;
    loop.clear();
    sustain.clear();
    for (EnvelopePoint& p : points) {
        p.tick = 0;
        p.value = 0;
        p.value2 = 0;
    }
    count = 0;
}

}  // namespace TQ
