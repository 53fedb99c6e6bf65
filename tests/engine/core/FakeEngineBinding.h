// An engine binding whose three pointers are distinct addresses, for checking that the Global
// takes them over and lets go of them; nothing behind them is ever used.
#pragma once

#include "engine/core/Global.h"

namespace TQ::test {

class FakeEngine : public EngineBinding {
public:
    IPlugin* boundHost() const override { return reinterpret_cast<IPlugin*>(const_cast<char*>(&objects[0])); }
    Module* boundModule() const override { return reinterpret_cast<Module*>(const_cast<char*>(&objects[1])); }
    MidiDevices* boundMidiDevices() const override {
        return reinterpret_cast<MidiDevices*>(const_cast<char*>(&objects[2]));
    }

private:
    char objects[3] = {};
};

}  // namespace TQ::test
