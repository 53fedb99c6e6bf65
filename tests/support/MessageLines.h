// Collects the messages posted to the user (errors and warnings reach the user this way) while it
// is registered as the process-wide listener. Registering and collecting allocate: keep it out of
// stretches whose allocations are counted.
#pragma once

#include "engine/support/MessageSink.h"

#include <string>
#include <string_view>
#include <vector>

namespace TQ::test {

class MessageLines : public Listener {
public:
    explicit MessageLines(std::vector<std::string>& lines) : lines_(lines), previous_(setMessageListener(this)) {}
    ~MessageLines() override { setMessageListener(previous_); }
    MessageLines(const MessageLines&) = delete;
    MessageLines& operator=(const MessageLines&) = delete;
    void message(std::string_view text, int, float) override { lines_.emplace_back(text); }

private:
    std::vector<std::string>& lines_;
    Listener* previous_;
};

}  // namespace TQ::test
