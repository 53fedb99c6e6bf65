// The notation engine's glue on its own: parse errors with their place, the bounded console, the
// one engine shared by threads behind its lock, and traps that leave the engine usable.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/score/NotationEngine.h"

using TQ::Score::LayoutSettings;
using TQ::Score::NotationEngine;

namespace {

// Two full bars of 4/4: d, e and f inherit the quarter of c1, giving 4 x 1/4, then 2 x 1/2.
const char* kText = "{[\\clef<\"treble\"> \\meter<\"4/4\"> c1/4 d e f g/2 a/2]}";

// Each stage that fails returns its own marker text instead of a trace, so callers can compare
// plain strings. The session lives until the return and keeps the engine for the whole export.
std::string traceOf(const std::string& gmn) {
    NotationEngine::Session session;
    auto ar = session.parse(gmn);
    if (!ar) return "parse error";
    auto gr = session.layout(*ar, LayoutSettings{});
    std::string trace = gr ? session.abstractExport(*gr, 1).value_or("no export") : "no layout";
    if (gr) session.freeGR(*gr);
    session.freeAR(*ar);
    return trace;
}

}  // namespace

TEST(NotationEngine, ChecksItsVersionAndBindingsAtStart) {
    EXPECT_TRUE(NotationEngine::instance().available()) << NotationEngine::instance().unavailableReason();
    EXPECT_EQ(NotationEngine::instance().unavailableReason(), "");
}

TEST(NotationEngine, ParseErrorsGiveLineColumnAndMessage) {
    struct Case {
        const char* text;
        int line, column;
        const char* message;
    };
    // The column is the one just after the offending token: the first text has 7 characters and
    // fails at 8, and "-1" in the second fills columns 4 and 5 and fails at 6. A null message is
    // only checked for not being empty.
    const Case cases[] = {
        {"[ c d e", 1, 8, "syntax error, unexpected end of file"},
        {"[c*-1/4]", 1, 6, "syntax error, unexpected NNUMBER, expecting NUMBER"},
        {"{[c],\n[d] x}", 2, 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NotationEngine::Session session;
        EXPECT_FALSE(session.parse(c.text).has_value());
        // A syntax error is an ordinary result and must not count as a trap.
        EXPECT_FALSE(session.trapped());
        EXPECT_EQ(session.error().line, c.line);
        EXPECT_EQ(session.error().column, c.column);
        if (c.message) {
            EXPECT_EQ(session.error().message, c.message);
        }
        EXPECT_FALSE(session.error().message.empty());
    }
    // The parser of a failed text is not reused: the next text reads cleanly.
    EXPECT_NE(traceOf(kText).find("DrawMusicSymbol"), std::string::npos);
}

TEST(NotationEngine, TheEnginesConsoleIsKeptInABoundedBuffer) {
    // Every \instr without a name makes the engine print a warning line.
    std::string text = "[";
    // The phrase looked for below has 36 characters, so 2000 warnings come to at least 72000, far
    // over the 16384 allowed, and the limit has to act.
    for (int i = 0; i < 2000; ++i) text += " \\instr c";
    text += "]";
    NotationEngine::Session session;
    auto ar = session.parse(text);
    ASSERT_TRUE(ar.has_value());
    auto gr = session.layout(*ar, LayoutSettings{});
    ASSERT_TRUE(gr.has_value());
    session.freeGR(*gr);
    session.freeAR(*ar);
    const std::string console = session.consoleOutput();
    EXPECT_NE(console.find("required parameter 'name' is missing"), std::string::npos);
    EXPECT_LE(console.size(), 16u * 1024u);
}

TEST(NotationEngine, TrapsAreContainedAndTheEngineIsRebuilt) {
    const std::string before = traceOf(kText);
    const char* trapping[] = {
        "[ \\tempo<\"[1/0]=120\"> c ]",   // an engine assertion
        "[ \\repeatEnd \\repeatBegin ]",  // a call through an empty table slot
    };
    for (const char* text : trapping) {
        SCOPED_TRACE(text);
        NotationEngine::Session session;
        auto ar = session.parse(text);
        ASSERT_TRUE(ar.has_value());
        auto gr = session.layout(*ar, LayoutSettings{});
        // The trap may come in the layout or only in a later step, so a missing layout is accepted
        // and the remaining steps run when there is one. No handles are freed, because a trap
        // takes them with it.
        if (gr) {
            session.resizePageToMusic(*gr);
            session.abstractExport(*gr, 1);
            session.svg(*gr, 1);
        }
        EXPECT_TRUE(session.trapped());
        EXPECT_FALSE(session.error().message.empty());
    }
    EXPECT_TRUE(NotationEngine::instance().available());
    // An equal trace shows that the rebuilt engine works as before, not merely that it reports
    // itself available.
    EXPECT_EQ(traceOf(kText), before);
}

TEST(NotationEngine, ThreadsShareTheOneEngineOneAtATime) {
    const std::string expected = traceOf(kText);
    // Without this check a marker such as "parse error" could be the expected text, and every
    // thread would match it.
    ASSERT_NE(expected.find("DrawMusicSymbol"), std::string::npos);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Thread 0 traps before its third comparison, and all 20 comparisons (4 threads x
                // 5) must still match.
                if (t == 0 && i == 2) traceOf("[ \\tempo<\"[1/0]=120\"> c ]");  // a trap among them
                if (traceOf(kText) != expected) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(NotationEngine, ASessionThatCannotGetTheEngineInTimeIsNotReady) {
    // Holds the engine until the test ends, after the join, so the other thread's wait, limited to
    // 20, has to run out.
    NotationEngine::Session held;
    ASSERT_TRUE(held.ready());
    std::thread other([] {
        NotationEngine::Session late(20);
        EXPECT_FALSE(late.ready());
        EXPECT_FALSE(late.parse(kText).has_value());
    });
    other.join();
}
