// Capture mode ("-capture"): the program records a window and the engine's audio for a controller
// that drives it through standard input. Not built yet: this is the place it goes, and until then
// a request is refused on standard error with exit status 1, never taken as done.
#pragma once

#include "host/HostCommandLine.h"

namespace TQ::Host {

/// Runs capture mode for the request to its end and answers the program's exit status.
int runCaptureMode(const CaptureRequest& request);

}  // namespace TQ::Host
