/*
 * Checks the engine's message log, a ring of 80 lines beside a separate status line with a tick
 * countdown and a value. Writers call message() with a type: 0 sets the status alone, 1 adds a
 * line, 2 rewrites the newest line, and the last two set the status as well. Tests look at the
 * result through a Reader, which holds the log for as long as it lives. Messages sent meanwhile
 * wait in a limited queue, so many tests close a Reader's scope before they write again.
 */
#include "engine/support/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <regex>
#include <string>

namespace TQ {
namespace {

class LogTest : public ::testing::Test {
protected:
    std::unique_ptr<Log> log = std::make_unique<Log>();

    // These three helpers each hold the log only for one expression; the text is copied into a
    // std::string before the temporary Reader goes away.
    int stored() { return Log::Reader(*log).stored(); }
    std::string line(int i) { return Log::Reader(*log).line(i); }
    std::string status() { return Log::Reader(*log).statusText(); }
    // Fills the log to `count` lines (the constructor's time line included) with "line N".
    void fillTo(int count) {
        for (int n = stored(); n < count; ++n) log->message("line " + std::to_string(n), 1, 0.0f);
    }
};

TEST_F(LogTest, StartsWithTheUtcTimeAsItsOnlyLine) {
    Log::Reader r(*log);
    ASSERT_EQ(1, r.stored());
    EXPECT_TRUE(std::regex_match(r.line(0), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << r.line(0);
    EXPECT_STREQ("Initialising...", r.statusText());
    // A full countdown is 512 ticks, and a value of -1 stands for no value.
    EXPECT_EQ(512, r.statusTicks());
    EXPECT_EQ(-1.0f, r.statusValue());
}

TEST_F(LogTest, StatusMessageSetsTheStatusLineOnly) {
    log->message("Loading... 3", 0, 0.25f);
    Log::Reader r(*log);
    EXPECT_EQ(1, r.stored());
    EXPECT_STREQ("Loading... 3", r.statusText());
    EXPECT_EQ(512, r.statusTicks());
    EXPECT_EQ(0.25f, r.statusValue());
}

// The limit belongs to the status line alone, whichever type of message set it.
TEST_F(LogTest, StatusTextIsCutAt255Characters) {
    const std::string longText(300, 'x');
    log->message(longText, 0, 0.0f);
    EXPECT_EQ(longText.substr(0, 255), status());
    log->message(longText, 1, 0.0f);
    EXPECT_EQ(longText.substr(0, 255), status());
    EXPECT_EQ(longText, line(0));  // the line itself keeps its length
}

TEST_F(LogTest, LogLineSetsTheStatusWithoutAValue) {
    log->message("progress", 0, 0.5f);
    {
        Log::Reader r(*log);
        // Runs the countdown down to 100, so the 512 seen later proves that the new line restarted
        // it.
        while (r.countDownStatus() > 100) {
        }
    }
    log->message("ERROR: File not found.", 1, 1.0f);
    Log::Reader r(*log);
    EXPECT_EQ(2, r.stored());
    EXPECT_STREQ("ERROR: File not found.", r.line(0));
    EXPECT_STREQ("ERROR: File not found.", r.statusText());
    EXPECT_EQ(512, r.statusTicks());
    // The 1.0 passed with a type 1 message only asks for repeats to be skipped; it never becomes
    // the status value.
    EXPECT_EQ(-1.0f, r.statusValue());
}

TEST_F(LogTest, OnlyAValueOfExactlyOneSkipsARepeatedLine) {
    struct Case {
        float value;
        int lines;
    };
    const Case cases[] = {
        {1.0f, 1},
        {0.0f, 2},
        {0.999f, 2},
        {-1.0f, 2},
        {std::numeric_limits<float>::quiet_NaN(), 2},
    };
    for (const Case& c : cases) {
        // A new log per case, so one case's lines cannot count as repeats in the next.
        log = std::make_unique<Log>();
        log->message("WARNING: again", 1, 0.0f);
        log->message("WARNING: again", 1, c.value);
        // The 1 is the time line. The status is set even when the repeated line is skipped.
        EXPECT_EQ(1 + c.lines, stored()) << c.value;
        EXPECT_EQ("WARNING: again", status()) << c.value;
    }
    // Only the newest line counts as a repeat.
    log->message("other", 1, 0.0f);
    log->message("WARNING: again", 1, 1.0f);
    EXPECT_EQ("WARNING: again", line(0));
}

TEST_F(LogTest, RingHoldsEightyLinesCountingTheTimeLine) {
    const std::string timeLine = line(0);
    fillTo(80);
    {
        Log::Reader r(*log);
        EXPECT_EQ(80, r.stored());
        EXPECT_STREQ("line 79", r.line(0));
        EXPECT_EQ(timeLine, r.line(79));
    }
    log->message("line 80", 1, 0.0f);  // the 81st line drops the oldest: the time line
    Log::Reader r(*log);
    EXPECT_EQ(80, r.stored());
    for (int i = 0; i < 80; ++i) ASSERT_EQ("line " + std::to_string(80 - i), std::string(r.line(i)));
    EXPECT_STREQ("", r.line(80));
    EXPECT_STREQ("", r.line(-1));
}

TEST_F(LogTest, RingKeepsNewestFirstAcrossManyWraps) {
    for (int n = 0; n < 1000; ++n) log->message("n" + std::to_string(n), 1, 0.0f);
    Log::Reader r(*log);
    EXPECT_EQ(80, r.stored());
    // Of 1000 messages the last 80 remain, n999 down to n920.
    for (int i = 0; i < 80; ++i) ASSERT_EQ("n" + std::to_string(999 - i), std::string(r.line(i)));
}

TEST_F(LogTest, ReplaceMessageRewritesTheNewestLine) {
    log->message("Rendering 10%", 1, 0.0f);
    log->message("Rendering 20%", 2, 0.0f);
    Log::Reader r(*log);
    EXPECT_EQ(2, r.stored());
    EXPECT_STREQ("Rendering 20%", r.line(0));
    EXPECT_STREQ("Rendering 20%", r.statusText());
}

// An empty newest line counts as a free slot: type 2 blanks "first", and the next line fills that
// slot, so the count stays at 2 instead of 3.
TEST_F(LogTest, LineAfterAnEmptyNewestLineOverwritesIt) {
    log->message("first", 1, 0.0f);
    log->message("", 2, 0.0f);
    log->message("second", 1, 0.0f);
    Log::Reader r(*log);
    EXPECT_EQ(2, r.stored());
    EXPECT_STREQ("second", r.line(0));
}

TEST_F(LogTest, RingOperationsLeaveTheStatusAlone) {
    log->append("appended");
    log->replaceLast("replaced");
    log->append("next");
    Log::Reader r(*log);
    EXPECT_EQ(3, r.stored());
    EXPECT_STREQ("next", r.line(0));
    EXPECT_STREQ("replaced", r.line(1));
    EXPECT_STREQ("Initialising...", r.statusText());
}

// Types other than 0, 1 and 2 touch neither the ring nor the status.
TEST_F(LogTest, UnknownTypesDoNothing) {
    for (int type : {-1, 3, 1000}) log->message("ignored", type, 1.0f);
    Log::Reader r(*log);
    EXPECT_EQ(1, r.stored());
    EXPECT_STREQ("Initialising...", r.statusText());
}

TEST_F(LogTest, LongLinesAreCutAndLineBreaksKept) {
    const std::string longText(5000, 'y');
    log->message(longText, 1, 0.0f);
    log->message("two\nlines", 1, 0.0f);
    EXPECT_EQ("two\nlines", line(0));
    // One byte of the line size goes to the terminator.
    EXPECT_EQ(longText.substr(0, Log::kLineSize - 1), line(1));
    // The duplicate rule compares the kept text.
    log->message(longText, 1, 0.0f);
    log->message(longText, 1, 1.0f);
    // Time line, long line, two-line text, long line again. The last message is skipped, which
    // works only if its cut form is compared; the full 5000 characters would never match a stored
    // line.
    EXPECT_EQ(4, stored());
}

TEST_F(LogTest, StatusTicksCountDownToZero) {
    log->message("busy", 0, -1.0f);
    Log::Reader r(*log);
    int last = 512;
    // 600 calls go past the 512 ticks, so this also shows that the count stops at 0 and does not
    // go negative.
    for (int i = 0; i < 600; ++i) last = r.countDownStatus();
    EXPECT_EQ(0, last);
    EXPECT_EQ(0, r.statusTicks());
}

TEST_F(LogTest, MessagesSentWhileTheLogIsHeldAreAppliedWhenItIsFree) {
    {
        Log::Reader r(*log);
        log->message("while reading", 1, 0.0f);  // must neither wait nor deadlock
        log->message("status while reading", 0, 0.5f);
        // The queued messages stay invisible to the Reader that was open when they were sent; the
        // next one sees them applied.
        EXPECT_EQ(1, r.stored());
    }
    Log::Reader r(*log);
    EXPECT_EQ(2, r.stored());
    EXPECT_STREQ("while reading", r.line(0));
    EXPECT_STREQ("status while reading", r.statusText());
    EXPECT_EQ(0.5f, r.statusValue());
    EXPECT_EQ(0u, log->droppedMessages());
}

TEST_F(LogTest, PendingMessagesKeepTheirOrderAndOverflowIsCounted) {
    {
        Log::Reader r(*log);
        // Ten more than the queue holds. The newest ten are lost, not the oldest, so the highest
        // surviving number is kPendingSlots - 1.
        for (int n = 0; n < Log::kPendingSlots + 10; ++n) log->message("p" + std::to_string(n), 1, 0.0f);
    }
    EXPECT_EQ(10u, log->droppedMessages());
    Log::Reader r(*log);
    // The time line plus a full queue still fits in the 80-line ring, so nothing has been pushed
    // out and the order can be checked to the end.
    EXPECT_EQ(1 + Log::kPendingSlots, r.stored());
    for (int i = 0; i < 64; ++i) ASSERT_EQ("p" + std::to_string(63 - i), std::string(r.line(i)));
}

}  // namespace
}  // namespace TQ
