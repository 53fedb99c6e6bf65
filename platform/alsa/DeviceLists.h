// The lists a multi-endpoint device type offers: every playback and capture endpoint, plus one
// "All outputs (" + adapter + ")" entry per adapter with two or more playback endpoints.
#pragma once

#include "platform/alsa/AudioEndpoint.h"

#include <string>
#include <vector>

namespace TQ::System::Audio {

struct DeviceLists {
    std::vector<std::string> outputNames;
    std::vector<std::string> outputIds;     // endpoint ID, or the adapter name for an all-outputs entry
    std::vector<std::string> adapterNames;  // adapters that got an all-outputs entry, in scan order
    std::vector<std::string> inputNames;
    std::vector<std::string> inputIds;

    bool operator==(const DeviceLists&) const = default;
};

/// Builds the lists from a scan: the all-outputs entries first (in the order their adapters were
/// first met), then the default endpoint, then the others in scan order, names made unique.
DeviceLists buildDeviceLists(const std::vector<EndpointInfo>& endpoints, const std::string& defaultOutputId,
                             const std::string& defaultInputId);

/// Scans the system and builds its lists.
DeviceLists scanDeviceLists(AudioSystem& system);

/// Equal names after the first get " (2)", " (3)" ... appended (case-sensitive).
void appendNumbersToDuplicates(std::vector<std::string>& names);

/// The name of an adapter's all-outputs entry.
std::string allOutputsName(const std::string& adapterName);

}  // namespace TQ::System::Audio
