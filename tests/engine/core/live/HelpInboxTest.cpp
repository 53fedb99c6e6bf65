// The help panel's requests on their way from the block to the editor: HELP, VFRM, FOCUS and the
// focus after CODE queue in order, a full inbox drops and counts, and requests cross from the
// socket through the block to the user-interface thread whole while a song plays.
#include "engine/core/Engine.h"
#include "engine/core/HelpInbox.h"
#include "engine/core/Live.h"
#include "engine/core/LiveEvent.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

using Kind = HelpRequest::Kind;

std::string describe(const HelpRequest& r) {
    const char* kinds[] = {"show", "videoFrame", "focus"};
    return std::string(kinds[static_cast<int>(r.kind)]) + " " + std::to_string(r.value);
}

std::vector<std::string> takeAll(Engine& engine) {
    std::vector<std::string> out;
    HelpRequest r;
    while (engine.takeHelpRequest(r)) out.push_back(describe(r));
    return out;
}

TEST(HelpInbox, EventsForThePanelBecomeRequestsInOrder) {
    auto engine = std::make_unique<Engine>(Engine::LiveLink::none);
    auto event = std::make_unique<LiveEvent>();
    const struct {
        const char* text;
        const char* request;  // null: none for the panel
    } cases[] = {
        {"HELP 1", "show 1"},        {"HELP 0", "show 0"},         {"HELP 2", "show 0"},  // only 1 shows
        {"HELP \"page\"", "show 0"},                                                      // a text hides
        {"VFRM 2", "videoFrame 2"},  {"VFRM -5", "videoFrame -5"},  // the panel ignores it; the inbox carries what was sent
        {"FOCUS", "focus 0"},        {"CODE 1", "focus 0"},  // code run by an event gives the focus back to the editor
        {"ping", nullptr},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(LiveEvent::parse(c.text, *event)) << c.text;
        ASSERT_EQ(engine->live().send(*event), Live::kSent) << c.text;
        if (c.request) expected.push_back(c.request);
    }
    ASSERT_EQ(engine->processBlock(64), Engine::kBlockDone);
    EXPECT_EQ(takeAll(*engine), expected);
    EXPECT_EQ(engine->helpRequestsDropped(), 0u);
}

TEST(HelpInbox, AFullInboxDropsAndCountsAndKeepsTheFirstSixteen) {
    HelpInbox inbox;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(inbox.put({Kind::videoFrame, i}));
    EXPECT_FALSE(inbox.put({Kind::videoFrame, 16}));
    EXPECT_FALSE(inbox.put({Kind::focus, 0}));
    EXPECT_EQ(inbox.dropped(), 2u);
    HelpRequest r;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(inbox.take(r));
        EXPECT_EQ(r.value, i);
    }
    EXPECT_FALSE(inbox.take(r));
    EXPECT_TRUE(inbox.put({Kind::show, 1}));
}

// A thousand panel events through the link's receiving end (as the socket thread hands them on)
// while a pattern plays on the audio thread and the editor's thread takes the requests: each is
// taken once and in order, or counted as dropped.
TEST(HelpInbox, AThousandEventsWhilePlayingCrossThreeThreads) {
    auto engine = std::make_unique<Engine>(Engine::LiveLink::none);
    auto play = std::make_unique<LiveEvent>();
    ASSERT_TRUE(LiveEvent::parse("PLAY 1 0 0", *play));
    ASSERT_EQ(engine->live().send(*play), Live::kSent);
    std::atomic<bool> stopping{false}, editorStopping{false};
    std::thread blocks([&] {
        while (!stopping) engine->processBlock(64);
    });
    std::vector<int> frames;
    int shows = 0, focuses = 0;
    std::thread editor([&] {
        HelpRequest r;
        for (;;) {
            const bool last = editorStopping;
            while (engine->takeHelpRequest(r)) {
                if (r.kind == Kind::videoFrame) frames.push_back(r.value);
                else if (r.kind == Kind::show) ++shows;
                else ++focuses;
            }
            if (last) break;
            std::this_thread::yield();
        }
    });
    constexpr int kEach = 1000 / 3 + 1;
    for (int i = 0; i < kEach; ++i) {
        for (const std::string& text : {"VFRM " + std::to_string(i), std::string("HELP 1"), std::string("FOCUS")})
            while (engine->live().receive(text) != nullptr) std::this_thread::yield();
    }
    ASSERT_TRUE(test::waitFor([&] { return !engine->live().hasEvents(); }, 10000)) << "the blocks took every event";
    stopping = true;
    blocks.join();
    engine->processBlock(64);  // an event taken but not finished by the last block
    editorStopping = true;
    editor.join();
    const std::uint64_t taken = frames.size() + static_cast<std::size_t>(shows + focuses);
    EXPECT_EQ(taken + engine->helpRequestsDropped(), 3u * kEach);
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_LT(frames[i - 1], frames[i]) << "frames in order";
}

TEST(HelpInbox, AHelpMessageBySocketReachesTheInbox) {
    QV_NEEDS_SOCAT();
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->live().pipe.serving());
    test::socatSend(test::kSocat, test::linkPath("QuorvendaLive"), "VFRM 7");
    std::vector<std::string> got;
    ASSERT_TRUE(test::waitFor([&] {
        engine->processBlock(64);
        for (std::string& r : takeAll(*engine)) got.push_back(std::move(r));
        return !got.empty();
    })) << "the socket's VFRM reached the help inbox";
    EXPECT_EQ(got, std::vector<std::string>{"videoFrame 7"});
}

}  // namespace
}  // namespace TQ
