// A desktop whose clipboard is a string the test reads and writes; installed for the lifetime of
// the object. `readable` false makes the clipboard fail to read, as a clipboard another program
// holds can.
#pragma once

#include "platform/Desktop.h"

#include <string>

namespace test_support {

class FakeClipboard : public TQ::System::Desktop {
public:
    FakeClipboard() { previous = TQ::System::setDesktop(this); }
    ~FakeClipboard() override { TQ::System::setDesktop(previous); }
    FakeClipboard(const FakeClipboard&) = delete;
    FakeClipboard& operator=(const FakeClipboard&) = delete;

    bool getClipboardText(std::string& out) override {
        if (!readable) return false;
        out = text;
        return true;
    }
    bool setClipboardText(std::string_view t) override {
        text = t;
        ++writes;
        return true;
    }

    std::string text;
    bool readable = true;
    int writes = 0;

private:
    TQ::System::Desktop* previous = nullptr;
};

}  // namespace test_support
