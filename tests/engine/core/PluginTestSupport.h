// The plug-in linked into a test, run by the test host.
#pragma once

#include "engine/core/Plugin.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

namespace TQ::test {

/// Creates the plug-in in `host` and takes it through open, rate, block size and resume.
inline void startPlugin(VstTestHost& host, double sampleRate, int blockSize) {
    const auto result = host.create(&DUVorudPlugin::create);
    EXPECT_TRUE(result.ok()) << result.message;
    host.open();
    host.setSampleRate(sampleRate);
    host.setBlockSize(blockSize);
    host.resume();
}

/// The plug-in object behind the host's plug-in record.
inline DUVorudPlugin& pluginOf(VstTestHost& host) {
    return *static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host.effect()));
}

}  // namespace TQ::test
