// The program's version number as songs record it (major + minor/100 + build/10^4 +
// revision/10^6). The plug-in object publishes it while it exists; without one it is 0.
#pragma once

namespace TQ {

/// The version published by the plug-in object, 0 when there is none. Any thread.
double getProgramVersion();

/// Publishes the version (the plug-in object, when it is built); 0 withdraws it.
void setProgramVersion(double version);

}  // namespace TQ
