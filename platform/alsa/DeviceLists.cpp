/*
 * Turns one scan of endpoints into parallel lists of names and IDs. The system supplies the
 * endpoints and both defaults; the builder then splits them by direction, counts playback
 * endpoints per adapter, numbers equal names and finally puts the all-outputs entries in front.
 * Position i of a name list and of its ID list mean the same entry, so each insertion is made in
 * both.
 */
#include "platform/alsa/DeviceLists.h"

#include <algorithm>

namespace TQ::System::Audio {

std::string allOutputsName(const std::string& adapterName) { return "All outputs (" + adapterName + ")"; }

std::string shortEndpointName(const EndpointInfo& info) {
    const std::string tag = "(" + info.adapterName + ")";
    std::string out = info.name;
    // The search resumes at the erase position because the text behind the tag has slid down to
    // it. The tag holds at least its two brackets, so each pass shortens the string and the loop
    // ends.
    for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at)) out.erase(at, tag.size());
    return out;
}

void appendNumbersToDuplicates(std::vector<std::string>& names) {
    const int size = static_cast<int>(names.size());
    for (int i = 0; i + 1 < size; ++i) {
        // A copy to compare against: three entries "Out" become "Out", "Out (2)" and "Out (3)".
        const std::string original = names[i];
        int number = 1;
        for (int j = i + 1; j < size; ++j)
            if (names[j] == original) names[j] += " (" + std::to_string(++number) + ")";
    }
}

DeviceLists buildDeviceLists(const std::vector<EndpointInfo>& endpoints, const std::string& defaultOutputId,
                             const std::string& defaultInputId) {
    DeviceLists lists;
    std::vector<int> adapterCounts;
    for (const EndpointInfo& e : endpoints) {
        if (e.id.empty()) continue;
        const bool output = e.direction == Direction::playback;
        auto& ids = output ? lists.outputIds : lists.inputIds;
        auto& names = output ? lists.outputNames : lists.inputNames;
        const bool isDefault = e.id == (output ? defaultOutputId : defaultInputId);
        // Going to the front before the numbering lets the default keep its plain name when others
        // share it.
        if (isDefault) {
            ids.insert(ids.begin(), e.id);
            names.insert(names.begin(), e.name);
        } else {
            ids.push_back(e.id);
            names.push_back(e.name);
        }
        if (!output) continue;  // capture endpoints never count for an adapter
        const auto found = std::find(lists.adapterNames.begin(), lists.adapterNames.end(), e.adapterName);
        if (found == lists.adapterNames.end()) {
            lists.adapterNames.push_back(e.adapterName);
            adapterCounts.push_back(1);
        } else {
            ++adapterCounts[found - lists.adapterNames.begin()];
        }
    }
    appendNumbersToDuplicates(lists.inputNames);
    appendNumbersToDuplicates(lists.outputNames);

    std::vector<std::string> kept;
    std::size_t k = 0;
    for (std::size_t i = 0; i < lists.adapterNames.size(); ++i) {
        // With playback counts A 2, B 1, C 2, the entries for A and C land at positions 0 and 1
        // and B gets none. They go in after the numbering, so they take no part in it.
        if (adapterCounts[i] < 2) continue;
        const std::string& adapter = lists.adapterNames[i];
        lists.outputIds.insert(lists.outputIds.begin() + k, adapter);
        lists.outputNames.insert(lists.outputNames.begin() + k, allOutputsName(adapter));
        kept.push_back(adapter);
        ++k;
    }
    lists.adapterNames = std::move(kept);
    return lists;
}

DeviceLists scanDeviceLists(AudioSystem& system) {
    const std::vector<EndpointInfo> endpoints = system.scan();
    return buildDeviceLists(endpoints, system.defaultEndpointId(Direction::playback),
                            system.defaultEndpointId(Direction::capture));
}

}  // namespace TQ::System::Audio
