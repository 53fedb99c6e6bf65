// The text a score format writes: appended to, and its last character read back.
#pragma once

#include <string>
#include <string_view>

namespace TQ::Score {

class Stream {
public:
    Stream& operator<<(std::string_view text) {
        text_.append(text);
        return *this;
    }
    Stream& operator<<(char c) {
        text_.push_back(c);
        return *this;
    }
    Stream& operator<<(int value) {
        text_.append(std::to_string(value));
        return *this;
    }
    /// The last character written, 0 when nothing was.
    char last() const { return text_.empty() ? '\0' : text_.back(); }
    const std::string& str() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

}  // namespace TQ::Score
