// The numbers of the VST 2.4 interface that hosts rely on: a wrong opcode or flag value builds
// fine and fails only inside a host, so they are pinned here (layouts are pinned in the header).
#include "platform/vst/VstAbi.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TQ::Vst;

TEST(VstAbi, FourCharacterCodesPackTheFirstCharacterHighest) {
    // The characters V, s, t, P are 0x56, 0x73, 0x74 and 0x50, with the first in the top byte.
    EXPECT_EQ(kEffectMagic, 0x56737450);
    EXPECT_EQ(fourCharCode("QVND"), 0x51564E44);
    // A first byte of 0xFF sets the sign bit, so the code is a negative number, here -16711165.
    // The cast gives the expected value the same signed type.
    EXPECT_EQ(fourCharCode("\xff\x01\x02\x03"), static_cast<std::int32_t>(0xFF010203u));
    EXPECT_EQ(kVstVersion, 2400);
}

TEST(VstAbi, DispatcherOpcodesHaveTheirInterfaceNumbers) {
    // The numbers are written out rather than taken from the enum, so inserting or moving an
    // enumerator shows up here. They have gaps, for example from 15 to 19, so an enumerator
    // without a value of its own could silently take a wrong one.
    const std::pair<EffectOpcode, std::int32_t> table[] = {
        {EffectOpcode::open, 0},
        {EffectOpcode::close, 1},
        {EffectOpcode::setSampleRate, 10},
        {EffectOpcode::setBlockSize, 11},
        {EffectOpcode::mainsChanged, 12},
        {EffectOpcode::editGetRect, 13},
        {EffectOpcode::editOpen, 14},
        {EffectOpcode::editClose, 15},
        {EffectOpcode::editIdle, 19},
        {EffectOpcode::getChunk, 23},
        {EffectOpcode::setChunk, 24},
        {EffectOpcode::processEvents, 25},
        {EffectOpcode::getInputProperties, 33},
        {EffectOpcode::getOutputProperties, 34},
        {EffectOpcode::getPlugCategory, 35},
        {EffectOpcode::setSpeakerArrangement, 42},
        {EffectOpcode::getEffectName, 45},
        {EffectOpcode::getVendorString, 47},
        {EffectOpcode::getProductString, 48},
        {EffectOpcode::getVendorVersion, 49},
        {EffectOpcode::vendorSpecific, 50},
        {EffectOpcode::canDo, 51},
        {EffectOpcode::getVstVersion, 58},
        {EffectOpcode::editKeyDown, 59},
        {EffectOpcode::editKeyUp, 60},
        {EffectOpcode::getSpeakerArrangement, 69},
        {EffectOpcode::startProcess, 71},
        {EffectOpcode::stopProcess, 72},
    };
    // The scoped enum does not convert to an integer by itself, hence the cast. On a failure the
    // expected number identifies the row.
    for (const auto& [opcode, number] : table) EXPECT_EQ(static_cast<std::int32_t>(opcode), number);
}

// These are the requests that go from the plug-in to the host. They are numbered apart from the
// dispatcher's: processEvents is 8 here and 25 there, so the two enums must not be mixed.
TEST(VstAbi, HostOpcodesHaveTheirInterfaceNumbers) {
    const std::pair<HostOpcode, std::int32_t> table[] = {
        {HostOpcode::automate, 0},
        {HostOpcode::version, 1},
        {HostOpcode::currentId, 2},
        {HostOpcode::idle, 3},
        {HostOpcode::wantMidi, 6},
        {HostOpcode::getTime, 7},
        {HostOpcode::processEvents, 8},
        {HostOpcode::ioChanged, 13},
        {HostOpcode::sizeWindow, 15},
        {HostOpcode::getSampleRate, 16},
        {HostOpcode::getBlockSize, 17},
        {HostOpcode::getCurrentProcessLevel, 23},
        {HostOpcode::getVendorString, 32},
        {HostOpcode::getProductString, 33},
        {HostOpcode::getVendorVersion, 34},
        {HostOpcode::vendorSpecific, 35},
        {HostOpcode::canDo, 37},
        {HostOpcode::updateDisplay, 42},
        {HostOpcode::beginEdit, 43},
        {HostOpcode::endEdit, 44},
    };
    for (const auto& [opcode, number] : table) EXPECT_EQ(static_cast<std::int32_t>(opcode), number);
}

TEST(VstAbi, FlagsHaveTheirInterfaceValues) {
    namespace T = TimeInfoFlags;
    // Flags, arrangements and enum values share one table, so the scoped enums are cast to the
    // common integer type. Combined flags work as well: the pin row expects 5, which is 1 | 4.
    const std::pair<std::int32_t, std::int32_t> table[] = {
        {T::transportChanged, 0x1},    {T::transportPlaying, 0x2}, {T::cycleActive, 0x4},
        {T::recording, 0x8},           {T::nanosValid, 0x100},     {T::ppqPosValid, 0x200},
        {T::tempoValid, 0x400},        {T::barsValid, 0x800},      {T::cyclePosValid, 0x1000},
        {T::timeSigValid, 0x2000},     {T::smpteValid, 0x4000},    {T::clockValid, 0x8000},
        {EffectFlags::hasEditor, 0x1}, {EffectFlags::hasVu, 0x4},  {EffectFlags::canReplacing, 0x10},
        {EffectFlags::programChunks, 0x20}, {EffectFlags::isSynth, 0x100},
        {EffectFlags::noSoundInStop, 0x200}, {EffectFlags::canDoubleReplacing, 0x1000},
        {PinFlags::isActive | PinFlags::useSpeaker, 5}, {PinFlags::isStereo, 2},
        {SpeakerArrangementType::empty, -1}, {SpeakerArrangementType::mono, 0},
        {SpeakerArrangementType::stereo, 1}, {SpeakerArrangementType::cine30, 6},
        {SpeakerArrangementType::music40, 11}, {SpeakerArrangementType::surround51, 15},
        {static_cast<std::int32_t>(EventType::midi), 1}, {static_cast<std::int32_t>(EventType::sysex), 6},
        {static_cast<std::int32_t>(PlugCategory::synth), 2},
        {static_cast<std::int32_t>(CanDoAnswer::no), -1},
    };
    // Rows count the pairs from 0, not the lines of the table: row 0 is transportChanged and row
    // 12 is EffectFlags::hasEditor.
    for (std::size_t i = 0; i < std::size(table); ++i) EXPECT_EQ(table[i].first, table[i].second) << "row " << i;
    // The mask a plug-in needs for position, tempo, bars, cycle and signature holds no transport bits.
    const std::int32_t wanted = T::ppqPosValid | T::tempoValid | T::barsValid | T::cyclePosValid | T::timeSigValid;
    // 0x200 + 0x400 + 0x800 + 0x1000 + 0x2000 gives 0x3E00.
    EXPECT_EQ(wanted, 0x3E00);
    // The transport bits are 0x1 and 0x2, below the lowest wanted bit. Testing the mask against a
    // host's answer therefore says nothing about whether it is playing.
    EXPECT_EQ(wanted & (T::transportChanged | T::transportPlaying), 0);
}

// Builds a block of five events the way a sender does and reads it back through the general
// VstEvents view, to show that the fixed-size list and eventAt agree on where the pointers lie.
TEST(VstAbi, EventBlocksOfAnyLengthReadAsTheInterfaceLaysThemOut) {
    // The list holds pointers, not copies, so the events must live as long as the block is read.
    VstMidiEvent events[5] = {};
    VstEventList<5> list;
    list.numEvents = 5;
    for (int i = 0; i < 5; ++i) {
        events[i].type = static_cast<std::int32_t>(EventType::midi);
        events[i].byteSize = sizeof(VstMidiEvent);
        // Each event gets its own key, 60 to 64, so a wrong index is seen in the data as well as
        // in the address.
        events[i].midiData[1] = static_cast<char>(60 + i);
        list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
    // This is a view of the list itself, so the count and pointers set above are read in place.
    const VstEvents& block = *list.get();
    ASSERT_EQ(block.numEvents, 5);
    for (int i = 0; i < 5; ++i) {
        const VstEvent* event = eventAt(block, i);
        // The very same address must come back. It is asserted because the next line reads through
        // the pointer.
        ASSERT_EQ(event, reinterpret_cast<VstEvent*>(&events[i]));
        EXPECT_EQ(reinterpret_cast<const VstMidiEvent*>(event)->midiData[1], 60 + i);
    }

    // A short MIDI event and the generic event head are the same size, so senders may use either.
    EXPECT_EQ(sizeof(VstMidiEvent), sizeof(VstEvent));
}
