#include "platform/ScopedNoDenormals.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace TQ::System {
namespace {

// Keeps the compiler from working the product out at compile time.
float product(float a, float b) {
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

TEST(ScopedNoDenormals, DenormalsFlushInsideAndTheModeComesBackOnEveryWayOut) {
    const float tiny = std::numeric_limits<float>::min();  // the smallest normal float
    ASSERT_NE(0.0f, product(tiny, 0.5f)) << "denormals exist outside the scope";
    // Read after that product, which raised the (sticky) denormal flag.
    const unsigned host = _mm_getcsr();
    {
        const ScopedNoDenormals guard;
        EXPECT_EQ(ScopedNoDenormals::kModes, _mm_getcsr() & ScopedNoDenormals::kModes);
        EXPECT_EQ(0.0f, product(tiny, 0.5f));
    }
    EXPECT_EQ(host, _mm_getcsr());
    try {
        const ScopedNoDenormals guard;
        throw std::runtime_error("leaves early");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(host, _mm_getcsr());

    // A host that flushes already keeps doing so.
    _mm_setcsr(host | ScopedNoDenormals::kModes);
    { const ScopedNoDenormals guard; }
    EXPECT_EQ(host | ScopedNoDenormals::kModes, _mm_getcsr());
    _mm_setcsr(host);
}

}  // namespace
}  // namespace TQ::System
