#include "host/CaptureMode.h"

#include <cstdio>

namespace TQ::Host {

int runCaptureMode(const CaptureRequest& request) {
    std::fprintf(stderr, "Quorvenda: capture mode (window 0x%llX at %u Hz) is not available in this version.\n",
                 static_cast<unsigned long long>(request.window), request.rate);
    return 1;
}

}  // namespace TQ::Host
