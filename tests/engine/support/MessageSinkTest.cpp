/*
 * Checks that posted messages reach the registered listener and are dropped when there is none.
 * The listener is shared by the whole process, so each test must leave it null.
 */
#include "engine/support/MessageSink.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/support/Log.h"

namespace TQ {
namespace {

TEST(MessageSinkTest, WithoutAListenerMessagesGoNowhere) {
    ASSERT_EQ(nullptr, messageListener());
    postMessage("ERROR: nobody listens", 1, 1.0f);  // must simply return
}

TEST(MessageSinkTest, RegisteredLogReceivesUntilWithdrawn) {
    auto log = std::make_unique<Log>();
    EXPECT_EQ(nullptr, setMessageListener(log.get()));
    EXPECT_EQ(log.get(), messageListener());
    postMessage("ERROR: Maximum sample capacity reached.", 1, 1.0f);
    postMessage("ERROR: Maximum sample capacity reached.", 1, 1.0f);
    postMessage("Copying samples...", 0, 0.5f);
    EXPECT_EQ(log.get(), setMessageListener(nullptr));
    postMessage("after withdrawal", 1, 0.0f);

    Log::Reader r(*log);
    // A fresh log already holds one line; the repeated error adds only one more, and the type 0
    // message goes to the status.
    EXPECT_EQ(2, r.stored());
    EXPECT_STREQ("ERROR: Maximum sample capacity reached.", r.line(0));
    EXPECT_STREQ("Copying samples...", r.statusText());
    EXPECT_EQ(0.5f, r.statusValue());
}

}  // namespace
}  // namespace TQ
