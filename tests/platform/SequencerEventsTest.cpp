// The sequencer events MIDI messages become and the bytes incoming events give back, checked
// without a sequencer; and, where one exists, the real client as the system's tools see it.
#include "platform/midi/MidiBackend.h"
#include "platform/midi/SequencerEvents.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TQ::Midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns one ALSA MIDI coder for the length of a scope. It must not be copied, since both copies
// would free the same coder.
struct Coder {
    Coder() { snd_midi_event_new(4096, &coder); }
    ~Coder() { snd_midi_event_free(coder); }
    snd_midi_event_t* coder = nullptr;
};

// A port is listed for a direction only if it has both capability bits of that direction, belongs
// to neither us nor the system client, and is not marked as not to be exported.
TEST(SequencerEvents, OutputsAreOtherClientsWritablePortsAndInputsTheirReadableOnes) {
    // Both bits are needed: the plain one permits the access, the SUBS one permits subscriptions.
    // The fourth case has only the plain write bit and is refused.
    constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    constexpr unsigned kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    constexpr int kOurs = 128;
    struct Case {
        int client;
        unsigned caps;
        bool output;
        bool input;
    };
    const Case cases[] = {
        {14, kWrite | kRead, true, true},  // a through port: both ways
        {20, kWrite, true, false},
        {24, kRead, false, true},
        {20, SND_SEQ_PORT_CAP_WRITE, false, false},  // no subscriptions taken
        {kOurs, kWrite | kRead, false, false},
        {SND_SEQ_CLIENT_SYSTEM, kWrite | kRead, false, false},
        {20, kWrite | kRead | SND_SEQ_PORT_CAP_NO_EXPORT, false, false},
    };
    for (const Case& c : cases) {
        // Client and capabilities are folded into one number for the failure message: client 20
        // with kWrite (2 + 64) shows as 20066.
        SCOPED_TRACE(c.client * 1000 + static_cast<int>(c.caps));
        EXPECT_EQ(listedPort(c.client, c.caps, kOurs, kWrite), c.output);
        EXPECT_EQ(listedPort(c.client, c.caps, kOurs, kRead), c.input);
    }
}

// Takes each message through encodeEvent and back through decodeEvent, and checks the type,
// address and time on the way. The low four bits of a status byte are the channel, so the cases
// also cover channels other than the first.
TEST(SequencerEvents, EachMessageBecomesOneScheduledEventAndDecodesBack) {
    struct Case {
        Bytes bytes;
        int type;
    };
    const Case cases[] = {
        {{0x90, 0x3C, 0x7F}, SND_SEQ_EVENT_NOTEON},
        {{0x83, 0x40, 0x00}, SND_SEQ_EVENT_NOTEOFF},
        {{0xB5, 0x07, 0x64}, SND_SEQ_EVENT_CONTROLLER},
        {{0xC2, 0x11}, SND_SEQ_EVENT_PGMCHANGE},
        {{0xEF, 0x00, 0x40}, SND_SEQ_EVENT_PITCHBEND},
        {{0xF8}, SND_SEQ_EVENT_CLOCK},
        {{0xF0, 0x7D, 0x01, 0x02, 0xF7}, SND_SEQ_EVENT_SYSEX},
    };
    // Encoding and decoding get a coder each, so neither direction can lean on state the other
    // left. Both serve all the cases, so anything kept from one message could show up in the next.
    Coder encoder;
    Coder decoder;
    // In order: source port, destination client and port, queue, and the time in nanoseconds.
    // 2,500,000,123 does not fit a signed 32-bit integer, and it must split into 2 seconds and
    // 500,000,123 nanoseconds.
    const EventAddress address{1, 14, 0, 3, 2'500'000'123};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        snd_seq_event_t event;
        ASSERT_TRUE(encodeEvent(encoder.coder, c.bytes.data(), c.bytes.size(), address, event));
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.source.port, 1);
        EXPECT_EQ(event.dest.client, 14);
        EXPECT_EQ(event.dest.port, 0);
        EXPECT_EQ(event.queue, 3);
        // The time must be marked as real time, not ticks, and as absolute, not relative to now;
        // otherwise the same numbers would mean another moment.
        EXPECT_TRUE(snd_seq_ev_is_real(&event));
        EXPECT_TRUE(snd_seq_ev_is_abstime(&event));
        EXPECT_EQ(event.time.time.tv_sec, 2u);
        EXPECT_EQ(event.time.time.tv_nsec, 500'000'123u);
        std::array<std::uint8_t, 64> back{};
        const std::size_t n = decodeEvent(decoder.coder, event, back.data(), back.size());
        // Only the first n bytes were written by the decoder; the rest of the array is still zero.
        EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(n)), c.bytes);
    }
}

TEST(SequencerEvents, IncompleteMessagesAndForeignEventsGiveNothing) {
    Coder coder;
    // A note-on without its velocity, data bytes without a status, and a sysex without its closing
    // 0xF7. The coder is shared on purpose: if the unfinished 0x90 0x3C were kept, the 0x3C that
    // starts the second message could complete it.
    const Bytes incomplete[] = {{0x90, 0x3C}, {0x3C, 0x40}, {0xF0, 0x01}};
    for (const Bytes& bytes : incomplete) {
        snd_seq_event_t event;
        EXPECT_FALSE(encodeEvent(coder.coder, bytes.data(), bytes.size(), {}, event)) << int{bytes[0]};
    }
    snd_seq_event_t foreign;
    snd_seq_ev_clear(&foreign);
    foreign.type = SND_SEQ_EVENT_PORT_SUBSCRIBED;
    std::array<std::uint8_t, 16> out{};
    EXPECT_EQ(decodeEvent(coder.coder, foreign, out.data(), out.size()), 0u);
    // A note event that claims bytes of its own is not followed.
    snd_seq_event_t claiming;
    snd_seq_ev_clear(&claiming);
    claiming.type = SND_SEQ_EVENT_NOTEON;
    // The event claims 4 bytes at a null address, so a decoder that followed the pointer would
    // read from null.
    snd_seq_ev_set_variable(&claiming, 4, nullptr);
    EXPECT_EQ(decodeEvent(coder.coder, claiming, out.data(), out.size()), 0u);
    // A sysex larger than the room is refused whole.
    Bytes dump(40, 0x01);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    snd_seq_event_t sysex;
    snd_seq_ev_clear(&sysex);
    sysex.type = SND_SEQ_EVENT_SYSEX;
    snd_seq_ev_set_variable(&sysex, dump.size(), dump.data());
    // The dump has 40 bytes and the room is 16. The answer is 0, not 16, because a sysex cut short
    // would lack its end byte.
    EXPECT_EQ(decodeEvent(coder.coder, sysex, out.data(), out.size()), 0u);
}

// ---- Where a sequencer exists.

std::string run(const std::string& command) {
    // Returns what the command printed on its standard output, or an empty string if it could not
    // be started. Lines longer than the buffer arrive in pieces and are joined again.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

// Why the sequencer tests cannot run here, or empty.
std::string sequencerMissing() {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) return "no ALSA sequencer (/dev/snd/seq)";
    if (run("command -v aconnect aseqdump").find("aseqdump") == std::string::npos) return "alsa-utils is not installed";
    return {};
}

TEST(SequencerBackend, TheClientIsListedAndNotesReachAPortInOrder) {
    // A machine without a sequencer or the tools skips the test instead of failing it.
    if (const std::string why = sequencerMissing(); !why.empty()) GTEST_SKIP() << why;
    std::string reason;
    std::unique_ptr<Backend> backend = openSequencer("Quorvenda", reason);
    ASSERT_NE(backend, nullptr) << reason;
    EXPECT_NE(run("aconnect -l").find("'Quorvenda'"), std::string::npos);
    for (const Port& port : backend->outputs()) EXPECT_NE(port.name, "Quorvenda") << "our own ports are never listed";

    // The list is kept in a variable because the pointer to the chosen port points into it.
    const std::vector<Port> outputs = backend->outputs();
    const Port* through = nullptr;
    for (const Port& port : outputs)
        if (port.name == "Midi Through Port-0") through = &port;
    if (!through) GTEST_SKIP() << "no \"Midi Through Port-0\" (snd-seq-dummy is not loaded)";
    const int handle = backend->openOutput(*through);
    ASSERT_GE(handle, 0);
    // aseqdump listens on the through port's other side for a moment.
    FILE* dump = popen(("timeout 2 aseqdump -p " + std::to_string(through->client) + ":" +
                        std::to_string(through->port) + " 2>/dev/null")
                           .c_str(),
                       "r");
    ASSERT_NE(dump, nullptr);
    // aseqdump needs time to start and connect; notes played before that would not be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // All four due times are counted from this one moment: key 60 is due after 200 ms, 61 after
    // 160, 62 after 120 and 63 after 80. They must therefore come out as 63, 62, 61, 60.
    const auto now = Clock::now();
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(60 + k), 100};
        // Later notes are handed over first: the queue puts them in order.
        ASSERT_TRUE(backend->send(handle, note, 3, now + std::chrono::milliseconds(200 - 40 * k)));
    }
    // Reading goes on until aseqdump ends, which the timeout of 2 seconds brings about.
    std::string seen;
    char line[256];
    while (std::fgets(line, sizeof line, dump)) seen += line;
    pclose(dump);
    std::vector<std::size_t> at;
    for (int key : {63, 62, 61, 60}) at.push_back(seen.find(", note " + std::to_string(key) + ","));
    // This has to come before the order check: npos is the largest value, so a missing key 60 at
    // the end of the list would still look sorted.
    for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << seen;
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << seen;
    backend->closeOutput(handle);
}

}  // namespace
}  // namespace TQ::Midi
