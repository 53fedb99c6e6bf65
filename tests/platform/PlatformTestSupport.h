// What the platform tests share: a scratch home folder and a capture of the platform's log.
#pragma once

#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TQ::test {

/// Collects the lines the platform layer logs while it exists (one at a time).
class LogCapture {
public:
    LogCapture() {
        active() = this;
        previous_ = System::setLogSink([](std::string_view line) { active()->lines.emplace_back(line); });
    }
    ~LogCapture() {
        System::setLogSink(previous_);
        active() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    static LogCapture*& active() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    System::LogSink previous_;
};

/// A folder of the test's own that stands in for the user's home: HOME points into it and the
/// XDG folder variables are cleared, all put back (and the folder removed) afterwards.
class ScratchHome {
public:
    ScratchHome() {
        char pattern[] = "/tmp/qv-home-XXXXXX";
        root = mkdtemp(pattern);
        home = root + "/home";
        std::filesystem::create_directories(home);
        set("HOME", home);
        set("XDG_DATA_HOME", std::nullopt);
        set("XDG_CONFIG_HOME", std::nullopt);
    }
    ~ScratchHome() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    /// Sets (or with nullopt clears) an environment variable until the end of the test.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }

    /// Writes a file below the root (its folders made).
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    std::string root;
    std::string home;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace TQ::test
