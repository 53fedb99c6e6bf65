// Takes the lines an engine writes for the outside (code's `send`, the note lines, "pong") in
// place of an embedding's inbox, so a test reads them in order.
#pragma once

#include "engine/core/Pipe.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace TQ::test {

class LineCollector : public Pipe::Receiver {
public:
    const char* receive(std::string_view text) override {
        std::lock_guard<std::mutex> one(lock_);
        lines_.emplace_back(text);
        return nullptr;
    }
    /// The lines so far, which are then forgotten.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> one(lock_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace TQ::test
