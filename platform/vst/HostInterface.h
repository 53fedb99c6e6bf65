// What the desktop program hands the plug-in through the vendor-specific call with index -2. Both
// sides include this header, but they are compiled and linked apart (the program loads the library
// as a plug-in): the operations and their order are the interface and never change.
#pragma once

#include <cstdint>

namespace TQ {

class IHost {
public:
    virtual ~IHost() = default;
    /// 1 toggles full screen, 2 reads the full-screen flag, 3 opens the audio settings, 8
    /// installs the plug-in into a VST folder, 9 quits after confirmation.
    virtual std::intptr_t command(std::intptr_t command, std::intptr_t a, std::intptr_t b) = 0;
    virtual bool isConcert() = 0;
};

}  // namespace TQ
