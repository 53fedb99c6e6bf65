/*
 * Loads cursor resources into a buffer through both entry points, compares the block with what the
 * resource lookup returns, and checks that a load which finds nothing leaves the earlier block in
 * place.
 */
#include "engine/io/FileBuffer.h"
#include "engine/model/ResourceBuffer.h"
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TQ;

TEST(ResourceBuffer, CopiesAResourceAndKeepsTheOldBlockWhenThereIsNone) {
    FileBuffer buffer;
    ASSERT_TRUE(ResourceBuffer::load(buffer, "#383", "cursor"));
    const std::optional<ResourceBytes> bytes = findResource("CURSOR", 383);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size, buffer.size);
    EXPECT_EQ(0, std::memcmp(bytes->data, buffer.data, bytes->size));
    EXPECT_NE(reinterpret_cast<const char*>(bytes->data), buffer.data);  // a copy of its own
    EXPECT_EQ(buffer.data, buffer.cursor);
    EXPECT_EQ(buffer.data + buffer.size, buffer.end);

    ASSERT_TRUE(buffer.loadResource(382, "CURSOR"));
    EXPECT_EQ(findResource("CURSOR", 382)->size, buffer.size);
    // Comparing the address, not the bytes, shows that failed loads do not even swap the block for
    // an equal one.
    const char* held = buffer.data;
    EXPECT_FALSE(buffer.loadResource(1, "CURSOR"));
    EXPECT_FALSE(ResourceBuffer::load(buffer, "none", "OTHER"));
    EXPECT_EQ(held, buffer.data);
}
