// The help link's frames: every kind survives the trip, each bound holds at its edge, a frame
// split anywhere is put back together, and any bad frame ends the link for good.
#include "platform/web/HelpLink.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace TQ::Web {
namespace {

// Checks the frame format from both ends: encodeFrame's output must come back from FrameReader,
// and hand-built bytes from rawFrame reach the reader where the encoder would refuse to make them.
// readAll feeds its bytes in one go and collects frames until next() answers something other than
// frame; that last answer goes out through last, which tells a stream that merely ran out
// (needMore) from a broken one (bad). The socket tests then run the same frames through HelpLink
// over a socketpair, where a refused send leaves the link open but a bad frame or the peer's end
// closes it.
std::vector<Frame> readAll(const std::string& bytes, FrameReader::Result* last = nullptr) {
    FrameReader reader;
    reader.feed(bytes.data(), bytes.size());
    std::vector<Frame> frames;
    Frame f;
    FrameReader::Result r;
    while ((r = reader.next(f)) == FrameReader::Result::frame) frames.push_back(f);
    if (last) *last = r;
    return frames;
}

// Builds a frame by hand with no checks, so the length may disagree with the bytes that follow it.
std::string rawFrame(std::uint32_t length, std::uint8_t kind, const std::string& rest) {
    std::string out;
    // The length goes out lowest byte first, whatever the machine's own order: 0x7FFFFFFF becomes
    // FF FF FF 7F.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.push_back(static_cast<char>(kind));
    out += rest;
    return out;
}

TEST(HelpLinkFrames, EveryKindComesBackAsItWasSent) {
    // The open frame packs width and height into one number, the width in the upper 16 bits: 344
    // and 600 give 0x01580258. The page's body is built with its explicit length of 13, since a
    // plain C string would stop at the zero byte and the test would no longer show that pages may
    // hold one.
    const std::vector<Frame> sent = {
        {FrameKind::open, 1, 0x00400007u, (344u << 16) | 600u, ""},
        {FrameKind::navigate, 2, 0, 0, "qvhelp:Welcome.htm"},
        {FrameKind::resize, 3, 800, 600, ""},
        {FrameKind::close, 4, 0, 0, ""},
        {FrameKind::page, 5, 77, 0, pageText("text/html", std::string("<p>\0bytes</p>", 13))},
        {FrameKind::show, 6, 1, 0, ""},
        {FrameKind::request, 7, 9, 0, "qvhelp:FX_Axx.htm"},
        {FrameKind::message, 8, 0, 0, "CODE send(\"ok\")"},
        {FrameKind::newWindow, 9, 0, 0, "qvhelp:Etudes.htm"},
        {FrameKind::failed, 10, 0, 0, "the page's process crashed"},
        {FrameKind::loaded, 11, 0, 0, "qvhelp:Controller.htm"},
        {FrameKind::dropped, 12, 0, 0, "a message of 2000 bytes"},
        {FrameKind::clicked, 13, 0, 0, ""},
        {FrameKind::committed, 14, 0, 0, "http://127.0.0.1/page.htm"},
    };
    std::string stream;
    for (const Frame& f : sent) {
        const std::optional<std::string> bytes = encodeFrame(f);
        ASSERT_TRUE(bytes) << static_cast<int>(f.kind);
        stream += *bytes;
    }
    // Fed whole, and one byte at a time: the same frames.
    for (const bool byteWise : {false, true}) {
        // A new reader for each pass, so that no leftover of the first can help the second.
        FrameReader reader;
        std::vector<Frame> got;
        Frame f;
        const std::size_t step = byteWise ? 1 : stream.size();
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.feed(stream.data() + at, std::min(step, stream.size() - at));
            while (reader.next(f) == FrameReader::Result::frame) got.push_back(f);
        }
        // This must stop the test, because the loop below indexes got by sent's size.
        ASSERT_EQ(got.size(), sent.size()) << "byte-wise " << byteWise;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].kind, sent[i].kind);
            EXPECT_EQ(got[i].view, sent[i].view);
            EXPECT_EQ(got[i].first, sent[i].first);
            EXPECT_EQ(got[i].second, sent[i].second);
            EXPECT_EQ(got[i].text, sent[i].text);
        }
        // Having used up the stream exactly, the reader waits for more; leftover bytes are not
        // reported as an error.
        EXPECT_EQ(reader.next(f), FrameReader::Result::needMore);
    }
}

TEST(HelpLinkFrames, BoundsHoldAtTheirEdgeAndLongerFramesAreRefusedWhole) {
    struct Case {
        FrameKind kind;
        std::string text;
        bool sent;
    };
    // The bound counts the content alone: a body of exactly kMaxPageBytes passes although the
    // content type is added to it, and one more byte is refused.
    const std::string page16MiB = pageText("text/html", std::string(kMaxPageBytes, 'x'));
    const Case cases[] = {
        {FrameKind::message, std::string(kMaxLinkText, 'a'), true},
        {FrameKind::message, std::string(kMaxLinkText + 1, 'a'), false},
        {FrameKind::navigate, std::string(kMaxLinkText + 1, 'a'), false},
        {FrameKind::message, std::string("CODE\0x", 6), false},  // a text is a C string at the other end
        {FrameKind::close, "x", false},                          // a kind without a text
        {FrameKind::page, page16MiB, true},
        {FrameKind::page, page16MiB + "x", false},
        {FrameKind::page, "no content type", false},
        {static_cast<FrameKind>(99), "", false},
    };
    for (const Case& c : cases) {
        Frame f;
        f.kind = c.kind;
        f.text = c.text;
        const std::optional<std::string> bytes = encodeFrame(f);
        EXPECT_EQ(bytes.has_value(), c.sent) << static_cast<int>(c.kind) << " of " << c.text.size() << " bytes";
        if (bytes) {
            // What the encoder lets through the reader must accept too, or a frame at the edge
            // would end the link at the other side.
            const std::vector<Frame> got = readAll(*bytes);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].text.size(), c.text.size());
        }
    }
}

TEST(HelpLinkFrames, ABadFrameEndsTheLinkAndNothingAfterItIsRead) {
    const std::string good = *encodeFrame({FrameKind::loaded, 1, 0, 0, "qvhelp:Welcome.htm"});
    const std::string head(12, '\0');  // view and numbers
    // These bytes skip encodeFrame, which would refuse to build such frames. The text past its
    // bound is only announced by its length; none of it is supplied.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"shorter than its fields", rawFrame(kFrameHeadBytes - 1, 33, head)},
        {"an unknown kind", rawFrame(kFrameHeadBytes, 200, head)},
        {"a text past its bound", rawFrame(kFrameHeadBytes + kMaxLinkText + 1, 33, head)},
        {"a length past any page", rawFrame(0xFFFFFFFFu, 5, head)},
        {"a zero byte in a text", rawFrame(kFrameHeadBytes + 3, 33, head + std::string("a\0b", 3))},
        {"a page without its content type", rawFrame(kFrameHeadBytes + 3, 5, head + "abc")},
    };
    for (const auto& c : cases) {
        FrameReader::Result last;
        // A good frame before the bad one is still handed out; the one after it never is.
        const std::vector<Frame> got = readAll(good + c.bytes + good, &last);
        // One frame means the good one in front; reading on past the bad frame would make it two.
        EXPECT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(last, FrameReader::Result::bad) << c.what;
    }
    // A wild length is judged before its bytes arrive: the reader does not wait for 4 GiB.
    FrameReader reader;
    // Just five bytes, the length and the kind, are enough for the verdict.
    const std::string wild = rawFrame(0x7FFFFFFFu, 33, "");
    reader.feed(wild.data(), wild.size());
    Frame f;
    EXPECT_EQ(reader.next(f), FrameReader::Result::bad);
    reader.feed(good.data(), good.size());
    // Bad is final: a sound frame fed afterwards does not bring the reader back.
    EXPECT_EQ(reader.next(f), FrameReader::Result::bad);
    EXPECT_FALSE(reader.why().empty());
}

TEST(HelpLinkSocket, FramesCrossAndTheEndIsSeen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Each link takes over one end of the pair, so the test closes neither descriptor itself.
    HelpLink a(pair[0]), b(pair[1]);
    ASSERT_TRUE(a.send({FrameKind::navigate, 3, 0, 0, "qvhelp:Keys_PE_1.htm"}));
    // A frame past its bound is refused and the link stays.
    EXPECT_FALSE(a.send({FrameKind::message, 3, 0, 0, std::string(kMaxLinkText + 1, 'x')}));
    EXPECT_TRUE(a.open());
    // A page larger than the socket's buffer arrives whole while the reader drains.
    const std::string big = pageText("image/png", std::string(3u << 20, 'p'));
    // The send needs its own thread: 3 MiB do not fit the socket's buffer, so it can finish only
    // while this thread keeps receiving.
    std::thread sender([&] { EXPECT_TRUE(a.send({FrameKind::page, 3, 1, 0, big}, 10000)); });
    std::vector<Frame> frames;
    // receive() adds to frames and returns true while nothing complete has come, so the loop polls
    // until both are in. With 1 ms between tries it gives up after 5 s at the earliest.
    for (int i = 0; i < 5000 && frames.size() < 2; ++i) {
        ASSERT_TRUE(b.receive(frames));
        if (frames.size() < 2) usleep(1000);
    }
    sender.join();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text, "qvhelp:Keys_PE_1.htm");
    EXPECT_EQ(frames[1].text, big);
    a.close();
    frames.clear();
    // The peer's end shows as a false return, with the reason in why() and the link no longer
    // open.
    EXPECT_FALSE(b.receive(frames));
    EXPECT_NE(b.why().find("closed"), std::string::npos) << b.why();
    EXPECT_FALSE(b.open());
}

TEST(HelpLinkSocket, GarbageFromThePeerClosesTheLink) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    HelpLink b(pair[1]);
    // Written straight to the socket, as send() would refuse the unknown kind 250.
    const std::string garbage = rawFrame(kFrameHeadBytes, 250, std::string(12, '\0'));
    ASSERT_EQ(write(pair[0], garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    std::vector<Frame> frames;
    // One call is enough: the bytes already lie in the socket's buffer.
    EXPECT_FALSE(b.receive(frames));
    EXPECT_TRUE(frames.empty());
    EXPECT_NE(b.why().find("bad frame"), std::string::npos) << b.why();
    // Only pair[1] was given to a link, so this end is the test's own to close.
    close(pair[0]);
}

}  // namespace
}  // namespace TQ::Web
