// The user's log as the program's message listener receives it, for as long as the object lives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/support/MessageSink.h"

struct MessageLog : TQ::Listener {
    struct Entry {
        std::string text;
        int type;
        float value;
    };
    std::vector<Entry> lines;
    TQ::Listener* previous = TQ::setMessageListener(this);
    ~MessageLog() override { TQ::setMessageListener(previous); }
    void message(std::string_view text, int type, float value) override {
        lines.push_back({std::string(text), type, value});
    }
};
