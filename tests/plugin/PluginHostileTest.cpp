// Quorvenda.so against callers that pass every value the interfaces let them pass: an embedding
// naming cells by labels far out of range. Nothing may crash or trip the sanitizers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace TQ {
namespace {

// The embedding interface as an application finds it in the library. Kept loaded for the rest
// of the process, as an application that links the interface keeps it.
class HostileEmbedding {
public:
    HostileEmbedding() : library_(::dlopen(QV_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}

    template <typename F>
    F get(const char* name) const {
        return library_ ? reinterpret_cast<F>(::dlsym(library_, name)) : nullptr;
    }

private:
    void* library_;
};

TEST(PluginHostile, AnEmbeddingsLabelsOutOfRangeNameNoCellAndTheEngineGoesOn) {
    HostileEmbedding library;
    const auto create = library.get<void* (*)(int)>("QuorvendaCreate");
    const auto destroy = library.get<void (*)(void*)>("QuorvendaDestroy");
    const auto config = library.get<int (*)(void*, int)>("QuorvendaConfig");
    const auto run = library.get<int (*)(void*, const char*)>("QuorvendaRun");
    const auto set = library.get<int (*)(void*, const char*, float)>("QuorvendaSet");
    const auto data = library.get<int (*)(void*, const char*, const void*, int)>("QuorvendaData");
    const auto process = library.get<int (*)(void*, float*, int, int)>("QuorvendaProcess");
    const auto ping = library.get<int (*)(void*)>("QuorvendaTest");
    const auto receive = library.get<int (*)(void*, char*, int)>("QuorvendaReceive");
    ASSERT_TRUE(create && destroy && config && run && set && data && process && ping && receive);

    void* handle = create(0);  // an engine in this process, its blocks run by process()
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(config(handle, 48000), 1);
    std::vector<float> block(2 * 256);
    for (const char* label : {"[-2147483648:0]", "[1:-2147483648]", "[0#-2147483648:0]", "[-2147483648#1:0]",
                              "[2147483648:0]", "[1:-0]", "[4294967297:0]"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(run(handle, label), 1);
        EXPECT_EQ(set(handle, label, 1.0f), 1);
        EXPECT_EQ(data(handle, label, "\x01\x02", 2), 1);
        EXPECT_EQ(process(handle, block.data(), 256, 2), 1);
    }
    // The engine still answers.
    EXPECT_EQ(ping(handle), 1);
    char message[16] = {};
    int received = 0;
    for (int i = 0; i < 100 && received == 0; ++i) {
        process(handle, block.data(), 256, 2);
        received = receive(handle, message, sizeof message);
    }
    EXPECT_EQ(received, 1);
    EXPECT_STREQ(message, "pong");
    destroy(handle);
}

}  // namespace
}  // namespace TQ
